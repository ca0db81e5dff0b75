// The device library as its host sees it: loaded by name, its two exports,
// the applet's identity and lifetime. The host links nothing of the library.
#include "zqlink/applet/tests/support/TestHost.h"

#include "platform/com/Library.h"
#include "platform/win32/LastError.h"

#include <gtest/gtest.h>

using namespace hosttest;

namespace {

constexpr HRESULT kClassNotAvailable = static_cast<HRESULT>(0x80040111u);

class AppletHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        MapThisHostToLoopback();
        // A fatal assertion in SetUp keeps the test body from running, so the tests can call
        // through these pointers without checking them again.
        ASSERT_NE(lib.module, nullptr) << "zqlink.DLL not found: " << GetLastError();
        ASSERT_NE(lib.getClassObject, nullptr);
        ASSERT_NE(lib.canUnloadNow, nullptr);
    }

    Library lib;
};

} // namespace

TEST_F(AppletHost, OnlyTheTwoEntriesAreExported)
{
    // The decorated stdcall name ends in the size of the arguments: three of 4 bytes make 12. It
    // has to lead to the same address as the pointer the tests call.
    EXPECT_EQ(GetProcAddress(lib.module, "_DllGetClassObject@12"), reinterpret_cast<FARPROC>(lib.getClassObject));
    EXPECT_EQ(GetProcAddress(lib.module, "GetAppletContext"), nullptr);
    EXPECT_EQ(GetProcAddress(lib.module, "_Z16GetAppletContextv"), nullptr);
    // 127 is ERROR_PROC_NOT_FOUND. It is read right after the failed lookup, since a later API
    // call could replace it.
    EXPECT_EQ(GetLastError(), 127u);
}

TEST_F(AppletHost, ClassObjectTable)
{
    struct Case {
        const char* what;
        CLSID classId;
        IID iid;
        HRESULT expected;
        bool outNulled; // on failure: nulled, or left as it was
    };
    // A known class asked for an interface it does not give, IUnknown included, returns
    // E_NOINTERFACE and nulls the pointer. An unknown class has its own code and leaves the
    // pointer as it was.
    const Case cases[] = {
        {"applet as IUnknown", CLSID_DeviceApplet, IID_IUnknown, E_NOINTERFACE, true},
        {"applet as IClassFactory", CLSID_DeviceApplet, IID_IClassFactory, E_NOINTERFACE, true},
        {"applet as a node", CLSID_DeviceApplet, IID_IAppletNode, E_NOINTERFACE, true},
        {"page as IUnknown", CLSID_AppletPage, IID_IUnknown, E_NOINTERFACE, true},
        {"page as IClassFactory", CLSID_AppletPage, IID_IClassFactory, E_NOINTERFACE, true},
        {"unknown class", CLSID_MetricsPage, IID_IApplet, kClassNotAvailable, false},
        {"unknown class as factory", GUID_NULL, IID_IClassFactory, kClassNotAvailable, false},
    };
    for (const Case& c : cases) {
        // Neither null nor a real object, so a nulled pointer can be told from one that was not
        // written. It is compared, never followed.
        void* marker = reinterpret_cast<void*>(0x1234);
        void* out = marker;
        EXPECT_EQ(lib.getClassObject(c.classId, c.iid, &out), c.expected) << c.what;
        EXPECT_EQ(out, c.outNulled ? nullptr : marker) << c.what;
    }
    EXPECT_EQ(lib.canUnloadNow(), S_OK);
}

TEST_F(AppletHost, TheAppletComesWithOneReferenceAndOneReleaseEndsIt)
{
    EXPECT_EQ(lib.canUnloadNow(), S_OK);
    void* out = nullptr;
    ASSERT_EQ(lib.getClassObject(CLSID_DeviceApplet, IID_IApplet, &out), S_OK);
    auto* applet = static_cast<IApplet*>(out);
    EXPECT_EQ(lib.canUnloadNow(), S_FALSE);
    // Without a session there is nothing to ask for a system with.
    auto* system = new HostSystem("alpha", "10.0.0.5", "Alpha");
    // 1 equals S_FALSE, so SUCCEEDED would take this refusal for a success; compare with S_OK
    // instead.
    EXPECT_EQ(applet->AddSystem(system), 1);
    EXPECT_EQ(system->Release(), 0u);
    EXPECT_EQ(applet->AddRef(), 2u);
    EXPECT_EQ(applet->Release(), 1u);
    // Asked for itself by its interface or its class, with a reference each time.
    void* again = nullptr;
    EXPECT_EQ(applet->QueryInterface(CLSID_DeviceApplet, &again), S_OK);
    EXPECT_EQ(again, out);
    EXPECT_EQ(applet->QueryInterface(IID_IApplet, &again), S_OK);
    void* none = reinterpret_cast<void*>(0x1234);
    // The failed query takes no reference and, unlike the E_NOINTERFACE cases of the class object
    // table, leaves the caller's pointer alone.
    EXPECT_EQ(applet->QueryInterface(IID_IUnknown, &none), E_NOINTERFACE);
    EXPECT_EQ(none, reinterpret_cast<void*>(0x1234));
    // The count is 3 here: one from creation and two from the successful queries. The releases
    // bring it to 2, 1 and 0, and applet must not be used after the last.
    EXPECT_EQ(applet->Release(), 2u);
    EXPECT_EQ(applet->Release(), 1u);
    EXPECT_EQ(applet->Release(), 0u);
    EXPECT_EQ(lib.canUnloadNow(), S_OK);
}

