// The context lock: a thread other than the loader waits until the library
// is bound, and nested locks give the outermost caller its module back.
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletEntry.h"
#include "zqlink/applet/ConnectionManager.h"

#include "platform/ui/Resources.h"
#include "platform/win32/Module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Plays the library's loader on the test thread and a foreign caller on a second one, which must
// be held in Lock until the handle is bound.
TEST(AppletContext, OtherThreadsLockOnlyOnceTheLibraryIsBoundAndGetItsModule)
{
    AppletContext context; // made on this thread: the loader
    HINSTANCE library = hd::win32::ModuleHandleFor("contexttestlib");
    HINSTANCE mine = hd::win32::ModuleHandleFor("contexttesthost");
    std::atomic<bool> locked{false};
    HINSTANCE seenInside = nullptr, seenAfter = nullptr;
    std::thread other([&] {
        // The thread starts with a module of its own, different from the library's, so the test
        // can tell a switch from a restore.
        AfxSetResourceHandle(mine);
        context.Lock();
        locked = true;
        seenInside = context.GetResourceHandle();
        context.Unlock();
        seenAfter = AfxGetResourceHandle();
    });
    // The loader itself does not wait.
    context.Lock();
    context.Unlock();
    // Gives the other thread time to reach Lock; had it been let through, the flag would normally
    // be set by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(locked.load());
    context.BindResourceHandle(library);
    // The join comes before the two seen handles are read, because they are plain variables
    // written by the other thread.
    other.join();
    EXPECT_TRUE(locked.load());
    EXPECT_EQ(seenInside, library);
    EXPECT_EQ(seenAfter, mine);
    // Bound once: a later handle is ignored.
    context.BindResourceHandle(mine);
    EXPECT_EQ(context.GetBoundHandle(), library);
}

TEST(AppletContext, NestedLocksRestoreTheOutermostCallersModule)
{
    AppletContext context;
    HINSTANCE library = hd::win32::ModuleHandleFor("contexttestlib");
    HINSTANCE mine = hd::win32::ModuleHandleFor("contexttesthost");
    context.BindResourceHandle(library);
    AfxSetResourceHandle(mine);
    context.Lock();
    EXPECT_EQ(context.GetResourceHandle(), library);
    // The inner pair starts with the library's module already current; its Unlock must not bring
    // back the caller's module, only the outer one may.
    context.Lock();
    context.Unlock();
    EXPECT_EQ(context.GetResourceHandle(), library); // still inside the outer lock
    context.Unlock();
    EXPECT_EQ(context.GetResourceHandle(), mine);
}

TEST(AppletContext, ReportsWithoutAFrameworkDoNothing)
{
    AppletContext context;
    context.BindResourceHandle(nullptr);
    // No framework was ever set, so the check here is simply that the call returns.
    context.ReportError("src", GUID_NULL, "first", 2, "second", "third");
    EXPECT_FALSE(context.GetFramework());
    // Outside a session an update notice has no queue to go to.
    context.PostUpdateNotice(nullptr, 1, 0);
    EXPECT_EQ(context.GetWorkQueue(), nullptr);
    // The std::string on the right makes this compare the characters rather than two pointers.
    EXPECT_EQ(FormatText("system %1 failed", "alpha").Data(), std::string("system alpha failed"));
}

TEST(AppletHelpFile, LiesInTheFolderAboveTheLibrarysAndDropsWholeNames)
{
    struct Case {
        const char* library;
        const char* help;
    };
    // The file name and the folder holding it are both dropped: /opt/helmdeck/lib/libzqlink.so
    // leaves /opt/helmdeck. Backslashes come out as slashes, and with no folder to drop the bare
    // help name remains.
    const Case cases[] = {
        {"/opt/helmdeck/lib/libzqlink.so", "/opt/helmdeck/zqlink.HLP"},
        {"/opt/a-folder-name-of-thirty-chars/libzqlink.so", "/opt/zqlink.HLP"},
        {"C:\\Helmdeck\\System\\zqlink.dll", "C:/Helmdeck/zqlink.HLP"},
        {"/libzqlink.so", "zqlink.HLP"},
        {"libzqlink.so", "zqlink.HLP"},
        {"/lib/libzqlink.so", "/zqlink.HLP"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HelpFileFor(c.library), c.help) << c.library;
}

TEST(AgentHostKey, NamesByTheirFirstLabelAddressesWhole)
{
    struct Case {
        const char* text;
        const char* key;
    };
    const Case cases[] = {
        {"alpha.site", "alpha"}, {"alpha", "alpha"},       {"alpha.", "alpha"},
        {"10.0.0.5", "10.0.0.5"}, {"10.1.2.3", "10.1.2.3"}, {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AgentHostKey(c.text), c.key) << c.text;
}
