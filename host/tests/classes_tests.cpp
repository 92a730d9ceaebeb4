// The host's own classes that extensions ask for: command objects defined
// once, and a view class's connection that counts the views open of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/hxf.h"
#include "host/host.h"
#include "host/tests/host_fixture.h"
#include "platform/ui/driver.h"
#include "platform/ui/window.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh host with its extensions already loaded, so the host's own classes are
// registered before any test asks for them.
class HostClasses : public hosttest::HostFixture {
protected:
    HostClasses() : HostFixture("classes") {}
    void SetUp() override {
        HostFixture::SetUp();
        host_->load_extensions();
    }
    // Returns an empty pointer when the manager gives nothing for id, because c stays null; tests
    // assert on that.
    com::Ptr<IHXFHostClass> host_class(HostId id) {
        com::Ptr<IHXFHostClass> c;
        host_->class_objects()->GetClassObject(id, IHXFHostClass::iid, c.put_void());
        return c;
    }

};

TEST_F(HostClasses, ACommandObjectIsDefinedOnceAndTellsWhatItWasGiven) {
    auto factory = host_class(host_ids::kCommandObjectClass);
    ASSERT_TRUE(factory);
    com::Ptr<IUnknown> made;
    ASSERT_EQ(factory->CreateObject(nullptr, nullptr, nullptr, 0, made.put()), S_OK);
    auto command = made.query<IHXFCommand>();
    auto setup = made.query<IHXFCommandSetup>();
    ASSERT_TRUE(command && setup);
    HostId id = 0;
    EXPECT_EQ(command->GetId(&id), E_UNEXPECTED) << "nothing to tell before it is defined";
    // The arguments are, in order, the id, menu path, text, flags, icon and group, as the getters
    // below read them back.
    ASSERT_EQ(setup->Define(0x00070005, u"Commands|&Add", u"Add...", 10, 118, u"COMMANDS", u"", u""), S_OK);
    // A second Define on the same object is refused, and the getters still report the first
    // definition.
    EXPECT_EQ(setup->Define(0x00070006, u"Other", u"Other", 0, 0, u"", u"", u""), E_UNEXPECTED);
    com::Bstr path, text, group;
    DWORD flags = 0, icon = 0;
    ASSERT_EQ(command->GetId(&id), S_OK);
    ASSERT_EQ(command->GetMenuPath(path.put()), S_OK);
    ASSERT_EQ(command->GetText(text.put()), S_OK);
    ASSERT_EQ(command->GetFlags(&flags), S_OK);
    ASSERT_EQ(command->GetIcon(&icon), S_OK);
    ASSERT_EQ(command->GetGroup(group.put()), S_OK);
    EXPECT_EQ(id, 0x00070005u);
    EXPECT_EQ(path.view(), u"Commands|&Add");
    EXPECT_EQ(text.view(), u"Add...");
    EXPECT_EQ(flags, 10u);
    EXPECT_EQ(icon, 118u);
    EXPECT_EQ(group.view(), u"COMMANDS");
}

// A view that only keeps its window.
class PlainView final : public com::Object<IHXFView> {
public:
    // Holding the site keeps it alive for the view's lifetime; the window is the site's frame, not
    // one of the view's own.
    explicit PlainView(IHXFViewSite* site) : site_(site) {}
    HRESULT GetWindow(void** window) override { return site_->GetFrameWindow(window); }
    HRESULT Notify(HostId, std::uintptr_t, void*) override { return S_FALSE; }
    HRESULT EnableCommand(HostId, IHXFCommandEnabler*) override { return S_FALSE; }
    HRESULT HandleMessage(IHXFMessage*) override { return S_FALSE; }
    HRESULT GetMenuText(HostId, BSTR*) override { return S_FALSE; }
    HRESULT Close() override { return S_OK; }

private:
    com::Ptr<IHXFViewSite> site_;
};

// The class id and the category differ only in their last digit; the two must not be equal.
const GUID kViewClassGuid = make_guid("5C0A3D11-7E2B-4F4A-9D6C-1B2E3F4A5B6C");
const GUID kViewCategory = make_guid("5C0A3D11-7E2B-4F4A-9D6C-1B2E3F4A5B6D");

