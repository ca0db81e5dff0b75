#pragma once
// The lists of the managed-object model. Object lists hold pointers only:
// destroying or clearing a list never deletes its objects.
#include "foundation/FNLists.h"

#include <cstdint>

class CMOController;
class CMOControllerBoard;
class CMODriveGroup;
class CMOLogDrive;
class CMOPartition;
class CMOPhyDevice;

using CMOControllerList = FNPtrList<CMOController>;
using CMOControllerBoardList = FNPtrList<CMOControllerBoard>;
using CMODriveGroupList = FNPtrList<CMODriveGroup>;
using CMOLogDriveList = FNPtrList<CMOLogDrive>;
using CMOPartitionList = FNPtrList<CMOPartition>;
using CMOPhyDeviceList = FNPtrList<CMOPhyDevice>;

// Command codes that apply to a physical device: 1 fail, 3 make available,
// 4 make good, 6 make spare, 7 start reconstruction.
using DeviceCommandList = FNValList<std::int32_t>;
// Command codes that apply to a virtual disk: 4 parity check, 5 initialize.
using VirtualDiskCommandList = FNValList<std::int32_t>;
