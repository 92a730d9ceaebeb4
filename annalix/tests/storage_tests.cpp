// The two stored streams of a document's audit log, written and read
// through the document's stream operations.
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <cstring>

#include "annalix/doc.h"
#include "annalix/tests/helpers.h"
#include "framework/binstream.h"
#include "framework/exceptions.h"
#include "framework/compressor.h"
#include "framework/limits.h"
#include "platform/com/memstream.h"
#include "platform/sys/codepage.h"
#include "platform/ui/driver.h"

using namespace Annalix;
using namespace annalix_test;
using Bytes = std::vector<std::uint8_t>;

// AddressSanitizer reports every allocation to this hook; builds without it
// have no such function.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

namespace {

// The largest single allocation while `watching` is set.
std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};
// Raises largest to n without losing a concurrent larger value. On failure, compare_exchange_weak
// reloads l, and the loop retries only while n still exceeds it. For example, if largest is 100, n
// = 300 stores 300, while n = 50 never enters the loop.
void note_allocation(const volatile void*, std::size_t n) {
    if (!watching) return;
    for (std::size_t l = largest; n > l && !largest.compare_exchange_weak(l, n);) {
    }
}
// Does nothing; the hook installer takes a free hook alongside the malloc hook.
void note_free(const volatile void*) {}
// The static local installs the hooks once. The weak symbol is null without the sanitizer, and a
// zero return means installation failed; both give false.
bool allocations_watched() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks &&
                                  __sanitizer_install_malloc_and_free_hooks(note_allocation, note_free) != 0;
    return installed;
}

// Seeks to the start first, because a stream just written is left at its end. Reads 4096 bytes at
// a time until a read fails or returns nothing.
Bytes bytes_of(IStream* s) {
    LARGE_INTEGER zero = 0;
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    Bytes all;
    std::uint8_t buf[4096];
    ULONG got = 0;
    while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got) all.insert(all.end(), buf, buf + got);
    return all;
}

