/*
 * Runs a named mutex between a parent and a forked child, covering a holder that dies and one that
 * releases. Pipes put the steps in order, so each side looks at the mutex only once the other has
 * reached a known state. The child reports through a pipe byte or its exit status, since a failed
 * expectation there would not reach the parent's test run.
 */
#include "platform/dataroot/DataRoot.h"
#include "platform/win32/Sync.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

// A named mutex excludes another process, and reads as abandoned when its holder
// dies without releasing it.
TEST(NamedMutex, ExcludesAForkedChildAndIsAbandonedWhenTheChildDies)
{
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    // The pipes exist before the fork so that both sides share them; in this test each side opens
    // the mutex afterwards for itself.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE m = CreateMutexA(nullptr, FALSE, "MONITOR_LIS_MUTEX");
        char c = m && WaitForSingleObject(m, 5000) == WAIT_OBJECT_0 ? 'y' : 'n';
        (void)!write(toParent[1], &c, 1);
        (void)!read(toChild[0], &c, 1); // until the parent has looked
        // Skips destructors and exit handlers, so no cleanup code releases the mutex first.
        _exit(0);                        // dies holding it
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    HANDLE m = CreateMutexA(nullptr, FALSE, "MONITOR_LIS_MUTEX");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(m, 100), WAIT_TIMEOUT);
    EXPECT_TRUE(std::filesystem::exists(hd::DataPath("run/lock") / "MONITOR_LIS_MUTEX"));

    (void)!write(toChild[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
    // The abandoned result still makes this thread the owner, so the release that follows
    // succeeds.
    EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "a clean release is not abandoned";
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST(NamedMutex, AParentsHeldMutexExcludesItsChildAndIsHandedOverOnRelease)
{
    HANDLE m = CreateMutexA(nullptr, TRUE, "hd test/mutex");
    ASSERT_NE(m, nullptr);
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE again = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "hd test/mutex");
        // The child starts with a copy of the parent's memory, taken while the parent held the
        // mutex; that copy must not pass for ownership.
        const bool excluded = again && WaitForSingleObject(again, 0) == WAIT_TIMEOUT;
        (void)!write(toParent[1], "x", 1); // the parent releases only now
        // Exit status 1 means the child was not excluded, 2 that the mutex was never handed over.
        if (!excluded)
            _exit(1);
        if (WaitForSingleObject(again, 60000) != WAIT_OBJECT_0)
            _exit(2);
        ReleaseMutex(again);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    close(toParent[0]);
    close(toParent[1]);
    EXPECT_TRUE(ReleaseMutex(m));
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child released before it ended, so its death must not read as abandonment.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    ReleaseMutex(m);
    CloseHandle(m);
}
