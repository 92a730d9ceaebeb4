// The audit log of a document: a DOM tree of sessions holding timed events,
// its stored forms, and the queue of events that wait for a log.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include "annalix/serializer.h"
#include "framework/binstream.h"
#include "framework/zem_string.h"
#include "interfaces/host.h"
#include "platform/ui/window.h"

namespace Annalix {

class Doc;

// View notifications: a new session or event, the element as WPARAM.
constexpr ui::UINT kViewNewSession = ui::WM_USER + 1;
constexpr ui::UINT kViewNewEvent = ui::WM_USER + 2;

// The current local time as a log's time text.
ZEM::String time_now();

class EventLog {
public:
    explicit EventLog(Doc* owner);
    virtual ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // A new tree holding only an empty audit-log element.
    void CreateEmptyLog();
    // Appends a session; the user's account is appended to the name.
    void BeginSession(const ZEM::String& name, const ZEM::String& time);
    // Parses one event text and appends it to the current session; text
    // that is not a valid event is recorded as "Invalid Event".
    void AddEvent(const ZEM::String& eventText, const ZEM::String& time, DWORD sender);
    void AddEventNow(const ZEM::String& eventText, DWORD sender) { AddEvent(eventText, time_now(), sender); }
    // Appends an imported fragment whose first child is an event element.
    void AppendEvent(xercesc::DOMDocumentFragment* fragment);
    // The host's hardware configuration as "Configuration Information",
    // every top-level element a detail, or only those named `filter`.
    void AddConfigurationInformation(const ZEM::String& time, std::u16string_view filter = {});

    // The stored forms. Loads throw XMLParseException for a text that does
    // not parse or is not an audit log, for a legacy log that declares an
    // entity or inflates beyond its stated size or the suite's bound, and for a
    // stored text that does not start with the fixed declaration;
    // AnnalixMemoryError when memory runs out.
    void LoadCompressedXml(ZEM::BinIStream& in);
    void LoadText(std::u16string_view text);
    void SaveTo(IStream* stream);

    ZEM::String GetLastSignatureText() const;

    // format 0 XML, 1 HTML, 2 text; purpose 0 export, 1 print, 2 print preview.
    // Returns false when the user canceled an export. Throws
    // FileSerializerException "Printing canceled" for canceled print preparations.
    enum class ExportResult { Written, Canceled, NotOpened, WriteFailed, NotOffered };
    ExportResult Export(const ZEM::String& fileName, int format, int purpose);

    xercesc::DOMDocument* tree() const { return tree_; }
    xercesc::DOMElement* root() const { return tree_ ? tree_->getDocumentElement() : nullptr; }
    xercesc::DOMElement* current_session() const { return session_; }
    std::uint32_t size_count() const { return counter_.count(); }
    // Changes whenever the log gets a new tree, to a value no tree of any log
    // had before: a view can tell the tree it shows from one that has taken
    // its place, even at the same address.
    std::uint64_t generation() const { return generation_; }
    void attach_view(ui::HWND view) { view_ = view; }

    // Makes this log's tree a deep copy of another log's.
    void CopyFrom(const EventLog& other);

protected:
    // The information events every session starts with.
    void add_information_events(const ZEM::String& time);
    // The window that owns the progress of the checksums; none for the settings log.
    virtual ui::HWND environment_owner() const { return nullptr; }
    Doc* owner() const { return owner_; }

private:
    friend class EventLog2;
    // The parser and its tree replace the log's; `count` walks the new tree.
    void adopt(std::unique_ptr<xercesc::XercesDOMParser> parser, bool count);
    // Legacy logs carry a declaration of their own; stored texts the fixed one.
    enum class StoredForm { Legacy, Text };
    void parse_stored(const xercesc::InputSource& source, StoredForm form);
    // "Invalid Event" carrying the reason and the text that was refused, Base64-encoded.
    void AppendInvalidEvent(std::u16string_view reason, std::u16string_view refused, const ZEM::String& time);

    Doc* owner_;
    void* configuration_ = nullptr;  // the configuration analysis while an information event is built
    ui::HWND view_ = nullptr;
    std::unique_ptr<xercesc::XercesDOMParser> parser_;
    xercesc::DOMDocument* tree_ = nullptr;
    xercesc::DOMElement* session_ = nullptr;
    std::uint64_t generation_ = 0;
    TreeSizeCounter counter_;
};

// The data log, which owns the settings log.
class EventLog2 : public EventLog {
public:
    explicit EventLog2(Doc* owner);
    ~EventLog2() override;

    // A session in both logs with one time: first the data log, then the settings log.
    void StartSession(const ZEM::String& name);
    // The settings log loads the text; the data log becomes a copy of it.
    void ReplaceWithText(std::u16string_view text);
    EventLog& settings_log() { return *settings_; }

protected:
    ui::HWND environment_owner() const override;

private:
    std::unique_ptr<EventLog> settings_;
};

// The account part of the user's name ("account" of "COMPUTER\account"); empty when unknown.
ZEM::String user_account();

// The "&" rule of stored texts: every "&" outside CDATA sections becomes "&amp;".
std::u16string escape_ampersands(std::u16string_view text);
// The text of all wide-string records of a compressed record stream; more
// than the suite's bound for a stored log throws XMLParseException.
std::u16string read_records(IStream* stream);

// Events waiting for a log, per host document, first in first out.
class PendingEventQueue {
public:
    struct Item {
        ZEM::String text;
        DWORD sender = 0;
        ZEM::String time;
    };
    void push(IHXFDocument* document, Item item);
    bool pop(IHXFDocument* document, Item& out);
    std::size_t size(IHXFDocument* document) const;
    void clear() { entries_.clear(); }

private:
    struct Entry {
        com::Ptr<IHXFDocument> document;
        std::deque<Item> items;
    };
    std::vector<Entry> entries_;
};

}  // namespace Annalix
