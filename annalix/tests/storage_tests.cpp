// The two stored streams of a document's audit log, written and read
// through the document's stream operations.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include "annalix/doc.h"
#include "annalix/tests/helpers.h"
#include "framework/binstream.h"
#include "framework/exceptions.h"
#include "framework/compressor.h"
#include "platform/com/memstream.h"
#include "platform/sys/codepage.h"
#include "platform/ui/driver.h"

using namespace Annalix;
using namespace annalix_test;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes bytes_of(IStream* s) {
    LARGE_INTEGER zero = 0;
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    Bytes all;
    std::uint8_t buf[4096];
    ULONG got = 0;
    while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got) all.insert(all.end(), buf, buf + got);
    return all;
}

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
void put_u32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// zlib's own inflate over the whole stream (which is never finished).
Bytes inflate_all(const Bytes& packed) {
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

Bytes records_stream(const std::u16string& text) {
    auto s = com::create_memory_stream();
    {
        StreamCompressor c(s.get());
        ZEM::write_wide_string_record(c.stream(), text);
        c.flush();
    }
    return bytes_of(s.get());
}

Bytes settings_stream(std::uint32_t version, const Bytes& body) {
    Bytes b;
    put_u32(b, 0x5515AAAA);
    put_u32(b, version);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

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

std::u16string header() { return std::u16string(kXmlDeclaration) + kLogDocumentType; }

class Storage : public ::testing::Test {
protected:
    void SetUp() override {
        person_ = std::make_shared<ui::ScriptedDriver>();
        ui::set_driver(person_);
    }
    void TearDown() override { ui::set_driver(nullptr); }

    static com::Ptr<Doc> new_doc() { return com::Ptr<Doc>::adopt(new Doc(nullptr, nullptr, host_ids::kCreateNew)); }

    struct Saved {
        Bytes settings, data;
    };
    static Saved save(Doc& doc) {
        auto s = com::create_memory_stream(), d = com::create_memory_stream();
        doc.save_settings(s.get());
        doc.save_data(d.get());
        return {bytes_of(s.get()), bytes_of(d.get())};
    }
    static com::Ptr<Doc> load(const Bytes* settings, const Bytes* data) {
        auto doc = new_doc();
        if (settings) doc->load_settings(com::create_memory_stream(*settings).get());
        if (data) doc->load_data(com::create_memory_stream(*data).get());
        return doc;
    }
    std::shared_ptr<ui::ScriptedDriver> person_;
};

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

TEST_F(Storage, WithoutDataStreamTheDataLogIsACopyOfTheSettingsLog) {
    auto doc = new_doc();
    doc->ensure_logs().StartSession(ZEM::String(u"S"));
    doc->ensure_logs().AddEventNow(ZEM::String(u"<event name=\"Only data\">d</event>"), 0);
    Saved saved = save(*doc);
    auto back = load(&saved.settings, nullptr);
    EXPECT_EQ(tree_text(*back->logs()), tree_text(back->logs()->settings_log()));
    EXPECT_EQ(tree_text(*back->logs()), tree_text(doc->logs()->settings_log()));
}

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
        EXPECT_EQ(attr(session, u"name").substr(0, c.session.size()), c.session);
        auto event = elements(session, u"event").back();
        EXPECT_EQ(attr(event, u"name"), c.name);
        EXPECT_EQ(content(event), c.text);
        EXPECT_EQ(tree_text(*back->logs()), tree_text(logs));
        EXPECT_EQ(session_names(back->logs()->settings_log()), session_names(logs.settings_log()));
    }
    EXPECT_TRUE(person_->message_boxes().empty());
}

TEST_F(Storage, LogsThePlainFormCanCarryAreStoredPlainly) {
    auto doc = new_doc();
    doc->ensure_logs().StartSession(ZEM::String(u"A & B"));
    Saved saved = save(*doc);
    std::u16string whole;
    for (const auto& r : records(inflate_all(saved.data))) whole += r;
    EXPECT_EQ(whole, header() + tree_text(*doc->logs()));
    EXPECT_NE(whole.find(u"name=\"A & B"), std::u16string::npos);
}

TEST_F(Storage, DamagedStreamsAreRefusedWithOneMessage) {
    auto doc = new_doc();
    doc->ensure_logs().StartSession(ZEM::String(u"S"));
    for (int i = 0; i < 10; ++i) doc->ensure_logs().AddEventNow(ZEM::String(u"<event name=\"E\">text</event>"), 0);
    Saved saved = save(*doc);
    Bytes flipped = saved.settings;
    for (std::size_t i = 20; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
    Bytes truncated(saved.settings.begin(), saved.settings.begin() + static_cast<std::ptrdiff_t>(saved.settings.size() / 2));
    Bytes notXml = settings_stream(103, records_stream(u"<audit-log><session/></audit-log>"));
    Bytes otherRoot = settings_stream(103, records_stream(u"<?xml version=\"1.0\"?><!DOCTYPE x [<!ELEMENT x ANY>]><x/>"));
    Bytes badLegacy = settings_stream(102, Bytes{8, 0, 0, 0, 200, 0, 0, 0, 1, 2, 3});
    Bytes emptySession = settings_stream(
        103, records_stream(u"<?xml version=\"1.0\"?><!DOCTYPE audit-log [<!ELEMENT audit-log ANY><!ELEMENT session ANY>"
                            u"<!ATTLIST session name CDATA #REQUIRED time CDATA #REQUIRED>]>"
                            u"<audit-log><session name=\"n\" time=\"t\"/></audit-log>"));
    for (const Bytes* damaged : {&flipped, &truncated, &notXml, &otherRoot, &badLegacy, &emptySession}) {
        person_ = std::make_shared<ui::ScriptedDriver>();
        ui::set_driver(person_);
        auto back = new_doc();
        try {
            back->load_settings(com::create_memory_stream(*damaged).get());
            ADD_FAILURE() << "loaded";
        } catch (const ZEM::XZEM& e) {
            EXPECT_EQ(e.description(), u"Invalid Audit Log.");
        }
        auto boxes = person_->message_boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, u"Audit Log");
        EXPECT_EQ(boxes[0].text, u"Invalid Audit Log.");
        EXPECT_EQ(boxes[0].style, 0x2030u);
    }
}

}  // namespace
