#pragma once
// A storage subsystem on the host's SCSI bus, through SCSI pass-through: the
// channel opens the device, learns its SCSI address, and sends single commands
// with retries. On it sit the agent text protocol's SCSI transport (requests in
// diagnostic pages 0x80), an inquiry, a mode-page read and a firmware download.
//
// A command that ends with a SCSI status other than 0 is sent again, 9 times
// in all. Every failure keeps a text and a code (the system's last error, or 0).
#include "platform/win32/WinTypes.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qelm::comm {

class CScsiChannel {
public:
    static constexpr int kAttempts = 9;
    static constexpr std::size_t kMaxRequestText = 260; // a block holds 266 bytes
    static constexpr std::size_t kMaxReply = 10000;
    static constexpr int kMaxReplyBlocks = 64;
    static constexpr std::size_t kFirmwareChunk = 8192;
    static constexpr std::uint64_t kMaxFirmware = 1ull << 24;

    CScsiChannel() = default;
    ~CScsiChannel();
    CScsiChannel(const CScsiChannel&) = delete;
    CScsiChannel& operator=(const CScsiChannel&) = delete;

    // Opens "\\.\<device>" and asks its address: 0, -1 (open) or -2 (address).
    int Open(const std::string& device);
    int OpenDrive(int number);
    // 0, or -1 when the handle would not close.
    int Close();
    bool IsOpen() const { return handle_ != nullptr; }

    // Fills the command's fields; the command block is set by the caller
    // through Cdb() afterwards.
    void SetCommand(int cdbLength, int direction, void* data, std::uint16_t dataLength);
    std::uint8_t* Cdb() { return cdb_.data(); }
    // 0 good, -1 bad handle, -2 the call failed, -3 retries exhausted.
    int ExecuteCommand();

    // INQUIRY: the answer's text from byte 8.
    int Inquiry(std::string& text);
    // MODE SENSE(6) of `page`: the page itself (clamped to what arrived).
    int ModePage(int page, std::vector<std::uint8_t>& data);
    // WRITE BUFFER mode 5 of a file in chunks of 8192 bytes, then a zero-length one.
    int DownloadFirmware(const std::string& path, int bufferId);
    // The agent text protocol in diagnostic pages: the reply text, or empty.
    std::string SendRequest(const std::string& text);

    const std::string& GetErrorText() const { return errorText_; }
    int GetErrorCode() const { return errorCode_; }
    std::uint8_t GetScsiStatus() const { return status_; }
    const std::array<std::uint8_t, 256>& GetSense() const { return sense_; }
    std::uint32_t GetPort() const { return port_; }
    std::uint32_t GetTarget() const { return target_; }
    std::uint32_t GetLun() const { return lun_; }

private:
    int Fail(int code, const char* text, int result);

    std::string errorText_;
    int errorCode_ = 0;
    HANDLE handle_ = nullptr;
    std::uint32_t port_ = 0;
    std::uint32_t path_ = 0;
    std::uint32_t target_ = 0;
    std::uint32_t lun_ = 0;
    void* data_ = nullptr;
    std::uint16_t direction_ = 1;
    std::uint16_t cdbLength_ = 6;
    std::uint16_t dataLength_ = 0;
    std::uint16_t senseLength_ = 255;
    std::uint8_t status_ = 0;
    std::uint32_t transferred_ = 0; // data bytes the last command moved
    std::array<std::uint8_t, 16> cdb_{};
    std::array<std::uint8_t, 256> sense_{};
};

} // namespace qelm::comm
