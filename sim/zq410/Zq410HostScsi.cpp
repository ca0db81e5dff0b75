// The emulator's answers to the host's SCSI commands on its system drives.
#include "sim/zq410/Zq410HostScsi.h"

#include "platform/scsi/PassThrough.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace hd::zq410 {

namespace {

// Caps a downloaded image at 16 MiB. The offset and length fields of the command have 24 bits
// each, so their sum could otherwise reach nearly twice that.
constexpr std::size_t kMaxImage = std::size_t{1} << 24;
constexpr std::size_t kBlockText = 256;
constexpr std::uint8_t kIllegalRequest = 5;
constexpr std::uint8_t kInvalidOpcode = 0x20;
constexpr std::uint8_t kInvalidField = 0x24;
constexpr std::uint8_t kLunNotSupported = 0x25;

// SCSI command fields are big-endian, unlike the controller's own little-endian records, so Get16
// and Get32 must not be used on a CDB.
std::uint32_t Big16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t Big24(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]; }

// Fills the field with spaces first and then copies at most `width` bytes, giving the fixed-width,
// unterminated text that INQUIRY uses. "ZQ410 DRIVE 3" has 13 characters and gets 3 trailing
// spaces in a field of 16.
void PadCopy(std::uint8_t* to, const std::string& text, std::size_t width)
{
    std::memset(to, ' ', width);
    std::memcpy(to, text.data(), std::min(width, text.size()));
}

} // namespace

void Emulator::SetDiagnosticResponder(DiagnosticResponder responder)
{
    std::lock_guard<std::mutex> lock(host_->mutex);
    host_->responder = std::move(responder);
}

// Returns a copy of the last completed image. A download still in progress stays in `image` and
// does not show here until its closing zero-length write.
std::vector<std::uint8_t> Emulator::FirmwareImage() const
{
    std::lock_guard<std::mutex> lock(host_->mutex);
    return host_->kept;
}

