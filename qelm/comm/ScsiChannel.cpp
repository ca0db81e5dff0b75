/*
 * Sends SCSI commands to a Windows device by pass-through and builds larger requests from them.
 * SetCommand sizes and clears a command, the caller fills in its bytes, and ExecuteCommand sends
 * it and leaves status_, transferred_ and sense_ to be read. The order matters: SetCommand wipes
 * the command bytes, and the next command overwrites the results. One handle and one set of
 * command fields serve all requests without a lock, so calls must not overlap.
 */
#include "qelm/comm/ScsiChannel.h"

#include "platform/scsi/HostDisk.h"
#include "platform/scsi/PassThrough.h"
#include "platform/win32/Clock.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/Handle.h"
#include "platform/win32/LastError.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace qelm::comm {

namespace {

constexpr std::size_t kRequestBuffer = 10000;
constexpr ULONG kSenseOffset = 256;
constexpr ULONG kTimeoutSeconds = 10;
constexpr std::size_t kBlock = 266;
constexpr std::uint16_t kReceiveLength = 262;
constexpr std::size_t kBlockText = kReceiveLength - 6;
constexpr DWORD kDelayUnitMs = 100;
// The system's codes for a file too large and a read that failed.
constexpr int kErrorFileTooLarge = 223;
constexpr int kErrorReadFault = 30;

void PutBig16(std::uint8_t* p, std::size_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

} // namespace

CScsiChannel::~CScsiChannel()
{
    if (handle_)
        Close();
}

// Successful calls leave the stored code and text alone, so both mean something only after a call
// that reported failure.
int CScsiChannel::Fail(int code, const char* text, int result)
{
    errorCode_ = code;
    errorText_ = text;
    return result;
}

int CScsiChannel::Open(const std::string& device)
{
    if (handle_)
        Close();
    const std::string name = device.rfind("\\\\.\\", 0) == 0 ? device : "\\\\.\\" + device;
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return Fail(static_cast<int>(GetLastError()), "SCSI Open Error:", -1);
    SCSI_ADDRESS address{};
    address.Length = sizeof address;
    address.PortNumber = 255;
    DWORD returned = 0;
    if (!DeviceIoControl(h, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address, &returned, nullptr)) {
        const int code = static_cast<int>(GetLastError());
        CloseHandle(h);
        return Fail(code, "DeviceIOControl Error: Getting SCSI address", -2);
    }
    // Stored only once the address is known, so an open channel has the path, target and LUN that
    // ExecuteCommand puts in each request.
    handle_ = h;
    port_ = address.PortNumber;
    path_ = address.PathId;
    target_ = address.TargetId;
    lun_ = address.Lun;
    return 0;
}

int CScsiChannel::OpenDrive(int number) { return Open("PhysicalDrive" + std::to_string(number)); }

int CScsiChannel::Close()
{
    if (!handle_)
        return 0;
    HANDLE h = handle_;
    // Cleared before the close is tried, so the channel counts as closed even when CloseHandle
    // fails, and the destructor does not try the handle again.
    handle_ = nullptr;
    if (!CloseHandle(h))
        return Fail(static_cast<int>(GetLastError()), "SCSI Close Error:", -1);
    return 0;
}

// Comes before the command bytes are filled in, since it zeroes them. The data buffer is kept by
// pointer and must stay alive until ExecuteCommand returns. A null buffer forces the length to 0.
void CScsiChannel::SetCommand(int cdbLength, int direction, void* data, std::uint16_t dataLength)
{
    cdbLength_ = static_cast<std::uint16_t>(std::clamp(cdbLength, 1, 16));
    direction_ = static_cast<std::uint16_t>(direction);
    data_ = data;
    dataLength_ = data ? dataLength : 0;
    senseLength_ = 255;
    cdb_.fill(0);
}

int CScsiChannel::ExecuteCommand()
{
    if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE)
        return Fail(0, "Invalid file handle", -1);
    std::vector<std::uint8_t> buffer(kRequestBuffer);
    // Only a SCSI status other than good leads to another attempt; a failed DeviceIoControl ends
    // the call at once with -2. When the attempts run out, status_ and sense_ hold those of the
    // last one.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        SCSI_PASS_THROUGH_DIRECT request{};
        request.Length = sizeof request;
        request.PathId = static_cast<UCHAR>(path_);
        request.TargetId = static_cast<UCHAR>(target_);
        request.Lun = static_cast<UCHAR>(lun_);
        request.CdbLength = static_cast<UCHAR>(cdbLength_);
        request.SenseInfoLength = static_cast<UCHAR>(senseLength_);
        request.DataIn = direction_ == 1 ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
        request.DataTransferLength = dataLength_;
        request.TimeOutValue = kTimeoutSeconds;
        request.DataBuffer = data_;
        request.SenseInfoOffset = kSenseOffset;
        std::memcpy(request.Cdb, cdb_.data(), cdb_.size());
        // The answer comes back over the request, so each attempt starts from a cleared buffer and
        // a fresh request.
        std::fill(buffer.begin(), buffer.end(), 0);
        std::memcpy(buffer.data(), &request, sizeof request);
        DWORD returned = 0;
        const BOOL ok = DeviceIoControl(handle_, IOCTL_SCSI_PASS_THROUGH_DIRECT, buffer.data(),
                                        static_cast<DWORD>(buffer.size()), buffer.data(),
                                        static_cast<DWORD>(buffer.size()), &returned, nullptr);
        const int code = ok ? 0 : static_cast<int>(GetLastError());
        SCSI_PASS_THROUGH_DIRECT answer{};
        std::memcpy(&answer, buffer.data(), sizeof answer);
        status_ = answer.ScsiStatus;
        // Capped at the length asked for, so callers can use it as a bound on their own buffers; a
        // failed call counts as nothing moved.
        transferred_ = ok ? std::min<std::uint32_t>(answer.DataTransferLength, dataLength_) : 0;
        std::memcpy(sense_.data(), buffer.data() + kSenseOffset, std::min<std::size_t>(sense_.size(), senseLength_));
        if (!ok)
            return Fail(code, "DeviceIOControl Error:", -2);
        if (status_ == SCSISTAT_GOOD)
            return 0;
    }
    return Fail(0, "DeviceIOControl Error: Retries exhausted", -3);
}

