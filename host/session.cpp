#include "host/session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "framework/zem_string.h"
#include "host/host_document.h"
#include "interfaces/annalix.h"
#include "platform/sys/codepage.h"
#include "platform/sys/session_notify.h"
#include "platform/sys/clipboard.h"
#include "platform/ui/message.h"
#include "platform/ui/render.h"
#include "platform/ui/treeview.h"

namespace plotara {

using sys::utf16_to_utf8;
using namespace host_ids;

namespace {
std::string hex32(DWORD v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}
std::string text(BSTR b) { return utf16_to_utf8(com::bstr_view(b)); }

// Menu paths and button texts as a person names them: without "&" and "...", any case.
std::u16string plain_text(std::u16string_view s) {
    std::u16string r;
    for (char16_t c : s)
        if (c != u'&' && c != u'.') r += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    while (!r.empty() && r.back() == u' ') r.pop_back();
    return r;
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> r;
    std::istringstream in(s);
    for (std::string w; in >> w;) r.push_back(w);
    return r;
}

bool parse_number(const std::string& s, unsigned long& n) {
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    n = std::strtoul(s.c_str(), &end, 0);
    return !*end && errno == 0 && n <= 0xFFFFFFFFul;
}

// "\n" in a script line stands for a line break.
std::string unescape_line(const std::string& s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
            r += '\n';
            ++i;
        } else {
            r += s[i];
        }
    }
    return r;
}
}  // namespace

// ---- SessionDriver --------------------------------------------------------------

