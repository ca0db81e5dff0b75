/*
 * Answers questions about a controller and writes its state to a stream. The getters share one
 * path, Access, which checks the status handle and the object and locks for a proxy. The product,
 * firmware and bus getters hold nothing themselves but ask the first board. WriteFields takes the
 * lock once and reads the fields directly, writing the controller's own part by its change flags
 * and then the objects below it.
 */
#include "zqlink/model/MOController.h"

#include "foundation/PortableStream.h"
#include "zqlink/model/MOAccess.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/model/MOConfigImage.h"
#include "zqlink/model/MOControllerBoard.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"

// A controller is its own controller, so `controller_` points back at the object itself.
CMOController::CMOController(CMOObject* owner) : MOTyped(owner), controller_(this) {}

CMOController::~CMOController() = default;

bool CMOController::LockAccess()
{
    access_.lock();
    return true;
}

bool CMOController::UnlockAccess()
{
    access_.unlock();
    return true;
}

// Does not wait; only a true result may be followed by UnlockAccess.
bool CMOController::TryLockAccess() { return access_.try_lock(); }

// A null controller is allowed and locks nothing, so callers need no test of their own.
ObjectLock::ObjectLock(CMOController* controller) : controller_(controller)
{
    if (controller_)
        controller_->LockAccess();
}

ObjectLock::~ObjectLock()
{
    if (controller_)
        controller_->UnlockAccess();
}

// The controller is both the object checked and the one whose lock is taken, unlike objects that
// must name their controller.
template <class T, class F>
T CMOController::Access(MOStatusHandle& status, T error, F read)
{
    return MOAccess(*this, status, kProxyTypeId, this, error, read);
}

CMOAgent* CMOController::GetOwnerObject() const { return MOCast<CMOAgent>(GetOwner()); }

// Results are returned by value, so for a proxy the copy is finished before the lock is let go. A
// copied list still points at the same objects.
MO_FIELD_GETTER(CMOController, FNCString, GetName, FNCString(), name_)
MO_FIELD_GETTER(CMOController, CMOLogDriveList, GetLogDrives, CMOLogDriveList(), logDrives_)
MO_FIELD_GETTER(CMOController, CMOPhyDeviceList, GetPhyDevices, CMOPhyDeviceList(), phyDevices_)
MO_FIELD_GETTER(CMOController, CMODriveGroupList, GetDriveGroups, CMODriveGroupList(), driveGroups_)
MO_FIELD_GETTER(CMOController, CMOControllerBoardList, GetControllerBoards, CMOControllerBoardList(), boards_)
MO_FIELD_GETTER(CMOController, CalendarDate, GetEventDate, CalendarDate(0u), eventDate_)
MO_FIELD_GETTER(CMOController, ClockTime, GetEventTime, ClockTime(0u), eventTime_)
MO_FIELD_GETTER(CMOController, CMOAgent*, GetAgent, nullptr, agent_)

#define MO_CONTROLLER_GETTER(Type, Name, field) MO_FIELD_GETTER(CMOController, Type, Name, 0, field)

