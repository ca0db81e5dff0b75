#pragma once
// One controller command over the SCSI port: the request buffer (the 28-byte
// SRB_IO_CONTROL header and the command block), DeviceIoControl with
// IOCTL_SCSI_MINIPORT, and what came back. Nothing is thrown: the outcome is a
// CommandOutcome that the caller turns into its status report (a system status
// with the last error for a failed call, a command error for a non-zero
// controller status; both when both happened, in that order).
#include "platform/win32/WinTypes.h"
#include "zqlink/controller/ControllerRecords.h"

#include <array>
#include <cstdint>
#include <string>

constexpr std::size_t kSrbHeaderSize = 28;
constexpr std::size_t kCommandDataSize = 5120;
constexpr std::size_t kCommandBufferSize = kSrbHeaderSize + kCommandDataSize; // 5148
constexpr std::size_t kCommandPayloadOffset = 0x20; // within the command block
constexpr std::size_t kMaxCommandPayload = kCommandDataSize - kCommandPayloadOffset; // 5088
constexpr std::uint32_t kPassThroughLength = 0x200;

struct CommandOutcome {
    bool callFailed = false; // DeviceIoControl returned 0
    DWORD lastError = 0; // GetLastError() after a failed call
    std::string callMessage; // "IOCTL_SCSI_MINIPORT Failed - %d\n" (ENQUIRY: with the system text)
    std::uint16_t controllerStatus = 0; // the status word; non-zero is a command error
    std::uint8_t opcode = 0;

    bool Ok() const { return !callFailed && controllerStatus == 0; }
};

class ControllerCommand {
public:
    // A zero-filled request for the opcode: HeaderLength 28, Timeout 0xFFFFFFFF,
    // Length 0x20, marker 0x99, status byte cleared.
    explicit ControllerCommand(std::uint8_t opcode);

    // Parameter byte i (0 to 5) goes to command-block offset 0x12 + i.
    void SetParam(int i, std::uint8_t value);
    // A write command's payload: n bytes (at most kMaxCommandPayload) at 0x20; Length 0x20 + n.
    void SetPayload(const void* data, std::size_t n);
    // A read command's reply length; Length 0x20 + n.
    void SetReplyLength(std::size_t n);
    // A pass-through: the record at 0x20, Length 0x200, the whole buffer both ways.
    void SetPassThrough(const DcdbRecord& record);

    // Step 4 onwards: the system call on the port and the status word.
    CommandOutcome Send(HANDLE port);

    // Copies n bytes of the reply area (zeros after a failed call) to out.
    void CopyReply(void* out, std::size_t n) const;
    const std::uint8_t* Reply() const { return m_buffer.data() + kSrbHeaderSize + kCommandPayloadOffset; }
    std::uint8_t* MutableReply() { return m_buffer.data() + kSrbHeaderSize + kCommandPayloadOffset; }

    std::uint8_t Opcode() const { return m_opcode; }
    std::uint32_t Length() const;
    DWORD CallSize() const; // bytes passed as input and as output
    std::uint16_t Status() const;
    const std::uint8_t* Buffer() const { return m_buffer.data(); }

private:
    std::array<std::uint8_t, kCommandBufferSize> m_buffer{};
    std::uint8_t m_opcode;
    bool m_passThrough = false;
};

// The common shapes: the command is sent, a read's reply is copied to `out`
// whatever the outcome (zeros after a failed call).
struct CommandParams {
    std::array<std::uint8_t, 6> bytes{};
};
CommandOutcome ExecuteRead(HANDLE port, std::uint8_t opcode, const CommandParams& params, void* out, std::size_t n);
CommandOutcome ExecuteWrite(HANDLE port, std::uint8_t opcode, const CommandParams& params, const void* data,
                            std::size_t n);
CommandOutcome ExecuteCommand(HANDLE port, std::uint8_t opcode, const CommandParams& params);
