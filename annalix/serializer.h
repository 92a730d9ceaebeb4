// Everything that turns an audit-log tree into text walks it with a
// Serializer: the stored form, the size counter, the file exports. The
// serializer collects text in a fixed buffer and hands it on in chunks of
// at most capacity - 1 characters.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <xercesc/dom/DOM.hpp>

#include "framework/format.h"
#include "framework/zem_string.h"
#include "platform/ui/window.h"

namespace Annalix {

class ProgressDialog;

// The XML declaration and the document type of every stored and empty log.
extern const char16_t kXmlDeclaration[];
extern const char16_t kLogDocumentType[];

class Serializer {
public:
    Serializer(std::uint32_t capacity, std::uint32_t total, bool allAttributes);
    virtual ~Serializer();
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;

    // Header, the walk of `root`, trailer; the buffer flushed after each part.
    void Serialize(const xercesc::DOMNode* root);
    void Walk(const xercesc::DOMNode* node);
    void Write(std::u16string_view text);
    // Hands on what the buffer holds, if anything.
    void FlushBuffer();

    void set_stop_node(const xercesc::DOMNode* node) { stop_ = node; }
    bool stop_reached() const { return stopReached_; }
    std::uint32_t written() const { return written_; }
    std::uint32_t total() const { return total_; }

protected:
    virtual void header();
    virtual void trailer() {}
    virtual void start_element(const xercesc::DOMElement* e);
    virtual void end_element(const xercesc::DOMElement* e);
    virtual void text(std::u16string_view t);
    virtual void cdata(std::u16string_view t);
    // Consumes one chunk of the buffer.
    virtual void flush(std::u16string_view chunk) = 0;

    // Whether the attribute is written: every one with the all-attributes
    // flag, else only name and time of sessions and events and the name of
    // event details.
    bool passes(const xercesc::DOMElement* e, const xercesc::DOMAttr* a) const;

    std::uint32_t written_ = 0;
    std::uint32_t total_;
    std::uint32_t depth_ = 0;

private:
    std::uint32_t capacity_;
    std::uint32_t held_ = 0;
    std::unique_ptr<char16_t[]> buffer_;
    const xercesc::DOMNode* stop_ = nullptr;
    bool stopReached_ = false;
    bool allAttributes_;
};

// Counts the characters a serializer would write for the trees it is
// shown; the 100 % mark of exports and printing.
class TreeSizeCounter final : public Serializer {
public:
    static constexpr std::uint32_t kStart = 21;  // the XML declaration
    TreeSizeCounter() : Serializer(128, 0, false) {}
    void add(const xercesc::DOMNode* node);
    void reset() { count_ = kStart; }
    std::uint32_t count() const { return count_; }

protected:
    void flush(std::u16string_view chunk) override { count_ += static_cast<std::uint32_t>(chunk.size()); }

private:
    std::uint32_t count_ = kStart;
};

// Writes a file (UTF-8) with a progress dialog that can cancel, or, without
// a file name, collects the text.
class FileSerializer : public Serializer {
public:
    FileSerializer(ui::HWND owner, const ZEM::String& fileName, std::uint32_t total, const ZEM::String& caption);
    // Collects the text, without file and without progress dialog.
    explicit FileSerializer(std::uint32_t total);
    ~FileSerializer() override;

    // Closes the file, removes it when canceled, takes the dialog down; then
    // throws FileSerializerException "File serialization stopped" when canceled.
    void Finish();

    bool opened() const { return file_ != nullptr; }
    bool canceled() const { return canceled_; }
    // A write to the file failed (the disk is full, ...).
    bool write_failed() const { return writeFailed_; }
    const std::u16string& text_output() const { return textOut_; }
    ProgressDialog* progress() const { return progress_.get(); }

protected:
    virtual void indentation();
    virtual void line_end() { Write(u"\r\n"); }
    // The text cut at every line feed, each piece after indentation and
    // followed by a line end, except a last piece without line feed.
    void lines(std::u16string_view t);
    void flush(std::u16string_view chunk) override;

private:
    void write_utf8(std::u16string_view units);

    ZEM::String fileName_;
    std::FILE* file_ = nullptr;
    std::u16string textOut_;
    std::unique_ptr<ProgressDialog> progress_;
    bool canceled_ = false;
    bool writeFailed_ = false;
    char16_t pendingHigh_ = 0;  // a surrogate pair's first half, waiting for its second
};

// The XML export: one element per line, attributes as child elements,
// text and CDATA as description elements, times in the user's locale.
class XMLFileSerializer final : public FileSerializer {
public:
    using FileSerializer::FileSerializer;

protected:
    void header() override;
    void start_element(const xercesc::DOMElement* e) override;
    void end_element(const xercesc::DOMElement* e) override;
    void text(std::u16string_view t) override;
    void cdata(std::u16string_view t) override;
};

using ZEM::escape_xml;
// A stored time ("2024-01-31 12:30:45.0+10:00") as the user's short date and
// time, without the zone; the text unchanged when it is not a time.
std::u16string time_display_text(std::u16string_view stored);

}  // namespace Annalix