class PlainViewClass final : public Hxf::OwlDocViewClassBase {
public:
    // Hands the base the name, class id, category and 1; with no title of its own, GetTitle gives
    // back the name.
    PlainViewClass() : OwlDocViewClassBase(ZEM::String(u"Plain"), kViewClassGuid, kViewCategory, 1) {}
    HRESULT CreateView(IHXFDocument*, IHXFViewSite* site, IHXFView** view) override {
        *view = new PlainView(site);
        return S_OK;
    }
};

// The framework's view-class base connects to the host, whose side counts
// the class's open views, one per document.
TEST_F(HostClasses, AViewClassConnectionCountsTheClassesOpenViews) {
    // Set before the class is made, because the base connects to the host when it is constructed
    // and the next assert needs that connection.
    Hxf::set_application(host_->application());
    auto cls = com::make<PlainViewClass>();
    ASSERT_NE(cls->connection(), nullptr);
    ASSERT_EQ(host_->class_objects()->RegisterClassObject(cls.get()), S_OK);
    com::Bstr title;
    cls->GetTitle(title.put());
    EXPECT_EQ(title.view(), u"Plain") << "the name stands in for a missing title";
    // Starts at 7 so the check proves GetOpenViewCount wrote 0, not that open was left alone.
    DWORD open = 7;
    ASSERT_EQ(cls->connection()->GetOpenViewCount(&open), S_OK);
    EXPECT_EQ(open, 0u);
    plotara::Document& first = host_->new_document(host_ids::kCreateNew);
    ASSERT_TRUE(host_->open_view(first, cls->host_id()));
    // A second view of the same document does not raise the count: three views over two documents
    // count 2.
    ASSERT_TRUE(host_->open_view(first, cls->host_id()));
    plotara::Document& second = host_->new_document(host_ids::kCreateNew);
    ASSERT_TRUE(host_->open_view(second, cls->host_id()));
    cls->connection()->GetOpenViewCount(&open);
    EXPECT_EQ(open, 2u);
    // Closing the active document leaves one document with a view, so the count falls to 1.
    host_->close_active_document();
    cls->connection()->GetOpenViewCount(&open);
    EXPECT_EQ(open, 1u);
    // Cleared so later tests do not reach this test's host.
    Hxf::set_application(nullptr);
}

}  // namespace

namespace {

// The add-on list: well-formed lines kept in order, the others reported by
// number, and no more than a host could have.
TEST(AddOnList, LinesAreReadReportedOrRefusedAndTheCountIsBounded) {
    // The process id in the name keeps test processes running at the same time from sharing one
    // file.
    fs::path file = fs::temp_directory_path() / ("zrv-addons-" + std::to_string(getpid()) + ".txt");
    std::string text = "# comment\n\nVideo|{F53E92C6-369B-421B-886D-D1CBCCA1697F}|{4A9A57D9-2D05-4D47-8C61-2EE7E47FB260}|8\n"
                       "broken line\nNo flags|{F53E92C6-369B-421B-886D-D1CBCCA1697F}|{4A9A57D9-2D05-4D47-8C61-2EE7E47FB260}|\n";
    for (std::size_t i = 0; i < plotara::kMaxAddOns + 5; ++i)
        text += "A|{F53E92C6-369B-421B-886D-D1CBCCA1697F}|{4A9A57D9-2D05-4D47-8C61-2EE7E47FB260}|0x4\n";
    std::ofstream(file) << text;
    std::vector<std::string> bad;
    auto addOns = plotara::read_addons(file, bad);
    fs::remove(file);
    // With 1 + kMaxAddOns + 5 valid lines, the list is cut at kMaxAddOns and a single message
    // reports the excess.
    ASSERT_EQ(addOns.size(), plotara::kMaxAddOns);
    EXPECT_EQ(addOns[0].name, u"Video");
    EXPECT_EQ(addOns[0].flags, 8u);
    // The first "A" line: its flags are written in hex as 0x4 and read as 4.
    EXPECT_EQ(addOns[1].flags, 4u);
    ASSERT_EQ(bad.size(), 3u);
    EXPECT_EQ(bad[0].rfind("line 4: expected", 0), 0u) << bad[0];
    EXPECT_EQ(bad[1].rfind("line 5: expected", 0), 0u) << bad[1];
    EXPECT_NE(bad[2].find("more than 256 add-ons"), std::string::npos) << bad[2];
    std::vector<std::string> none;
    // The file was removed above, so a missing file gives an empty list and no messages.
    EXPECT_TRUE(plotara::read_addons(file, none).empty());
    EXPECT_TRUE(none.empty());
}

}  // namespace