int CScsiChannel::Inquiry(std::string& text)
{
    std::array<std::uint8_t, kBlock> data{};
    SetCommand(6, 1, data.data(), static_cast<std::uint16_t>(data.size()));
    cdb_[0] = SCSIOP_INQUIRY;
    cdb_[4] = 255;
    const int result = ExecuteCommand();
    text.clear();
    // The text ends at the first zero byte or where the data ends: 36 bytes give at most 28
    // characters. On failure it stays empty.
    if (result == 0 && transferred_ > 8) {
        const auto* first = reinterpret_cast<const char*>(data.data() + 8);
        text.assign(first, strnlen(first, transferred_ - 8));
    }
    return result;
}

int CScsiChannel::ModePage(int page, std::vector<std::uint8_t>& out)
{
    std::array<std::uint8_t, 256> data{};
    SetCommand(6, 1, data.data(), 255);
    cdb_[0] = SCSIOP_MODE_SENSE;
    cdb_[2] = static_cast<std::uint8_t>(page & 0x3F);
    cdb_[4] = 255;
    const int result = ExecuteCommand();
    out.clear();
    if (result == 0 && status_ == SCSISTAT_GOOD && transferred_ >= 4) {
        // After the 4-byte header and the block descriptors; only what arrived.
        const std::size_t at = 4 + static_cast<std::size_t>(data[3]);
        // Both bytes of the page header must have arrived before the length byte is read. With
        // data[3] = 8 the page starts at 12; if data[13] is 10, the page is the 12 bytes from 12
        // to 23.
        if (at + 2 <= transferred_) {
            const std::size_t length = std::min<std::size_t>(data[at + 1] + 2u, transferred_ - at);
            out.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                       data.begin() + static_cast<std::ptrdiff_t>(at + length));
        }
    }
    return result;
}