MO_CONTROLLER_GETTER(std::uint8_t, GetMaxLogDrives, maxLogDrives_)
MO_CONTROLLER_GETTER(std::uint8_t, GetTargetsPerChannel, targetsPerChannel_)
MO_CONTROLLER_GETTER(std::uint8_t, GetChannelCount, channelCount_)
MO_CONTROLLER_GETTER(std::uint32_t, GetRedundancy, redundancy_)
MO_CONTROLLER_GETTER(std::int32_t, GetStartValue, startValue_)
MO_CONTROLLER_GETTER(std::int32_t, GetBatteryEnabled, batteryEnabled_)
MO_CONTROLLER_GETTER(std::int32_t, GetFaultManagement, faultManagement_)
MO_CONTROLLER_GETTER(std::int32_t, GetAutoRebuild, autoRebuild_)
MO_CONTROLLER_GETTER(std::int32_t, GetDisconnectFirst, disconnectFirst_)
MO_CONTROLLER_GETTER(std::int32_t, GetFast20, fast20_)
MO_CONTROLLER_GETTER(std::uint8_t, GetRebuildRate, rebuildRate_)
MO_CONTROLLER_GETTER(std::uint32_t, GetStripeSize, stripeSize_)
MO_CONTROLLER_GETTER(std::uint32_t, GetStartupMode, startupMode_)
MO_CONTROLLER_GETTER(std::uint32_t, GetDeviceSpinUp, deviceSpinUp_)
MO_CONTROLLER_GETTER(std::uint8_t, GetSpinInterval, spinInterval_)
MO_CONTROLLER_GETTER(std::uint8_t, GetParityErrorCount, parityErrorCount_)
MO_CONTROLLER_GETTER(std::int32_t, GetConfigLocked, configLocked_)
MO_CONTROLLER_GETTER(std::int32_t, IsSupported, supported_)
MO_CONTROLLER_GETTER(std::uint32_t, GetCacheType, cacheType_)
MO_CONTROLLER_GETTER(std::uint32_t, GetActiveNegation, activeNegation_)
MO_CONTROLLER_GETTER(std::int32_t, GetWriteBackError, writeBackError_)
MO_CONTROLLER_GETTER(std::uint8_t, GetRebuildFlag, rebuildFlag_)
MO_CONTROLLER_GETTER(std::uint32_t, GetStateChangeLevel, stateChangeLevel_)
MO_CONTROLLER_GETTER(std::uint32_t, GetParityErrorLevel, parityErrorLevel_)
MO_CONTROLLER_GETTER(std::uint8_t, GetLastCommandStatus, lastCommandStatus_)
MO_CONTROLLER_GETTER(std::uint32_t, GetControllerState, controllerState_)

#undef MO_CONTROLLER_GETTER

MO_FIELD_GETTER(CMOController, FNCString, GetLockOwner, FNCString(), lockOwner_)

std::int32_t CMOController::GetChannelValueA(std::uint32_t channel, MOStatusHandle& s)
{
    // A channel out of range answers 0 and leaves the status without an error, so a caller cannot
    // tell it from a stored 0.
    return Access(s, std::int32_t(0), [&] { return channel < kMaxChannels ? channelA_[channel] : 0; });
}

std::int32_t CMOController::GetChannelValueB(std::uint32_t channel, MOStatusHandle& s)
{
    return Access(s, std::int32_t(0), [&] { return channel < kMaxChannels ? channelB_[channel] : 0; });
}

std::uint32_t CMOController::GetChannelValueC(std::uint32_t channel, MOStatusHandle& s)
{
    return Access(s, std::uint32_t(0), [&] { return channel < kMaxChannels ? channelC_[channel] : 0u; });
}

std::uint32_t CMOController::GetChannelValueD(std::uint32_t channel, MOStatusHandle& s)
{
    return Access(s, std::uint32_t(0), [&] { return channel < kMaxChannels ? channelD_[channel] : 0u; });
}

MO_FIELD_GETTER(CMOController, FNCString, GetPackedConfigImageA, FNCString(), packedImageA_)
MO_FIELD_GETTER(CMOController, FNCString, GetPackedConfigImageB, FNCString(), packedImageB_)

void CMOController::GetConfigImageA(FNCString& image, MOStatusHandle& s)
{
    // Emptied first, so a handle with an error or a missing image leaves no old bytes behind. A
    // packed text that fails to unpack also gives an empty image, and the status does not show it.
    image = FNCString();
    FNCString packed = GetPackedConfigImageA(s);
    if (!packed.IsNull())
        UnpackConfigImage(packed, image);
}

void CMOController::GetConfigImageB(FNCString& image, MOStatusHandle& s)
{
    image = FNCString();
    FNCString packed = GetPackedConfigImageB(s);
    if (!packed.IsNull())
        UnpackConfigImage(packed, image);
}

