#include "platform/win32/Handle.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Sync.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Another process that makes one named object and keeps it until told to end
// (tests/probe/named_probe.cpp).
class Probe {
public:
    Probe(const char* kind, const std::string& name)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {NAMED_PROBE_PROGRAM, kind, name.c_str(), nullptr};
        if (posix_spawn(&pid_, NAMED_PROBE_PROGRAM, &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toProbe_ = in[1];
        fromProbe_ = out[0];
    }
    ~Probe() { End(); }

    // What the probe made: "<last error> owned|free|-", or "null <last error>".
    std::string Report()
    {
        std::string line;
        pollfd p{fromProbe_, POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) == 1 && read(fromProbe_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    // Tells the probe to let its object go and end; its exit status.
    int End()
    {
        if (pid_ <= 0)
            return -1;
        (void)!write(toProbe_, "\n", 1);
        close(toProbe_);
        close(fromProbe_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int toProbe_ = -1;
    int fromProbe_ = -1;
};

struct MadeHere {
    HANDLE handle;
    DWORD error;
};

MadeHere Make(const std::string& kind, const char* name)
{
    HANDLE h = kind == "mutex" ? CreateMutexA(nullptr, TRUE, name)
        : kind == "event"      ? CreateEventA(nullptr, TRUE, FALSE, name)
                               : CreateSemaphoreA(nullptr, 0, 1, name);
    return {h, GetLastError()};
}

} // namespace

// Another process's object under a name is reported by every kind of creation:
// the same kind exists already, another kind makes the creation fail. When the
// other process has ended, the name is free again.
TEST(NamedObjects, CreationSeesTheObjectsOfAnotherProcess)
{
    for (const char* kind : {"mutex", "event", "semaphore"}) {
        SCOPED_TRACE(kind);
        const std::string name = std::string("Global\\hd probe ") + kind;
        Probe probe(kind, name);
        EXPECT_EQ(probe.Report().substr(0, 2), "0 ");

        MadeHere same = Make(kind, name.c_str());
        ASSERT_NE(same.handle, nullptr);
        EXPECT_EQ(same.error, ERROR_ALREADY_EXISTS);
        MadeHere again = Make(kind, name.c_str());
        EXPECT_EQ(again.error, ERROR_ALREADY_EXISTS) << "and in this process too";
        CloseHandle(again.handle);
        for (const char* other : {"mutex", "event", "semaphore"}) {
            if (std::string(other) == kind)
                continue;
            const std::string otherName = std::string("hd probe other ") + kind;
            Probe holder(kind, otherName);
            holder.Report();
            MadeHere wrong = Make(other, otherName.c_str());
            EXPECT_EQ(wrong.handle, nullptr) << other;
            EXPECT_EQ(wrong.error, ERROR_INVALID_HANDLE) << other;
        }
        CloseHandle(same.handle);

        EXPECT_EQ(probe.End(), 0);
        MadeHere fresh = Make(kind, name.c_str());
        ASSERT_NE(fresh.handle, nullptr);
        EXPECT_EQ(fresh.error, ERROR_SUCCESS) << "the name went with the last process that had it";
        CloseHandle(fresh.handle);
    }
}

// Creating a named mutex with initialOwner while another process holds it
// opens it without ownership; the holder's release hands it over.
TEST(NamedObjects, AMutexHeldElsewhereIsOpenedWithoutOwnership)
{
    Probe holder("mutex", "hd held mutex");
    ASSERT_EQ(holder.Report(), "0 owned");

    MadeHere m = Make("mutex", "hd held mutex");
    ASSERT_NE(m.handle, nullptr);
    EXPECT_EQ(m.error, ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(ReleaseMutex(m.handle));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    EXPECT_EQ(WaitForSingleObject(m.handle, 0), WAIT_TIMEOUT);

    EXPECT_EQ(holder.End(), 0);
    EXPECT_EQ(WaitForSingleObject(m.handle, 10000), WAIT_OBJECT_0) << "a clean release, not abandoned";
    EXPECT_TRUE(ReleaseMutex(m.handle));
    CloseHandle(m.handle);
}

// The other way round: this process made and holds the mutex, so another
// process that creates it neither owns it nor hears that it made it.
TEST(NamedObjects, AnotherProcessOpensAMutexHeldHereWithoutOwnership)
{
    MadeHere m = Make("mutex", "hd mutex held here");
    ASSERT_NE(m.handle, nullptr);
    EXPECT_EQ(m.error, ERROR_SUCCESS);
    {
        Probe late("mutex", "hd mutex held here");
        EXPECT_EQ(late.Report(), std::to_string(ERROR_ALREADY_EXISTS) + " free");
    }
    EXPECT_TRUE(ReleaseMutex(m.handle));
    {
        Probe late("mutex", "hd mutex held here");
        EXPECT_EQ(late.Report(), std::to_string(ERROR_ALREADY_EXISTS) + " free")
            << "an existing mutex is not taken even when nobody holds it";
    }
    CloseHandle(m.handle);
}

// OpenMutexA finds a mutex that another process has open, and none once every
// process has closed it (its lock file stays behind).
TEST(NamedObjects, OpenMutexFindsOnlyMutexesSomeProcessHasOpen)
{
    {
        Probe holder("mutex", "hd open me");
        ASSERT_EQ(holder.Report(), "0 owned");
        HANDLE h = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "hd open me");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
        CloseHandle(h);
    }
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "hd open me"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}
