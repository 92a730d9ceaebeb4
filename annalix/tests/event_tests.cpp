// The events the audit log records by itself: their texts as the log keeps
// them, and the host's configuration as "Configuration Information".
#include <gtest/gtest.h>

#include "annalix/event_texts.h"
#include "annalix/eventlog.h"
#include "annalix/tests/helpers.h"
#include "framework/hxf.h"
#include "platform/sys/codepage.h"

using namespace Annalix;
using namespace annalix_test;

namespace {

// A stored time with its zone, used as every session and event time in this file.
const ZEM::String kTime(u"2024-05-06 07:08:09.0+02:00");

// The single event an event text becomes in a fresh log.
xercesc::DOMElement* record(EventLog& log, const ZEM::String& text) {
    log.BeginSession(ZEM::String(u"S"), kTime);
    log.AddEvent(text, kTime, 0);
    auto events = elements(log.current_session(), u"event");
    return events.size() == 1 ? events[0] : nullptr;
}

// Each case builds an event text and checks the name and content the log keeps. A user entry is
// named "User Entry: " plus its title, or "No title". A device message puts the text, a "--"
// separator, then the device data. Sample counts take "sample" or "samples" (1 sample, 2 samples,
// 0 samples). Monitoring leaves out the block line. The block numbers shown are one more than the
// values passed ({0, 5} gives block 1, offset 5).
TEST(EventTexts, RecordedAsTheLogKeepsThem) {
    const std::uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0x10};
    struct Case {
        const char* what;
        ZEM::String text;
        std::u16string name, content;
    } cases[] = {
        {"entry", user_entry_event(u"A & <B>", u"x ]] y"), u"User Entry: A & <B>", u"Title: A & <B>\n\nx ]] y"},
        {"entry without title", user_entry_event(u"", u"t"), u"User Entry: No title", u"Title: None\n\nt"},
        {"empty entry", user_entry_event(u"", u""), u"User Entry: No title", u""},
        {"device", device_message_event(u"Overload", u"Input 2", u"{00000001-0002-0003-0405-060708090A0B}", 7, bytes, 4),
         u"Overload",
         u"Input 2\n\n--\n\nDevice: {00000001-0002-0003-0405-060708090A0B}\nMessage: 7\nPrivate data size: 4 bytes\n"
         u"Private data: aff010\n"},
        {"device unspecified", device_message_event(u"T", u"", u"", 9, nullptr, 0), u"T", u"\n\n--\n\nDevice: unspecified\n"},
        {"block ended", block_ended_event(true, 3, {1, 2, 0}), u"End Recording Data",
         u"Block 3\nChannel 1: 1 sample\nChannel 2: 2 samples\nChannel 3: 0 samples\n"},
        {"monitoring ended", block_ended_event(false, 3, {1}), u"End Monitoring", u"Channel 1: 1 sample\n"},
        {"save while sampling", save_whilst_sampling_event({0, 5}, {}), u"Save Whilst Sampling",
         u"Save data from: block 1, offset = 5\nSave data to: block 2147483648, offset = 2147483647\n"},
        // Plain style does not escape: markup in a name makes the event invalid.
        {"macro with &", plain_event(u"Play macro 'a&b'", u"Play macro 'a&b'."), u"Invalid Event", u""},
        // Outside text cannot end the section: "]]>" is split across two.
        {"details closing the section", cdata_event(u"N", u"a]]>b ]]>"), u"N", u"a]]>b ]]>"},
    };
    // A fresh log for every case, so record sees only this case's event.
    for (const Case& c : cases) {
        EventLog log(nullptr);
        xercesc::DOMElement* e = record(log, c.text);
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(attr(e, u"name"), c.name) << c.what;
        // The content of an invalid event is encoded, so for those cases only the name is
        // compared.
        if (c.name != u"Invalid Event") {
            EXPECT_EQ(content(e), c.content) << c.what;
        }
    }
}

TEST(EventTexts, PrivateDataBytesWithoutLeadingZeros) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::u16string text;
    } cases[] = {{{0x0A, 0xFF}, u"aff"}, {{0x00}, u"0"}, {{0x10, 0x01}, u"101"}, {{}, u""}};
    // Each byte becomes hex without padding, and the pieces are joined: {0x10, 0x01} gives "10" +
    // "1" = "101", and {0x00} gives "0".
    for (const Case& c : cases) EXPECT_EQ(private_data_text(c.bytes.data(), c.bytes.size()), c.text);
}

