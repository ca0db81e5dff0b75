/*
 * Builds a controller request in one fixed buffer, sends it through DeviceIoControl and decodes
 * the reply from the same buffer. The constructor writes the header and opcode, the setters add
 * parameters and fix the length, and Send uses that length to size the call. Parameters and
 * payload must therefore be in place before Send, and CopyReply is meaningful only after it. The
 * Execute functions run this sequence with a new command for each call.
 */
#include "zqlink/controller/ControllerTransport.h"

#include "platform/scsi/ScsiPort.h"
#include "platform/win32/FormatMessage.h"
#include "platform/win32/LastError.h"
#include "zqlink/controller/ControllerOpcodes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Stores the low byte first at any address, so the buffer needs no alignment for 32-bit access.
void Put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t Get32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The Length field of SRB_IO_CONTROL, its last 32-bit member, which counts the bytes after the
// header.
constexpr std::size_t kLengthOffset = 24;

} // namespace

ControllerCommand::ControllerCommand(std::uint8_t opcode) : m_opcode(opcode)
{
    Put32(&m_buffer[0], kSrbHeaderSize);
    Put32(&m_buffer[12], 0xFFFFFFFFu);
    Put32(&m_buffer[kLengthOffset], kCommandPayloadOffset);
    std::uint8_t* block = m_buffer.data() + kSrbHeaderSize;
    block[4] = 0;
    block[0] = 0x99;
    block[0x10] = opcode;
}

void ControllerCommand::SetParam(int i, std::uint8_t value)
{
    if (i >= 0 && i < 6)
        m_buffer[kSrbHeaderSize + 0x12 + static_cast<std::size_t>(i)] = value;
}

void ControllerCommand::SetPayload(const void* data, std::size_t n)
{
    n = std::min(n, kMaxCommandPayload);
    // Null data with a non-zero count copies nothing, yet the length still includes those bytes.
    if (n && data)
        std::memcpy(MutableReply(), data, n);
    SetReplyLength(n);
}

void ControllerCommand::SetReplyLength(std::size_t n)
{
    n = std::min(n, kMaxCommandPayload);
    // Returns the command to length-based sizing after an earlier pass-through. For n = 64, Length
    // becomes 96 and the call size 28 + 96 = 124.
    m_passThrough = false;
    Put32(&m_buffer[kLengthOffset], static_cast<std::uint32_t>(kCommandPayloadOffset + n));
}

void ControllerCommand::SetPassThrough(const DcdbRecord& record)
{
    // The 480-byte record and the 0x20 bytes before it make up the 0x200 stored as Length.
    std::memcpy(MutableReply(), record.Data(), DcdbRecord::kSize);
    Put32(&m_buffer[kLengthOffset], kPassThroughLength);
    m_passThrough = true;
}

std::uint32_t ControllerCommand::Length() const { return Get32(&m_buffer[kLengthOffset]); }

DWORD ControllerCommand::CallSize() const
{
    // A pass-through hands over all 5148 bytes, although its Length alone would give 540.
    return m_passThrough ? static_cast<DWORD>(kCommandBufferSize) : static_cast<DWORD>(kSrbHeaderSize + Length());
}

std::uint16_t ControllerCommand::Status() const
{
    const std::uint8_t* block = m_buffer.data() + kSrbHeaderSize;
    return static_cast<std::uint16_t>(block[4] + 256 * block[5]);
}

CommandOutcome ControllerCommand::Send(HANDLE port)
{
    CommandOutcome outcome;
    outcome.opcode = m_opcode;
    DWORD returned = 0;
    const DWORD size = CallSize();
    // Input and output are the same buffer, so the reply can overwrite the request.
    if (!DeviceIoControl(port, IOCTL_SCSI_MINIPORT, m_buffer.data(), size, m_buffer.data(), size, &returned,
                         nullptr)) {
        outcome.callFailed = true;
        // Taken before the formatting calls, which could replace the thread's last error.
        outcome.lastError = GetLastError();
        char text[160];
        if (m_opcode == kCmdEnquiry) {
            // The zeroed array leaves an empty string if the message lookup fails.
            char system[81] = {};
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, outcome.lastError,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), system, 80, nullptr);
            std::snprintf(text, sizeof text, "IOCTL_SCSI_MINIPORT Failed - %d %s\n",
                          static_cast<int>(outcome.lastError), system);
        } else {
            std::snprintf(text, sizeof text, "IOCTL_SCSI_MINIPORT Failed - %d\n", static_cast<int>(outcome.lastError));
        }
        outcome.callMessage = text;
    }
    // Read on both paths, so one outcome can report a failed call and a controller status
    // together.
    outcome.controllerStatus = Status();
    return outcome;
}

void ControllerCommand::CopyReply(void* out, std::size_t n) const
{
    // Bytes of out beyond the cap are left as they were.
    n = std::min(n, kMaxCommandPayload);
    if (out && n)
        std::memcpy(out, Reply(), n);
}

CommandOutcome ExecuteRead(HANDLE port, std::uint8_t opcode, const CommandParams& params, void* out, std::size_t n)
{
    ControllerCommand command(opcode);
    for (int i = 0; i < 6; ++i)
        command.SetParam(i, params.bytes[static_cast<std::size_t>(i)]);
    command.SetReplyLength(n);
    CommandOutcome outcome = command.Send(port);
    // The copy happens even on failure, so callers must check the outcome before using out.
    command.CopyReply(out, n);
    return outcome;
}

CommandOutcome ExecuteWrite(HANDLE port, std::uint8_t opcode, const CommandParams& params, const void* data,
                            std::size_t n)
{
    ControllerCommand command(opcode);
    for (int i = 0; i < 6; ++i)
        command.SetParam(i, params.bytes[static_cast<std::size_t>(i)]);
    command.SetPayload(data, n);
    return command.Send(port);
}

CommandOutcome ExecuteCommand(HANDLE port, std::uint8_t opcode, const CommandParams& params)
{
    // With no payload, Length stays at 0x20 and the call passes 60 bytes.
    return ExecuteWrite(port, opcode, params, nullptr, 0);
}
