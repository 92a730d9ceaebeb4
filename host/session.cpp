#include "host/session.h"

#include <cstdio>
#include <iostream>
#include <sstream>

#include "platform/sys/codepage.h"

namespace plotara {

using sys::utf16_to_utf8;

namespace {
std::string hex32(DWORD v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}
std::string text(BSTR b) { return utf16_to_utf8(com::bstr_view(b)); }
}  // namespace

// ---- SessionDriver --------------------------------------------------------------

SessionDriver::SessionDriver(std::ostream& transcript, std::istream* terminal) : out_(transcript) {
    if (terminal) person_ = std::make_unique<ui::TerminalDriver>(*terminal, transcript);
}

bool SessionDriver::add_answer(const std::string& word) {
    int a = ui::answer_from_word(word);
    if (!a) return false;
    std::lock_guard g(lock_);
    next_.push_back(a);
    return true;
}

bool SessionDriver::add_later_answer(const std::string& word) {
    int a = ui::answer_from_word(word);
    if (!a) return false;
    std::lock_guard g(lock_);
    later_.push_back(a);
    return true;
}

int SessionDriver::answer(const ui::MessageBoxInfo& box) {
    std::unique_lock g(lock_);
    asked_ = false;
    for (auto* q : {&next_, &later_})
        if (!q->empty()) {
            int a = q->front();
            q->pop_front();
            return a;
        }
    if (!person_) return 0;
    asked_ = true;
    g.unlock();
    return person_->answer(box);
}

void SessionDriver::answered(const ui::MessageBoxInfo& box, const ui::MessageBoxOutcome& outcome) {
    std::lock_guard g(lock_);
    if (asked_)
        person_->answered(box, outcome);
    else
        out_ << ui::message_box_block(box, outcome) << std::flush;
}

// ---- Session ----------------------------------------------------------------------

Session::Session(Host& host, SessionDriver& driver, std::ostream& out) : host_(host), driver_(driver), out_(out) {}

int Session::run(const std::vector<std::string>& lines, const std::string& origin) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string error;
        if (!run_line(lines[i], error)) {
            std::cerr << "plotara: " << origin << ", line " << (i + 1) << ": " << error << "\n";
            return 1;
        }
    }
    return 0;
}

bool Session::run_line(const std::string& raw, std::string& error) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') return true;
    line.erase(0, start);
    std::size_t sp = line.find_first_of(" \t");
    std::string verb = line.substr(0, sp);
    std::string arg = sp == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", sp));

    if (verb == "new") {
        host_.new_document(host_ids::kCreateNew);
        out_ << "New document created." << std::endl;
    } else if (verb == "save") {
        Document* doc = host_.active_document();
        if (!doc) return error = "there is no document to save", false;
        if (arg.empty()) return error = "save needs a file name", false;
        host_.save_document(*doc, sys::utf8_to_utf16(arg));
    } else if (verb == "open") {
        if (arg.empty()) return error = "open needs a file name", false;
        host_.open_document(sys::utf8_to_utf16(arg));
    } else if (verb == "close") {
        if (!host_.active_document()) return error = "there is no document to close", false;
        host_.close_active_document();
        out_ << "Document closed." << std::endl;
    } else if (verb == "status") {
        status();
    } else if (verb == "answer") {
        if (!driver_.add_answer(arg)) return error = "answer needs yes, no, ok, cancel, retry, abort or ignore", false;
    } else if (verb == "classes") {
        classes();
    } else if (verb == "sequenced") {
        return sequenced(arg, error);
    } else if (verb == "command") {
        char* end = nullptr;
        unsigned long id = std::strtoul(arg.c_str(), &end, 0);
        if (arg.empty() || *end) return error = "command needs a number", false;
        HostId cmd = static_cast<HostId>(id);
        Document* doc = host_.active_document();
        auto enabled = doc ? doc->command_enabled(cmd) : std::nullopt;
        if (enabled && !*enabled) {
            out_ << "Command " << hex32(cmd) << " is disabled." << std::endl;
        } else if (!(doc && doc->handle_command(cmd)) && !host_.handle_class_command(cmd)) {
            out_ << "Command " << hex32(cmd) << " was not handled." << std::endl;
        }
    } else {
        return error = "unknown command \"" + verb + "\" (plotara --help lists them)", false;
    }
    return true;
}

void Session::status() {
    Document* doc = host_.active_document();
    if (!doc) {
        out_ << "No document." << std::endl;
        return;
    }
    com::Bstr title;
    doc->interface()->GetTitle(title.put());
    out_ << "Document: " << text(title.get()) << std::endl;
    for (const auto& e : doc->extensions()) {
        out_ << "  " << utf16_to_utf8(e.className) << ":";
        com::Ptr<ICustomDocument2> d2 = e.document.query<ICustomDocument2>();
        com::Bstr status;
        if (d2) d2->GetStatusText(status.put());
        out_ << (status.view().empty() ? "" : " " + text(status.get())) << std::endl;
    }
}

void Session::classes() {
    int n = 0;
    for (const auto& e : host_.class_entries()) {
        out_ << ++n << ". \"" << utf16_to_utf8(e.name) << "\" type " << hex32(e.type) << " kind "
             << utf16_to_utf8(com::guid_registry_text(e.category)) << (e.disabled ? " (disabled)" : "") << std::endl;
        if (auto files = com::Ptr<IHXFClassObject>(e.object).query<ILockBytesClass>()) {
            DWORD flags = 0;
            files->GetFlags(0, &flags);
            out_ << "   flags " << hex32(flags) << std::endl;
        }
        if (auto d = com::Ptr<IHXFClassObject>(e.object).query<IDocFileDescr>()) {
            com::Bstr ext, desc;
            DWORD code = 0, type = 0, code2 = 0;
            d->GetExtension(ext.put());
            d->GetDescription(desc.put());
            d->GetHostCode(&code);
            d->GetDocumentType(&type);
            d->GetSecondHostCode(&code2);
            out_ << "   extension \"" << text(ext.get()) << "\" description \"" << text(desc.get()) << "\" codes "
                 << code << " " << code2 << " document type " << hex32(type) << std::endl;
        }
        if (auto d = com::Ptr<IHXFClassObject>(e.object).query<IDocFileDescr2>()) {
            com::Bstr filter;
            DWORD code = 0;
            d->GetFilter(filter.put());
            d->GetFilterCode(&code);
            out_ << "   filter \"" << text(filter.get()) << "\" code " << code << std::endl;
        }
    }
}

bool Session::sequenced(const std::string& extension, std::string& error) {
    Document* doc = host_.active_document();
    if (!doc) return error = "there is no document", false;
    com::Ptr<IUnknown> fileClass = host_.file_class(sys::utf8_to_utf16(extension));
    if (!fileClass) return error = "no file class is registered for \"" + extension + "\"", false;
    bool any = false;
    for (const auto& e : host_.class_entries()) {
        if (e.disabled) continue;
        auto policy = com::Ptr<IHXFClassObject>(e.object).query<IForceFileSequencingClass>();
        if (!policy) continue;
        VARIANT_BOOL yes = VARIANT_FALSE;
        policy->ShouldSequence(doc->interface(), 0, fileClass.get(), 0, &yes);
        any = any || yes == VARIANT_TRUE;
    }
    out_ << "Saving as " << extension << (any ? " is sequenced." : " is not sequenced.") << std::endl;
    return true;
}

}  // namespace plotara
