#pragma once
// Critical sections: recursive locks within one process, cheaper than mutexes and
// not waitable. Initialize before use and Delete after the last use.
#include "platform/win32/WinTypes.h"

struct CRITICAL_SECTION {
    void* impl;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
// Enters without waiting; FALSE when another thread is inside.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
// A leave by a thread that is not inside is ignored.
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