// Plays the part of a SCSI pass-through ioctl: checks the header, runs the CDB against the
// addressed system drive, then writes status, byte count and sense data back into the same buffer.
// FALSE means the request itself was malformed. A command the drive refuses still returns TRUE and
// reports CHECK CONDITION in ScsiStatus, so callers have to look at both.
BOOL Emulator::HostPassThrough(void* buffer, DWORD size, DWORD* bytesReturned, DWORD* lastError)
{
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    SCSI_PASS_THROUGH request{};
    if (!buffer || size < sizeof request) {
        if (lastError)
            *lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    // Work on a copy, so the caller's header keeps its values until the results are written at the
    // end.
    std::memcpy(&request, buffer, sizeof request);
    const std::uint64_t dataEnd = std::uint64_t{request.DataBufferOffset} + request.DataTransferLength;
    const std::uint64_t senseEnd = std::uint64_t{request.SenseInfoOffset} + request.SenseInfoLength;
    if (request.Length != sizeof request || request.CdbLength == 0 || request.CdbLength > 16 ||
        (request.DataTransferLength && (request.DataBufferOffset < sizeof request || dataEnd > size)) ||
        (request.SenseInfoLength && (request.SenseInfoOffset < sizeof request || senseEnd > size))) {
        if (lastError)
            *lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    // The offset is checked only when there is data to transfer. With a length of 0 this pointer
    // must not be read or written, and the cases below test their lengths before they use it.
    std::uint8_t* data = bytes + request.DataBufferOffset;
    const std::uint8_t* cdb = request.Cdb;
    std::uint32_t moved = 0;
    std::uint8_t status = SCSISTAT_GOOD;
    std::array<std::uint8_t, 18> sense{};
    // Builds fixed-format sense data: response code 0x70, the key in byte 2, 10 further bytes
    // after byte 7 (18 in all) and the additional sense code in byte 12. A refused command reports
    // no data moved.
    auto check = [&](std::uint8_t key, std::uint8_t asc) {
        status = SCSISTAT_CHECK_CONDITION;
        sense[0] = 0x70;
        sense[2] = key;
        sense[7] = 10;
        sense[12] = asc;
        moved = 0;
    };
    const bool dataIn = request.DataIn == SCSI_IOCTL_DATA_IN;
    // Copies the smallest of the answer, the CDB's allocation length and the caller's buffer. A
    // 36-byte inquiry with an allocation of 5 returns 5 bytes and is no error.
    auto give = [&](const std::uint8_t* from, std::size_t length, std::size_t allocation) {
        moved = static_cast<std::uint32_t>(std::min({length, allocation, std::size_t{request.DataTransferLength}}));
        if (moved)
            std::memcpy(data, from, moved);
    };

    const int target = request.TargetId;
    // Each system drive appears as one target on path 0, LUN 0. With two drives, targets 0 and 1
    // answer and target 2 gets "LUN not supported".
    if (request.PathId != 0 || request.Lun != 0 || target >= SystemDriveCount()) {
        check(kIllegalRequest, kLunNotSupported);
    } else {
        switch (cdb[0]) {
        case SCSIOP_INQUIRY: {
            std::uint8_t answer[36] = {};
            answer[2] = 2;
            answer[3] = 2;
            // The additional length counts the bytes that follow byte 4: 36 - 5 = 31.
            answer[4] = sizeof answer - 5;
            PadCopy(answer + 8, "TAVIMOR", 8);
            PadCopy(answer + 16, "ZQ410 DRIVE " + std::to_string(target), 16);
            const Firmware firmware = FirmwareVersion();
            char revision[8];
            // The remainders keep the text to the four characters of the revision field: major 4
            // and minor 7 give "4.07".
            std::snprintf(revision, sizeof revision, "%u.%02u", firmware.major % 10u, firmware.minor % 100u);
            PadCopy(answer + 32, revision, 4);
            if (!dataIn)
                check(kIllegalRequest, kInvalidField);
            else
                give(answer, sizeof answer, cdb[4]);
            break;
        }
        case SCSIOP_MODE_SENSE: {
            // The mask drops the page-control bits. Page 0x3F asks for all pages, and the caching
            // page is the only one there is.
            const int page = cdb[2] & 0x3F;
            if (!dataIn || (page != 0x08 && page != 0x3F)) {
                check(kIllegalRequest, kInvalidField);
                break;
            }
            std::uint8_t answer[4 + 20] = {};
            // The mode data length leaves out its own byte, so it is 23 for a 4-byte header and a
            // 20-byte page. The page's own length, 0x12, likewise leaves out its first two bytes.
            answer[0] = sizeof answer - 1;
            answer[4] = 0x08; // caching
            answer[5] = 0x12;
            give(answer, sizeof answer, cdb[4]);
            break;
        }
        case SCSIOP_WRITE_DATA_BUFFER: {
            const std::uint32_t offset = Big24(cdb + 3);
            const std::uint32_t length = Big24(cdb + 6);
            // Mode 5 is "download microcode and save". The sum is taken in 64 bits and bounded
            // before the image is resized.
            if ((cdb[1] & 0x1F) != 5 || dataIn || length != request.DataTransferLength ||
                std::uint64_t{offset} + length > kMaxImage) {
                check(kIllegalRequest, kInvalidField);
                break;
            }
            std::lock_guard<std::mutex> lock(host_->mutex);
            // A zero-length write ends the download: the collected bytes become the kept image and
            // the next download starts from nothing.
            if (length == 0) {
                host_->kept = std::move(host_->image);
                host_->image.clear();
            } else {
                // The image grows to the furthest byte written and gaps are filled with zeros, so
                // chunks may arrive in any order.
                if (host_->image.size() < offset + length)
                    host_->image.resize(offset + length);
                std::memcpy(host_->image.data() + offset, data, length);
                moved = length;
            }
            break;
        }
        case SCSIOP_SEND_DIAGNOSTIC: {
            const std::size_t length = std::min<std::size_t>(Big16(cdb + 3), request.DataTransferLength);
            if (dataIn || length < 6 || data[0] != 0x80 || (data[4] != 1 && data[4] != 2)) {
                check(kIllegalRequest, kInvalidField);
                break;
            }
            moved = static_cast<std::uint32_t>(length);
            if (data[4] != 2)
                break; // a follow-up asks for the next block
            // The page length counts from byte 4, so it includes two bytes ahead of the text. A
            // page length of 12 in a 16-byte transfer gives 10 characters; a length below 2 gives
            // an empty request.
            const std::size_t textLength = std::min<std::size_t>(Big16(data + 2) >= 2 ? Big16(data + 2) - 2 : 0,
                                                                 length - 6);
            const std::string text(reinterpret_cast<const char*>(data + 6), textLength);
            DiagnosticResponder responder;
            {
                // The responder is copied out and called without the lock. It may take its time or
                // call FirmwareImage, which locks the same non-recursive mutex and would deadlock
                // otherwise.
                std::lock_guard<std::mutex> lock(host_->mutex);
                responder = host_->responder;
            }
            std::string reply = responder ? responder(text) : std::string("ERROR: no agent");
            reply += "<EoM>";
            std::lock_guard<std::mutex> lock(host_->mutex);
            // A new request replaces whatever was left unread of this target's previous reply.
            host_->replies[target] = std::move(reply);
            break;
        }
        case SCSIOP_RECEIVE_DIAGNOSTIC: {
            const std::size_t allocation = Big16(cdb + 3);
            if (!dataIn || allocation < 6) {
                check(kIllegalRequest, kInvalidField);
                break;
            }
            std::uint8_t block[6 + kBlockText] = {};
            std::size_t take = 0;
            bool last = true;
            {
                std::lock_guard<std::mutex> lock(host_->mutex);
                std::string& left = host_->replies[target];
                // Hands out the reply in pieces. With a large enough allocation, 600 bytes go out
                // as 256, 256 and 88, and only the last is marked 2. Having nothing to read gives
                // an empty block that is also marked last.
                take = std::min({left.size(), kBlockText, allocation - 6});
                std::memcpy(block + 6, left.data(), take);
                left.erase(0, take);
                last = left.empty();
            }
            block[0] = 0x80;
            block[2] = static_cast<std::uint8_t>((take + 2) >> 8);
            block[3] = static_cast<std::uint8_t>(take + 2);
            block[4] = last ? 2 : 1;
            give(block, 6 + take, allocation);
            break;
        }
        default:
            check(kIllegalRequest, kInvalidOpcode);
            break;
        }
    }
    auto* header = static_cast<SCSI_PASS_THROUGH*>(buffer);
    header->ScsiStatus = status;
    header->DataTransferLength = moved;
    // Sense data is returned only with a failed command, cut to the room the caller gave.
    const std::uint8_t senseLength =
        status == SCSISTAT_GOOD ? 0 : static_cast<std::uint8_t>(std::min<std::size_t>(request.SenseInfoLength, sense.size()));
    header->SenseInfoLength = senseLength;
    if (senseLength)
        std::memcpy(bytes + request.SenseInfoOffset, sense.data(), senseLength);
    if (bytesReturned)
        *bytesReturned = size;
    return TRUE;
}

} // namespace hd::zq410
