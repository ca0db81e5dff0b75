#include "platform/scsi/HostDisk.h"

#include "platform/win32/LastError.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

namespace hd::scsi {

namespace {

struct DiskTable {
    std::mutex mutex;
    std::vector<HostDisk> disks;
};

DiskTable& Disks()
{
    static DiskTable table;
    return table;
}

// A disk or volume handle: it answers the address query with the disk's address.
class DiskObject : public win32::DeviceIoObject {
public:
    explicit DiskObject(const HostDisk& disk) : disk_(disk) {}

    BOOL IoControl(DWORD code, LPVOID, DWORD, LPVOID out, DWORD outSize, DWORD* returned) override
    {
        if (code != IOCTL_SCSI_GET_ADDRESS) {
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
        if (!out || outSize < sizeof(SCSI_ADDRESS)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        SCSI_ADDRESS address{};
        address.Length = sizeof address;
        address.PortNumber = static_cast<UCHAR>(disk_.port);
        address.PathId = disk_.pathId;
        address.TargetId = disk_.targetId;
        address.Lun = disk_.lun;
        std::memcpy(out, &address, sizeof address);
        if (returned)
            *returned = sizeof address;
        return TRUE;
    }

private:
    HostDisk disk_;
};

constexpr std::string_view kDiskPrefix = "\\\\.\\PHYSICALDRIVE";

std::shared_ptr<win32::IoObject> OpenDisk(std::string_view name, DWORD, DWORD)
{
    const std::string_view digits = name.substr(kDiskPrefix.size());
    std::size_t n = 0;
    bool ok = !digits.empty() && digits.size() <= 6;
    for (char c : digits) {
        ok = ok && std::isdigit(static_cast<unsigned char>(c));
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    std::lock_guard<std::mutex> lock(Disks().mutex);
    if (!ok || n >= Disks().disks.size()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return std::make_shared<DiskObject>(Disks().disks[n]);
}

// The disk that holds the volume of a letter, if any.
bool FindVolume(char letter, HostDisk& found)
{
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    std::lock_guard<std::mutex> lock(Disks().mutex);
    for (const HostDisk& disk : Disks().disks)
        for (char l : disk.letters)
            if (std::toupper(static_cast<unsigned char>(l)) == letter) {
                found = disk;
                return true;
            }
    return false;
}

std::shared_ptr<win32::IoObject> OpenVolume(std::string_view name, DWORD, DWORD)
{
    // "\\.\C:" exactly.
    HostDisk disk;
    if (name.size() != 6 || !FindVolume(name[4], disk)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return std::make_shared<DiskObject>(disk);
}

const bool g_registered = [] {
    win32::RegisterOpener(std::string(kDiskPrefix), OpenDisk);
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        win32::RegisterOpener(std::string("\\\\.\\") + letter + ":", OpenVolume);
    return true;
}();

} // namespace

int AddHostDisk(const HostDisk& disk)
{
    std::lock_guard<std::mutex> lock(Disks().mutex);
    Disks().disks.push_back(disk);
    return static_cast<int>(Disks().disks.size() - 1);
}

void ClearHostDisks()
{
    std::lock_guard<std::mutex> lock(Disks().mutex);
    Disks().disks.clear();
}

std::vector<HostDisk> HostDisks()
{
    std::lock_guard<std::mutex> lock(Disks().mutex);
    return Disks().disks;
}

} // namespace hd::scsi

UINT GetDriveTypeA(LPCSTR rootPath)
{
    hd::scsi::HostDisk disk;
    if (rootPath && std::strlen(rootPath) == 3 && rootPath[1] == ':' && rootPath[2] == '\\' &&
        hd::scsi::FindVolume(rootPath[0], disk))
        return DRIVE_FIXED;
    return DRIVE_NO_ROOT_DIR;
}
