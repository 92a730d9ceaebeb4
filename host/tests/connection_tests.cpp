// The host's connections through its own interfaces, with a document class,
// a view class and print-out decorators written here against the host's
// interfaces alone (as an extension's framework would use them): the count
// a class's connection gives, commands the connection swallows, the host's
// message handler of a document, the one path of a document's events to an
// extension document, and the footers the decorators give.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

#include "host/framework.h"
#include "host/host_document.h"
#include "host/session.h"
#include "host/tests/host_fixture.h"
#include "platform/ui/driver.h"
#include "platform/ui/window.h"

namespace fs = std::filesystem;

namespace {

using plotara::hex32;
using plotara::Outcome;

// Commands and events of the test class are built from this base so they can't collide with the
// host's ids.
constexpr HostId kClass = 0x00770000;  // the test document class
// TestDoc::EnableCommand enables kRuns (0xFFFF) and disables kDisabledByState (0); both run when
// the host hands them over.
constexpr HostId kRuns = kClass + 1, kDisabledByState = kClass + 2;
// TestDoc subscribes to only the first of these; the second can reach it only through the
// connection's observer registration.
constexpr HostId kSubscribedEvent = 0x00660005, kOtherEvent = 0x00660006;

// Asks the manager for id as interface I; the result is empty when the class isn't offered,
// because p stays null.
template <class I>
com::Ptr<I> host_class(IHXFClassObjectManager* manager, HostId id) {
    com::Ptr<I> p;
    manager->GetClassObject(id, I::iid, p.put_void());
    return p;
}

class TestDocClass;

// An extension document as the framework makes one: it takes its
// connection from the host, offers every command to it first, registers as
// the document's observer and subscribes to one event as well.
class TestDoc final : public com::Object<ICustomDocument2, IObserver> {
public:
    // The cast picks one IUnknown out of the two interfaces, so the host gets the same pointer
    // that CreateDocument hands out.
    TestDoc(ICustomDocClass* owner, IHXFDocument* document, IHXFClassObjectManager* manager) : owner_(owner) {
        auto factory = host_class<IHXFHostClass>(manager, host_ids::kDocConnectionClass);
        com::Ptr<IUnknown> raw;
        if (factory) factory->CreateObject(owner, document, static_cast<ICustomDocument2*>(this), 0, raw.put());
        if (raw) connection = raw.query<IHXFDocConnection>();
        // Kept so a test can check the registration succeeded.
        if (connection) registered = connection->RegisterObserver(this);
        // The same events can arrive both through this subscription and through the observer
        // registration; the tests check each is heard only once.
        if (auto observable = com::Ptr<IHXFDocument>(document).query<IObservable>())
            observable->Subscribe(this, kSubscribedEvent);
    }
    HRESULT GetName(BSTR* name) override {
        *name = nullptr;
        return S_OK;
    }
    // After this the document offers no command to the host and passes on no event; this is the
    // only place connection is cleared.
    HRESULT Detach() override {
        connection.reset();
        return S_OK;
    }
    // The connection is asked first; S_OK from it means the host took the command, so it never
    // reaches ran.
    HRESULT HandleCommand(HostId id) override {
        if (connection && connection->OfferCommand(id) == S_OK) return S_OK;
        if (id != kRuns && id != kDisabledByState) return S_FALSE;
        ran.push_back(id);
        return S_OK;
    }
    HRESULT EnableCommand(HostId id, IHXFCommandEnabler* enabler) override {
        if (id != kRuns && id != kDisabledByState) return S_FALSE;
        // 0xFFFF enables and 0 disables, which the host uses to swallow kDisabledByState.
        enabler->SetEnabled(id == kRuns ? 0xFFFF : 0);
        return S_OK;
    }
    HRESULT HandleCommandArgs(HostId id, std::uintptr_t, std::uintptr_t) override { return HandleCommand(id); }
    HRESULT GetDocumentClass(ICustomDocClass** owner) override {
        *owner = owner_;
        owner_->AddRef();
        return S_OK;
    }
    HRESULT GetStatusText(BSTR* text) override {
        *text = nullptr;
        return S_OK;
    }
    // Passes each event to the connection first so it can count what the document received, then
    // records it in heard.
    HRESULT Notify(IUnknown* source, HostId eventId, std::uintptr_t argument, void* data) override {
        if (connection) connection->ObserverNotified(source, eventId, argument, data);
        heard.push_back(eventId);
        return S_OK;
    }

