#pragma once
// A miniport target that records what reaches it and answers as told: it copies
// the input to the output, writes 0x5A at offset 4 and returns the input size.
#include "platform/scsi/ScsiPort.h"

#include <mutex>
#include <vector>

namespace scsitest {

class FakeTarget : public hd::scsi::MiniportTarget {
public:
    BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                   DWORD* lastError) override;

    struct Call {
        DWORD code;
        std::vector<std::uint8_t> in;
        DWORD outSize;
    };
    std::vector<Call> Calls();
    void Fail(DWORD error); // 0: answer again

private:
    std::mutex m_mutex;
    std::vector<Call> m_calls;
    DWORD m_fail = 0;
};

} // namespace scsitest
