#pragma once
// The host's disks and volumes as the SCSI layer sees them: "\\.\PHYSICALDRIVEn"
// (n counted from 0) and the volumes "\\.\C:" answer IOCTL_SCSI_GET_ADDRESS
// with the SCSI address of the disk behind them and carry
// IOCTL_SCSI_PASS_THROUGH_DIRECT to that address on the disk's port;
// GetDriveTypeA tells fixed volumes from roots that do not exist; GetDiskFreeSpaceA and
// GetDiskFreeSpaceExA answer for those volumes from their disk's fill level,
// and for every other path from the file system that holds it (statvfs).
//
// A process sees two lists of disks, in this order:
//   - its own table: whoever sets up a controller in the process (a test next
//     to its emulator) adds one disk per system drive that the host sees, with
//     the port, bus, target and lun of the drive and the drive letters of its
//     volumes;
//   - the disks that another process publishes on $HELMDECK_HOME/dev/hostdisks
//     (the controller emulator daemon publishes one disk per system drive of
//     the controllers it serves), asked afresh on every open, so they follow
//     the drives as they come and go and vanish with the publisher.
//
// The published list is text, one line a field set, all numbers decimal:
//   "hostdisks 1"
//   "disk PORT PATH TARGET LUN SECTORS FILL LETTERS"   (LETTERS "-" for none)
//   "end"
// A list that is not whole within 5 s of the process clock, larger than 64 KB,
// or wrong in any line is not taken at all.
#include "platform/win32/DeviceIo.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

constexpr DWORD IOCTL_SCSI_GET_ADDRESS = 0x00041018u;

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;

struct SCSI_ADDRESS {
    ULONG Length;
    UCHAR PortNumber;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
};

// "C:\" and the like: DRIVE_FIXED for a letter of a known disk's volumes,
// DRIVE_NO_ROOT_DIR for every other root.
UINT GetDriveTypeA(LPCSTR rootPath);

// The size and free space of the volume that holds `rootPath` (null: the
// current directory). A path that begins with a drive letter ("C:", "C:\...")
// names a volume of the host's disks: the volumes of a disk share its sectors
// equally and are each filled to the disk's fill level, in clusters of one
// 512-byte sector; an unknown letter fails with ERROR_PATH_NOT_FOUND. Any
// other path is a real one: bytes per sector 512, sectors per cluster from the
// file system's block size, free clusters those the caller may use; counts
// beyond 32 bits are given in larger clusters. A path that does not exist
// fails with ERROR_PATH_NOT_FOUND, others with the system's error.
BOOL GetDiskFreeSpaceA(LPCSTR rootPath, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters);
// The same in bytes: free to the caller, total and free in all.
BOOL GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes);

namespace hd::scsi {

struct HostDisk {
    int port = 0; // 0-255
    std::uint8_t pathId = 0;
    std::uint8_t targetId = 0;
    std::uint8_t lun = 0;
    // Volume letters on the disk ("CE": C: and E:).
    std::string letters;
    // The disk's size in 512-byte sectors.
    std::uint32_t sectors = 0;
    // How full its volumes are, in percent (0-100).
    std::uint8_t fillPercent = 0;
};

// Appends a disk to the process's own table; returns its number n
// ("\\.\PHYSICALDRIVEn") while nothing is published.
int AddHostDisk(const HostDisk& disk);
void ClearHostDisks();
// Every disk the process sees: its own, then the published ones.
std::vector<HostDisk> HostDisks();

// $HELMDECK_HOME/dev/hostdisks.
std::filesystem::path HostDiskSocketPath();

// The published form of a list, and the list of a published text: false (and
// an empty list) for a text that is not whole or has a fault in any line.
std::string FormatHostDiskList(const std::vector<HostDisk>& disks);
bool ParseHostDiskList(std::string_view text, std::vector<HostDisk>& disks);

// Publishes the disks that `source` gives at the time of each request on a
// socket (HostDiskSocketPath unless given) with a thread that answers each
// connection in turn. Stop (or the destructor) removes the socket and joins
// the thread.
class HostDiskPublisher {
public:
    using Source = std::function<std::vector<HostDisk>()>;
    explicit HostDiskPublisher(Source source);
    HostDiskPublisher(Source source, std::filesystem::path path);
    ~HostDiskPublisher();
    HostDiskPublisher(const HostDiskPublisher&) = delete;
    HostDiskPublisher& operator=(const HostDiskPublisher&) = delete;

    // False (with errno-based last error set) when the socket cannot be made.
    bool Start();
    void Stop();
    const std::filesystem::path& Path() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace hd::scsi