namespace {

// The first board of the controller, or null.
CMOControllerBoard* FirstBoard(CMOController& c, MOStatusHandle& s)
{
    // An error in the handle gives an empty list and so null, as does a controller without boards.
    // The callers then answer an empty string or 0; only the status tells the two cases apart.
    CMOControllerBoardList boards = c.GetControllerBoards(s);
    return boards.IsEmpty() ? nullptr : boards.First();
}

} // namespace

FNCString CMOController::GetVendorId(MOStatusHandle& s)
{
    CMOControllerBoard* b = FirstBoard(*this, s);
    return b ? b->GetVendorName(s) : FNCString();
}

FNCString CMOController::GetProductId(MOStatusHandle& s)
{
    CMOControllerBoard* b = FirstBoard(*this, s);
    return b ? b->GetModelName(s) : FNCString();
}

FNCString CMOController::GetControllerType(MOStatusHandle& s) { return GetProductId(s); }

FNCString CMOController::GetFirmwareRevision(MOStatusHandle& s)
{
    CMOControllerBoard* b = FirstBoard(*this, s);
    return b ? b->GetFirmwareRevision(s) : FNCString();
}

std::uint32_t CMOController::GetBusType(MOStatusHandle& s)
{
    CMOControllerBoard* b = FirstBoard(*this, s);
    return b ? b->GetBusType(s) : 0;
}

std::uint32_t CMOController::GetBusNumber(MOStatusHandle& s)
{
    CMOControllerBoard* b = FirstBoard(*this, s);
    // The bus number is the board's value 1 and the slot number, below, its value 2.
    return b ? b->GetValue1(s) : 0;
}

std::uint32_t CMOController::GetSlotNumber(MOStatusHandle& s)
{
    CMOControllerBoard* b = FirstBoard(*this, s);
    return b ? b->GetValue2(s) : 0;
}

FNCString CMOController::FindDriveGroup(MOStatusHandle& s)
{
    CMODriveGroupList groups = GetDriveGroups(s);
    // Without this return, the empty list of a failed read would look like a controller without
    // groups and give "DevGrpA".
    if (s.HasError())
        return FNCString();
    // Finds the first free letter: with DevGrpA and DevGrpC present the answer is "DevGrpB". When
    // all 26 are taken the name is empty, with no error set.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        char name[] = {'D', 'e', 'v', 'G', 'r', 'p', letter, '\0'};
        bool taken = false;
        for (CMODriveGroup* g : groups) {
            // A fresh status for each group, because a handle that holds an error would make the
            // following reads give their error result, and the caller's `s` should not carry one
            // group's failure.
            MOStatusHandle local;
            if (g && g->GetName(local) == name) {
                taken = true;
                break;
            }
        }
        if (!taken)
            return FNCString(name);
    }
    return FNCString();
}

