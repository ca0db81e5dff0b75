#pragma once
// The host's disks and volumes as the SCSI layer sees them: "\\.\PHYSICALDRIVEn"
// (n counted from 0) and the volumes "\\.\C:" answer IOCTL_SCSI_GET_ADDRESS
// with the SCSI address of the disk behind them; GetDriveTypeA tells fixed
// volumes from roots that do not exist.
//
// The table of disks is the process's: whoever sets up a controller (a test
// next to its emulator, a program next to its port) adds one disk per system
// drive that the host sees, with the port, bus, target and lun of the drive
// and the drive letters of its volumes.
#include "platform/win32/DeviceIo.h"

#include <cstdint>
#include <string>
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

// "C:\" and the like: DRIVE_FIXED for a letter of a registered disk's volumes,
// DRIVE_NO_ROOT_DIR for every other root.
UINT GetDriveTypeA(LPCSTR rootPath);

namespace hd::scsi {

struct HostDisk {
    int port = 0;
    std::uint8_t pathId = 0;
    std::uint8_t targetId = 0;
    std::uint8_t lun = 0;
    // Volume letters on the disk ("CE": C: and E:).
    std::string letters;
};

// Appends a disk; returns its number n ("\\.\PHYSICALDRIVEn").
int AddHostDisk(const HostDisk& disk);
void ClearHostDisks();
std::vector<HostDisk> HostDisks();

} // namespace hd::scsi