TEST_F(AppletHost, AnEmptyPageObjectHasNoPageAndCountsWhileItLives)
{
    void* out = nullptr;
    ASSERT_EQ(lib.getClassObject(CLSID_AppletPage, IID_IAppletPage, &out), S_OK);
    auto* page = static_cast<IAppletPage*>(out);
    EXPECT_EQ(lib.canUnloadNow(), S_FALSE);
    EXPECT_NE(page->Show(1), S_OK); // no page behind it
    // Starts as a real id, so that GUID_NULL afterwards proves GetId wrote it.
    GUID id = IID_IApplet;
    EXPECT_EQ(page->GetId(&id), S_OK);
    EXPECT_TRUE(IsEqualGUID(id, GUID_NULL));
    EXPECT_EQ(page->IsSamePage(page), 0);
    EXPECT_EQ(page->Reserved7(), 0);
    EXPECT_EQ(page->Reserved8(), 1);
    // Handed out with one reference.
    EXPECT_EQ(page->Release(), 0u);
    EXPECT_EQ(lib.canUnloadNow(), S_OK);
}

TEST_F(AppletHost, IdentityOfTheInitialisedApplet)
{
    auto* framework = new HostFramework;
    ASSERT_TRUE(framework->Bind());
    IApplet* applet = framework->Applet();

    EXPECT_EQ(applet->GetVersion(nullptr, nullptr), 1);
    // Both outputs are required: with one missing the call returns 1 and the 99 in the other
    // stays.
    DWORD ms = 99, ls = 99;
    EXPECT_EQ(applet->GetVersion(&ms, nullptr), 1);
    EXPECT_EQ(ms, 99u);
    ASSERT_EQ(applet->GetVersion(&ms, &ls), S_OK);
    // Major version in the high word, minor in the low: 2 * 65536 + 10 = 131082.
    EXPECT_EQ(ms, 131082u); // 2.10
    EXPECT_EQ(ls, 7u);      // .3.7: the 3 does not show

    const char* text = nullptr;
    ASSERT_EQ(applet->GetVendor(&text), S_OK);
    EXPECT_STREQ(text, "Velkor Computer Corporation");
    ASSERT_EQ(applet->GetDescription(&text), S_OK);
    EXPECT_STREQ(text, "Support for ZQ410 RAID storage devices.");
    const AppletFamily* family = nullptr;
    ASSERT_EQ(applet->GetFamily(&family), S_OK);
    EXPECT_STREQ(family->name, "Zurid RAID Controllers");
    EXPECT_TRUE(IsEqualGUID(*family->classId, CLSID_DeviceApplet));

    IAppletNode* node = reinterpret_cast<IAppletNode*>(0x1234);
    EXPECT_EQ(applet->FindChild("nothing", &node), E_NOINTERFACE);
    EXPECT_EQ(node, nullptr);

    EXPECT_EQ(lib.canUnloadNow(), S_FALSE);
    // The applet held the framework: its last release ends the session and
    // lets the framework go.
    const ULONG held = framework->AddRef() - 1;
    framework->Release();
    // AddRef returns the new count, so one less is the count before it: the test's own reference
    // and at least one more.
    EXPECT_GE(held, 2u);
    auto* system = new HostSystem("alpha", "10.0.0.5", "Alpha");
    // This system was never added; the call serves to make the framework release its applet, so
    // the applet pointer must not be used from here on.
    EXPECT_EQ(framework->RemoveSystem(system), S_OK);
    system->Release();
    EXPECT_EQ(framework->Applet(), nullptr);
    EXPECT_EQ(lib.canUnloadNow(), S_OK);
    EXPECT_EQ(framework->Release(), 0u);
}

TEST_F(AppletHost, ASecondAppletSharesTheSessionAndALaterOneStartsANewOne)
{
    // Round 0 has two applets at once. Round 1 repeats it after both are gone, and fails if the
    // ended session leaves something behind that blocks a new one.
    for (int round = 0; round < 2; ++round) {
        auto* first = new HostFramework;
        auto* second = new HostFramework;
        ASSERT_TRUE(first->Bind()) << round;
        ASSERT_TRUE(second->Bind()) << round;
        auto* system = new HostSystem("alpha", "10.0.0.5", "Alpha");
        first->RemoveSystem(system);
        // The second applet still lives, so the end of the first must not finish the session they
        // share.
        EXPECT_EQ(lib.canUnloadNow(), S_FALSE);
        second->RemoveSystem(system);
        system->Release();
        EXPECT_EQ(lib.canUnloadNow(), S_OK);
        first->Release();
        second->Release();
    }
}