int CScsiChannel::DownloadFirmware(const std::string& path, int bufferId)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Fail(static_cast<int>(ERROR_FILE_NOT_FOUND), "Firmware Open Error:", -1);
    file.seekg(0, std::ios::end);
    // If the position cannot be read, the -1 becomes a huge unsigned number and the size check
    // below refuses the file.
    const auto size = static_cast<std::uint64_t>(file.tellg());
    file.seekg(0);
    // The offset in the command has 24 bits.
    if (size > kMaxFirmware)
        return Fail(kErrorFileTooLarge, "Firmware file too large", -1);
    std::vector<std::uint8_t> chunk(kFirmwareChunk);
    // Sends one chunk, with offset and length as 24-bit big-endian numbers: offset 8192 gives the
    // bytes 0x00, 0x20, 0x00.
    auto writeBuffer = [&](std::uint32_t offset, std::uint32_t length) {
        SetCommand(10, 2, length ? chunk.data() : nullptr, static_cast<std::uint16_t>(length));
        cdb_[0] = SCSIOP_WRITE_DATA_BUFFER;
        cdb_[1] = 5; // download and save
        cdb_[2] = static_cast<std::uint8_t>(bufferId);
        cdb_[3] = static_cast<std::uint8_t>(offset >> 16);
        cdb_[4] = static_cast<std::uint8_t>(offset >> 8);
        cdb_[5] = static_cast<std::uint8_t>(offset);
        cdb_[6] = static_cast<std::uint8_t>(length >> 16);
        cdb_[7] = static_cast<std::uint8_t>(length >> 8);
        cdb_[8] = static_cast<std::uint8_t>(length);
        const int result = ExecuteCommand();
        return result != 0 ? result : status_;
    };
    // The first failure ends the download, so the closing zero-length command goes out only after
    // all chunks were accepted. A file of 10000 bytes goes as 8192 at offset 0 and 1808 at offset
    // 8192.
    for (std::uint64_t offset = 0; offset < size; offset += kFirmwareChunk) {
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(kFirmwareChunk, size - offset));
        if (!file.read(reinterpret_cast<char*>(chunk.data()), length))
            return Fail(kErrorReadFault, "Firmware Read Error:", -1);
        if (const int result = writeBuffer(static_cast<std::uint32_t>(offset), length); result != 0)
            return result;
    }
    return writeBuffer(0, 0);
}

std::string CScsiChannel::SendRequest(const std::string& text)
{
    if (text.size() > kMaxRequestText) {
        Fail(static_cast<int>(ERROR_INVALID_PARAMETER), "SCSI request too long", -1);
        return std::string();
    }
    std::array<std::uint8_t, kBlock> block{};
    block[0] = 0x80;
    // The length field counts what follows the first four bytes, so it includes two header bytes:
    // a 5-byte text gives 7 here and 11 bytes to send.
    PutBig16(block.data() + 2, text.size() + 2);
    block[4] = 2;
    std::memcpy(block.data() + 6, text.data(), text.size());
    std::size_t sendLength = text.size() + 6;
    std::string reply;
    for (int blocks = 0; blocks < kMaxReplyBlocks; ++blocks) {
        SetCommand(6, 2, block.data(), static_cast<std::uint16_t>(sendLength));
        cdb_[0] = SCSIOP_SEND_DIAGNOSTIC;
        cdb_[1] = 0x10;
        PutBig16(cdb_.data() + 3, sendLength);
        if (ExecuteCommand() != 0)
            return std::string();
        std::array<std::uint8_t, kBlock> answer{};
        SetCommand(6, 1, answer.data(), kReceiveLength);
        cdb_[0] = SCSIOP_RECEIVE_DIAGNOSTIC;
        cdb_[1] = 0x01;
        cdb_[2] = 0x80;
        PutBig16(cdb_.data() + 3, kReceiveLength);
        if (ExecuteCommand() != 0)
            return std::string();
        if (transferred_ < 6) {
            Fail(0, "SCSI reply too short", -1);
            return std::string();
        }
        // Byte 5 of the answer sets a pause in units of 100 ms, so 3 waits 300 ms, even after the
        // last block.
        if (answer[5])
            Sleep(answer[5] * kDelayUnitMs);
        const std::size_t length = (static_cast<std::size_t>(answer[2]) << 8) | answer[3];
        // The length includes two header bytes, so 3 is the least that carries text. Once the
        // reply is full, further text is dropped, but the exchange still goes on towards the last
        // block.
        if (length >= 3) {
            // What the block holds, and no more than the reply buffer takes.
            const std::size_t take = std::min({length - 2, static_cast<std::size_t>(transferred_) - 6, kBlockText,
                                               kMaxReply - std::min(kMaxReply, reply.size())});
            reply.append(reinterpret_cast<const char*>(answer.data() + 6), take);
        }
        if (answer[4] == 2)
            return reply;
        // A follow-up block asks for the rest.
        block.fill(0);
        block[0] = 0x80;
        PutBig16(block.data() + 2, 2);
        block[4] = 1;
        block[6] = ' ';
        sendLength = 7;
    }
    Fail(0, "SCSI reply did not end", -1);
    return std::string();
}

} // namespace qelm::comm
