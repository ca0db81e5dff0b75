// Started by the named-object tests: makes one named object, says what it got
// on standard output, and keeps the object until a line (or the end) comes on
// standard input.
//   named_probe mutex|event|semaphore NAME
// prints "<last error> owned|free|-": for a mutex made with initialOwner TRUE,
// whether this process owns it; "-" for the others. A null handle prints
// "null <last error>" and ends with 1. After the line on standard input a
// mutex is released when owned, and the program ends with 0.
#include "platform/win32/Handle.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Sync.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 100;
    const char* kind = argv[1];
    const char* name = argv[2];
    HANDLE h = nullptr;
    const bool mutex = !std::strcmp(kind, "mutex");
    if (mutex)
        h = CreateMutexA(nullptr, TRUE, name);
    else if (!std::strcmp(kind, "event"))
        h = CreateEventA(nullptr, TRUE, FALSE, name);
    else if (!std::strcmp(kind, "semaphore"))
        h = CreateSemaphoreA(nullptr, 0, 1, name);
    else
        return 100;
    const DWORD error = GetLastError();
    if (!h) {
        std::printf("null %lu\n", static_cast<unsigned long>(error));
        return 1;
    }
    // A mutex this thread owns can be entered again; one it does not own, and
    // that another process holds, cannot.
    bool owned = false;
    if (mutex) {
        owned = ReleaseMutex(h) != FALSE;
        if (owned)
            WaitForSingleObject(h, 0);
    }
    std::printf("%lu %s\n", static_cast<unsigned long>(error), mutex ? (owned ? "owned" : "free") : "-");
    std::fflush(stdout);
    char line[16];
    (void)!std::fgets(line, sizeof line, stdin);
    if (owned)
        ReleaseMutex(h);
    CloseHandle(h);
    return 0;
}
