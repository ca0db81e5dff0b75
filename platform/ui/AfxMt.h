#pragma once
// The framework's synchronisation-object base, for lock classes of the system.
#include "platform/ui/Afx.h"

class CSyncObject : public CObject {
public:
    // Takes the object, waiting up to the time-out; TRUE when taken.
    virtual BOOL Lock(DWORD timeout = 0xFFFFFFFFu) = 0;
    // Releases a counted object (semaphores); others ignore the count.
    virtual BOOL Unlock(LONG count, LONG* previousCount = nullptr) = 0;
    virtual BOOL Unlock() = 0;
    HANDLE m_hObject = nullptr;
};