    com::Ptr<IHXFDocConnection> connection;
    HRESULT registered = E_FAIL;
    std::vector<HostId> ran, heard;

private:
    // Not counted; the fixture's TearDown releases the host before the class so this pointer stays
    // valid.
    ICustomDocClass* owner_;  // lives longer than its documents
};

class TestDocClass final : public com::Object<ICustomDocClass> {
public:
    // Takes the host's class connection at construction; connection stays empty if the host offers
    // no such class.
    explicit TestDocClass(IHXFClassObjectManager* manager) : manager_(manager) {
        auto factory = host_class<IHXFHostClass>(manager, host_ids::kDocClassConnection);
        com::Ptr<IUnknown> raw;
        if (factory) factory->CreateObject(static_cast<ICustomDocClass*>(this), nullptr, nullptr, 0, raw.put());
        if (raw) connection = raw.query<IHXFDocClassConnection>();
    }
    HRESULT GetType(DWORD* type) override {
        *type = kClass;
        return S_OK;
    }
    HRESULT GetClassId(const GUID** id) override {
        *id = &guids::CATID_DocumentClass;
        return S_OK;
    }
    HRESULT GetName(BSTR* name) override {
        *name = SysAllocString(u"Test Document");
        return S_OK;
    }
    HRESULT IsSameClass(const GUID*) override { return S_FALSE; }
    HRESULT GetData(void** data) override {
        *data = nullptr;
        return S_OK;
    }
    HRESULT GetCreationValue(DWORD* value) override {
        *value = 0;
        return S_OK;
    }
    HRESULT GetTypeValue(DWORD* value) override {
        *value = 0;
        return S_OK;
    }
    // One reference stays in documents so tests can reach each document by index; detach passes
    // the other to the caller without another AddRef.
    HRESULT CreateDocument(IHXFDocument* document, DWORD, ICustomDocument** out) override {
        auto doc = com::make<TestDoc>(this, document, manager_);
        documents.push_back(doc);
        *out = static_cast<ICustomDocument2*>(doc.detach());
        return S_OK;
    }
    HRESULT HandleCommand(HostId) override { return S_FALSE; }
    HRESULT EnableCommand(HostId, IHXFCommandEnabler*) override { return S_FALSE; }
    HRESULT HandleCommandArgs(HostId, std::uintptr_t, std::uintptr_t) override { return S_FALSE; }

