/*
 * Names the one-byte codes that select a controller command; ReadRecord takes such a code as its
 * opcode, as when the device reads its drive statistics.
 */
#pragma once
// The ZQ410 controller's command codes (command-block byte 0x10).
#include <cstdint>

// The values are what the controller is sent, so they can't be renumbered. They are distinct and
// ascending but have gaps, so each needs its explicit value.
constexpr std::uint8_t kCmdWriteSectors = 0x03;
constexpr std::uint8_t kCmdDirectCdb = 0x04;
constexpr std::uint8_t kCmdEnquiry = 0x05;
constexpr std::uint8_t kCmdWriteConfiguration = 0x06;
constexpr std::uint8_t kCmdReadConfiguration = 0x07;
constexpr std::uint8_t kCmdGetSystemDriveSize = 0x08;
constexpr std::uint8_t kCmdReadBadBlockTable = 0x0B;
constexpr std::uint8_t kCmdGetRebuildStatus = 0x0C;
constexpr std::uint8_t kCmdGetDeviceAddressList = 0x0E;
constexpr std::uint8_t kCmdCheckConsistency = 0x0F;
// Here 0x10 is a command code; it only happens to equal the offset of the command byte.
constexpr std::uint8_t kCmdStartDevice = 0x10;
constexpr std::uint8_t kCmdStartChannel = 0x12;
constexpr std::uint8_t kCmdStopChannel = 0x13;
constexpr std::uint8_t kCmdGetDeviceState = 0x14;
constexpr std::uint8_t kCmdReadSystemDriveRecord = 0x15;
constexpr std::uint8_t kCmdStartRebuild = 0x16;
constexpr std::uint8_t kCmdGetErrorTable = 0x17;
constexpr std::uint8_t kCmdUpdateConfiguration = 0x18;
constexpr std::uint8_t kCmdGetSystemDriveInfo = 0x19;
constexpr std::uint8_t kCmdEnquiry2 = 0x1C;
constexpr std::uint8_t kCmdStartConsistencyCheck = 0x1E;
constexpr std::uint8_t kCmdControlRebuild = 0x1F;
constexpr std::uint8_t kCmdGetRebuildProgress = 0x27;
constexpr std::uint8_t kCmdReadStoredConfiguration = 0x38;
constexpr std::uint8_t kCmdGetShelfStatus = 0x39;
constexpr std::uint8_t kCmdWriteConfig2 = 0x3C;
constexpr std::uint8_t kCmdReadConfig2 = 0x3D;
// UpdateStatisticsTotals sends this one with empty parameters.
constexpr std::uint8_t kCmdGetSystemDriveStatistics = 0x3E;
constexpr std::uint8_t kCmdGetPhysicalDeviceStatistics = 0x3F;
constexpr std::uint8_t kCmdEventLog = 0x72;