SessionDriver::SessionDriver(std::ostream& transcript, std::istream* terminal) : out_(transcript) {
    if (terminal) person_ = std::make_unique<ui::TerminalDriver>(*terminal, transcript);
    terminal_ = terminal;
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

void SessionDriver::add_fill(int field, std::u16string text) {
    std::lock_guard g(lock_);
    fills_.emplace_back(field, std::move(text));
}

bool SessionDriver::idle(ui::HWND modal) {
    if (!modal || !ui::IsWindow(modal)) return false;
    struct Control {
        ui::HWND hwnd;
        int id;
        std::u16string cls, text;
    };
    std::vector<Control> controls;
    ui::EnumChildWindows(modal, [&](ui::HWND h) {
        if (ui::IsWindowVisible(h)) controls.push_back({h, ui::GetDlgCtrlID(h), ui::class_name(h), ui::window_text(h)});
        return 1;
    });
    auto is_button = [](const Control& c) { return c.cls == u"Button"; };
    std::unique_lock g(lock_);
    if (shownDialog_ != modal) {
        shownDialog_ = modal;
        pressed_.clear();
        // The script's texts go into the edit fields before the person looks.
        int field = 0;
        for (const Control& c : controls) {
            if (c.cls != u"Edit") continue;
            ++field;
            for (const auto& [n, text] : fills_)
                if (n == field) ui::SetWindowTextW(c.hwnd, text.c_str());
        }
        out_ << "[dialog] " << ui::render_window(modal) << std::flush;
        // At a terminal the person types into the fields the script left alone.
        if (terminal_) {
            field = 0;
            for (const Control& c : controls) {
                if (c.cls != u"Edit") continue;
                ++field;
                bool filled = std::any_of(fills_.begin(), fills_.end(), [&](const auto& f) { return f.first == field; });
                std::string line;
                if (filled) continue;
                out_ << "  Field " << field << " (empty keeps \"" << utf16_to_utf8(ui::window_text(c.hwnd)) << "\"): "
                     << std::flush;
                if (std::getline(*terminal_, line) && !line.empty())
                    ui::SetWindowTextW(c.hwnd, sys::utf8_to_utf16(unescape_line(line)).c_str());
            }
        }
        fills_.clear();
    }
    auto usable = [&](int id) -> const Control* {
        for (const Control& c : controls)
            if (is_button(c) && c.id == id && ui::IsWindowEnabled(c.hwnd)) return &c;
        return nullptr;
    };
    const Control* press = nullptr;
    // The answer the script gave for it.
    for (auto* q : {&next_, &later_})
        if (!q->empty()) {
            press = usable(q->front());
            q->pop_front();
            break;
        }
    // At a terminal, the person names a button.
    if (!press && terminal_) {
        std::string names;
        for (const Control& c : controls)
            if (is_button(c) && ui::IsWindowEnabled(c.hwnd)) names += (names.empty() ? "" : ", ") + utf16_to_utf8(c.text);
        out_ << "  Which button? (" << names << ") " << std::flush;
        std::string line;
        if (std::getline(*terminal_, line)) {
            std::u16string wanted = plain_text(sys::utf8_to_utf16(line));
            for (const Control& c : controls)
                if (is_button(c) && ui::IsWindowEnabled(c.hwnd) && !wanted.empty() &&
                    plain_text(c.text).rfind(wanted, 0) == 0) {
                    press = &c;
                    break;
                }
        }
    }
    // Otherwise OK, Cancel, then the other buttons, none twice.
    if (!press) {
        std::vector<int> order = {ui::IDOK, ui::IDCANCEL};
        for (const Control& c : controls)
            if (is_button(c)) order.push_back(c.id);
        for (int id : order)
            if (std::find(pressed_.begin(), pressed_.end(), id) == pressed_.end() && (press = usable(id))) break;
        if (press) pressed_.push_back(press->id);
    }
    if (!press) {
        out_ << "  -> (closed)" << std::endl;
        g.unlock();
        ui::EndDialog(modal, ui::IDCANCEL);
        return true;
    }
    out_ << "  -> " << utf16_to_utf8(press->text) << std::endl;
    ui::HWND button = press->hwnd;
    int id = press->id;
    g.unlock();
    ui::SendMessageW(modal, ui::WM_COMMAND, ui::MAKEWPARAM(static_cast<ui::WORD>(id), ui::BN_CLICKED),
                     reinterpret_cast<ui::LPARAM>(button));
    return true;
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
        // The frame idles after every operation, as it would between a person's actions.
        host_.idle();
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
        DWORD flags = host_ids::kCreateNew;
        bool hold = false;
        for (const std::string& w : words(arg)) {
            if (w == "recovered") flags |= host_ids::kCreateRecovered;
            else if (w == "hold") hold = true;
            else return error = "new takes \"recovered\" and \"hold\", not \"" + w + "\"", false;
        }
        host_.new_document(flags, {}, hold);
        out_ << "New document created." << std::endl;
    } else if (verb == "save") {
        Document* doc = host_.active_document();
        if (!doc) return error = "there is no document to save", false;
        if (arg.empty()) return error = "save needs a file name", false;
        host_.save_document(*doc, sys::utf8_to_utf16(arg));
    } else if (verb == "open") {
        std::vector<std::string> w = words(arg);
        if (w.empty()) return error = "open needs a file name", false;
        OpenMode mode = OpenMode::Normal;
        bool hold = false;
        for (std::size_t i = 1; i < w.size(); ++i) {
            if (w[i] == "settings") mode = OpenMode::AsSettings;
            else if (w[i] == "imported") mode = OpenMode::Imported;
            else if (w[i] == "recovered") mode = OpenMode::Recovered;
            else if (w[i] == "hold") hold = true;
            else return error = "open takes settings, imported, recovered and hold after the file name", false;
        }
        host_.open_document(sys::utf8_to_utf16(w[0]), mode, hold);
    } else if (verb == "ready") {
        Document* doc = host_.active_document();
        if (!doc) return error = "there is no document", false;
        doc->announce_ready();
    } else if (verb == "menu" || verb == "view" || verb == "click" || verb == "select" || verb == "fill" ||
               verb == "copy" || verb == "clipboard") {
        return view_operation(verb, arg, error);
    } else if (document_verb(verb)) {
        return document_operation(verb, arg, error);
    } else if (verb == "close") {
        if (!host_.active_document()) return error = "there is no document to close", false;
        host_.close_active_document();
        out_ << "Document closed." << std::endl;
    } else if (verb == "status") {
        status();
    } else if (verb == "answer") {
        if (!driver_.add_answer(arg)) return error = "answer needs yes, no, ok, cancel, retry, abort, ignore or help", false;
    } else if (verb == "classes") {
        classes();
    } else if (verb == "sequenced") {
        return sequenced(arg, error);
    } else if (verb == "export-log") {
        // export-log PATH: the active document's audit log, in the format its extension names.
        Document* doc = host_.active_document();
        if (!doc) return error = "there is no document", false;
        if (arg.empty()) return error = "export-log needs a file name", false;
        std::size_t slash = arg.find_last_of('/'), dot = arg.find_last_of('.');
        std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : arg.substr(dot + 1);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        DWORD format = ext == "xml" ? 0 : ext == "html" || ext == "htm" || ext == "xhtml" ? 1 : ext == "txt" ? 2 : 3;
        if (format == 3) return error = "export-log writes .xml, .html or .txt files", false;
        HRESULT hr = E_NOINTERFACE;
        for (const auto& e : doc->extensions())
            if (auto log = e.document.query<IAnnalixExport>()) {
                hr = log->ExportLog(sys::utf8_to_utf16(arg).c_str(), format, 0);
                break;
            }
        if (hr == S_OK) out_ << "Audit log exported to " << arg << "." << std::endl;
        else if (hr == S_FALSE) out_ << "The audit log export was canceled." << std::endl;
        else if (hr == E_NOINTERFACE) out_ << "The document has no audit log." << std::endl;
        else if (hr == E_NOTIMPL) out_ << "The audit log cannot be exported as ." << ext << " yet." << std::endl;
        // Other failures were shown to the person by the audit log.
    } else if (verb == "hardware") {
        // hardware PODS: the input hardware changes; "\n" in PODS is a line break.
        if (arg.empty()) return error = "hardware needs a description of the pods", false;
        host_.change_input_hardware(sys::utf8_to_utf16(unescape_line(arg)));
        out_ << "Input hardware changed." << std::endl;
    } else if (verb == "lock" || verb == "unlock") {
        // The person locks or unlocks the desktop session; windows hear of it through their queue.
        sys::report_session_change(verb == "lock" ? sys::SessionChange::Lock : sys::SessionChange::Unlock);
        ui::MSG m;
        while (ui::PeekMessageW(&m, ui::PM_REMOVE)) ui::DispatchMessageW(&m);
        out_ << (verb == "lock" ? "Session locked." : "Session unlocked.") << std::endl;
    } else if (verb == "audit-event") {
        // audit-event SENDER TEXT: an event text sent to the audit log as another extension would.
        Document* doc = host_.active_document();
        std::size_t sp = arg.find(' ');
        unsigned long sender = 0;
        if (!doc) return error = "there is no document", false;
        if (sp == std::string::npos || !parse_number(arg.substr(0, sp), sender))
            return error = "audit-event needs a sender value and an event text", false;
        com::Ptr<IAnnalix> log;
        host_.class_objects()->GetClassObject(host_.host_id(guids::GUID_AnnalixDocClass), IAnnalix::iid, log.put_void());
        if (!log) {
            out_ << "There is no audit log to send the event to." << std::endl;
            return true;
        }
        ZEM::String text(sys::utf8_to_utf16(unescape_line(arg.substr(sp + 1))).c_str());
        HRESULT hr = log->AddEvent(doc->interface(), text.rep(), static_cast<DWORD>(sender));
        if (FAILED(hr)) out_ << "The audit log refused the event." << std::endl;
    } else if (verb == "log") {
        // log [settings]: the active document's audit log (the data log, or the settings log) as XML.
        Document* doc = host_.active_document();
        if (!doc) return error = "there is no document", false;
        if (!arg.empty() && arg != "settings") return error = "log takes nothing or \"settings\"", false;
        HRESULT hr = E_NOINTERFACE;
        com::Bstr xml;
        for (const auto& e : doc->extensions())
            if (auto log = e.document.query<IAnnalixLogText>()) {
                hr = log->GetLogText(arg.empty() ? 0 : 1, xml.put());
                break;
            }
        if (hr == E_NOINTERFACE) out_ << "The document has no audit log." << std::endl;
        else if (FAILED(hr)) out_ << "The audit log cannot be shown." << std::endl;
        else out_ << utf16_to_utf8(xml.view()) << std::endl;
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

bool Session::document_verb(const std::string& verb) {
    static const char* const verbs[] = {"rename", "enable", "speed", "display", "display-settings", "edit",
                                        "delete-data", "do", "undo", "redo", "sample", "start", "stop",
                                        "message", "event", "fail", "macro", "device-message", "monitor"};
    for (const char* v : verbs)
        if (verb == v) return true;
    return false;
}

bool Session::document_operation(const std::string& verb, const std::string& arg, std::string& error) {
    Document* doc = host_.active_document();
    if (!doc) return error = "there is no document", false;
    std::vector<std::string> w = words(arg);
    auto channel = [&](std::size_t& index) {
        unsigned long n = 0;
        if (w.empty() || !parse_number(w[0], n) || n < 1 || n > doc->data().channels.size()) {
            error = verb + " needs a channel number from 1 to " + std::to_string(doc->data().channels.size());
            return false;
        }
        index = n - 1;
        return true;
    };
    std::size_t index = 0;
    if (verb == "rename") {
        if (!channel(index) || w.size() < 2) return error = "rename needs a channel number and a title", false;
        std::string title = arg.substr(arg.find_first_not_of(" \t", arg.find_first_of(" \t")));
        doc->rename_channel(index, sys::utf8_to_utf16(title));
    } else if (verb == "enable") {
        if (!channel(index) || w.size() != 2 || (w[1] != "0" && w[1] != "1"))
            return error = "enable needs a channel number and 1 or 0", false;
        doc->enable_channel(index, w[1] == "1");
    } else if (verb == "speed") {
        char* end = nullptr;
        double speed = w.size() == 1 ? std::strtod(w[0].c_str(), &end) : 0;
        if (w.size() != 1 || *end || !(speed > 0) || speed > 1e9) return error = "speed needs samples per second", false;
        doc->set_speed(speed);
    } else if (verb == "display") {
        if (!channel(index)) return false;
        doc->change_channel_display(index);
    } else if (verb == "display-settings") {
        doc->change_display_settings();
    } else if (verb == "edit") {
        doc->edit_data();
    } else if (verb == "delete-data") {
        doc->delete_data();
    } else if (verb == "do") {
        // do [type=N] NAME [| DETAIL]
        std::string rest = arg;
        unsigned long type = action_types::kEdit;
        if (rest.rfind("type=", 0) == 0) {
            std::size_t sp = rest.find_first_of(" \t");
            if (sp == std::string::npos || !parse_number(rest.substr(5, sp - 5), type) || type > 0xFFFF)
                return error = "do type=N needs a number and an action name", false;
            rest = rest.substr(rest.find_first_not_of(" \t", sp));
        }
        std::size_t bar = rest.find('|');
        std::string name = rest.substr(0, bar), detail = bar == std::string::npos ? "" : rest.substr(bar + 1);
        auto trim = [](std::string& t) {
            while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
            t.erase(0, std::min(t.size(), t.find_first_not_of(" \t")));
        };
        trim(name);
        trim(detail);
        if (name.empty()) return error = "do needs an action name", false;
        detail = unescape_line(detail);
        doc->perform_action(static_cast<DWORD>(type), sys::utf8_to_utf16(name), sys::utf8_to_utf16(detail));
    } else if (verb == "undo") {
        doc->undo();
    } else if (verb == "redo") {
        doc->redo();
    } else if (verb == "sample" || verb == "monitor") {
        unsigned long blocks = 1, samples = 1000;
        if ((w.size() > 0 && !parse_number(w[0], blocks)) || (w.size() > 1 && !parse_number(w[1], samples)) ||
            w.size() > 2 || blocks > 100000 || samples > 0xFFFFFFFFul)
            return error = verb + " takes a block count and samples per block", false;
        bool wasSampling = doc->sampling();
        if (!doc->start_sampling()) return true;
        bool recording = verb == "sample";
        for (unsigned long i = 0; i < blocks; ++i) doc->record_block(static_cast<std::uint32_t>(samples), recording);
        if (!wasSampling) doc->stop_sampling();
        out_ << (recording ? "Recorded " : "Monitored ") << blocks << (blocks == 1 ? " block." : " blocks.") << std::endl;
    } else if (verb == "start") {
        if (doc->start_sampling()) out_ << "Sampling." << std::endl;
    } else if (verb == "stop") {
        doc->stop_sampling();
        out_ << "Sampling stopped." << std::endl;
    } else if (verb == "fail") {
        // fail NAME | WHY: an action that the host could not complete.
        std::size_t bar = arg.find('|');
        if (bar == std::string::npos) return error = "fail needs an action name, \"|\" and the reason", false;
        std::string name = arg.substr(0, bar), why = arg.substr(bar + 1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        why.erase(0, std::min(why.size(), why.find_first_not_of(" \t")));
        if (name.empty()) return error = "fail needs an action name", false;
        if (doc->fail_action(sys::utf8_to_utf16(name), u"", sys::utf8_to_utf16(unescape_line(why))))
            out_ << "The action failed." << std::endl;
    } else if (verb == "macro") {
        // macro [NAME]: a macro plays on the document (the name may be empty).
        doc->play_macro(sys::utf8_to_utf16(arg));
        out_ << "Macro played." << std::endl;
    } else if (verb == "device-message") {
        // device-message DEVICE NUMBER DATA TITLE | TEXT: DEVICE a GUID or 0, DATA hex byte pairs or "-".
        unsigned long number = 0;
        std::size_t bar = arg.find('|');
        GUID device{};
        bool named = w.size() > 0 && w[0] != "0";
        if (w.size() < 4 || bar == std::string::npos || (named && !com::guid_from_text(sys::utf8_to_utf16(w[0]), device)) ||
            !parse_number(w[1], number))
            return error = "device-message needs a device GUID or 0, a number, data bytes in hex or -, a title, \"|\" and a text", false;
        std::vector<std::uint8_t> data;
        if (w[2] != "-") {
            if (w[2].size() % 2) return error = "device-message data needs two hex digits per byte", false;
            for (std::size_t i = 0; i < w[2].size(); i += 2) {
                unsigned long byte = 0;
                std::string pair = w[2].substr(i, 2);
                char* end = nullptr;
                byte = std::strtoul(pair.c_str(), &end, 16);
                if (*end || !std::isxdigit(static_cast<unsigned char>(pair[0])))
                    return error = "device-message data needs two hex digits per byte", false;
                data.push_back(static_cast<std::uint8_t>(byte));
            }
        }
        // The title is what follows the third word, up to the bar.
        std::size_t at = 0;
        for (int k = 0; k < 3; ++k) {
            at = arg.find_first_not_of(" \t", at);
            at = arg.find_first_of(" \t", at);
        }
        if (at == std::string::npos || at > bar) return error = "device-message needs a title before \"|\"", false;
        std::string title = arg.substr(at, bar - at), text = arg.substr(bar + 1);
        title.erase(0, std::min(title.size(), title.find_first_not_of(" \t")));
        while (!title.empty() && (title.back() == ' ' || title.back() == '\t')) title.pop_back();
        text.erase(0, std::min(text.size(), text.find_first_not_of(" \t")));
        doc->device_message(named ? &device : nullptr, static_cast<DWORD>(number), sys::utf8_to_utf16(title),
                            sys::utf8_to_utf16(unescape_line(text)), data);
        out_ << "Device message sent." << std::endl;
    } else if (verb == "message") {
        // message ID [FLAGS [TARGET-TYPE]]: a host operation by its raw identifier.
        unsigned long id = 0, flags = 0, type = 0;
        if (w.empty() || w.size() > 3 || !parse_number(w[0], id) || (w.size() > 1 && !parse_number(w[1], flags)) ||
            (w.size() > 2 && !parse_target_type(w[2], type)))
            return error = "message needs an identifier, optional flags and a target type", false;
        if (doc->run_message(static_cast<HostId>(id), static_cast<DWORD>(flags), static_cast<DWORD>(type)))
            out_ << "The operation " << hex32(static_cast<DWORD>(id)) << " ran." << std::endl;
    } else if (verb == "event") {
        // event A|B OFFSET [ARGUMENT]: a host event of the document or sampling class.
        unsigned long offset = 0, argument = 0;
        if (w.size() < 2 || w.size() > 3 || (w[0] != "A" && w[0] != "B") || !parse_number(w[1], offset) ||
            offset > 0xFFFF || (w.size() > 2 && !parse_number(w[2], argument)))
            return error = "event needs A or B, an offset and an optional argument", false;
        const GUID& cls = w[0] == "A" ? guids::GUID_HostDocumentEvents : guids::GUID_HostSamplingEvents;
        if (w[0] == "A" && offset == doc_events::kQuery) {
            auto query = com::make<HostEventQueryArgument>();
            HostEventQuery result;
            doc->raise_event(cls, static_cast<DWORD>(offset), reinterpret_cast<std::uintptr_t>(query.get()), &result);
            out_ << "Query answered " << hex32(result.output) << ", result " << hex32(static_cast<DWORD>(result.result))
                 << ", asked " << query->asked << (query->asked == 1 ? " time." : " times.") << std::endl;
        } else {
            doc->raise_event(cls, static_cast<DWORD>(offset), argument, nullptr);
        }
    }
    return true;
}


bool Session::view_operation(const std::string& verb, const std::string& arg, std::string& error) {
    std::u16string text = sys::utf8_to_utf16(arg);
    if (verb == "menu") {
        if (arg.empty()) {
            for (const auto& m : host_.menu()) out_ << utf16_to_utf8(m.path) << "  " << hex32(m.id) << std::endl;
            return true;
        }
        // The entry whose path holds the text.
        for (const auto& m : host_.menu())
            if (plain_text(m.path).find(plain_text(text)) != std::u16string::npos) {
                if (!host_.run_menu_command(m.id)) out_ << "The menu command was not run." << std::endl;
                return true;
            }
        return error = "no menu entry holds \"" + arg + "\" (\"menu\" lists them)", false;
    }
    if (verb == "fill") {
        std::size_t sp = arg.find(' ');
        unsigned long field = 0;
        if (sp == std::string::npos || !parse_number(arg.substr(0, sp), field) || field == 0)
            return error = "fill needs a field number (from 1) and a text", false;
        driver_.add_fill(static_cast<int>(field), sys::utf8_to_utf16(unescape_line(arg.substr(sp + 1))));
        return true;
    }
    if (verb == "clipboard") {
        std::u16string t = sys::clipboard_text();
        out_ << "[clipboard] " << t.size() << " characters" << std::endl << utf16_to_utf8(t) << std::endl;
        return true;
    }
    IHXFView* view = host_.active_view();
    if (!view) return error = "there is no view (\"menu\" opens one)", false;
    void* w = nullptr;
    view->GetWindow(&w);
    auto window = static_cast<ui::HWND>(w);
    if (verb == "view") {
        out_ << "[view] " << ui::render_window(window) << std::flush;
    } else if (verb == "copy") {
        if (!host_.message_to_active_view(host_ids::kMessageCopy)) out_ << "The view has nothing to copy." << std::endl;
    } else if (verb == "click") {
        ui::HWND button = nullptr;
        ui::EnumChildWindows(window, [&](ui::HWND h) {
            if (ui::class_name(h) == u"Button" && ui::IsWindowVisible(h) && plain_text(ui::window_text(h)) == plain_text(text)) {
                button = h;
                return 0;
            }
            return 1;
        });
        if (!button) return error = "the view has no button \"" + arg + "\"", false;
        if (!ui::IsWindowEnabled(button)) {
            out_ << "The button \"" << arg << "\" is disabled." << std::endl;
            return true;
        }
        ui::SendMessageW(window, ui::WM_COMMAND, ui::MAKEWPARAM(static_cast<ui::WORD>(ui::GetDlgCtrlID(button)), ui::BN_CLICKED),
                         reinterpret_cast<ui::LPARAM>(button));
    } else if (verb == "select") {
        bool found = false;
        ui::EnumChildWindows(window, [&](ui::HWND h) {
            if (ui::class_name(h) != ui::WC_TREEVIEWW) return 1;
            for (const auto& row : ui::tree_view_rows(h))
                if (plain_text(row.text).rfind(plain_text(text), 0) == 0) {
                    ui::SendMessageW(h, ui::TVM_SELECTITEM, ui::TVGN_CARET, reinterpret_cast<ui::LPARAM>(row.item));
                    found = true;
                    return 0;
                }
            return 1;
        });
        if (!found) return error = "no row of the view starts with \"" + arg + "\"", false;
    }
    return true;
}

bool Session::parse_target_type(const std::string& word, unsigned long& type) {
    // "settings" and "layout" name the host's document types; numbers pass through.
    if (word == "data") type = host_.host_id(guids::GUID_HostDataDocumentClass);
    else if (word == "settings") type = host_.host_id(guids::GUID_HostDataDocumentClass) + 2;
    else if (word == "layout") type = host_.host_id(guids::GUID_HostLayoutDocumentClass);
    else return parse_number(word, type);
    return true;
}

void Session::status() {
    host_.idle();
    for (const std::string& line : host_.band_lines()) out_ << line << std::endl;
    Document* doc = host_.active_document();
    if (!doc) {
        out_ << "No document." << std::endl;
        return;
    }
    com::Bstr title;
    doc->interface()->GetTitle(title.put());
    out_ << "Document: " << text(title.get()) << std::endl;
    out_ << (doc->modified() ? "Document modified." : "Document not modified.") << std::endl;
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
