#pragma once
// What the sheets work out from the managed objects.
#include "zqlink/model/MOLists.h"

#include <cstddef>
#include <cstdint>

class CMOController;
class CMOLogDrive;

// The sector size of a logical drive: that of the first member device of the
// drive group of its first partition; 512 when the drive has no partition,
// the partition no group or the group no device.
std::uint32_t FirstMemberSectorSize(CMOLogDrive* drive);