PortableTextOutStream& CMOController::WriteFields(PortableTextOutStream& out)
{
    // Held to the end, so that the flags, counts and lists written belong to one state of the
    // controller.
    ObjectLock lock(this);
    const bool full = MOFullSerialisation();
    // A full serialisation sends the attributes whether or not they changed. It does not force the
    // contents flag, which goes out as it stands.
    const std::int32_t attributes = full ? 1 : attributesChanged_;
    WriteOwnAddress(out);
    eventDate_.SaveOn(out);
    eventTime_.SaveOn(out);
    // Both flags go ahead of the optional parts, because a reader needs them to know which parts
    // follow. Any change to a condition below must be matched by the reader.
    out.Put(attributes).Put(contentsChanged_);
    if (attributes) {
        WriteString(out, name_);
        out.Put(std::uint32_t(maxLogDrives_)).Put(std::uint32_t(targetsPerChannel_));
        // The count written is the limited one, and both channel loops use it, so the values
        // always match the count and the arrays are not read past their end.
        const std::uint32_t channels = channelCount_ < kMaxChannels ? channelCount_ : kMaxChannels;
        out.Put(channels);
        out.Put(redundancy_).Put(startValue_);
        out.Put(batteryEnabled_).Put(faultManagement_).Put(autoRebuild_).Put(disconnectFirst_).Put(fast20_);
        out.Put(std::uint32_t(rebuildRate_)).Put(stripeSize_).Put(startupMode_).Put(deviceSpinUp_);
        out.Put(std::uint32_t(spinInterval_)).Put(std::uint32_t(parityErrorCount_));
        out.Put(configLocked_);
        WriteString(out, lockOwner_);
        out.Put(supported_);
        // All A and B pairs come first, then all C and D pairs. Two channels give A0 B0 A1 B1 C0
        // D0 C1 D1.
        for (std::uint32_t i = 0; i < channels; ++i)
            out.Put(channelA_[i]).Put(channelB_[i]);
        for (std::uint32_t i = 0; i < channels; ++i)
            out.Put(channelC_[i]).Put(channelD_[i]);
        out.Put(cacheType_).Put(activeNegation_).Put(writeBackError_).Put(std::uint32_t(rebuildFlag_));
        const std::uint32_t entries = rebuildBadBlocks_.Entries();
        out.Put(static_cast<std::int32_t>(entries));
        for (std::uint32_t i = 0; i < entries; ++i) {
            const MOBadBlockEntry& e = rebuildBadBlocks_.entries[i];
            out.Put(e.Block()).Put(e.LogDrive()).Put(static_cast<std::int16_t>(e.count));
        }
        out.Put(stateChangeLevel_).Put(parityErrorLevel_);
        // The agent goes out as an address only, not with its fields, as it is not part of the
        // controller.
        WriteReferenceAddress(out, agent_);
    }
    // Either flag brings the images, so they are left out only when both are clear.
    if (attributes || contentsChanged_) {
        for (const FNCString* image : {&packedImageA_, &packedImageB_}) {
            // An image too long for the reader's buffer goes out as none.
            const FNSize n = image->Length() <= kMaxPackedImage ? image->Length() : 0;
            // The length is written even when it is 0, so the reader can still find image B after
            // an image A that is empty or too long.
            out.Put(static_cast<std::int32_t>(n));
            out.PutBytes(image->Data(), n);
        }
    }
    // Pending events depend on the contents flag alone; a full serialisation without it carries
    // none.
    if (contentsChanged_) {
        out.Put(static_cast<std::uint32_t>(pendingEvents_.Entries()));
        for (const MOPendingEvent& e : pendingEvents_) {
            out.Put(e.code);
            // The argument goes out as three bytes, lowest first: 0x123456 becomes 56 34 12. Bits
            // above the low 24 are not sent.
            out.PutChar(static_cast<char>(e.argument & 0xFF));
            out.PutChar(static_cast<char>((e.argument >> 8) & 0xFF));
            out.PutChar(static_cast<char>((e.argument >> 16) & 0xFF));
        }
    }
    // From here on nothing depends on the flags: each list goes out with its count first, even
    // when empty. The order of boards, devices, groups and drives is part of the format, and no
    // list may hold a null, since each entry is dereferenced.
    out.Put(static_cast<std::uint32_t>(boards_.Entries()));
    for (CMOControllerBoard* b : boards_)
        WriteObjectFields(out, *b);
    out.Put(static_cast<std::uint32_t>(phyDevices_.Entries()));
    for (CMOPhyDevice* d : phyDevices_)
        WriteObjectFields(out, *d);
    out.Put(static_cast<std::uint32_t>(driveGroups_.Entries()));
    for (CMODriveGroup* g : driveGroups_)
        WriteObjectFields(out, *g);
    out.Put(static_cast<std::uint32_t>(logDrives_.Entries()));
    for (CMOLogDrive* l : logDrives_)
        WriteObjectFields(out, *l);
    return out.Flush();
}
