/*
 * Checks the event log end to end. Sessions carry the user's account, and the size counter matches
 * what a name-and-time walk writes. Each added text is validated against the log's declarations.
 * Invalid texts are stored as base64 in a CDATA section after the parser's message. Also covered
 * are the last signature text, sessions started in both the data and settings logs, ampersand
 * escaping outside CDATA sections, the numbering of the string table, and the pending event queue
 * kept per document.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <xercesc/util/Base64.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "annalix/errors.h"
#include "annalix/eventlog.h"
#include "annalix/resource.h"
#include "annalix/tests/helpers.h"
#include "platform/sys/codepage.h"

using namespace Annalix;
using namespace annalix_test;

namespace {

const ZEM::String kTime(u"2024-01-31 12:30:45.0+10:00");

// The login name of the running user, looked up by user id; session names and user information are
// expected to contain it.
std::u16string account() { return sys::utf8_to_utf16(getpwuid(getuid())->pw_name); }

// An empty log holds only the audit-log root with no session, and the size count starts at the
// length of the XML declaration.
TEST(EventLog, EmptyLogHasOnlyTheRootAndCountsTheDeclaration) {
    EventLog log(nullptr);
    ASSERT_NE(log.root(), nullptr);
    EXPECT_EQ(std::u16string(log.root()->getTagName()), u"audit-log");
    EXPECT_EQ(log.root()->getFirstChild(), nullptr);
    EXPECT_EQ(log.current_session(), nullptr);
    EXPECT_EQ(log.size_count(), std::u16string_view(kXmlDeclaration).size());
}

// The session name gets " (" + account + ")" appended, and the new session becomes the current
// one.
TEST(EventLog, SessionNameCarriesTheAccountAndTheCounterFollowsTheTree) {
    EventLog log(nullptr);
    log.BeginSession(ZEM::String(u"New File Session"), kTime);
    log.AddEvent(ZEM::String(u"<event name=\"A\">x &amp; y<event-detail name=\"D\">d</event-detail></event>"), kTime, 0);
    auto sessions = elements(log.root(), u"session");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(attr(sessions[0], u"name"), u"New File Session (" + account() + u")");
    EXPECT_EQ(attr(sessions[0], u"time"), kTime.view());
    EXPECT_EQ(log.current_session(), sessions[0]);
    // The counter measures what the size walk writes: only name and time attributes.
    Collector c(128, false);
    c.Walk(log.root()->getFirstChild());
    c.FlushBuffer();
    EXPECT_EQ(log.size_count(), std::u16string_view(kXmlDeclaration).size() + c.text.size());
}

// Every text, valid or not, yields exactly one event with the given time. An empty text is stored
// with a fixed phrase in place of the text.
TEST(EventLog, EventsAreValidatedAndInvalidOnesKeptEncoded) {
    struct Case {
        std::u16string text;
        bool valid;
    } cases[] = {
        {u"<event name=\"Plain\">text</event>", true},
        {u"<event name=\"C\"><event-detail name=\"Summary\"><![CDATA[<&>]]></event-detail></event>", true},
        {u"<event name=\"T\" time=\"x\">text</event>", false},          // undeclared attribute
        {u"<event name=\"U\"><other/></event>", false},                  // undeclared element
        {u"<event>no name</event>", false},                              // missing name
        {u"<event name=\"M\">a & b</event>", false},                     // not well formed
        {u"<event name=\"N\">bell \u0085\u0090</event>", false},        // non-printable
        {u"", false},
    };
    for (const Case& c : cases) {
        EventLog log(nullptr);
        log.BeginSession(ZEM::String(u"S"), kTime);
        log.AddEvent(ZEM::String(c.text), kTime, 0);
        auto events = elements(log.current_session(), u"event");
        ASSERT_EQ(events.size(), 1u) << sys::utf16_to_utf8(c.text);
        EXPECT_EQ(attr(events[0], u"time"), kTime.view());
        if (c.valid) {
            EXPECT_NE(attr(events[0], u"name"), u"Invalid Event");
            continue;
        }
        EXPECT_EQ(attr(events[0], u"name"), u"Invalid Event") << sys::utf16_to_utf8(c.text);
        // The invalid text is kept in a CDATA section, which must be the first child before its
        // content is decoded.
        ASSERT_EQ(events[0]->getFirstChild()->getNodeType(), xercesc::DOMNode::CDATA_SECTION_NODE);
        std::u16string decoded = decode_base64(content(events[0]));
        auto gap = decoded.find(u"\r\n\r\n");
        ASSERT_NE(gap, std::u16string::npos);
        EXPECT_GT(gap, 0u);  // the parser's message comes first
        EXPECT_EQ(decoded.substr(gap + 4), c.text.empty() ? u"Audit Log received an empty event" : c.text);
    }
}

// A nonzero sender still gets no guid attribute when there is no host to resolve it.
TEST(EventLog, KnownSenderGetsNoGuidWithoutAHost) {
    EventLog log(nullptr);
    log.BeginSession(ZEM::String(u"S"), kTime);
    log.AddEvent(ZEM::String(u"<event name=\"E\">x</event>"), kTime, 0x12340000);
    EXPECT_FALSE(elements(log.current_session(), u"event")[0]->hasAttribute(u"guid"));
}

// There is no text before any session. Afterwards the result is the text of the last event named
// exactly "Sign", with its detail text joined on ("sec" + "ond" = "second"). "Signed" does not
// count.
TEST(EventLog, LastSignatureTextIsTheLastEventNamedExactlySign) {
    EventLog log(nullptr);
    EXPECT_TRUE(log.GetLastSignatureText().empty());
    log.BeginSession(ZEM::String(u"S"), kTime);
    log.AddEvent(ZEM::String(u"<event name=\"Sign\">first</event>"), kTime, 0);
    log.AddEvent(ZEM::String(u"<event name=\"Sign\">sec<event-detail name=\"d\">ond</event-detail></event>"), kTime, 0);
    log.AddEvent(ZEM::String(u"<event name=\"Signed\">not this</event>"), kTime, 0);
    EXPECT_EQ(log.GetLastSignatureText(), u"second");
}

// StartSession begins a session in the data log and in the settings log with the same name and
// time. Each session opens with three events: configuration, user information, then environment
// information.
TEST(EventLog, StartSessionBeginsBothLogsAlike) {
    EventLog2 log(nullptr);
    log.StartSession(ZEM::String(u"New File Session"));
    EXPECT_EQ(session_names(log), session_names(log.settings_log()));
    auto data = elements(log.root(), u"session"), settings = elements(log.settings_log().root(), u"session");
    ASSERT_EQ(data.size(), 1u);
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(attr(data[0], u"time"), attr(settings[0], u"time"));
    // Without a host the configuration cannot be had: its place holds an "Invalid Event".
    for (const EventLog* l : {static_cast<const EventLog*>(&log), static_cast<const EventLog*>(&log.settings_log())}) {
        auto info = elements(elements(l->root(), u"session")[0], u"event");
        ASSERT_EQ(info.size(), 3u);
        EXPECT_EQ(attr(info[0], u"name"), u"Invalid Event");
        EXPECT_EQ(attr(info[1], u"name"), u"User Information");
        EXPECT_NE(content(info[1]).find(u"User name:\t"), std::u16string::npos);
        EXPECT_NE(content(info[1]).find(account()), std::u16string::npos);
        EXPECT_EQ(attr(info[2], u"name"), u"Environment Information");
        EXPECT_EQ(content(info[2]).rfind(u"MD5 checksums\n\n", 0), 0u);
        for (auto* e : info) EXPECT_EQ(attr(e, u"time"), attr(data[0], u"time"));
    }
}

// Ampersands outside CDATA sections become "&amp;". A section runs from "<![CDATA[" to the first
// "]]>", and an opener inside a section does not nest. A misspelled opener such as "<![CDA&TA["
// starts no section, so both of its ampersands are escaped.
TEST(EventLog, AmpersandRuleLeavesCdataSectionsAlone) {
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"a&b&", u"a&amp;b&amp;"},
        {u"<![CDATA[&]]>&", u"<![CDATA[&]]>&amp;"},
        {u"<![CDATA[& <![CDATA[ &]]>&", u"<![CDATA[& <![CDATA[ &]]>&amp;"},
        {u"<![CDATA[&", u"<![CDATA[&"},                // no end: the rest is left as it is
        {u"<<![CDATA[&]]>", u"<<![CDATA[&amp;]]>"},   // the breaking "<" does not start a new match
        {u"<![CDA&TA[&]]>", u"<![CDA&amp;TA[&amp;]]>"},
        {u"", u""},
    };
    for (const Case& c : cases) EXPECT_EQ(escape_ampersands(c.in), c.out) << sys::utf16_to_utf8(c.in);
}

// The template message must stay at number 196.
TEST(StringTable, TheTemplateMessageIs196AndTheExportFailureHasItsOwn) {
    auto load = [](unsigned id) { return ZEM::String::load(ZEM::this_module(), id, true); };
    EXPECT_EQ(load(196), u"Invalid required information template file.");
    EXPECT_EQ(load(ids::kExportFailed), u"The audit log could not be exported to \"%1\".%2");
}

// Items come back first in, first out for each document, and the documents do not affect each
// other. pop returns false once a document's items are used up. The com pointers keep both
// documents alive while their raw pointers serve as keys.
TEST(PendingEventQueue, KeepsOrderPerDocument) {
    auto a = com::make<NoHostDocument>();
    auto b = com::make<NoHostDocument>();
    IHXFDocument* docA = a.get();
    IHXFDocument* docB = b.get();
    PendingEventQueue q;
    q.push(docA, {ZEM::String(u"1"), 1, kTime});
    q.push(docB, {ZEM::String(u"x"), 9, kTime});
    q.push(docA, {ZEM::String(u"2"), 2, kTime});
    EXPECT_EQ(q.size(docA), 2u);
    PendingEventQueue::Item item;
    for (const char16_t* want : {u"1", u"2"}) {
        ASSERT_TRUE(q.pop(docA, item));
        EXPECT_EQ(item.text, want);
    }
    EXPECT_FALSE(q.pop(docA, item));
    ASSERT_TRUE(q.pop(docB, item));
    EXPECT_EQ(item.sender, 9u);
}

}  // namespace
