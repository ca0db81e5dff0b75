// The host's COM objects as the applet sees them: which interfaces they
// answer, how they count, the navigator's node list, and a library that
// cannot be bound.
#include "zqview/ZqviewSite.h"

#include <gtest/gtest.h>

using namespace zqview;

namespace {

// Exercises the reference counts and answers of the navigator, the event sink, the site that ties
// them together and the system object handed to the site. The fixture owns one reference to each
// of its three objects from new, and the site holds a further one on the navigator and the sink,
// which is why those two count 2 while it lives. LiveSiteObjects covers the whole process, so a
// test that expects an exact number relies on earlier tests having released everything.
struct Objects {
    Objects() : navigator(new CZqviewNavigator), sink(new CZqviewEventSink), site(new CZqviewSite(navigator, sink)) {}
    ~Objects()
    {
        site->Release();
        navigator->Release();
        sink->Release();
    }
    // Declared ahead of the site because members are initialised in this order and the site's
    // constructor takes both pointers.
    CZqviewNavigator* navigator;
    CZqviewEventSink* sink;
    CZqviewSite* site;
};

// Release returns the count left after undoing the AddRef, so the object ends as it began. The
// caller must hold a reference, or this Release would destroy the object.
ULONG Count(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// Distinct non-null addresses with no object behind them: n = 39 gives 0x1000 + 624 = 0x1270. They
// serve only as long as the navigator stores and compares them without calling through them.
IAppletNode* FakeNode(std::uintptr_t n) { return reinterpret_cast<IAppletNode*>(0x1000 + n * 16); }

} // namespace

TEST(SiteObjects, ServicesComeWithoutAReferenceAndQueryInterfaceAddsOne)
{
    {
        // The inner block ends the fixture's life before the checks below it, which expect no live
        // object and no last site.
        Objects o;
        EXPECT_EQ(CZqviewSite::Last(), o.site);
        void* out = nullptr;
        ASSERT_EQ(o.site->GetService(IID_IAppletNavigator, &out), S_OK);
        // The void pointer holds an interface's address, which can differ from the object's own
        // when a class has several bases, hence the cast before comparing.
        EXPECT_EQ(out, static_cast<IAppletNavigator*>(o.navigator));
        ASSERT_EQ(o.site->GetService(IID_IAppletEventSink, &out), S_OK);
        EXPECT_EQ(out, static_cast<IAppletEventSink*>(o.sink));
        // Held by the document and by the framework: two each.
        EXPECT_EQ(Count(static_cast<IAppletNavigator*>(o.navigator)), 2u);
        EXPECT_EQ(Count(static_cast<IAppletEventSink*>(o.sink)), 2u);
        // The pointer still holds the sink from the call before, so the null that follows shows
        // that a refused service clears it.
        EXPECT_EQ(o.site->GetService(IID_IAppletStatusBar, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);

        // The applet's way: QueryInterface on what GetService gave, one Release.
        IAppletNavigator* held = nullptr;
        ASSERT_EQ(o.navigator->QueryInterface(IID_IAppletNavigator, reinterpret_cast<void**>(&held)), S_OK);
        EXPECT_EQ(Count(static_cast<IAppletNavigator*>(o.navigator)), 3u);
        held->Release();
        EXPECT_EQ(Count(static_cast<IAppletNavigator*>(o.navigator)), 2u);

        IAppletStatusBar* bar = nullptr;
        ASSERT_EQ(o.site->QueryInterface(IID_IAppletStatusBar, reinterpret_cast<void**>(&bar)), S_OK);
        std::string shown;
        o.site->SetStatusSink([&](const std::string& text) { shown = text; });
        EXPECT_EQ(bar->SetStatusText("Make Changes"), S_OK);
        EXPECT_EQ(shown, "Make Changes");
        bar->Release();
        EXPECT_EQ(Count(static_cast<IAppletFramework*>(o.site)), 1u);

        // The sink answers no IUnknown; the navigator and framework do.
        void* none = nullptr;
        EXPECT_EQ(o.sink->QueryInterface(IID_IUnknown, &none), E_NOINTERFACE);
        IUnknown* unknown = nullptr;
        ASSERT_EQ(o.navigator->QueryInterface(IID_IAppletHostComponent, reinterpret_cast<void**>(&unknown)), S_OK);
        unknown->Release();
        // Starting at 7 makes the zero sum below show that the call wrote to both.
        DWORD a = 7, b = 7;
        EXPECT_EQ(o.site->Reserved10(&a, &b), S_OK);
        EXPECT_EQ(a + b, 0u);
        EXPECT_GT(LiveSiteObjects(), 0);
    }
    EXPECT_EQ(LiveSiteObjects(), 0);
    EXPECT_EQ(CZqviewSite::Last(), nullptr);
}

TEST(SiteObjects, TheSystemObjectCountsAsEveryOtherObject)
{
    auto* system = new CZqviewSystem({"zqtest", "127.0.0.1", "zq410-1"});
    const char* text = nullptr;
    // The getters return the constructor's strings in order: GetHostId the first, GetName the
    // second, GetAddress the third.
    ASSERT_EQ(system->GetHostId(&text), S_OK);
    EXPECT_STREQ(text, "zqtest");
    ASSERT_EQ(system->GetName(&text), S_OK);
    EXPECT_STREQ(text, "127.0.0.1");
    ASSERT_EQ(system->GetAddress(&text), S_OK);
    EXPECT_STREQ(text, "zq410-1");

    IAppletSystem* again = nullptr;
    ASSERT_EQ(system->QueryInterface(IID_IAppletSystem, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, system);
    EXPECT_EQ(system->AddRef(), 3u); // one from new, one from QueryInterface
    EXPECT_EQ(system->Release(), 2u);
    EXPECT_EQ(again->Release(), 1u);
    EXPECT_EQ(LiveSiteObjects(), 1);
    EXPECT_EQ(system->Release(), 0u); // gone with the last release, not one later
    EXPECT_EQ(LiveSiteObjects(), 0);
}

TEST(SiteObjects, TheNavigatorKeepsEveryNodeAndANullNodeAsAFlag)
{
    Objects o;
    for (std::uintptr_t i = 0; i < 40; ++i)
        EXPECT_EQ(o.navigator->AddNode(FakeNode(i), nullptr), S_OK);
    NodeTable table = o.navigator->Copy();
    ASSERT_EQ(table.nodes.size(), 40u);
    EXPECT_EQ(table.nodes[39], FakeNode(39));
    EXPECT_FALSE(table.noControllers);
    // A null node sets noControllers and adds no entry, yet counts as a report: 40 + 1 + 1 calls
    // give 42 reports and 41 nodes.
    EXPECT_EQ(o.navigator->AddNode(nullptr, nullptr), S_OK);
    EXPECT_EQ(o.navigator->AddNode(FakeNode(40), nullptr), S_OK);
    table = o.navigator->Copy();
    EXPECT_TRUE(table.noControllers);
    EXPECT_EQ(table.nodes.size(), 41u); // nothing written out of place
    EXPECT_EQ(o.navigator->Reports(), 42u);
    o.navigator->Clear();
    EXPECT_TRUE(o.navigator->Copy().nodes.empty());
}

TEST(SiteObjects, ALibraryThatCannotBeBoundCallsNoApplet)
{
    Objects o;
    // The name is static and outlives this test, so it is set before AddSystem needs it and put
    // back at the end.
    CZqviewSite::SetLibraryName("zqlinkabsent.DLL");
    auto* system = new CZqviewSystem({"zqtest", "127.0.0.1", "zqtest"});
    // A library that cannot be bound is no failure to the caller: the answer is still S_OK, and
    // HasApplet tells the difference.
    EXPECT_EQ(o.site->AddSystem(system), S_OK);
    EXPECT_FALSE(o.site->HasApplet());
    EXPECT_EQ(o.site->RemoveSystem(system), S_OK);
    EXPECT_EQ(Count(system), 1u); // nobody kept it
    system->Release();
    CZqviewSite::SetLibraryName("zqlink.DLL");
}