// Little-endian read. The top byte is widened to uint32 before the 24-bit shift so the shift stays
// unsigned. Bytes 03 00 01 00 give 0x00010003.
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
// Appends little-endian. set_u32 below overwrites in place instead and needs at+3 to be in range.
void put_u32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void set_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// zlib's own inflate over the whole stream (which is never finished).
Bytes inflate_all(const Bytes& packed) {
    // The output is capped at forty times the input plus 4096 bytes. Z_SYNC_FLUSH makes inflate
    // return what it could decode from an unfinished stream. total_out then trims the buffer to
    // the bytes actually produced.
    z_stream zs{};
    inflateInit(&zs);
    Bytes out(packed.size() * 40 + 4096);
    zs.next_in = const_cast<Bytef*>(packed.data());
    zs.avail_in = static_cast<uInt>(packed.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    inflate(&zs, Z_SYNC_FLUSH);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

// The records' texts, checking every field of every record.
std::vector<std::u16string> records(const Bytes& raw) {
    // Each record is five 32-bit words: two fixed tags, 4, a character count n, and a byte count
    // 2n. They are followed by n UTF-16LE units, so the next record starts 20+2n bytes on, 2066
    // for a full 1023-character record.
    std::vector<std::u16string> r;
    for (std::size_t at = 0; at < raw.size();) {
        EXPECT_EQ(u32_at(raw, at), 0x00010003u);
        EXPECT_EQ(u32_at(raw, at + 4), 0x00010001u);
        EXPECT_EQ(u32_at(raw, at + 8), 4u);
        std::uint32_t n = u32_at(raw, at + 12);
        EXPECT_EQ(u32_at(raw, at + 16), 2 * n);
        std::u16string t;
        for (std::uint32_t i = 0; i < n; ++i) t += static_cast<char16_t>(raw[at + 20 + 2 * i] | (raw[at + 21 + 2 * i] << 8));
        r.push_back(t);
        at += 20 + 2 * n;
    }
    return r;
}

// One record holding the text; then, when `claimed` is set, the fields of a
// record of that many characters whose text never comes.
Bytes records_stream(const std::u16string& text, std::uint32_t claimed = 0) {
    // The inner scope ends the compressor's life before bytes_of reads the memory stream.
    auto s = com::create_memory_stream();
    {
        StreamCompressor c(s.get());
        ZEM::write_wide_string_record(c.stream(), text);
        c.flush();
        if (claimed) {
            Bytes fields;
            // These raw words form a record header claiming `claimed` characters with no text
            // after it. The loader must reject the claim rather than trust it.
            for (std::uint32_t v : {ZEM::kWideStringRecord, ZEM::kValueRecord, 4u, claimed, 2 * claimed})
                put_u32(fields, v);
            c.stream().write(reinterpret_cast<const char*>(fields.data()), static_cast<std::streamsize>(fields.size()));
            c.flush();
        }
    }
    return bytes_of(s.get());
}

// Settings stream layout: a fixed leading word, the version, then the body. The tests use 103 for
// the plain record form and 102 for the legacy form.
Bytes settings_stream(std::uint32_t version, const Bytes& body) {
    Bytes b;
    put_u32(b, 0x5515AAAA);
    put_u32(b, version);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Legacy layout: the text length, the deflated length, then zlib data. compressBound gives room
// for the worst case, and compress shrinks n to the real size, so only n bytes are copied.
Bytes legacy(const std::string& xml) {
    uLongf n = compressBound(xml.size());
    Bytes packed(n);
    compress(packed.data(), &n, reinterpret_cast<const Bytef*>(xml.data()), xml.size());
    Bytes b;
    put_u32(b, static_cast<std::uint32_t>(xml.size()));
    put_u32(b, static_cast<std::uint32_t>(n));
    b.insert(b.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n));
    return b;
}

// The prefix every stored text starts with, as test 438 confirms against the records.
std::u16string header() { return std::u16string(kXmlDeclaration) + kLogDocumentType; }

// One element as the stored form writes it, every attribute included.
std::u16string element_text(const xercesc::DOMNode* element) {
    Collector c;
    c.Walk(element);
    c.FlushBuffer();
    return c.text;
}

// The smallest log used here: one session holding one event with the text "x".
const char16_t kBody[] =
    u"<audit-log><session name=\"n\" time=\"t\"><event name=\"e\" time=\"t\">x</event></session></audit-log>";

class Storage : public ::testing::Test {
protected:
    void SetUp() override {
        // The scripted driver records message boxes instead of showing them, so tests can count
        // them.
        person_ = std::make_shared<ui::ScriptedDriver>();
        ui::set_driver(person_);
    }
    void TearDown() override { ui::set_driver(nullptr); }

    static com::Ptr<Doc> new_doc() { return com::Ptr<Doc>::adopt(new Doc(nullptr, nullptr, host_ids::kCreateNew)); }

    struct Saved {
        Bytes settings, data;
    };
    // Settings and data go to separate memory streams, each read back as bytes.
    static Saved save(Doc& doc) {
        auto s = com::create_memory_stream(), d = com::create_memory_stream();
        doc.save_settings(s.get());
        doc.save_data(d.get());
        return {bytes_of(s.get()), bytes_of(d.get())};
    }
    // A null pointer skips that stream, so either stream can be loaded alone. Settings are always
    // loaded before data.
    static com::Ptr<Doc> load(const Bytes* settings, const Bytes* data) {
        auto doc = new_doc();
        if (settings) doc->load_settings(com::create_memory_stream(*settings).get());
        if (data) doc->load_data(com::create_memory_stream(*data).get());
        return doc;
    }
    std::shared_ptr<ui::ScriptedDriver> person_;
};

// Both logs round-trip with identical sessions and tree text. They must still differ from each
// other, because the "Only data" event went into the data log alone.
TEST_F(Storage, SavedLogsComeBackWithTheSameSessionsInBothLogs) {
    auto doc = new_doc();
    EventLog2& logs = doc->ensure_logs();
    logs.StartSession(ZEM::String(u"New File Session"));
    logs.AddEventNow(ZEM::String(u"<event name=\"Only data\">d</event>"), 0);
    logs.StartSession(ZEM::String(u"Continued Session (x)"));
    Saved saved = save(*doc);
    auto back = load(&saved.settings, &saved.data);
    ASSERT_NE(back->logs(), nullptr);
    EXPECT_EQ(back->stored_version(), Doc::kStoredVersion);
    EXPECT_EQ(session_names(*back->logs()), session_names(logs));
    EXPECT_EQ(session_names(back->logs()->settings_log()), session_names(logs.settings_log()));
    EXPECT_EQ(tree_text(*back->logs()), tree_text(logs));
    EXPECT_EQ(tree_text(back->logs()->settings_log()), tree_text(logs.settings_log()));
    EXPECT_NE(tree_text(*back->logs()), tree_text(back->logs()->settings_log()));
    EXPECT_TRUE(person_->message_boxes().empty());
}

// Thirty events of over 100 characters in each log push the text past 1023 characters, so the
// stored text must split into several records. All but the last hold exactly 1023 characters. The
// settings stream starts with the fixed word and 103. The data stream carries no such header.
TEST_F(Storage, StreamsCarryHeaderVersionAndRecordsOfAtMost1023Characters) {
    auto doc = new_doc();
    EventLog2& logs = doc->ensure_logs();
    logs.StartSession(ZEM::String(u"S"));
    for (int i = 0; i < 30; ++i) {
        logs.AddEventNow(ZEM::String(u"<event name=\"E\">" + std::u16string(100, u'a' + i % 26) + u"</event>"), 0);
        logs.settings_log().AddEventNow(ZEM::String(u"<event name=\"E\">" + std::u16string(90, u'a') + u"</event>"), 0);
    }
    Saved saved = save(*doc);
    ASSERT_GT(saved.settings.size(), 8u);
    EXPECT_EQ(u32_at(saved.settings, 0), 0x5515AAAAu);
    EXPECT_EQ(u32_at(saved.settings, 4), 103u);
    struct Case {
        Bytes packed;
        const EventLog* log;
    } cases[] = {{Bytes(saved.settings.begin() + 8, saved.settings.end()), &logs.settings_log()},
                 {saved.data, &logs}};
    for (const Case& c : cases) {
        // Skipping the 8 header bytes leaves only compressed records in the settings stream. The
        // data stream is compressed records from its first byte.
        std::vector<std::u16string> parts = records(inflate_all(c.packed));
        ASSERT_GT(parts.size(), 1u);
        std::u16string whole;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_LE(parts[i].size(), 1023u);
            if (i + 1 < parts.size()) {
                EXPECT_EQ(parts[i].size(), 1023u);
            }
            whole += parts[i];
        }
        EXPECT_EQ(whole, header() + tree_text(*c.log));
    }
}

// With no data stream, the data log is copied from the settings log. The "Only data" event is
// therefore lost, and the result must equal the original settings log.
TEST_F(Storage, WithoutDataStreamTheDataLogIsACopyOfTheSettingsLog) {
    auto doc = new_doc();
    doc->ensure_logs().StartSession(ZEM::String(u"S"));
    doc->ensure_logs().AddEventNow(ZEM::String(u"<event name=\"Only data\">d</event>"), 0);
    Saved saved = save(*doc);
    auto back = load(&saved.settings, nullptr);
    EXPECT_EQ(tree_text(*back->logs()), tree_text(back->logs()->settings_log()));
    EXPECT_EQ(tree_text(*back->logs()), tree_text(doc->logs()->settings_log()));
}

// Versions 104 and 0xFFFFFFFF are not recognized. Both logs load empty with no message, without
// even reading the non-XML body. The same bytes serve as settings and data.
TEST_F(Storage, UnknownVersionsLoadEmptyLogs) {
    for (std::uint32_t version : {104u, 0xFFFFFFFFu}) {
        Bytes settings = settings_stream(version, records_stream(u"not even XML"));
        auto back = load(&settings, &settings);
        ASSERT_NE(back->logs(), nullptr);
        EXPECT_EQ(back->logs()->root()->getFirstChild(), nullptr);
        EXPECT_EQ(back->logs()->settings_log().root()->getFirstChild(), nullptr);
    }
    EXPECT_TRUE(person_->message_boxes().empty());
}

// Legacy text is accepted inside a version-102 settings stream and as a bare data stream. Entities
// are decoded, so "x &amp; y" becomes "x & y". The unusual bytes-before-signature attribute
// survives a second save and load.
TEST_F(Storage, LegacyFormIsReadFromEitherStream) {
    std::string xml = sys::utf16_to_utf8(header()) +
                      "<audit-log><session name=\"Old\" time=\"t\"><event name=\"E\" time=\"t\" "
                      "bytes-before-signature=\"12\">x &amp; y</event></session></audit-log>";
    Bytes settings = settings_stream(102, legacy(xml));
    auto fromSettings = load(&settings, nullptr);
    EXPECT_EQ(session_names(*fromSettings->logs()), std::vector<std::u16string>{u"Old"});
    EXPECT_EQ(tree_text(*fromSettings->logs()), tree_text(fromSettings->logs()->settings_log()));
    // A data stream without a settings stream: the stored version is still 0.
    Bytes data = legacy(xml);
    auto fromData = load(nullptr, &data);
    auto events = elements(elements(fromData->logs()->root(), u"session")[0], u"event");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(content(events[0]), u"x & y");
    EXPECT_EQ(attr(events[0], u"bytes-before-signature"), u"12");
    // Kept when stored again.
    Saved again = save(*fromData);
    EXPECT_EQ(attr(elements(elements(load(&again.settings, &again.data)->logs()->root(), u"session")[0], u"event")[0],
                   u"bytes-before-signature"),
              u"12");
}

// A legacy log whose own declaration allows an empty session and a user attribute opens from
// either stream. Saving such a log throws, because the stored form's declaration does not allow
// it.
TEST_F(Storage, LegacyLogsOpenAsTheirOwnDeclarationAllows) {
    std::string xml =
        "<?xml version=\"1.0\"?><!DOCTYPE audit-log [<!ELEMENT audit-log (session+)><!ELEMENT session (event*)>"
        "<!ELEMENT event (#PCDATA)><!ATTLIST session name CDATA #REQUIRED time CDATA #REQUIRED user CDATA #IMPLIED>"
        "<!ATTLIST event name CDATA #REQUIRED time CDATA #REQUIRED>]>"
        "<audit-log><session name=\"Empty\" time=\"t\" user=\"u\"></session>"
        "<session name=\"S\" time=\"t\"><event name=\"E\" time=\"t\">x</event></session></audit-log>";
    Bytes data = legacy(xml), settings = settings_stream(102, data);
    for (auto back : {load(&settings, nullptr), load(nullptr, &data)}) {
        ASSERT_NE(back->logs(), nullptr);
        EXPECT_EQ(session_names(*back->logs()), (std::vector<std::u16string>{u"Empty", u"S"}));
        auto sessions = elements(back->logs()->root(), u"session");
        EXPECT_EQ(attr(sessions[0], u"user"), u"u");
        EXPECT_TRUE(elements(sessions[0], u"event").empty());
        // The stored form could not hold it: the save is refused rather than
        // writing a file that never opens again.
        auto out = com::create_memory_stream();
        EXPECT_THROW(back->logs()->SaveTo(out.get()), ZEM::XZEM);
    }
    // What the declaration does not allow is still refused.
    std::string undeclared = xml;
    // Replaces the four letters "user" with "host", leaving an attribute the declaration does not
    // list.
    undeclared.replace(undeclared.find("user="), 4, "host");
    Bytes refused = legacy(undeclared);
    EXPECT_THROW(load(nullptr, &refused), ZEM::XZEM);
    // Only the undeclared load produced a box; the four loads above produced none.
    EXPECT_EQ(person_->message_boxes().size(), 1u);
}

// The legacy header claims 0xFFFFFFFF text characters and a deflated length padded by 256 KiB,
// backed by padding bytes. Loading must still succeed, and no single allocation may reach the
// padding size. Memory must follow what actually inflates, not the stated sizes.
TEST_F(Storage, LegacyFormTakesMemoryForWhatInflatesNotForWhatItStates) {
    if (!allocations_watched()) GTEST_SKIP() << "needs the sanitizer's allocation hook";
    Bytes data = legacy(sys::utf16_to_utf8(header() + kBody));
    // It states 4 GiB of text and a quarter megabyte of deflated bytes more
    // than the few hundred that hold the log.
    constexpr std::uint32_t kPadding = 256 << 10;
    set_u32(data, 0, 0xFFFFFFFFu);
    set_u32(data, 4, u32_at(data, 4) + kPadding);
    data.resize(data.size() + kPadding);
    auto doc = new_doc();
    auto stream = com::create_memory_stream(data);
    // Watching covers only load_data, so allocations made by setup and assertions are not counted.
    largest = 0;
    watching = true;
    doc->load_data(stream.get());
    watching = false;
    EXPECT_EQ(session_names(*doc->logs()), std::vector<std::u16string>{u"n"});
    EXPECT_LT(largest.load(), std::size_t{kPadding});
}

// In the plain version-103 form, a bare "&" in an attribute or text reads back as "&". Inside
// CDATA, "&amp;" stays literal.
TEST_F(Storage, PlainStoredTextsRestoreAmpersandsButNotInsideCdata) {
    std::u16string text = header() +
                          u"<audit-log><session name=\"A & B\" time=\"t\"><event name=\"E\" time=\"t\">x & y"
                          u"<event-detail name=\"d\"><![CDATA[p &amp; q]]></event-detail></event></session></audit-log>";
    Bytes settings = settings_stream(103, records_stream(text));
    auto back = load(&settings, nullptr);
    auto session = elements(back->logs()->root(), u"session")[0];
    EXPECT_EQ(attr(session, u"name"), u"A & B");
    auto event = elements(session, u"event")[0];
    EXPECT_EQ(content(event->getFirstChild()), u"x & y");
    EXPECT_EQ(content(elements(event, u"event-detail")[0]), u"p &amp; q");
}

TEST_F(Storage, MarkupCharactersSurviveASaveAndReload) {
    struct Case {
        // The third case also shows that "\r\n" in sent text is held as "\n". The fourth shows
        // that a CDATA section may contain "<![CDATA[" and "&" verbatim.
        std::u16string session, event;  // the session name and the event text as sent
        std::u16string name, text;       // what the tree holds
    } cases[] = {
        {u"A & B", u"<event name=\"a &amp; b\">x &amp; y</event>", u"a & b", u"x & y"},
        {u"say \"hi\"", u"<event name=\"lt\">1 &lt; 2</event>", u"lt", u"1 < 2"},
        {u"it's <odd>\tnow\nthen", u"<event name=\"q &quot;x&quot;\">a ]]&gt; b\r\n</event>", u"q \"x\"", u"a ]]> b\n"},
        {u"both \"'", u"<event name=\"cd\"><![CDATA[<![CDATA[ & ]]></event>", u"cd", u"<![CDATA[ & "},
    };
    for (const Case& c : cases) {
        auto doc = new_doc();
        EventLog2& logs = doc->ensure_logs();
        logs.StartSession(ZEM::String(c.session));
        logs.AddEventNow(ZEM::String(c.event), 0);
        auto sent = elements(logs.root(), u"session")[0];
        Saved saved = save(*doc);
        auto back = load(&saved.settings, &saved.data);
        ASSERT_NE(back->logs(), nullptr) << sys::utf16_to_utf8(c.session);
        auto session = elements(back->logs()->root(), u"session")[0];
        EXPECT_EQ(attr(session, u"name"), attr(sent, u"name"));
        // Only the sent text is required as a prefix of the stored name. The full name is compared
        // against the tree before saving.
        EXPECT_EQ(attr(session, u"name").substr(0, c.session.size()), c.session);
        auto event = elements(session, u"event").back();
        EXPECT_EQ(attr(event, u"name"), c.name);
        EXPECT_EQ(content(event), c.text);
        EXPECT_EQ(tree_text(*back->logs()), tree_text(logs));
        EXPECT_EQ(session_names(back->logs()->settings_log()), session_names(logs.settings_log()));
    }
    EXPECT_TRUE(person_->message_boxes().empty());
}

// Tab, LF and CR survive a save and reload in session names, in event names given as character
// references, and in text and detail names. XML would otherwise normalise them. Both the data and
// settings logs are checked.
TEST_F(Storage, WhiteSpaceXmlWouldNormaliseSurvivesASaveAndReload) {
    struct Case {
        std::u16string session, event;  // the session name and the event text as sent
    } cases[] = {
        {u"tab\there", u"<event name=\"e\">x</event>"},
        {u"line\nfeed", u"<event name=\"e\">x</event>"},
        {u"s", u"<event name=\"tab&#9;here\">x</event>"},
        {u"s", u"<event name=\"lf&#10;here\">x</event>"},
        {u"s", u"<event name=\"cr&#13;here\">x</event>"},
        {u"s", u"<event name=\"crlf&#13;&#10;\">x</event>"},
        {u"s", u"<event name=\"e\">cr&#13;here</event>"},
        {u"s", u"<event name=\"e\">crlf&#13;&#10;x</event>"},
        {u"s", u"<event name=\"e\"><event-detail name=\"d&#9;\">a&#13;b</event-detail></event>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sys::utf16_to_utf8(c.session + u" " + c.event));
        auto doc = new_doc();
        EventLog2& logs = doc->ensure_logs();
        logs.StartSession(ZEM::String(c.session));
        logs.AddEventNow(ZEM::String(c.event), 0);
        // Guards that the event parsed, instead of being replaced by an "Invalid Event" entry, so
        // the round trip tests the intended characters.
        ASSERT_NE(attr(elements(logs.current_session(), u"event").back(), u"name"), u"Invalid Event");
        Saved saved = save(*doc);
        auto back = load(&saved.settings, &saved.data);
        ASSERT_NE(back->logs(), nullptr);
        for (auto [was, is] : {std::pair<const EventLog*, const EventLog*>{&logs, back->logs()},
                               {&logs.settings_log(), &back->logs()->settings_log()}}) {
            auto sent = elements(was->root(), u"session"), read = elements(is->root(), u"session");
            ASSERT_EQ(read.size(), 1u);
            EXPECT_EQ(attr(read[0], u"name"), attr(sent[0], u"name"));
            EXPECT_EQ(element_text(elements(read[0], u"event").back()),
                      element_text(elements(sent[0], u"event").back()));
        }
    }
    EXPECT_TRUE(person_->message_boxes().empty());
}

// A log whose text needs no escaping is stored as plain records, with the bare "&" of the session
// name kept as is.
TEST_F(Storage, LogsThePlainFormCanCarryAreStoredPlainly) {
    auto doc = new_doc();
    doc->ensure_logs().StartSession(ZEM::String(u"A & B"));
    Saved saved = save(*doc);
    std::u16string whole;
    for (const auto& r : records(inflate_all(saved.data))) whole += r;
    EXPECT_EQ(whole, header() + tree_text(*doc->logs()));
    EXPECT_NE(whole.find(u"name=\"A & B"), std::u16string::npos);
}

// Every damaged settings stream must throw "Invalid Audit Log." and produce exactly one "Audit
// Log" box with style 0x2030.
TEST_F(Storage, DamagedStreamsAreRefusedWithOneMessage) {
    auto doc = new_doc();
    doc->ensure_logs().StartSession(ZEM::String(u"S"));
    for (int i = 0; i < 10; ++i) doc->ensure_logs().AddEventNow(ZEM::String(u"<event name=\"E\">text</event>"), 0);
    Saved saved = save(*doc);
    Bytes flipped = saved.settings;
    // Starting at byte 20 leaves the fixed word and version intact, so the damage lands in the
    // compressed records.
    for (std::size_t i = 20; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
    Bytes truncated(saved.settings.begin(), saved.settings.begin() + static_cast<std::ptrdiff_t>(saved.settings.size() / 2));
    Bytes notXml = settings_stream(103, records_stream(u"<audit-log><session/></audit-log>"));
    Bytes otherRoot = settings_stream(103, records_stream(u"<?xml version=\"1.0\"?><!DOCTYPE x [<!ELEMENT x ANY>]><x/>"));
    // The legacy header states 8 characters and 200 deflated bytes, but only 3 bytes follow.
    Bytes badLegacy = settings_stream(102, Bytes{8, 0, 0, 0, 200, 0, 0, 0, 1, 2, 3});
    Bytes emptySession = settings_stream(
        103, records_stream(u"<?xml version=\"1.0\"?><!DOCTYPE audit-log [<!ELEMENT audit-log ANY><!ELEMENT session ANY>"
                            u"<!ATTLIST session name CDATA #REQUIRED time CDATA #REQUIRED>]>"
                            u"<audit-log><session name=\"n\" time=\"t\"/></audit-log>"));
    // A stored text with a declaration of its own, whose entity the "&" rule
    // misses after a "<![CDATA[" in a comment.
    std::u16string ownType = header();
    ownType.insert(ownType.find(u'[') + 1, u"<!-- <![CDATA[ --><!ENTITY x \"y\">");
    std::u16string withEntity = kBody;
    // Replaces the event text "x" with a reference to the entity x.
    withEntity.replace(withEntity.find(u">x<") + 1, 1, u"&x;");
    Bytes ownDeclaration = settings_stream(103, records_stream(ownType + withEntity + u"<!-- ]]> -->"));
    // The same declarations, but not character for character.
    Bytes standalone = settings_stream(
        103, records_stream(u"<?xml version=\"1.0\" standalone=\"yes\"?>" + std::u16string(kLogDocumentType) + kBody));
    std::u16string oneBlank = header() + kBody;
    // Removes one of the two blanks after "[", so the declaration differs from the expected one by
    // a single character.
    oneBlank.erase(oneBlank.find(u"[  ") + 1, 1);
    Bytes fewerBlanks = settings_stream(103, records_stream(oneBlank));
    // Records that together hold more than any stored log.
    std::u16string valid = header() + kBody;
    Bytes beyondBound = settings_stream(
        103, records_stream(valid, static_cast<std::uint32_t>(ZEM::limits::kMaxAuditLogChars - valid.size() + 1)));
    // Legacy logs: one that declares an entity, one that inflates beyond its stated size.
    std::string legacyXml = sys::utf16_to_utf8(header() + kBody);
    std::string entityXml = legacyXml;
    entityXml.insert(entityXml.find('[') + 1, "<!ENTITY x \"y\">");
    entityXml.replace(entityXml.find(">x<") + 1, 1, "&x;");
    Bytes legacyEntity = settings_stream(102, legacy(entityXml));
    Bytes understated = legacy(legacyXml + std::string(16, ' '));
    // Sets the stated size to the text without its 16 trailing spaces, so inflation yields 16
    // bytes more than stated.
    set_u32(understated, 0, static_cast<std::uint32_t>(legacyXml.size()));
    understated = settings_stream(102, understated);
    struct Case {
        const char* what;
        const Bytes* stream;
    } cases[] = {{"flipped", &flipped},
                 {"truncated", &truncated},
                 {"not XML", &notXml},
                 {"other root", &otherRoot},
                 {"bad legacy", &badLegacy},
                 {"empty session", &emptySession},
                 {"own declaration", &ownDeclaration},
                 {"standalone", &standalone},
                 {"fewer blanks", &fewerBlanks},
                 {"beyond the bound", &beyondBound},
                 {"legacy entity", &legacyEntity},
                 {"understated legacy", &understated}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh driver each case, so boxes counts only that case's messages.
        person_ = std::make_shared<ui::ScriptedDriver>();
        ui::set_driver(person_);
        auto back = new_doc();
        try {
            back->load_settings(com::create_memory_stream(*c.stream).get());
            ADD_FAILURE() << "loaded";
        } catch (const ZEM::XZEM& e) {
            EXPECT_EQ(e.description(), u"Invalid Audit Log.");
        }
        auto boxes = person_->message_boxes();
        EXPECT_EQ(boxes.size(), 1u);
        // Skips the field checks when the count is wrong, so boxes[0] is never read from an empty
        // list.
        if (boxes.size() != 1u) continue;
        EXPECT_EQ(boxes[0].caption, u"Audit Log");
        EXPECT_EQ(boxes[0].text, u"Invalid Audit Log.");
        EXPECT_EQ(boxes[0].style, 0x2030u);
    }
}

}  // namespace
