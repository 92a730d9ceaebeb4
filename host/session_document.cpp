// The session's operations on the active document: each runs through the
// Document, whose operations first pass the extensions' message hooks, and
// the document's audit log as the audit-log extension offers it.
#include <algorithm>
#include <cctype>

#include "framework/zem_string.h"
#include "host/host_document.h"
#include "host/session.h"
#include "interfaces/annalix.h"
#include "platform/sys/codepage.h"

namespace plotara {

using sys::utf16_to_utf8;
using sys::utf8_to_utf16;
using namespace host_ids;

namespace {
// Strips blanks and tabs from both ends, so "  ab \t" becomes "ab". When the text is all blanks,
// the back loop empties it first, and min keeps the erase count within the string's size.
void trim(std::string& t) {
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    t.erase(0, std::min(t.size(), t.find_first_not_of(" \t")));
}
}  // namespace

Outcome Session::rename(Line& line) {
    // The word count is checked before the document, so a malformed line is reported as bad usage
    // even when no document is open.
    if (line.words.size() < 2) return line.bad("rename needs a channel number and a title");
    Document* doc = active(line);
    std::size_t index = 0;
    if (!doc) return Outcome::Failed;
    if (!channel(line, *doc, index)) return Outcome::BadUsage;
    // The title is everything after the first blank that follows the channel word, kept as written
    // with its inner blanks and quotes. It is not split into words, so "2  Left arm" gives "Left
    // arm".
    std::string title = line.arg.substr(line.arg.find_first_not_of(" \t", line.arg.find_first_of(" \t")));
    return line.refused_unless(doc->rename_channel(index, utf8_to_utf16(title)));
}

Outcome Session::enable(Line& line) {
    const auto& w = line.words;
    // Exactly two words are allowed, and the second must be the literal "0" or "1"; "01" or "on"
    // is bad usage.
    if (w.size() != 2 || (w[1] != "0" && w[1] != "1")) return line.bad("enable needs a channel number and 1 or 0");
    Document* doc = active(line);
    std::size_t index = 0;
    if (!doc) return Outcome::Failed;
    if (!channel(line, *doc, index)) return Outcome::BadUsage;
    return line.refused_unless(doc->enable_channel(index, w[1] == "1"));
}

Outcome Session::speed(Line& line) {
    char* end = nullptr;
    // strtod runs only when there is exactly one word. The size test comes first in the next
    // condition, so the null end is never read.
    double speed = line.words.size() == 1 ? std::strtod(line.words[0].c_str(), &end) : 0;
    // The speed must lie in (0, 1e9], and the negated test also rejects NaN. "2.5e3" is taken as
    // 2500, while "100Hz" stops at 'H' and is refused.
    if (line.words.size() != 1 || *end || !(speed > 0) || speed > 1e9) return line.bad("speed needs samples per second");
    Document* doc = active(line);
    if (!doc) return Outcome::Failed;
    return line.refused_unless(doc->set_speed(speed));
}

Outcome Session::display(Line& line) {
    if (line.words.size() != 1) return line.bad("display needs a channel number");
    Document* doc = active(line);
    std::size_t index = 0;
    if (!doc) return Outcome::Failed;
    if (!channel(line, *doc, index)) return Outcome::BadUsage;
    return line.refused_unless(doc->change_channel_display(index));
}

// Any words after the verb are not checked here and are ignored, as in edit and delete.
Outcome Session::display_settings(Line& line) {
    Document* doc = active(line);
    if (!doc) return Outcome::Failed;
    return line.refused_unless(doc->change_display_settings());
}

Outcome Session::edit(Line& line) {
    Document* doc = active(line);
    if (!doc) return Outcome::Failed;
    return line.refused_unless(doc->edit_data());
}

Outcome Session::delete_data(Line& line) {
    Document* doc = active(line);
    if (!doc) return Outcome::Failed;
    return line.refused_unless(doc->delete_data());
}

// do [type=N] NAME [| DETAIL]
Outcome Session::perform(Line& line) {
    std::string rest = line.arg;
    // A line without a type= prefix performs an edit-type action.
    unsigned long type = action_types::kEdit;
    if (rest.rfind("type=", 0) == 0) {
        std::size_t sp = rest.find_first_of(" \t");
        // The number sits between the five characters of "type=" and the first blank, so
        // "type=0x10 Move" gives 16. It must be followed by a name and be at most 0xFFFF, which
        // keeps the later DWORD cast exact.
        if (sp == std::string::npos || !parse_number(rest.substr(5, sp - 5), type) || type > 0xFFFF)
            return line.bad("do type=N needs a number and an action name");
        rest = rest.substr(rest.find_first_not_of(" \t", sp));
    }
    std::size_t bar = rest.find('|');
    // Only the first bar splits, so "Move | up | down" gives the name "Move" and the detail "up |
    // down". With no bar, the detail is empty.
    std::string name = rest.substr(0, bar), detail = bar == std::string::npos ? "" : rest.substr(bar + 1);
    trim(name);
    trim(detail);
    if (name.empty()) return line.bad("do needs an action name");
    Document* doc = active(line);
    if (!doc) return Outcome::Failed;
    // Only the detail is unescaped, and only after trimming; the name goes to the document exactly
    // as trimmed.
    detail = ui::unescape_line(detail);
    return line.refused_unless(
        doc->perform_action(static_cast<DWORD>(type), utf8_to_utf16(name), utf8_to_utf16(detail)));
}

Outcome Session::undo_redo(Line& line) {
    Document* doc = active(line);
    if (!doc) return Outcome::Failed;
    // One handler serves both verbs; the verb alone picks undo or redo.
    bool undo = line.verb == "undo";
    // The host said why: nothing to take back, or a hook refused it.
    if (!(undo ? doc->undo() : doc->redo())) return line.failed(undo ? "nothing was undone" : "nothing was redone");
    return Outcome::Done;
}

// sample / monitor [BLOCKS [SAMPLES]]: blocks recorded, or only monitored.
Outcome Session::sample(Line& line) {
    const auto& w = line.words;
    // A bare "sample" records one block of 1000 samples. "monitor 3 500" runs three blocks of 500
    // samples that are not recorded.
    unsigned long blocks = 1, samples = 1000;
    if ((w.size() > 0 && !parse_number(w[0], blocks)) || (w.size() > 1 && !parse_number(w[1], samples)) ||
        w.size() > 2 || blocks > 100000 || samples > 0xFFFFFFFFul)
        return line.bad(line.verb + " takes a block count and samples per block");
    Document* doc = active(line);
    if (!doc) return Outcome::Failed;
    // Sampling already on is left running after the blocks; sampling started here is stopped
    // again, so a lone sample line leaves the state as it found it.
    bool wasSampling = doc->sampling();
    if (!doc->start_sampling()) return line.failed("sampling was refused");
    bool recording = line.verb == "sample";
    // With a block count of 0 no block runs, but sampling is still started and stopped, and
    // "Recorded 0 blocks." is printed.
    for (unsigned long i = 0; i < blocks; ++i) doc->record_block(static_cast<std::uint32_t>(samples), recording);
    if (!wasSampling) doc->stop_sampling();
    out_ << (recording ? "Recorded " : "Monitored ") << blocks << (blocks == 1 ? " block." : " blocks.") << std::endl;
    return Outcome::Done;
}

Outcome Session::start_stop(Line& line) {
    Document* doc = active(line);
    if (!doc) return Outcome::Failed;
    // Stop is not refused here: it always reports success, whether or not sampling was on.
    if (line.verb == "stop") {
        doc->stop_sampling();
        out_ << "Sampling stopped." << std::endl;
        return Outcome::Done;
    }
    if (!doc->start_sampling()) return line.failed("sampling was refused");
    out_ << "Sampling." << std::endl;
    return Outcome::Done;
}

// message ID [FLAGS [TARGET-TYPE]]: a host operation by its raw identifier.
Outcome Session::message(Line& line) {
    const auto& w = line.words;
    // Flags and target type default to 0 when their words are absent.
    unsigned long id = 0, flags = 0, type = 0;
    if (w.empty() || w.size() > 3 || !parse_number(w[0], id) || (w.size() > 1 && !parse_number(w[1], flags)) ||
        (w.size() > 2 && !parse_target_type(w[2], type)))
        return line.bad("message needs an identifier, optional flags and a target type");
    Document* doc = active(line);
    if (!doc) return Outcome::Failed;
    // The identifier goes to the document as given, so any HostId can be tried; a refusal shows
    // the identifier in hex32 form.
    if (!doc->run_message(static_cast<HostId>(id), static_cast<DWORD>(flags), static_cast<DWORD>(type)))
        return line.failed("the operation " + hex32(static_cast<DWORD>(id)) + " was refused");
    out_ << "The operation " << hex32(static_cast<DWORD>(id)) << " ran." << std::endl;
    return Outcome::Done;
}

// event A|B OFFSET [ARGUMENT]: a host event of the document or sampling class.
Outcome Session::event(Line& line) {
    const auto& w = line.words;
    unsigned long offset = 0, argument = 0;
    // "A" and "B" are case-sensitive, the offset must fit 16 bits, and the argument defaults to 0.
    if (w.size() < 2 || w.size() > 3 || (w[0] != "A" && w[0] != "B") || !parse_number(w[1], offset) ||
        offset > 0xFFFF || (w.size() > 2 && !parse_number(w[2], argument)))
        return line.bad("event needs A or B, an offset and an optional argument");
    Document* doc = active(line);
    if (!doc) return Outcome::Failed;
    const GUID& cls = w[0] == "A" ? guids::GUID_HostDocumentEvents : guids::GUID_HostSamplingEvents;
    // The document class's query event is the one special case. Its argument is a fresh query
    // object passed as a pointer, any argument word is ignored, and the answer is read back from
    // result and the object's count.
    if (w[0] == "A" && offset == doc_events::kQuery) {
        auto query = com::make<HostEventQueryArgument>();
        HostEventQuery result;
        doc->raise_event(cls, static_cast<DWORD>(offset), reinterpret_cast<std::uintptr_t>(query.get()), &result);
        out_ << "Query answered " << hex32(result.output) << ", result " << hex32(static_cast<DWORD>(result.result))
             << ", asked " << query->asked << (query->asked == 1 ? " time." : " times.") << std::endl;
    } else {
        // Other events pass no result and print nothing. The line is Done whatever the event
        // handlers did.
        doc->raise_event(cls, static_cast<DWORD>(offset), argument, nullptr);
    }
    return Outcome::Done;
}

// fail NAME | WHY: an action that the host could not complete.
Outcome Session::fail(Line& line) {
    std::size_t bar = line.arg.find('|');
    if (bar == std::string::npos) return line.bad("fail needs an action name, \"|\" and the reason");
    std::string name = line.arg.substr(0, bar), why = line.arg.substr(bar + 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    why.erase(0, std::min(why.size(), why.find_first_not_of(" \t")));
    if (name.empty()) return line.bad("fail needs an action name");
    Document* doc = active(line);
    if (!doc) return Outcome::Failed;
    // The detail argument is always empty here, and only the reason is unescaped.
    bool ran = doc->fail_action(utf8_to_utf16(name), u"", utf8_to_utf16(ui::unescape_line(why)));
    if (ran) out_ << "The action failed." << std::endl;
    return line.refused_unless(ran);
}

// macro [NAME]: a macro plays on the document (the name may be empty).
Outcome Session::macro(Line& line) {
    Document* doc = active(line);
    if (!doc) return Outcome::Failed;
    // The argument goes verbatim, empty or not. Nothing from play_macro is checked, so the line
    // always counts as Done.
    doc->play_macro(utf8_to_utf16(line.arg));
    out_ << "Macro played." << std::endl;
    return Outcome::Done;
}

// device-message DEVICE NUMBER DATA TITLE | TEXT: DEVICE a GUID or 0, DATA hex byte pairs or "-".
Outcome Session::device_message(Line& line) {
    const auto& w = line.words;
    const std::string& arg = line.arg;
    unsigned long number = 0;
    std::size_t bar = arg.find('|');
    GUID device{};
    // A first word of "0" means no device, and a null GUID pointer is passed; any other word must
    // parse as a GUID.
    bool named = w.size() > 0 && w[0] != "0";
    if (w.size() < 4 || bar == std::string::npos || (named && !com::guid_from_text(utf8_to_utf16(w[0]), device)) ||
        !parse_number(w[1], number))
        return line.bad(
            "device-message needs a device GUID or 0, a number, data bytes in hex or -, a title, \"|\" and a text");
    std::vector<std::uint8_t> data;
    if (w[2] != "-") {
        if (w[2].size() % 2) return line.bad("device-message data needs two hex digits per byte");
        for (std::size_t i = 0; i < w[2].size(); i += 2) {
            std::string pair = w[2].substr(i, 2);
            char* end = nullptr;
            // strtoul alone would accept a leading sign, so the first digit is also tested. "0aFF"
            // gives bytes 10 and 255, while "-5" is refused.
            unsigned long byte = std::strtoul(pair.c_str(), &end, 16);
            if (*end || !std::isxdigit(static_cast<unsigned char>(pair[0])))
                return line.bad("device-message data needs two hex digits per byte");
            data.push_back(static_cast<std::uint8_t>(byte));
        }
    }
    // The title is what follows the third word, up to the bar.
    std::size_t at = 0;
    // Each pass skips blanks and then one word. After three passes, at is the blank ending the
    // data word, counted on the raw text, not on quoted arguments.
    for (int k = 0; k < 3; ++k) {
        at = arg.find_first_not_of(" \t", at);
        at = arg.find_first_of(" \t", at);
    }
    // An at past the bar means the bar fell inside the first three words. For "0 7 - Alarm | Door
    // open" the title is "Alarm" and the text is "Door open".
    if (at == std::string::npos || at > bar) return line.bad("device-message needs a title before \"|\"");
    std::string title = arg.substr(at, bar - at), text = arg.substr(bar + 1);
    trim(title);
    text.erase(0, std::min(text.size(), text.find_first_not_of(" \t")));
    Document* doc = active(line);
    if (!doc) return Outcome::Failed;
    // The device message's result is not checked, so "sent" is printed whenever the line parses.
    doc->device_message(named ? &device : nullptr, static_cast<DWORD>(number), utf8_to_utf16(title),
                        utf8_to_utf16(ui::unescape_line(text)), data);
    out_ << "Device message sent." << std::endl;
    return Outcome::Done;
}

// ---- the audit log -------------------------------------------------------------------

// export-log PATH: the active document's audit log, in the format its extension names.
Outcome Session::export_log(Line& line) {
    std::string arg;
    if (line.arg.empty()) return line.bad("export-log needs a file name");
    if (!line.file_name(line.arg, arg)) return Outcome::BadUsage;
    std::size_t slash = arg.find_last_of('/'), dot = arg.find_last_of('.');
    // The extension counts only when its dot comes after the last '/'. "dir.v2/log" has none and
    // is refused, and "Log.XML" is lowered to "xml".
    std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : arg.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Format 3 marks an unsupported extension; 0, 1 and 2 are the values handed to ExportLog.
    DWORD format = ext == "xml" ? 0 : ext == "html" || ext == "htm" || ext == "xhtml" ? 1 : ext == "txt" ? 2 : 3;
    if (format == 3) return line.bad("export-log writes .xml, .xhtml, .html, .htm or .txt files");
    Document* doc = active(line);
    if (!doc) return Outcome::Failed;
    HRESULT hr = E_NOINTERFACE;
    // Only the first extension offering the export interface writes the file. If none offers it,
    // hr stays E_NOINTERFACE.
    for (const auto& e : doc->extensions())
        if (auto log = e.document.query<IAnnalixExport>()) {
            hr = log->ExportLog(utf8_to_utf16(arg).c_str(), format, 0);
            break;
        }
    // Canceled is the person's answer to the export's progress, not a failure.
    if (hr == S_OK) out_ << "Audit log exported to " << arg << "." << std::endl;
    else if (hr == S_FALSE) out_ << "The audit log export was canceled." << std::endl;
    else if (hr == E_NOINTERFACE) out_ << "The document has no audit log." << std::endl;
    else if (hr == E_NOTIMPL) out_ << "The audit log cannot be exported as ." << ext << " yet." << std::endl;
    // Other failures were shown to the person by the audit log.
    return SUCCEEDED(hr) ? Outcome::Done : line.failed("the audit log was not exported");
}

// log [settings]: the active document's audit log (the data log, or the settings log) as XML.
Outcome Session::log(Line& line) {
    // The argument must be empty or exactly "settings"; empty asks for log 0 and "settings" for
    // log 1.
    if (!line.arg.empty() && line.arg != "settings") return line.bad("log takes nothing or \"settings\"");
    Document* doc = active(line);
    if (!doc) return Outcome::Failed;
    HRESULT hr = E_NOINTERFACE;
    com::Bstr xml;
    for (const auto& e : doc->extensions())
        if (auto log = e.document.query<IAnnalixLogText>()) {
            hr = log->GetLogText(line.arg.empty() ? 0 : 1, xml.put());
            break;
        }
    if (hr == E_NOINTERFACE) {
        out_ << "The document has no audit log." << std::endl;
        return line.failed("the document has no audit log");
    }
    if (FAILED(hr)) {
        out_ << "The audit log cannot be shown." << std::endl;
        return line.failed("the audit log cannot be shown");
    }
    out_ << utf16_to_utf8(xml.view()) << std::endl;
    return Outcome::Done;
}

// audit-event SENDER TEXT: an event text sent to the audit log as another extension would.
Outcome Session::audit_event(Line& line) {
    // Only a space, not a tab, ends the sender, and the whole remainder after it is the event
    // text.
    std::size_t sp = line.arg.find(' ');
    unsigned long sender = 0;
    if (sp == std::string::npos || !parse_number(line.arg.substr(0, sp), sender))
        return line.bad("audit-event needs a sender value and an event text");
    Document* doc = active(line);
    if (!doc) return Outcome::Failed;
    com::Ptr<IAnnalix> log;
    // The audit log comes from the host's class objects under the audit-log document class's host
    // id. Only the pointer is checked, not the returned HRESULT.
    host_.class_objects()->GetClassObject(host_.host_id(guids::GUID_AnnalixDocClass), IAnnalix::iid, log.put_void());
    if (!log) {
        out_ << "There is no audit log to send the event to." << std::endl;
        return line.failed("there is no audit log");
    }
    ZEM::String text(utf8_to_utf16(ui::unescape_line(line.arg.substr(sp + 1))).c_str());
    // The active document's interface goes with the event as its source.
    if (FAILED(log->AddEvent(doc->interface(), text.rep(), static_cast<DWORD>(sender)))) {
        out_ << "The audit log refused the event." << std::endl;
        return line.failed("the audit log refused the event");
    }
    return Outcome::Done;
}

}  // namespace plotara
