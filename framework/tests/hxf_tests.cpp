/*
 * Tests the host-facing parts of the framework against the fake host framework registered for the
 * whole program. The areas covered are cached service pointers, host identifiers derived from GUID
 * numbers, settings, and extension configuration keys. Further tests cover event tables that route
 * commands, enabling, observer events and messages to member functions, and HxfMessageHandler's
 * order of table, children and next handler. The rest cover documents whose message handler
 * outlives them, the MessSys sender, ModalAssist, and the boot log line for a refused
 * registration. Small COM objects such as Message, Child and Enabler record in their fields what
 * the framework did to them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "framework/hxf.h"
#include "framework/messsys.h"
#include "framework/modal_assist.h"
#include "framework/tests/fake_framework.h"
#include "platform/com/classreg.h"
#include "platform/sys/diag.h"
#include "platform/ui/window.h"

namespace {

// Every test reads the single fake registered before main, so counts and numbers carry over
// between tests. The tests compare values taken before and after a call rather than absolute
// counts.
fake::FakeFramework& host() { return fake::framework(); }

TEST(HostServices, SecondRequestUsesTheCachedPointer) {
    IHXFGuidRegistry* first = Hxf::guid_registry();
    ASSERT_NE(first, nullptr);
    // The first call may have fetched and cached the pointer, so only the second call is measured.
    int asked = host().asked;
    EXPECT_EQ(Hxf::guid_registry(), first);
    EXPECT_EQ(host().asked, asked) << "no second CoGetClassObject";
}

TEST(HostServices, HostIdentifiersAreTheNumberShiftedAndComputedOnce) {
    static constexpr GUID a = make_guid("00000001-0000-0000-0000-000000000001");
    Hxf::HostIdOf id(a);
    // get asks the registry for the GUID's number and shifts it left by 16, leaving the low 16
    // bits zero. A number of 3, for example, becomes 0x30000.
    HostId v = id.get();
    EXPECT_NE(v, 0u);
    EXPECT_EQ(v & 0xFFFF, 0u);
    EXPECT_EQ(v >> 16, host().numbers.at(a));
    // Changing the fake's number afterwards does not change the result, so id keeps what it
    // computed.
    host().numbers[a] = 77;  // a later change is not seen: computed once
    EXPECT_EQ(id.get(), v);
}

// The GUID it was made from may be a temporary: the identifier keeps a copy.
TEST(HostServices, AnIdentifierKeepsItsOwnGuid) {
    // The GUID argument is a temporary that is gone after this statement, so get can only work if
    // id holds a copy.
    Hxf::HostIdOf id(make_guid("00000002-0000-0000-0000-000000000002"));
    EXPECT_EQ(id.guid(), make_guid("00000002-0000-0000-0000-000000000002"));
    HostId v = id.get();
    EXPECT_EQ(v >> 16, host().numbers.at(make_guid("00000002-0000-0000-0000-000000000002")));
}

TEST(HostServices, SettingsAndAMissingService) {
    // The fake answers the visible setting with false, which wins over the fallback of true.
    EXPECT_FALSE(Hxf::setting_bool(Hxf::kSettingVisible, true));
    // The fake fails every key other than visible, so setting_bool returns its fallback here.
    EXPECT_TRUE(Hxf::setting_bool(Hxf::kSettingNotifyIcon, true)) << "absent: the fallback";
    EXPECT_EQ(Hxf::message_service(), nullptr) << "the fake has no message service";
}

TEST(ExtensionConfig, WithoutTheServiceAllReadsFailAndTheExtensionStaysEnabled) {
    // Clearing the application leaves extension_config with no service to read from.
    Hxf::set_application(nullptr);
    auto c = Hxf::extension_config(make_guid("12345678-1234-1234-1234-123456789ABC"));
    EXPECT_EQ(c.nameResult, E_FAIL);
    EXPECT_EQ(c.versionResult, E_FAIL);
    EXPECT_EQ(c.enableResult, E_FAIL);
    // A failed read of the enable value counts as enabled.
    EXPECT_TRUE(c.enabled());
    // The key joins a fixed prefix, the GUID in upper-case text between underscores, and the value
    // name.
    EXPECT_EQ(Hxf::extension_config_key(make_guid("12345678-1234-1234-1234-123456789ABC"), u"ext_enable").view(),
              u"zem\\extensions\\_12345678-1234-1234-1234-123456789ABC_\\ext_enable");
}

// A handler with commands, a range, an enabler, an observer event and messages.
class Handler : public Hxf::HxfEventHandlerBase {
    // The macro's argument is the base class; event_table is defined below from g_entries.
    HXF_EVENT_TABLE(Hxf::HxfEventHandlerBase)
public:
    void on_save(HostId id) { calls.push_back("save " + std::to_string(id)); }
    void on_range(HostId id) { calls.push_back("range " + std::to_string(id)); }
    void on_args(HostId id, std::uintptr_t a, std::uintptr_t b) {
        calls.push_back("args " + std::to_string(a) + " " + std::to_string(b));
    }
    void enable_print(HostId, IHXFCommandEnabler* e) { e->SetEnabled(0); }
    void on_ready(IUnknown*, std::uintptr_t arg, void*) { calls.push_back("ready " + std::to_string(arg)); }
    int on_message(IHXFMessage*) {
        calls.push_back("message");
        return 0;
    }
    // Supplies a command identifier at dispatch time rather than in the table itself, so on_args
    // is found under 500.
    static HostId late_id() { return 500; }
    std::vector<std::string> calls;
};

// Entries are matched in order up to end_of_table. The range covers 20 up to but not including 30.
// Command 11 has both an enable entry and a handle entry. The message entry pairs an identifier
// with the mask 0xFFFF.
Hxf::EventEntry g_entries[] = {
    Hxf::on_command<Handler, &Handler::on_save>(10),
    Hxf::on_command_range<Handler, &Handler::on_range>(20, 30),
    Hxf::on_command<Handler, &Handler::on_args>(&Handler::late_id),
    Hxf::on_enable<Handler, &Handler::enable_print>(11),
    Hxf::on_command<Handler, &Handler::on_save>(11),
    Hxf::on_event<Handler, &Handler::on_ready>(0x80000000u),
    Hxf::on_message<Handler, &Handler::on_message>(0x800C0010u, 0xFFFF),
    Hxf::end_of_table(),
};
Hxf::EventTable& Handler::event_table() {
    // Built once, on the first call, from the static array, which lives for the whole program.
    static Hxf::EventTable t(g_entries);
    return t;
}

class Enabler final : public com::Object<IHXFCommandEnabler> {
public:
    // Records the last state passed in, so tests can see which entry decided; -1 means it was
    // never called.
    HRESULT SetEnabled(DWORD s) override {
        state = static_cast<int>(s);
        return S_OK;
    }
    HRESULT SetChecked(DWORD) override { return S_OK; }
    HRESULT SetText(IZEMString*) override { return S_OK; }
    int state = -1;
};

TEST(EventTables, CommandsRangesAndLateIdentifiers) {
    Handler h;
    // dispatch_command returns 0 when an entry handled the identifier and 1 when none matched.
    EXPECT_EQ(h.dispatch_command(10), 0);
    EXPECT_EQ(h.dispatch_command(20), 0);
    EXPECT_EQ(h.dispatch_command(29), 0);
    EXPECT_EQ(h.dispatch_command(30), 1) << "the range end is outside";
    EXPECT_EQ(h.dispatch_command(19), 1);
    // The two extra values reach on_args unchanged.
    EXPECT_EQ(h.dispatch_command_args(500, 7, 8), 0);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"save 10", "range 20", "range 29", "args 7 8"}));
}

TEST(EventTables, EnablingFallsBackToTheHandleEntry) {
    Handler h;
    auto e = com::make<Enabler>();
    // With only a handle entry for 10, the command counts as available and SetEnabled receives
    // 0xFFFF.
    EXPECT_EQ(h.dispatch_enable(10, e.get()), 0) << "only a handle entry: enabled";
    EXPECT_EQ(e->state, 0xFFFF);
    // enable_print calls SetEnabled(0), so the enable entry for 11 overrides its handle entry.
    EXPECT_EQ(h.dispatch_enable(11, e.get()), 0) << "the enable entry decides";
    EXPECT_EQ(e->state, 0);
    e->state = -1;
    // With no entry at all, dispatch_enable returns 1 and leaves the enabler untouched.
    EXPECT_EQ(h.dispatch_enable(99, e.get()), 1);
    EXPECT_EQ(e->state, -1);
}

TEST(EventTables, ObserverEventsAndMessageMasks) {
    Handler h;
    // The observer entry matches 0x80000000 exactly; a neighbouring identifier finds nothing, and
    // the argument 5 reaches on_ready.
    EXPECT_EQ(h.dispatch_event(0x80000000u, nullptr, 5, nullptr), 0);
    EXPECT_EQ(h.dispatch_event(0x80000001u, nullptr, 5, nullptr), 1);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"ready 5"}));
}

class Message final : public com::Object<IHXFMessage> {
public:
    // Identifier and flags are fixed at construction. The sender can be set, so tests can mark a
    // message as coming from a given handler.
    Message(HostId id, DWORD flags) : id_(id), flags_(flags) {}
    HRESULT GetId(HostId* id) override {
        *id = id_;
        return S_OK;
    }
    HRESULT GetFlags(DWORD* f) override {
        *f = flags_;
        return S_OK;
    }
    HRESULT GetSender(void** s) override {
        *s = sender_;
        return S_OK;
    }
    HRESULT SetSender(void* s) override {
        sender_ = s;
        return S_OK;
    }
    HRESULT GetTargetType(DWORD* t) override {
        *t = 0;
        return S_OK;
    }

private:
    HostId id_;
    DWORD flags_;
    void* sender_ = nullptr;
};

class Child final : public com::Object<IMessageHandler> {
public:
    // Counts each offer and runs action at most once. It reports S_OK only when handles is set,
    // otherwise S_FALSE so the parent goes on to the next child.
    HRESULT HandleMessage(IHXFMessage*) override {
        ++seen;
        // std::exchange clears action before calling it, so an action that changes the children
        // runs only on the first message.
        if (action) std::exchange(action, nullptr)();
        return handles ? S_OK : S_FALSE;
    }
    HRESULT AddChild(IMessageHandler*) override { return E_NOTIMPL; }
    HRESULT RemoveChild(IMessageHandler*) override { return E_NOTIMPL; }
    HRESULT SetOwner(IMessageHandler* o) override {
        owner = o;
        return S_OK;
    }
    bool handles = false;
    int seen = 0;
    IMessageHandler* owner = nullptr;
    std::function<void()> action;  // done once, while handling a message
};

// Children offered a message may remove themselves or others, or add
// children: each child there when the message came is offered it unless it
// was removed before its turn; one added meanwhile waits for the next message.
TEST(MessageHandler, ChildrenMayChangeTheChildrenWhileHandling) {
    // There is no event table and no next-handler supplier, so only the children are offered the
    // message.
    auto handler = com::make<Hxf::HxfMessageHandler>(nullptr, nullptr);
    auto self = com::make<Child>(), early = com::make<Child>(), removed = com::make<Child>(),
         late = com::make<Child>(), added = com::make<Child>();
    self->action = [&] { handler->RemoveChild(self.get()); };
    early->action = [&] {
        handler->RemoveChild(removed.get());
        handler->AddChild(added.get());
    };
    // Children are offered messages in the order they were added: self, early, removed, late.
    for (auto* c : {self.get(), early.get(), removed.get(), late.get()}) handler->AddChild(c);
    auto m = com::make<Message>(0x80010001u, 0);
    // No child handles the message, so the result is S_FALSE.
    EXPECT_EQ(handler->HandleMessage(m.get()), S_FALSE);
    EXPECT_EQ(self->seen, 1);
    EXPECT_EQ(early->seen, 1);
    EXPECT_EQ(removed->seen, 0) << "removed before its turn";
    EXPECT_EQ(late->seen, 1) << "not skipped when an earlier child left";
    EXPECT_EQ(added->seen, 0) << "added while handling";
    EXPECT_EQ(handler->HandleMessage(m.get()), S_FALSE);
    EXPECT_EQ(self->seen, 1);
    EXPECT_EQ(late->seen, 2);
    EXPECT_EQ(added->seen, 1);
    // Only the test's own reference is left, so the handler released its reference when self
    // removed itself.
    EXPECT_EQ(self->ref_count(), 1u) << "the handler let go of the child that left";
}

TEST(MessageHandler, TableThenChildrenThenNext) {
    Handler h;
    auto next = com::make<Child>();
    next->handles = true;
    int nextAsked = 0;
    // The supplier counts its calls and hands out next with an extra reference for the handler to
    // hold.
    auto handler = com::make<Hxf::HxfMessageHandler>(&h, [&]() -> IMessageHandler* {
        ++nextAsked;
        next->AddRef();
        return next.get();
    });
    auto a = com::make<Child>(), b = com::make<Child>();
    handler->AddChild(a.get());
    handler->AddChild(b.get());
    // AddChild also sets the child's owner to the handler.
    EXPECT_EQ(a->owner, handler.get());

    auto table = com::make<Message>(0x800C0010u, 0);
    // 0x800C0010 matches Handler's table entry, so the message stops there and no child is offered
    // it.
    EXPECT_EQ(handler->HandleMessage(table.get()), S_OK);
    EXPECT_EQ(h.calls.back(), "message");
    EXPECT_EQ(a->seen, 0);

    auto other = com::make<Message>(0x80010001u, 0);
    b->handles = true;
    // Both children are offered an unmatched message in turn. b handles it, so next is not asked.
    EXPECT_EQ(handler->HandleMessage(other.get()), S_OK);
    EXPECT_EQ(a->seen, 1);
    EXPECT_EQ(b->seen, 1);
    EXPECT_EQ(next->seen, 0);

    b->handles = false;
    // With no child handling the message, it goes on to next. Two messages lead to a single
    // supplier call, because the handler keeps the pointer it got.
    EXPECT_EQ(handler->HandleMessage(other.get()), S_OK);
    EXPECT_EQ(handler->HandleMessage(other.get()), S_OK);
    EXPECT_EQ(next->seen, 2);
    EXPECT_EQ(nextAsked, 1) << "the next handler is asked for once";
}

TEST(MessageHandler, NoEchoToTheSenderAndRemovingAnAbsentChild) {
    Handler h;
    auto handler = com::make<Hxf::HxfMessageHandler>(&h, nullptr);
    // The flag is set and the sender is this handler's own sender, so the handler passes the
    // message by with S_FALSE and the table is not consulted.
    auto m = com::make<Message>(0x800C0010u, IHXFMessage::kFlagNoEcho);
    m->SetSender(&handler->sender());
    EXPECT_EQ(handler->HandleMessage(m.get()), S_FALSE);
    EXPECT_TRUE(h.calls.empty());
    auto plain = com::make<Message>(0x800C0010u, 0);
    plain->SetSender(&handler->sender());
    EXPECT_EQ(handler->HandleMessage(plain.get()), S_OK) << "without flag 8 the sender's own message is handled";

    auto a = com::make<Child>(), stranger = com::make<Child>();
    handler->AddChild(a.get());
    // Removing a child that was never added fails with E_FAIL and leaves the list unchanged.
    EXPECT_EQ(handler->RemoveChild(stranger.get()), E_FAIL);
    EXPECT_EQ(handler->child_count(), 1u);
    EXPECT_EQ(handler->RemoveChild(a.get()), S_OK);
    EXPECT_EQ(handler->child_count(), 0u);
    // After the removal only the test holds a.
    EXPECT_EQ(a->ref_count(), 1u);
}

// An extension document that handles one message.
int g_documentMessages = 0;
class TableDocument final : public Hxf::HxfDocument {
    HXF_EVENT_TABLE(Hxf::HxfDocument)
public:
    TableDocument(Hxf::HxfDocumentClassBase* owner, IHXFDocument* host, DWORD) : HxfDocument(owner, host) {}
    int on_message(IHXFMessage*) {
        ++g_documentMessages;
        return 0;
    }
};
Hxf::EventEntry g_documentEntries[] = {
    Hxf::on_message<TableDocument, &TableDocument::on_message>(0x800C0010u),
    Hxf::end_of_table(),
};
Hxf::EventTable& TableDocument::event_table() {
    static Hxf::EventTable t(g_documentEntries);
    return t;
}

// Whoever holds a document's message handler (a parent handler, the host)
// may call it after the document has gone: the call is not handled and
// touches nothing of the document.
TEST(Documents, AMessageHandlerOutlivesItsDocument) {
    // Made from a temporary GUID, which the class keeps a copy of.
    auto docClass = com::make<Hxf::HxfDocumentClass<TableDocument>>(u"Test Document", nullptr,
                                                                    make_guid("00000003-0000-0000-0000-000000000003"),
                                                                    0, 0, 0);
    static constexpr GUID kSame = make_guid("00000003-0000-0000-0000-000000000003");
    // IsSameClass compares with the class's own copy of the GUID given to its constructor, here
    // against a separate constant of equal value.
    EXPECT_EQ(docClass->IsSameClass(&kSame), S_OK);

    // adopt takes over the reference from new without adding one, so reset below destroys the
    // document.
    auto document = com::Ptr<TableDocument>::adopt(new TableDocument(docClass.get(), nullptr, 0));
    // The test holds its own reference to the handler, which keeps it alive after the document is
    // gone.
    com::Ptr<Hxf::HxfMessageHandler> handler(document->message_handler());
    auto message = com::make<Message>(0x800C0010u, 0);
    g_documentMessages = 0;
    EXPECT_EQ(handler->HandleMessage(message.get()), S_OK);
    EXPECT_EQ(g_documentMessages, 1);

    document.reset();
    // Once the document is gone, the handler answers S_FALSE and the counter stays at 1.
    EXPECT_EQ(handler->HandleMessage(message.get()), S_FALSE);
    EXPECT_EQ(g_documentMessages, 1);
}

TEST(MessageHandler, SendingWithoutAMessageServiceFails) {
    Hxf::HxfMessageSender sender;
    auto m = com::make<Message>(1, 0);
    // Without a message service, send returns E_FAIL.
    EXPECT_EQ(sender.send(m.get(), 0), E_FAIL);
    // A non-null start value, so the check shows that GetSender wrote null and the sender was left
    // unset.
    void* s = reinterpret_cast<void*>(1);
    m->GetSender(&s);
    EXPECT_EQ(s, nullptr);
}

struct Ping : MessSys::Message {
    int n;
    explicit Ping(int n) : n(n) {}
};
// Both a MessSys receiver and a COM object, so add accepts it when given its IUnknown.
// NotAReceiver is refused with E_FAIL.
struct Receiver : MessSys::MessageReceiver, com::Object<IUnknown> {
    // dynamic_cast to a reference throws std::bad_cast if anything other than a Ping arrives.
    void receive(const MessSys::Message& m) override { got.push_back(dynamic_cast<const Ping&>(m).n); }
    std::vector<int> got;
};
struct NotAReceiver final : com::Object<IUnknown> {};

TEST(MessSys, SendsToReceiversInOrderAndRefusesOthers) {
    MessSys::MessageSender s;
    auto r1 = com::make<Receiver>(), r2 = com::make<Receiver>();
    auto other = com::make<NotAReceiver>();
    EXPECT_EQ(s.add(static_cast<IUnknown*>(r1.get())), S_OK);
    EXPECT_EQ(s.add(static_cast<IUnknown*>(other.get())), E_FAIL);
    // r2 is added through the receiver overload directly.
    s.add(static_cast<MessSys::MessageReceiver*>(r2.get()));
    s.send(Ping(3));
    EXPECT_EQ(r1->got, std::vector<int>{3});
    EXPECT_EQ(r2->got, std::vector<int>{3});
}

// Receivers that change the list while they are told: each receiver
// registered when sending starts is told once unless it was removed before
// its turn; one added meanwhile waits for the next message.
TEST(MessSys, ReceiversMayAddAndRemoveReceiversWhileBeingTold) {
    // Plain receivers, not COM objects. Each runs its action once, during its first receive.
    struct Changer : MessSys::MessageReceiver {
        MessSys::MessageSender* sender = nullptr;
        std::function<void()> action;
        int got = 0;
        void receive(const MessSys::Message&) override {
            ++got;
            if (action) std::exchange(action, nullptr)();
        }
    };
    MessSys::MessageSender s;
    Changer self, early, removed, late, added;
    // self removes itself while it is being told.
    self.action = [&] { s.remove(&self); };
    early.action = [&] {
        s.remove(&removed);
        s.add(&added);
    };
    for (Changer* r : {&self, &early, &removed, &late}) s.add(r);
    s.send(Ping(1));
    EXPECT_EQ(self.got, 1);
    EXPECT_EQ(early.got, 1);
    EXPECT_EQ(removed.got, 0) << "removed before its turn";
    EXPECT_EQ(late.got, 1) << "not skipped when an earlier receiver left";
    EXPECT_EQ(added.got, 0) << "added while sending";
    // On the second send, self is gone while early, late and the newly added receiver are each
    // told.
    s.send(Ping(2));
    EXPECT_EQ(self.got, 1);
    EXPECT_EQ(early.got, 2);
    EXPECT_EQ(late.got, 2);
    EXPECT_EQ(added.got, 1);
}

TEST(ModalAssist, DisablesTheThreadsWindowsAndRestoresExactlyThose) {
    // Two windows on this thread, one of them created disabled.
    ui::HWND enabled = ui::CreateWindowExW(0, u"TestFrame", u"enabled", 0, nullptr);
    ui::HWND disabled = ui::CreateWindowExW(0, u"TestFrame", u"disabled", ui::WS_DISABLED, nullptr);
    ASSERT_TRUE(enabled && disabled);
    {
        // ModalAssist disables the thread's windows for the life of the block. At the end, only
        // the window that was enabled before is enabled again.
        Hxf::ModalAssist modal;
        EXPECT_FALSE(ui::IsWindowEnabled(enabled));
        EXPECT_FALSE(ui::IsWindowEnabled(disabled));
    }
    EXPECT_TRUE(ui::IsWindowEnabled(enabled));
    EXPECT_FALSE(ui::IsWindowEnabled(disabled)) << "a window that was disabled stays disabled";
    ui::DestroyWindow(enabled);
    ui::DestroyWindow(disabled);
}

}  // namespace

namespace {

// A registration the host refused is told in the boot log; one it took is not.
TEST(Registrations, ARefusedRegistrationIsNamedInTheBootLog) {
    std::u16string log;
    // Captured text is collected in log. The previous sink is put back before the final check.
    auto previous = sys::set_stderr_capture([&](std::u16string_view t) { log += t; });
    // A success code returns true and writes nothing to the log.
    EXPECT_TRUE(Hxf::registered(S_OK, u"The status record"));
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(Hxf::registered(E_INVALIDARG, u"The status record"));
    sys::set_stderr_capture(previous);
    // The line names the item and shows the code in hexadecimal, here E_INVALIDARG as 0x80070057.
    EXPECT_NE(log.find(u"The status record could not be registered with the host (0x80070057)."), std::u16string::npos);
}

}  // namespace
