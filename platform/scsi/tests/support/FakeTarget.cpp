/*
 * Logs each control call under one mutex before its outcome is decided, so refused calls also
 * appear in Calls(), then fails with the stored error or echoes the input.
 */
#include "platform/scsi/tests/support/FakeTarget.h"

#include <algorithm>
#include <cstring>

namespace scsitest {

BOOL FakeTarget::IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                           DWORD* lastError)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto* p = static_cast<const std::uint8_t*>(in);
    m_calls.push_back(Call{code, p ? std::vector<std::uint8_t>(p, p + inSize) : std::vector<std::uint8_t>{}, outSize});
    if (m_fail) {
        *lastError = m_fail;
        return FALSE;
    }
    // The smaller buffer sets the count: 8 bytes in with room for 6 gives 6 copied and returned.
    const DWORD n = std::min(inSize, outSize);
    if (n && in != out)
        std::memmove(out, in, n);
    if (n > 4)
        static_cast<std::uint8_t*>(out)[4] = 0x5A;
    *returned = n;
    return TRUE;
}

std::vector<FakeTarget::Call> FakeTarget::Calls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void FakeTarget::Fail(DWORD error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fail = error;
}

} // namespace scsitest
