// The keyring's entries, states and messages, and the loader that fills it
// from the user's "My" store on its own thread. These tests also run under
// ThreadSanitizer (make tsan): the loader, readers and subscribers on other
// threads must reach the keyring only through its locks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

#include "sigilant/attribute_container.h"
#include "sigilant/certificate_store.h"
#include "sigilant/keyring.h"
#include "sigilant/keyring_loader.h"
#include "sigilant/tests/pki_fixture.h"

namespace Sigilant {
namespace {

using namespace fixtures;
using namespace std::chrono_literals;

// A test interface of its own. Recorder and Plain implement it so they can be passed to
// AttachClient and DetachClient. The tests expect the keyring to accept such an object only when
// it is also a MessSys::MessageReceiver.
struct ITestReceiver : IUnknown {
    static constexpr IID iid = make_guid("2C7A51E9-04D3-4F8B-A6E2-9B1D38C05F71");
    using base = IUnknown;
};

// What a receiver was told: "added", "updated", "error" or "abandoned", the
// index, the text, the entry's state read back from inside receive, and the thread.
struct Heard {
    std::string kind;
    // Stays -2 when the message carries no index, as for the abandoned message. Errors report the
    // index they were sent with, which is -1 in these tests.
    int index;
    std::u16string text;
    // Stays -1 unless a keyring was given to the Recorder and the index is 0 or more. Otherwise it
    // is the state the entry had at the moment the message was delivered.
    std::int32_t state;
    std::thread::id thread;
};

// Logs every message it is sent, under a mutex, because the loader delivers messages on its own
// thread while the test thread reads them. It holds a plain pointer to the keyring and takes no
// reference to it.
class Recorder final : public com::Object<ITestReceiver>, public MessSys::MessageReceiver {
public:
    explicit Recorder(IKeyringClient* keyring = nullptr) : keyring_(keyring) {}
    void receive(const MessSys::Message& m) override {
        // The defaults -2 and -1 mark "not set". An unknown message type keeps an empty kind.
        Heard h{"", -2, u"", -1, std::this_thread::get_id()};
        // Only kind and index come from the message's concrete type. The error message also
        // supplies its text.
        if (auto* a = dynamic_cast<const KeyAdded*>(&m)) h.kind = "added", h.index = a->index;
        if (auto* u = dynamic_cast<const KeyUpdated*>(&m)) h.kind = "updated", h.index = u->index;
        if (auto* e = dynamic_cast<const KeyringError*>(&m))
            h.kind = "error", h.index = e->index, h.text = std::u16string(e->text.view());
        if (dynamic_cast<const KeyringAbandoned*>(&m)) h.kind = "abandoned";
        // Reading the entry from inside receive would deadlock if the entry
        // lock were still held while broadcasting.
        if (keyring_ && h.index >= 0) {
            // Passing null for cookie, reason and server asks for the state alone. If the keyring
            // still held the entry lock while broadcasting, this call would block.
            EXPECT_EQ(keyring_->GetKeyState(h.index, &h.state, nullptr, nullptr, nullptr), S_OK);
        }
        // Taken after the keyring call, so this mutex is never held while the keyring is reached.
        std::lock_guard g(lock_);
        heard_.push_back(h);
    }
    // Returns a copy made under the lock, so the caller can go through it while receive keeps
    // appending.
    std::vector<Heard> heard() const {
        std::lock_guard g(lock_);
        return heard_;
    }

private:
    IKeyringClient* keyring_;
    mutable std::mutex lock_;
    std::vector<Heard> heard_;
};

// Adopts the reference ZEM::String hands out, so the returned Ptr releases the string when it goes
// out of scope.
com::Ptr<IZEMString> zs(std::u16string_view text) {
    return com::Ptr<IZEMString>::adopt(ZEM::String(text).interface_ref());
}

struct State {
    std::int32_t state = -1;
    std::u16string cookie, reason, server;
};

// Asks for all three texts. Each returned reference is adopted, so it is released once its text
// has been copied into the State.
State state_of(Keyring& k, int index) {
    State s;
    IZEMString *cookie = nullptr, *reason = nullptr, *server = nullptr;
    EXPECT_EQ(k.GetKeyState(index, &s.state, &cookie, &reason, &server), S_OK);
    // Pairs each output member with the out-pointer that GetKeyState filled.
    for (auto [out, ref] : {std::pair{&s.cookie, cookie}, {&s.reason, reason}, {&s.server, server}}) {
        auto owned = com::Ptr<IZEMString>::adopt(ref);
        *out = std::u16string(ZEM::String(owned.get()).view());
    }
    return s;
}

// Makes a fresh blob holding the given text, for use with AddKey.
com::Ptr<OpaqueKeyBlobEx> blob_of(std::u16string_view text) {
    auto blob = com::make<OpaqueKeyBlobEx>();
    EXPECT_EQ(blob->set_text(text), S_OK);
    return blob;
}

// Formats each entry as "kind index", for example "added 0". The abandoned message prints
// "abandoned -2" because it leaves the default index in place.
std::vector<std::string> kinds(const std::vector<Heard>& heard) {
    std::vector<std::string> out;
    for (const Heard& h : heard) out.push_back(h.kind + " " + std::to_string(h.index));
    return out;
}

TEST(Keyring, EntriesStatesAndTheirMessages) {
    auto keyring = com::make<Keyring>();
    auto recorder = com::make<Recorder>(keyring.get());
    ASSERT_EQ(keyring->AttachClient(static_cast<ITestReceiver*>(recorder.get())), S_OK);
    // Two references: the test's own and the one the keyring takes in AttachClient.
    EXPECT_EQ(recorder->ref_count(), 2u);  // the keyring holds its client

    auto a = blob_of(u"a"), b = blob_of(u"b");
    ASSERT_EQ(keyring->AddKey(1000, a.get()), S_OK);
    ASSERT_EQ(keyring->AddKey(1001, b.get()), S_OK);
    int count = 0;
    ASSERT_EQ(keyring->GetKeyCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    // KeyId returns the id passed to AddKey for that position, here 1001 for the second key.
    EXPECT_EQ(keyring->KeyId(1), 1001);

    IOpaqueKeyBlobEx* got = nullptr;
    ASSERT_EQ(keyring->GetKey(1, &got), S_OK);
    // GetKey returns the same object that was added, with a reference the caller must drop. The
    // next line adopts it for that reason.
    EXPECT_EQ(got, static_cast<IOpaqueKeyBlobEx*>(b.get()));
    com::Ptr<IOpaqueKeyBlobEx>::adopt(got);
    // 2 is one past the last of two keys, and -1 is below the first.
    for (int bad : {2, -1}) {
        // A non-null value placed in the out-pointer, so the test can check that a failing GetKey
        // clears it.
        got = reinterpret_cast<IOpaqueKeyBlobEx*>(0x1);
        EXPECT_EQ(keyring->GetKey(bad, &got), E_FAIL) << bad;
        EXPECT_EQ(got, nullptr);
        std::int32_t state = -1;
        EXPECT_EQ(keyring->GetKeyState(bad, &state, nullptr, nullptr, nullptr), E_FAIL);
        EXPECT_EQ(keyring->SetKeyChecking(bad), E_FAIL);
    }

    EXPECT_EQ(state_of(*keyring, 0).state, kKeyUnchecked);
    ASSERT_EQ(keyring->SetKeyChecking(0), S_OK);
    EXPECT_EQ(state_of(*keyring, 0).state, kKeyChecking);
    // The three texts are stored as cookie, reason and server.
    ASSERT_EQ(keyring->SetKeyValid(0, zs(u"cookie").get(), zs(u"granted").get(), zs(u"server A").get()), S_OK);
    State s = state_of(*keyring, 0);
    EXPECT_EQ(s.state, kKeyValid);
    EXPECT_EQ(s.cookie, u"cookie");
    EXPECT_EQ(s.reason, u"granted");
    EXPECT_EQ(s.server, u"server A");
    // A null text leaves the text; the cookie is kept when a key turns invalid.
    ASSERT_EQ(keyring->SetKeyInvalid(0, zs(u"refused").get(), nullptr), S_OK);
    // The reason was replaced, the server text was kept because null was passed, and the cookie
    // from SetKeyValid was kept.
    s = state_of(*keyring, 0);
    EXPECT_EQ(s.state, kKeyInvalid);
    EXPECT_EQ(s.cookie, u"cookie");
    EXPECT_EQ(s.reason, u"refused");
    EXPECT_EQ(s.server, u"server A");
    ASSERT_EQ(keyring->ResetKeyState(0), S_OK);
    EXPECT_EQ(state_of(*keyring, 0).state, kKeyUnchecked);
    // Resetting key 0 left key 1 as it was.
    EXPECT_EQ(state_of(*keyring, 1).state, kKeyUnchecked);

    ASSERT_EQ(keyring->ReportError(zs(u"it broke").get()), S_OK);
    keyring->Abandon();

    const std::vector<Heard> heard = recorder->heard();
    // One "added" per AddKey. Then one "updated 0" for each of SetKeyChecking, SetKeyValid,
    // SetKeyInvalid and ResetKeyState. The calls with a bad index sent nothing.
    EXPECT_EQ(kinds(heard), (std::vector<std::string>{"added 0", "added 1", "updated 0", "updated 0", "updated 0",
                                                      "updated 0", "error -1", "abandoned -2"}));
    // Read back from inside receive: each update is visible when it is told.
    std::vector<std::int32_t> states;
    for (const Heard& h : heard) states.push_back(h.state);
    // The states read back inside receive give the constants' values: both adds saw 0 (unchecked),
    // then checking 3, valid 1, invalid 2, reset 0. Error and abandoned carry no usable index, so
    // they stay at -1.
    EXPECT_EQ(states, (std::vector<std::int32_t>{0, 0, 3, 1, 2, 0, -1, -1}));
    // The seventh message is the error, and it carries the text given to ReportError.
    EXPECT_EQ(heard[6].text, u"it broke");

    // Detaching unsubscribes and drops the reference; a second detach fails.
    ASSERT_EQ(keyring->DetachClient(static_cast<ITestReceiver*>(recorder.get())), S_OK);
    // Back to the test's single reference.
    EXPECT_EQ(recorder->ref_count(), 1u);
    EXPECT_EQ(keyring->DetachClient(static_cast<ITestReceiver*>(recorder.get())), E_FAIL);
    // After detaching, this update must reach no one, so the count of messages stays the same.
    keyring->ResetKeyState(1);
    EXPECT_EQ(recorder->heard().size(), heard.size());
}

TEST(Keyring, ClientsMustBeReceiversAndPlainReceiversAreNotHeld) {
    // Implements the interface but not MessageReceiver, so it is expected to be refused.
    struct Plain final : com::Object<ITestReceiver> {};
    auto keyring = com::make<Keyring>();
    auto plain = com::make<Plain>();
    EXPECT_EQ(keyring->AttachClient(plain.get()), E_FAIL);
    EXPECT_EQ(keyring->DetachClient(plain.get()), E_FAIL);

    auto recorder = com::make<Recorder>();
    // add subscribes the receiver without taking a reference, so the count stays at 1.
    keyring->add(recorder.get());
    EXPECT_EQ(recorder->ref_count(), 1u);
    keyring->AddKey(1, blob_of(u"x").get());
    // RemoveReceiver unsubscribes it, so the second AddKey goes unheard.
    ASSERT_EQ(keyring->RemoveReceiver(static_cast<ITestReceiver*>(recorder.get())), S_OK);
    keyring->AddKey(2, blob_of(u"y").get());
    EXPECT_EQ(kinds(recorder->heard()), std::vector<std::string>{"added 0"});
}

// A loader whose certificate handling a test steers, by the certificate's DER bytes.
class SteeredLoader final : public KeyringLoader {
public:
    using KeyringLoader::KeyringLoader;
    // Each is compared with the DER bytes of the certificate being described.
    Bytes refuse, fail, hold;  // not described; throws; waits until stopped
    ManualResetEvent holding;  // set when the held certificate is reached

protected:
    // Called by the loader for each store certificate, in store order. false makes the loader skip
    // the certificate, and an exception ends the whole load.
    bool Describe(wincrypt::PCCERT_CONTEXT c, CertificateDescription& d) override {
        const Bytes der = der_of(c);
        if (der == refuse) return false;
        if (der == fail) throw std::runtime_error("boom");
        if (der == hold) {
            // Set before the wait begins, so a test that waits on holding knows the loader is
            // inside this certificate.
            holding.set();
            while (!IsStopRequested()) std::this_thread::sleep_for(1ms);
        }
        // Certificates that are not steered get the base description.
        return KeyringLoader::Describe(c, d);
    }
};

// Gives each test its own temporary stores, plus helpers that compute the expected keys from the
// My store itself.
class KeyringLoad : public UserStores {
protected:
    // The My store's certificates in its own order, the order keys are added in.
    static std::vector<Bytes> my_order() {
        UsersCertificateStore store;
        std::vector<Bytes> out;
        // Next(nullptr) returns the first certificate and Next(c) the one after c, until null ends
        // the walk.
        for (wincrypt::PCCERT_CONTEXT c = store.Next(nullptr); c; c = store.Next(c)) out.push_back(der_of(c));
        return out;
    }
    static std::vector<std::u16string> key_ids(Keyring& keyring) {
        int count = 0;
        EXPECT_EQ(keyring.GetKeyCount(&count), S_OK);
        std::vector<std::u16string> out;
        for (int i = 0; i < count; ++i) {
            IOpaqueKeyBlobEx* raw = nullptr;
            EXPECT_EQ(keyring.GetKey(i, &raw), S_OK);
            auto blob = com::Ptr<IOpaqueKeyBlobEx>::adopt(raw);
            AttributeContainer container;
            // Each key blob's text is an attribute list, and its KeyID is compared with the
            // certificate's description text.
            container.Parse(*static_cast<OpaqueKeyBlobEx*>(blob.get())->text());
            out.push_back(std::u16string(container.Get(u"KeyID").view()));
        }
        return out;
    }
    static std::vector<std::u16string> texts_of(const std::vector<Bytes>& ders) {
        std::vector<std::u16string> out;
        // describe comes from the fixture, so the expected KeyIDs are built independently of the
        // loader.
        for (const Bytes& d : ders) out.push_back(describe(d).ToText());
        return out;
    }
    // Gives up after 60 seconds, so a hung loader fails the test instead of blocking it.
    static void finish(BackgroundOpBase& op) { ASSERT_TRUE(op.WaitFinished(60s)) << "the load did not end"; }
};

TEST_F(KeyringLoad, LoadsTheMyStoreInItsOrder) {
    install(u"My", {pki().valid, pki().pipe, pki().expired, pki().root, pki().future});
    const std::vector<Bytes> order = my_order();
    ASSERT_EQ(order.size(), 5u);
    // The test expects the certificate whose subject contains "|" to be left out, giving four
    // keys.
    std::vector<Bytes> expected;  // all but the one whose subject holds "|"
    for (const Bytes& d : order)
        if (d != pki().pipe) expected.push_back(d);

    auto keyring = com::make<Keyring>();
    auto recorder = com::make<Recorder>(keyring.get());
    keyring->add(recorder.get());
    // The name and file given here should appear as the Name and File attributes of every blob;
    // key 3 is checked below.
    auto loader = com::make<KeyringLoader>(keyring.get(), u"Alice Example", u"/data/run 7.zrv");
    ASSERT_EQ(loader->Start(), S_OK);
    finish(*loader);
    EXPECT_EQ(loader->ExitCode(), static_cast<std::uint32_t>(S_OK));

    EXPECT_EQ(key_ids(*keyring), texts_of(expected));
    // Ids start at 1000 and go up by one for each key added.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(keyring->KeyId(i), 1000 + i);
    IOpaqueKeyBlobEx* raw = nullptr;
    ASSERT_EQ(keyring->GetKey(3, &raw), S_OK);
    auto blob = com::Ptr<IOpaqueKeyBlobEx>::adopt(raw);
    AttributeContainer container;
    container.Parse(*static_cast<OpaqueKeyBlobEx*>(blob.get())->text());
    EXPECT_EQ(container.Get(u"Name").view(), u"Alice Example");
    EXPECT_EQ(container.Get(u"File").view(), u"/data/run 7.zrv");

    const std::vector<Heard> heard = recorder->heard();
    EXPECT_EQ(kinds(heard), (std::vector<std::string>{"added 0", "added 1", "added 2", "added 3"}));
    // Every "added" message was delivered on the loader's own thread.
    for (const Heard& h : heard) EXPECT_EQ(h.thread, loader->ThreadId());
    // Detached when its run ended.
    EXPECT_EQ(keyring->DetachClient(static_cast<IKeyringLoader*>(loader.get())), E_FAIL);
}

// Nothing is installed here, so the My store is empty or missing.
TEST_F(KeyringLoad, AnEmptyOrMissingStoreAddsNothing) {
    auto keyring = com::make<Keyring>();
    auto loader = com::make<KeyringLoader>(keyring.get());
    ASSERT_EQ(loader->Start(), S_OK);
    finish(*loader);
    int count = -1;
    keyring->GetKeyCount(&count);
    EXPECT_EQ(count, 0);
}

TEST_F(KeyringLoad, ACertificateThatCannotBeDescribedIsSkipped) {
    install(u"My", {pki().valid, pki().expired, pki().root});
    const std::vector<Bytes> order = my_order();
    auto keyring = com::make<Keyring>();
    auto recorder = com::make<Recorder>();
    keyring->add(recorder.get());
    auto loader = com::make<SteeredLoader>(keyring.get());
    // The middle certificate is skipped, so two keys remain.
    loader->refuse = order[1];
    ASSERT_EQ(loader->Start(), S_OK);
    finish(*loader);
    // key_ids requires exactly these two, in this order.
    EXPECT_EQ(key_ids(*keyring), texts_of({order[0], order[2]}));
    // The skipped certificate takes no id.
    EXPECT_EQ(keyring->KeyId(1), 1001);
    // The skipped certificate sends no message, and the following key gets index 1.
    EXPECT_EQ(kinds(recorder->heard()), (std::vector<std::string>{"added 0", "added 1"}));
}

TEST_F(KeyringLoad, AnExceptionEndsTheLoadWithTheErrorMessage) {
    install(u"My", {pki().valid, pki().expired, pki().root});
    const std::vector<Bytes> order = my_order();
    auto keyring = com::make<Keyring>();
    auto recorder = com::make<Recorder>();
    keyring->add(recorder.get());
    auto loader = com::make<SteeredLoader>(keyring.get());
    // The throw happens after the first key was added, and the third certificate is never reached.
    loader->fail = order[1];
    ASSERT_EQ(loader->Start(), S_OK);
    finish(*loader);
    EXPECT_EQ(key_ids(*keyring), texts_of({order[0]}));
    const std::vector<Heard> heard = recorder->heard();
    EXPECT_EQ(kinds(heard), (std::vector<std::string>{"added 0", "error -1"}));
    // The exception's text is placed inside the error message that the keyring broadcasts.
    EXPECT_EQ(heard.back().text, u"Error 'boom' loading from private keyring 'My', and public keyring 'My'");
    // The failed run also detached the loader.
    EXPECT_EQ(keyring->DetachClient(static_cast<IKeyringLoader*>(loader.get())), E_FAIL);
}

TEST_F(KeyringLoad, StopEndsTheLoadBetweenCertificates) {
    install(u"My", {pki().valid, pki().expired, pki().root});
    const std::vector<Bytes> order = my_order();
    auto keyring = com::make<Keyring>();
    auto loader = com::make<SteeredLoader>(keyring.get());
    // The loader stops inside the second certificate until Stop is called.
    loader->hold = order[1];
    ASSERT_EQ(loader->Start(), S_OK);
    ASSERT_TRUE(loader->holding.wait_for(60s));
    // When Stop returns, the loader has already finished, which the next line checks.
    ASSERT_EQ(loader->Stop(), S_OK);
    EXPECT_TRUE(loader->IsFinished());
    // The certificate being handled when the stop came is not added.
    EXPECT_EQ(key_ids(*keyring), texts_of({order[0]}));
    EXPECT_EQ(keyring->DetachClient(static_cast<IKeyringLoader*>(loader.get())), E_FAIL);
}

TEST_F(KeyringLoad, AbandoningTheKeyringStopsTheLoad) {
    install(u"My", {pki().valid, pki().expired, pki().root});
    const std::vector<Bytes> order = my_order();
    auto keyring = com::make<Keyring>();
    auto loader = com::make<SteeredLoader>(keyring.get());
    loader->hold = order[1];
    ASSERT_EQ(loader->Start(), S_OK);
    ASSERT_TRUE(loader->holding.wait_for(60s));
    // Abandon must stop the loader even while the loader is inside Describe.
    keyring->Abandon();  // does not wait for the loader, which may be broadcasting
    finish(*loader);
    // Only the key added before the hold remains.
    EXPECT_EQ(key_ids(*keyring), texts_of({order[0]}));
}

TEST_F(KeyringLoad, ALoaderNeverStartedLetsGoWhenTheKeyringIsAbandoned) {
    auto keyring = com::make<Keyring>();
    auto loader = com::make<KeyringLoader>(keyring.get());
    // Making the loader with the keyring made the keyring hold a reference to it.
    EXPECT_EQ(loader->ref_count(), 2u);  // the keyring's reference
    keyring->Abandon();
    // Abandon released that reference even though Start was never called.
    EXPECT_EQ(loader->ref_count(), 1u);
    EXPECT_EQ(keyring->DetachClient(static_cast<IKeyringLoader*>(loader.get())), E_FAIL);
}

TEST_F(KeyringLoad, ReadersAndSubscribersOnOtherThreadsWhileLoading) {
    // Puts the root and CA certificates into their stores for the chains of the leaves below.
    install_hierarchy();
    // All eight leaves are expected to become keys, in My-store order.
    install(u"My", {pki().valid, pki().expired, pki().future, pki().untrusted, pki().orphan, pki().bad_nesting,
                    pki().deep_bad_nesting, pki().under_expired_ca});
    const std::vector<Bytes> order = my_order();

    auto keyring = com::make<Keyring>();
    auto recorder = com::make<Recorder>(keyring.get());
    ASSERT_EQ(keyring->AttachClient(static_cast<ITestReceiver*>(recorder.get())), S_OK);
    auto loader = com::make<KeyringLoader>(keyring.get());
    ASSERT_EQ(loader->Start(), S_OK);

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            // Each reader checks that the count never shrinks, and that every index below the
            // count yields a blob and a state from 0 to 3.
            int last = 0;
            while (!done.load()) {
                int count = 0;
                if (keyring->GetKeyCount(&count) != S_OK || count < last) ++failures;
                last = count;
                for (int i = 0; i < count; ++i) {
                    IOpaqueKeyBlobEx* raw = nullptr;
                    if (keyring->GetKey(i, &raw) != S_OK || !raw) ++failures;
                    com::Ptr<IOpaqueKeyBlobEx>::adopt(raw);
                    State s = state_of(*keyring, i);
                    // 0 to 3 is the range of the four state constants.
                    if (s.state < 0 || s.state > 3) ++failures;
                }
            }
        });
    // A checker's part: mark and judge keys as they come.
    threads.emplace_back([&] {
        // Checking and invalidating keys while the loader adds them must not break the add
        // messages checked at the end.
        while (!done.load()) {
            int count = 0;
            keyring->GetKeyCount(&count);
            for (int i = 0; i < count; ++i) {
                keyring->SetKeyChecking(i);
                keyring->SetKeyInvalid(i, zs(u"refused").get(), zs(u"server").get());
            }
        }
    });
    // A dialog that comes and goes.
    threads.emplace_back([&] {
        // A fresh receiver attaches and detaches over and over. Each detach must succeed even
        // while the loader is broadcasting.
        while (!done.load()) {
            auto passing = com::make<Recorder>(keyring.get());
            keyring->AttachClient(static_cast<ITestReceiver*>(passing.get()));
            std::this_thread::yield();
            if (keyring->DetachClient(static_cast<ITestReceiver*>(passing.get())) != S_OK) ++failures;
        }
    });

    // done is set only after the load ends, so the other threads run for the whole load.
    finish(*loader);
    done = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // The concurrent calls changed neither which keys were added nor their order.
    EXPECT_EQ(key_ids(*keyring), texts_of(order));
    std::vector<int> added;
    for (const Heard& h : recorder->heard())
        if (h.kind == "added") added.push_back(h.index);
    // The subscriber attached before Start heard every add exactly once and in order, even with
    // receivers attaching and detaching alongside it.
    EXPECT_EQ(added, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace Sigilant