    com::Ptr<IHXFDocClassConnection> connection;
    // In order of creation, so doc(0) is the first document opened in a test.
    std::vector<com::Ptr<TestDoc>> documents;

private:
    IHXFClassObjectManager* manager_;
};

// A view that takes Copy and nothing else.
class TestView final : public com::Object<IHXFView> {
public:
    // Makes a child window of the site's frame, so the view's window lives inside the host's.
    explicit TestView(IHXFViewSite* site) {
        void* frame = nullptr;
        site->GetFrameWindow(&frame);
        window_ = ui::CreateWindowExW(0, u"TestView", u"", ui::WS_CHILD, static_cast<ui::HWND>(frame), 0);
    }
    HRESULT GetWindow(void** window) override {
        *window = window_;
        return S_OK;
    }
    HRESULT Notify(HostId, std::uintptr_t, void*) override { return S_FALSE; }
    HRESULT EnableCommand(HostId, IHXFCommandEnabler*) override { return S_FALSE; }
    HRESULT HandleMessage(IHXFMessage* message) override {
        HostId id = 0;
        message->GetId(&id);
        // Takes Copy only; every other message is left for the host to handle.
        return id == host_ids::kMessageCopy ? S_OK : S_FALSE;
    }
    HRESULT GetMenuText(HostId, BSTR* text) override {
        *text = nullptr;
        return S_FALSE;
    }
    // window_ is nulled after it is destroyed, so a second Close does nothing.
    HRESULT Close() override {
        if (window_) ui::DestroyWindow(window_);
        window_ = nullptr;
        return S_OK;
    }

private:
    ui::HWND window_ = nullptr;
};

constexpr HostId kViewClass = 0x00780000;

// Registered in the message handler test so the host can open its views by the id kViewClass.
class TestViewClass final : public com::Object<IHXFViewClass> {
public:
    HRESULT GetType(DWORD* type) override {
        *type = kViewClass;
        return S_OK;
    }
    HRESULT GetClassId(const GUID** id) override {
        *id = &guids::CATID_ViewClass;
        return S_OK;
    }
    HRESULT GetName(BSTR* name) override {
        *name = SysAllocString(u"Test View");
        return S_OK;
    }
    HRESULT IsSameClass(const GUID*) override { return S_FALSE; }
    HRESULT GetTitle(BSTR* title) override {
        *title = SysAllocString(u"Test View");
        return S_OK;
    }
    HRESULT GetCreationValue(DWORD* value) override {
        *value = 0;
        return S_OK;
    }
    HRESULT CreateView(IHXFDocument*, IHXFViewSite* site, IHXFView** view) override {
        *view = new TestView(site);
        return S_OK;
    }
};

// A decorator whose text names what it was asked for.
class TestDecorator final : public com::Object<IHXFPrintoutDecorator> {
public:
    // A failing result makes GetText return it unchanged, which is how a decorator that gives no
    // footer is tested.
    TestDecorator(const char16_t* name, std::int32_t placement, HRESULT result)
        : name_(name), placement_(placement), result_(result) {}
    HRESULT GetType(DWORD* type) override {
        *type = 0;
        return S_OK;
    }
    HRESULT GetClassId(const GUID** id) override {
        *id = &guids::CATID_PrintoutDecorator;
        return S_OK;
    }
    HRESULT GetName(BSTR* name) override {
        *name = SysAllocString(name_.c_str());
        return S_OK;
    }
    HRESULT IsSameClass(const GUID*) override { return S_FALSE; }
    HRESULT GetPlacement(std::int32_t* code) override {
        *code = placement_;
        return S_OK;
    }
    HRESULT Draw(IHXFPrintout*, DWORD, ui::RECT*, void*, void*, std::int32_t) override { return S_OK; }
    HRESULT GetText(IHXFPrintout* printout, DWORD page, DWORD format, IZEMString** text) override;
    // No header text, so only GetText matters to the footer verb.
    HRESULT GetHeaderText(IHXFPrintout*, DWORD, DWORD, IZEMString** text) override {
        *text = nullptr;
        return S_FALSE;
    }

private:
    std::u16string name_;
    std::int32_t placement_;
    HRESULT result_;
};

// The smallest IZEMString a decorator can hand out: its characters only.
class Text final : public com::Object<IZEMString> {
public:
    explicit Text(std::u16string t) : t_(std::move(t)) {}
    HRESULT SetText(BSTR) override { return E_NOTIMPL; }
    HRESULT GetBSTR(BSTR*) override { return E_NOTIMPL; }
    HRESULT IsEmpty(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetLength(int*) override { return E_NOTIMPL; }
    HRESULT IsEqual(IZEMString*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT IsShared(VARIANT_BOOL*) override { return E_NOTIMPL; }
    int GetKind() override { return 0; }
    HRESULT CopyTo(int, void*) override { return E_NOTIMPL; }
    HRESULT GetSize(int*, int*) override { return E_NOTIMPL; }
    HRESULT GetCapacity(int*) override { return E_NOTIMPL; }
    HRESULT CreateNew(int, IZEMString**) override { return E_NOTIMPL; }
    HRESULT GetVariant(VARIANT*) override { return E_NOTIMPL; }
    int Length() override { return static_cast<int>(t_.size()); }
    // Empty: the object's lifetime is left to its reference count.
    void Destroy() override {}
    int Reserved() override { return 0; }
    const char16_t* Chars() override { return t_.c_str(); }

private:
    std::u16string t_;
};

HRESULT TestDecorator::GetText(IHXFPrintout* printout, DWORD page, DWORD format, IZEMString** text) {
    *text = nullptr;
    // text is already null, so a failing decorator hands back no string.
    if (FAILED(result_)) return result_;
    // The printed document's own title, reached through the printout.
    com::Ptr<IHXFPrintoutEx> ex;
    com::Ptr<IHXFDocument> document;
    // Fails with E_FAIL when the printout offers no IHXFPrintoutEx or that gives no document.
    if (FAILED(printout->QueryInterface(IHXFPrintoutEx::iid, ex.put_void())) || FAILED(ex->GetDocument(document.put())) ||
        !document)
        return E_FAIL;
    com::Bstr title;
    document->GetTitle(title.put());
    // The page becomes a single digit, so it holds only for pages 0 to 9; "Untitled", page 1 and
    // the wrapped format give "Untitled page 1 form wrapped\n".
    std::u16string t = std::u16string(title.view()) + u" page " + char16_t(u'0' + page) + u" form " +
                       (format == kPrintoutTextWrapped ? u"wrapped"
                        : format == kPrintoutTextHtml  ? u"html"
                                                       : u"plain") +
                       u"\n";
    *text = new Text(t);
    return S_OK;
}

// A message hook that cancels one message.
class Refuser final : public com::Object<IMessageHook> {
public:
    explicit Refuser(HostId id) : id_(id) {}
    // S_FALSE cancels the matching message; S_OK lets every other message through.
    HRESULT FilterMessage(IHXFMessage* message) override {
        HostId id = 0;
        message->GetId(&id);
        return id == id_ ? S_FALSE : S_OK;
    }

private:
    HostId id_;
};

// A child of the host's handler that takes one message.
class Child final : public com::Object<IMessageHandler> {
public:
    explicit Child(HostId id) : id_(id) {}
    // Takes only its own id, so the host's handler reports S_OK only when this child is attached
    // and the id matches.
    HRESULT HandleMessage(IHXFMessage* message) override {
        HostId id = 0;
        message->GetId(&id);
        return id == id_ ? S_OK : S_FALSE;
    }
    HRESULT AddChild(IMessageHandler*) override { return E_NOTIMPL; }
    // Reports E_FAIL, which is what the host's handler is checked to give for a handler that is
    // not its child.
    HRESULT RemoveChild(IMessageHandler*) override { return E_FAIL; }
    HRESULT SetOwner(IMessageHandler*) override { return S_OK; }

private:
    HostId id_;
};

class ConnectionTest : public hosttest::HostFixture {
protected:
    ConnectionTest() : HostFixture("connections") {}
    void SetUp() override {
        HostFixture::SetUp();
        // Registered before any test opens a document, so every host document gets a TestDoc in
        // cls_->documents.
        cls_ = com::make<TestDocClass>(manager());
        ASSERT_EQ(manager()->RegisterClassObject(cls_.get()), S_OK);
    }
    void TearDown() override {
        // The host is released first so its documents go while the class they point back to still
        // exists.
        host_.reset();
        cls_.reset();
        HostFixture::TearDown();
    }
    IHXFClassObjectManager* manager() const { return host_->class_objects(); }
    // at() throws if the test has opened fewer documents than i + 1.
    TestDoc& doc(std::size_t i) const { return *cls_->documents.at(i); }
    // Runs the connections verb and expects it to finish, so every caller also checks that it
    // succeeded.
    std::string connections() {
        std::ostringstream out;
        EXPECT_EQ(plotara::connections_verb(*host_, out), Outcome::Done);
        return out.str();
    }

    com::Ptr<TestDocClass> cls_;
};

TEST_F(ConnectionTest, TheClassConnectionCountsTheOpenHostDocuments) {
    ASSERT_TRUE(cls_->connection);
    struct Step {
        const char* what;
        int opened;  // documents opened (+) or closed (-)
        DWORD count;
    } steps[] = {
        {"none yet", 0, 0}, {"two new", 2, 2}, {"one closed", -1, 1}, {"a third", 1, 2}, {"all closed", -2, 0}};
    // The steps add up: 0, then +2 gives 2, -1 gives 1, +1 gives 2, and -2 gives 0.
    for (const Step& s : steps) {
        for (int i = 0; i < s.opened; ++i) host_->new_document(host_ids::kCreateNew);
        for (int i = 0; i > s.opened; --i) host_->close_active_document();
        // Starts at 99 so the check proves the count was written.
        DWORD n = 99;
        EXPECT_EQ(cls_->connection->GetHostDocumentCount(&n), S_OK) << s.what;
        EXPECT_EQ(n, s.count) << s.what;
    }
    host_->new_document(host_ids::kCreateNew);
    // After the last step closed every document, one new document makes a count of exactly 1.
    EXPECT_NE(connections().find("Class \"Test Document\": 1 host document.\n"), std::string::npos) << connections();
}

TEST_F(ConnectionTest, ConnectionsAreMadeOnlyForTheHostsOwnDocumentsAndClasses) {
    plotara::Document& d = host_->new_document(host_ids::kCreateNew);
    auto factory = host_class<IHXFHostClass>(manager(), host_ids::kDocConnectionClass);
    ASSERT_TRUE(factory);
    auto other = com::make<plotara::HostDocumentImpl>(*host_, nullptr);  // a face of no open document
    IUnknown* extension = static_cast<ICustomDocument2*>(&doc(0));
    struct Case {
        const char* what;
        IUnknown *owner, *document, *extension;
        HRESULT result;
    } cases[] = {
        {"the host's document", cls_.get(), d.interface(), extension, S_OK},
        {"no document class", d.interface(), d.interface(), extension, E_INVALIDARG},
        {"a document that is not open", cls_.get(), static_cast<IHXFDocument*>(other.get()), extension, E_INVALIDARG},
        {"no extension document", cls_.get(), d.interface(), nullptr, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        com::Ptr<IUnknown> made;
        EXPECT_EQ(factory->CreateObject(c.owner, c.document, c.extension, 0, made.put()), c.result) << c.what;
        // An object is made only on success; every refusal leaves made empty.
        EXPECT_EQ(made.get() != nullptr, c.result == S_OK) << c.what;
    }
    // Classes of the host's that nothing asks an object of are not offered.
    for (HostId id : {host_ids::kMessageWindowClass, host_ids::kCommandTableClass})
        EXPECT_FALSE(host_class<IHXFHostClass>(manager(), id)) << hex32(id);
}

// The cases run in order on one document, so the class disabled in the last case stays disabled.
TEST_F(ConnectionTest, CommandsOfADisabledClassOrDisabledForTheDocumentAreSwallowed) {
    struct Case {
        const char* what;
        HostId id;
        bool disableClass;
        bool handled;
        bool ranByExtension;
        std::string told;
    } cases[] = {
        {"enabled", kRuns, false, true, true, ""},
        {"disabled for the document", kDisabledByState, false, true, false,
         "Command 0x00770002 is disabled for the document; the host did not run it.\n"},
        {"another class's", 0x00790001, false, false, false, ""},
        {"of the class once it is disabled", kRuns, true, true, false,
         "Command 0x00770001 belongs to a disabled class; the host did not run it.\n"},
    };
    plotara::Document& d = host_->new_document(host_ids::kCreateNew);
    for (const Case& c : cases) {
        if (c.disableClass) {
            ASSERT_EQ(manager()->DisableClass(kClass), S_OK);
        }
        // Cleared for each case, so the transcript holds only what the host said about this
        // command.
        transcript_.str("");
        doc(0).ran.clear();
        EXPECT_EQ(d.handle_command(c.id), c.handled) << c.what;
        // ran shows whether the command got past the connection to the extension document's own
        // handling.
        EXPECT_EQ(!doc(0).ran.empty(), c.ranByExtension) << c.what;
        EXPECT_EQ(transcript_.str(), c.told) << c.what;
    }
    // Closed, the document has no command handling of its host's any more.
    host_->close_active_document();
    // Closing calls Detach, the only code that clears connection.
    EXPECT_EQ(doc(0).connection, nullptr);
}

TEST_F(ConnectionTest, EachEventReachesTheExtensionDocumentOnceThroughItsRegistration) {
    plotara::Document& d = host_->new_document(host_ids::kCreateNew);
    // The connection accepted the registration made in TestDoc's constructor.
    ASSERT_EQ(doc(0).registered, S_OK);
    // Subscribed and registered: once. Not subscribed: the registration brings it.
    d.notify(kSubscribedEvent, 0, nullptr);
    d.notify(kOtherEvent, 0, nullptr);
    d.notify(kSubscribedEvent, 0, nullptr);
    // The ready event arrives when the document is created; each subscribed event is heard once
    // even though it could come both ways.
    EXPECT_EQ(doc(0).heard,
              (std::vector<HostId>{host_ids::kEventDocumentReady, kSubscribedEvent, kOtherEvent, kSubscribedEvent}));
    // The connection saw what the document received.
    EXPECT_NE(connections().find("Events of \"Test Document\": 0x00660005 x2, 0x00660006 x1, 0x80000000 x1.\n"),
              std::string::npos)
        << connections();
    // Registering again changes nothing; leaving ends both ways in.
    EXPECT_EQ(doc(0).connection->RegisterObserver(&doc(0)), S_OK);
    // After the repeated registration one more event makes 5, not 6, so the observer is still
    // registered only once.
    d.notify(kOtherEvent, 0, nullptr);
    EXPECT_EQ(doc(0).heard.size(), 5u);
    com::Ptr<IObservable> observable = com::Ptr<IHXFDocument>(d.interface()).query<IObservable>();
    // After unsubscribing, neither the subscription nor the registration brings any further event,
    // so heard stays at 5.
    observable->Unsubscribe(&doc(0));
    d.notify(kSubscribedEvent, 0, nullptr);
    d.notify(kOtherEvent, 0, nullptr);
    EXPECT_EQ(doc(0).heard.size(), 5u);
    // A second document's events are its own.
    host_->new_document(host_ids::kCreateNew);
    // The new document heard only its ready event; the first document's events are not passed on
    // to it.
    EXPECT_EQ(doc(1).heard, (std::vector<HostId>{host_ids::kEventDocumentReady}));
    EXPECT_NE(connections().find("Events of \"Test Document\": 0x80000000 x1.\n"), std::string::npos) << connections();
    // Copied before closing, because the close detaches doc(1) and clears its own connection.
    auto connection = doc(1).connection;
    host_->close_active_document();
    EXPECT_EQ(connection->RegisterObserver(&doc(1)), E_FAIL) << "the document is closed";
}

TEST_F(ConnectionTest, TheHostsMessageHandlerTakesTheMessagesItKnows) {
    plotara::Document& d = host_->new_document(host_ids::kCreateNew);
    com::Ptr<IMessageHandler> handler;
    // The connection hands out the host's message handler for the document; tests check below that
    // it is the same object each time.
    ASSERT_EQ(doc(0).connection->GetNextMessageHandler(handler.put()), S_OK);
    ASSERT_TRUE(handler);
    constexpr HostId kRefused = plotara::messages::kDeleteData, kExtensionMessage = 0x00770010;
    auto hook = com::make<Refuser>(kRefused);
    // Registered on the document, so the hook is consulted for every message the handler receives.
    d.interface()->RegisterMessageHook(hook.get());
    auto child = com::make<Child>(kExtensionMessage);
    struct Case {
        const char* what;
        HostId id;
        bool withView, withChild;
        HRESULT result;
    } cases[] = {
        {"a host operation the hooks let through", plotara::messages::kEditData, false, false, S_OK},
        {"a host operation a hook cancels", kRefused, false, false, S_FALSE},
        {"Copy without a view", host_ids::kMessageCopy, false, false, S_FALSE},
        {"an extension's message", kExtensionMessage, false, false, S_FALSE},
        {"an extension's message a child takes", kExtensionMessage, false, true, S_OK},
        {"Copy, which the view takes", host_ids::kMessageCopy, true, true, S_OK},
        {"Print, which the view does not take", host_ids::kMessagePrint, true, true, S_FALSE},
    };
    // Registered before the cases so open_view can find kViewClass; once opened, the view stays
    // for every later case.
    ASSERT_EQ(manager()->RegisterClassObject(com::make<TestViewClass>().get()), S_OK);
    for (const Case& c : cases) {
        if (c.withView) {
            ASSERT_TRUE(host_->open_view(d, kViewClass));
        }
        // Added and removed around each case so the child only handles the cases marked withChild.
        if (c.withChild) handler->AddChild(child.get());
        auto m = com::make<plotara::HostMessage>(c.id, 0, 0);
        EXPECT_EQ(handler->HandleMessage(m.get()), c.result) << c.what;
        if (c.withChild) {
            EXPECT_EQ(handler->RemoveChild(child.get()), S_OK) << c.what;
        }
    }
    // The last case removed the child, so removing it again fails.
    EXPECT_EQ(handler->RemoveChild(child.get()), E_FAIL) << "not a child any more";
    // The same handler each time; nothing is taken once the document is closed.
    com::Ptr<IMessageHandler> again;
    ASSERT_EQ(doc(0).connection->GetNextMessageHandler(again.put()), S_OK);
    EXPECT_EQ(again.get(), handler.get());
    // Kept before closing, because the close clears doc(0).connection.
    auto connection = doc(0).connection;
    host_->close_active_document();
    auto m = com::make<plotara::HostMessage>(plotara::messages::kEditData, 0, 0);
    // Once the document is closed, the handler no longer takes even a host operation it handled
    // before.
    EXPECT_EQ(handler->HandleMessage(m.get()), S_FALSE);
    EXPECT_EQ(connection->GetNextMessageHandler(again.put()), E_FAIL);
}

TEST_F(ConnectionTest, TheFooterVerbPrintsWhatEachFooterDecoratorGives) {
    struct Case {
        std::string arg;
        bool document;
        Outcome outcome;
        std::string out, error;
    } cases[] = {
        {"", false, Outcome::Failed, "", "there is no document"},
        {"sideways", true, Outcome::BadUsage, "", "footer takes nothing, \"wrap\" or \"html\""},
        {"", true, Outcome::Failed,
         "[First] Untitled page 1 form plain\nThe print-out decorator \"Failing\" gave no footer.\n",
         "a print-out decorator gave no footer"},
        {"wrap", true, Outcome::Failed,
         "[First] Untitled page 1 form wrapped\nThe print-out decorator \"Failing\" gave no footer.\n",
         "a print-out decorator gave no footer"},
        {"html", true, Outcome::Failed,
         "[First] Untitled page 1 form html\nThe print-out decorator \"Failing\" gave no footer.\n",
         "a print-out decorator gave no footer"},
    };
    // A header decorator (placement 7) gives no footer.
    for (auto* d : {new TestDecorator(u"First", kPrintoutPlacementFooter, S_OK), new TestDecorator(u"Header", 7, S_OK),
                    new TestDecorator(u"Failing", kPrintoutPlacementFooter, E_FAIL)}) {
        // adopt takes over the reference that new gave d, so no extra AddRef is made.
        auto p = com::Ptr<IHXFPrintoutDecorator>::adopt(d);
        ASSERT_EQ(manager()->RegisterClassObject(p.get()), S_OK);
    }
    for (const Case& c : cases) {
        if (c.document && !host_->active_document()) host_->new_document(host_ids::kCreateNew);
        std::ostringstream out;
        std::string error;
        // First's footer is still printed when Failing gives none; the verb then reports Failed,
        // and the header decorator (placement 7) adds nothing.
        EXPECT_EQ(plotara::footer_verb(*host_, c.arg, out, error), c.outcome) << c.arg;
        EXPECT_EQ(out.str(), c.out) << c.arg;
        EXPECT_EQ(error, c.error) << c.arg;
    }
}

TEST_F(ConnectionTest, WithoutFooterDecoratorsTheFooterVerbSaysSo) {
    // No decorator is registered in this test's fresh host, so the verb succeeds and says that no
    // footer exists.
    host_->new_document(host_ids::kCreateNew);
    std::ostringstream out;
    std::string error;
    EXPECT_EQ(plotara::footer_verb(*host_, "", out, error), Outcome::Done);
    EXPECT_EQ(out.str(), "No print-out decorator gives a footer.\n");
}

}  // namespace