// A host application that gives its hardware configuration.
class ConfiguredHost final : public com::Object<IHXFApplication, IHXFHardwareConfiguration> {
public:
    // The texts that GetConfigurationDocType and GetConfigurationDocument hand out; each test sets
    // them before the log asks.
    std::u16string type, document;
    HRESULT GetVersion(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetModeWord(DWORD, DWORD*) override { return E_NOTIMPL; }
    // Succeeds with no window, so callers that need the main window get null rather than an error.
    HRESULT GetMainWindow(void** w) override {
        *w = nullptr;
        return S_OK;
    }
    HRESULT GetInstallFolder(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetBoolSetting(const OLECHAR*, BOOL*) override { return E_NOTIMPL; }
    HRESULT ShowHelp(const OLECHAR*, const OLECHAR*) override { return E_NOTIMPL; }
    HRESULT GetConfiguration(IHXFConfiguration**) override { return E_NOTIMPL; }
    HRESULT UpdateCommand(HostId, IHXFCommandEnabler*) override { return E_NOTIMPL; }
    // Copies the text with its explicit length into a newly allocated BSTR for the caller.
    HRESULT GetConfigurationDocType(BSTR* t) override {
        *t = SysAllocStringLen(type.data(), static_cast<std::uint32_t>(type.size()));
        return S_OK;
    }
    HRESULT GetConfigurationDocument(BSTR* t) override {
        *t = SysAllocStringLen(document.data(), static_cast<std::uint32_t>(document.size()));
        return S_OK;
    }
};

// Makes the fake host the application for each test and removes it afterwards, so tests that
// expect no host do not see this one.
class Configuration : public ::testing::Test {
protected:
    void SetUp() override { Hxf::set_application(host_.get()); }
    void TearDown() override { Hxf::set_application(nullptr); }
    com::Ptr<ConfiguredHost> host_ = com::make<ConfiguredHost>();
};

// An internal subset that allows exactly Device, Pods and Rate in that order under hardware. Any
// other element makes the document invalid.
const std::u16string kType =
    u"<!DOCTYPE hardware [ <!ELEMENT hardware (Device, Pods, Rate)> <!ELEMENT Device (#PCDATA)> "
    u"<!ELEMENT Pods (#PCDATA)> <!ELEMENT Rate (#PCDATA)> ]>";

// An empty filter turns each child element into a detail named after it. "Pods" keeps only that
// element. "None" keeps no detail, yet the event is still recorded with its name and time.
TEST_F(Configuration, EveryElementBecomesADetailOrOnlyTheFilteredOne) {
    host_->type = kType;
    host_->document = u"<hardware><Device><![CDATA[Box & <1>]]></Device> <Pods><![CDATA[Pod A]]></Pods>"
                      u"<Rate>1000</Rate></hardware>";
    struct Case {
        std::u16string filter;
        std::vector<std::u16string> names, texts;
    } cases[] = {
        {u"", {u"Device", u"Pods", u"Rate"}, {u"Box & <1>", u"Pod A", u""}},  // only a leading CDATA section moves
        {u"Pods", {u"Pods"}, {u"Pod A"}},
        {u"None", {}, {}},
    };
    for (const Case& c : cases) {
        EventLog log(nullptr);
        log.BeginSession(ZEM::String(u"S"), kTime);
        log.AddConfigurationInformation(kTime, c.filter);
        auto events = elements(log.current_session(), u"event");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(attr(events[0], u"name"), u"Configuration Information");
        EXPECT_EQ(attr(events[0], u"time"), kTime.view());
        auto details = elements(events[0], u"event-detail");
        ASSERT_EQ(details.size(), c.names.size()) << sys::utf16_to_utf8(c.filter);
        for (std::size_t i = 0; i < details.size(); ++i) {
            EXPECT_EQ(attr(details[i], u"name"), c.names[i]);
            EXPECT_EQ(content(details[i]), c.texts[i]);
        }
    }
}

// The undeclared Extra element fails validation. The event is then renamed, and its content is the
// base64 of the parser's message, a blank line, and the type followed by the document.
TEST_F(Configuration, ADescriptionThatDoesNotParseIsKeptAsInvalidEvent) {
    host_->type = kType;
    host_->document = u"<hardware><Device/><Pods/><Rate/><Extra/></hardware>";
    EventLog log(nullptr);
    log.BeginSession(ZEM::String(u"S"), kTime);
    log.AddConfigurationInformation(kTime);
    auto events = elements(log.current_session(), u"event");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(attr(events[0], u"name"), u"Invalid Event");
    std::u16string decoded = decode_base64(content(events[0]));
    auto gap = decoded.find(u"\r\n\r\n");
    ASSERT_NE(gap, std::u16string::npos);
    EXPECT_GT(gap, 0u);  // the parser's message
    // gap + 4 skips the four units of "\r\n\r\n".
    EXPECT_EQ(decoded.substr(gap + 4), kType + host_->document);
}

}  // namespace
