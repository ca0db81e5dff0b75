#pragma once
// SCSI pass-through on port handles ("\\.\scsiN:"): a command block for one
// target of the port, with its data and sense.
//
// IOCTL_SCSI_PASS_THROUGH_DIRECT takes a SCSI_PASS_THROUGH_DIRECT header (its
// Length is sizeof the header) whose DataBuffer points at the caller's data and
// whose SenseInfoOffset counts from the start of the caller's buffer; the same
// buffer is the output. The port turns it into the buffered
// IOCTL_SCSI_PASS_THROUGH (SCSI_PASS_THROUGH, the sense bytes after the header,
// the data at DataBufferOffset) before any target sees it, and copies status,
// sense and data back; so a target (and the daemon socket) only ever carries
// buffered requests. The address query (IOCTL_SCSI_GET_ADDRESS) on a port
// handle answers port N, path 0, target 0, lun 0; commands name their own
// path, target and lun.
#include "platform/win32/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>

constexpr DWORD IOCTL_SCSI_PASS_THROUGH = 0x0004D004u;
constexpr DWORD IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x0004D014u;

constexpr UCHAR SCSI_IOCTL_DATA_OUT = 0;
constexpr UCHAR SCSI_IOCTL_DATA_IN = 1;
constexpr UCHAR SCSI_IOCTL_DATA_UNSPECIFIED = 2;

struct SCSI_PASS_THROUGH {
    unsigned short Length;
    UCHAR ScsiStatus;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR CdbLength;
    UCHAR SenseInfoLength;
    UCHAR DataIn;
    ULONG DataTransferLength;
    ULONG TimeOutValue;
    std::uintptr_t DataBufferOffset;
    ULONG SenseInfoOffset;
    UCHAR Cdb[16];
};

struct SCSI_PASS_THROUGH_DIRECT {
    unsigned short Length;
    UCHAR ScsiStatus;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR CdbLength;
    UCHAR SenseInfoLength;
    UCHAR DataIn;
    ULONG DataTransferLength;
    ULONG TimeOutValue;
    void* DataBuffer;
    ULONG SenseInfoOffset;
    UCHAR Cdb[16];
};

// SCSI statuses and the command codes the system sends.
constexpr UCHAR SCSISTAT_GOOD = 0x00;
constexpr UCHAR SCSISTAT_CHECK_CONDITION = 0x02;
constexpr UCHAR SCSIOP_INQUIRY = 0x12;
constexpr UCHAR SCSIOP_MODE_SENSE = 0x1A;
constexpr UCHAR SCSIOP_RECEIVE_DIAGNOSTIC = 0x1C;
constexpr UCHAR SCSIOP_SEND_DIAGNOSTIC = 0x1D;
constexpr UCHAR SCSIOP_WRITE_DATA_BUFFER = 0x3B;

namespace hd::scsi {

// The largest data transfer of one pass-through command.
constexpr ULONG kMaxPassThroughData = 60 * 1024;

// Hands a buffered request (built in place, `size` bytes) to the target;
// FALSE with the last error set when the call fails.
using BufferedPassThrough = std::function<BOOL(void* buffer, DWORD size)>;

// Runs a direct request through `forward` in its buffered form and copies the
// outcome back into the caller's header, sense and data. Every length and
// offset of the caller's request is checked first (ERROR_INVALID_PARAMETER).
BOOL RunDirectPassThrough(LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned,
                          const BufferedPassThrough& forward);

} // namespace hd::scsi
