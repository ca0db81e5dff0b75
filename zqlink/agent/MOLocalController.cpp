/*
 * Mirrors one RAID controller as a tree of managed objects and turns requests on that tree into
 * device commands. InitLocalController reads the device and builds the tree through the child
 * factory: board, physical devices, then groups, partitions and logical drives. RefreshStatus is
 * one poll: it refreshes the device, compares it with the cached values, posts events for changes
 * and builds the tree again when the configuration changed. The setters send commands but leave
 * the cached settings to the next poll. keptDevices_ owns the device references; phyDevices_ is a
 * subset without references of its own.
 */
#include "zqlink/agent/MOLocalController.h"

#include "platform/scsi/HostDisk.h"
#include "platform/win32/Clock.h"
#include "platform/win32/FileIo.h"
#include "zqlink/agent/MOAgentEvents.h"
#include "zqlink/controller/ControllerCommandError.h"
#include "zqlink/model/MOAccess.h"
#include "zqlink/model/MOConfigImage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <limits>
#include <mutex>
#include <vector>

namespace {

// A static inside a function exists from its first use, so a starter can be registered even while
// other units are still initialising their globals.
std::mutex& StarterMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Returns the shared object itself, so a caller has to hold StarterMutex while it copies or
// assigns it.
MOPollerStarter& Starter()
{
    static MOPollerStarter starter;
    return starter;
}

// The system's refusal of an operation's arguments or of the state it found.
void Refuse(MOStatusHandle& status, std::uint16_t code = kRefusedInvalidObjects, std::uint32_t opcode = 0)
{
    status.Set(NewControllerCommandError(code, opcode));
}

// Compares identity and order, not contents: the lists {A, B} and {B, A} count as different.
bool SameDevices(const CMOPhyDeviceList& a, const CMOPhyDeviceList& b)
{
    if (a.Entries() != b.Entries())
        return false;
    for (FNSize i = 0; i < a.Entries(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Looks at each pair once, so a list of four takes at most six comparisons. Empty and one-entry
// lists have no duplicates.
bool HasDuplicates(const auto& list)
{
    for (FNSize i = 0; i < list.Entries(); ++i)
        for (FNSize j = i + 1; j < list.Entries(); ++j)
            if (list[i] == list[j])
                return true;
    return false;
}

// Both bad-block tables are filled by a memcpy of this many bytes from the controller's raw table.
// A changed field or new padding must fail the build rather than shift the data.
static_assert(sizeof(MOBadBlockTable) == 808);

} // namespace

// Affects controllers that are initialised afterwards; one that already has its pollers keeps
// them.
void SetControllerPollerStarter(MOPollerStarter starter)
{
    std::lock_guard<std::mutex> lock(StarterMutex());
    Starter() = std::move(starter);
}

// Each step runs only while the handle is still empty, so the first failure ends the construction
// with its reason in the handle. The object is then incomplete, and CreateController deletes it.
CMOLocalController::CMOLocalController(const FNCString& name, CMOObject* owner, MOStatusHandle& status,
                                       MOChildFactory& children)
    : MOTyped(owner), children_(children)
{
    name_ = name;
    if (status.HasError())
        return;
    if (!IsValid()) {
        status.Set(new MOStatus(kMOStatusInvalidObject));
        return;
    }
    int port = -1;
    // The name "\\.\scsi2:" sets port_ to 2, which MapHostDisks later compares with the port that
    // each host disk reports. A name of another form leaves port_ at its default.
    if (std::sscanf(name.Data(), "\\\\.\\scsi%d:", &port) == 1)
        port_ = port;
    device_ = std::make_unique<ControllerDevice>(name.Data(), status);
    if (status.IsEmpty())
        InitLocalController(status);
    if (status.IsEmpty())
        RebuildFixUp(status);
    if (status.IsEmpty())
        contentsChanged_ = 1;
}

CMOLocalController::~CMOLocalController()
{
    // The pollers were given references to this controller and its device, so they have to go
    // before the tree and the device do.
    StopPollers();
    ClearObjectTree();
}

// Kept apart from their creation, which happens inside the constructor while the derived server
// object is not complete yet. Does nothing when no pollers were made, as for an unsupported
// controller.
void CMOLocalController::StartPollers()
{
    if (pollers_)
        pollers_->Start();
}

void CMOLocalController::StopPollers() { pollers_.reset(); }

// A starter of the kind SetControllerPollerStarter takes. It only constructs the pollers;
// StartPollers calls their Start later.
std::unique_ptr<MOControllerPollers> StartControllerPollers(CMOLocalController& controller)
{
    ControllerDevice* device = controller.GetDevice();
    if (!device)
        return nullptr;
    return std::make_unique<MOControllerPollers>(controller, *device);
}

// ---------------------------------------------------------------------------
// Children

void CMOLocalController::AddBoard(CMOControllerBoard* board)
{
    // The pattern of the Add methods: null and an object already listed are ignored, and a new
    // entry takes a reference of its own, so the factory's FNRef can go afterwards.
    if (board && !boards_.ContainsSame(board)) {
        board->AddRef();
        boards_.Append(board);
    }
}

void CMOLocalController::AddPhyDevice(CMOPhyDevice* device)
{
    // Only keptDevices_ takes a reference. phyDevices_ shows the devices outside any drive group,
    // and group members are removed from it without a release.
    if (device && !keptDevices_.ContainsSame(device)) {
        device->AddRef();
        keptDevices_.Append(device);
        phyDevices_.Append(device);
    }
}

void CMOLocalController::RemovePhyDevice(CMOPhyDevice* device)
{
    if (!device)
        return;
    // The plain pointers in phyDevices_ and in the groups go first, because the release at the end
    // may delete the device.
    phyDevices_.RemoveSame(device);
    for (CMODriveGroup* g : driveGroups_)
        if (auto* lg = MOCast<CMOLocalDriveGroup>(g))
            lg->ForgetDevice(device);
    // The reference is given back only if the device was still listed, so a second call for the
    // same device does not release it twice.
    if (keptDevices_.RemoveSame(device))
        MOReleaseKept(device);
}

void CMOLocalController::AddDriveGroup(CMODriveGroup* group)
{
    if (group && !driveGroups_.ContainsSame(group)) {
        group->AddRef();
        driveGroups_.Append(group);
    }
}

void CMOLocalController::AddLogDrive(CMOLogDrive* drive)
{
    if (drive && !logDrives_.ContainsSame(drive)) {
        drive->AddRef();
        logDrives_.Append(drive);
    }
}

// Searches every kept device, members of drive groups included, and lends the pointer without a
// reference. Null means that the slot has no device object.
CMOPhyDevice* CMOLocalController::FindPhyDevice(std::uint8_t channel, std::uint8_t target) const
{
    for (CMOPhyDevice* d : const_cast<CMOPhyDeviceList&>(keptDevices_))
        if (d && MODeviceChannel(d) == channel && MODeviceTarget(d) == target)
            return d;
    return nullptr;
}

namespace {

// A child that the controller gives up is no longer part of its tree: a holder
// that still has it sees it invalid, and the next build of the tree revives it
// in place. Its links to the other children go with it now, not when the last
// holder lets it go: by then they may be gone.
void GiveUpChild(CMOObject* child)
{
    if (!child)
        return;
    child->SetValid(0);
    if (auto* drive = MOCast<CMOLocalLogDrive>(child))
        drive->ReleasePartitions();
    else if (auto* group = MOCast<CMOLocalDriveGroup>(child))
        group->ReleaseMembers();
    // Last, because the child may be deleted here.
    MOReleaseKept(child);
}

} // namespace

// Each loop relies on Get taking the entry off its list: a child is unlisted before it is given
// up, and the loop ends when the list runs empty.
void CMOLocalController::ReleaseChildren()
{
    // Drives first (they use partitions), then groups (they keep the
    // partitions), then devices and boards.
    while (CMOLogDrive* d = logDrives_.Get())
        GiveUpChild(d);
    while (CMODriveGroup* g = driveGroups_.Get())
        GiveUpChild(g);
    // This list holds no references, so clearing it is enough; the devices themselves are released
    // through keptDevices_.
    phyDevices_.Clear();
    while (CMOPhyDevice* d = keptDevices_.Get())
        GiveUpChild(d);
    while (CMOControllerBoard* b = boards_.Get())
        GiveUpChild(b);
}

void CMOLocalController::ClearObjectTree()
{
    // InitLocalController calls this with the lock already held, so ObjectLock has to allow
    // nesting on one thread.
    ObjectLock lock(this);
    ReleaseChildren();
    // Numbers and letters start again with the tree, so a rebuilt child gets the same name as
    // before. That is how the factory finds and revives one that somebody still holds.
    partitionNumbers_.clear();
    nextGroupLetter_ = 'A';
    for (auto& row : present_)
        for (auto& flag : row)
            flag = 0;
}

// Names run from DevGrpA to DevGrpZ. With the next letter at B and a DevGrpB still listed, the
// answer is DevGrpC and the next letter becomes D. When the letters run out the answer is an empty
// string; letters passed are not tried again until the counter is set back.
FNCString CMOLocalController::TakeDriveGroupName()
{
    // The letter moves on past names that a group already has.
    for (; nextGroupLetter_ <= 'Z'; ++nextGroupLetter_) {
        const char name[] = {'D', 'e', 'v', 'G', 'r', 'p', nextGroupLetter_, '\0'};
        bool taken = false;
        for (CMODriveGroup* g : driveGroups_) {
            MOStatusHandle s;
            taken = taken || (g && g->GetName(s) == name);
        }
        if (!taken) {
            ++nextGroupLetter_;
            return FNCString(name);
        }
    }
    return FNCString();
}

// ---------------------------------------------------------------------------
// Initialisation

void CMOLocalController::CacheSettings()
{
    // RefreshStatus takes a snapshot of these fields before and after this call to detect changes,
    // so a new field belongs in its settings array too. fast20_ is not in that array but feeds
    // ChannelMode, so this has to run before the channels are cached or compared.
    ControllerDevice& d = *device_;
    batteryEnabled_ = d.GetBatteryEnabled() ? 1 : 0;
    faultManagement_ = d.GetFaultManagement() ? 1 : 0;
    autoRebuild_ = d.GetAutoRebuild() ? 1 : 0;
    disconnectFirst_ = d.GetDisconnectFirst() ? 1 : 0;
    fast20_ = d.GetFast20() ? 1 : 0;
    rebuildRate_ = d.GetRebuildRate();
    stripeSize_ = d.GetStripeSize();
    startupMode_ = d.GetStartupMode();
    deviceSpinUp_ = d.GetDeviceSpinUp();
    spinInterval_ = d.GetSpinInterval();
    rebuildFlag_ = d.GetRebuildFlag();
}

// Translates bits 0 and 1 of the channel parameter into a mode; code 3 is split by bit 3 when
// fast20_ is set. With fast20_, 0x03 gives mode 3 and 0x0B gives mode 2; without it both give 2.
// The answer 4 stands for no device or code 0.
std::uint32_t CMOLocalController::ChannelMode(std::uint8_t channel) const
{
    if (!device_)
        return 4;
    const std::uint8_t param = device_->GetChannelParameter(channel);
    switch (param & 3) {
    case 1: return 1;
    case 2: return 0;
    case 3: return !fast20_ ? 2 : (param & 0x08) ? 2 : 3;
    default: return 4;
    }
}

// Records the channel state without posting events; CompareChannels measures later transitions
// against these values.
void CMOLocalController::CacheChannels()
{
    const int channels = std::min<int>(channelCount_, kMaxChannels);
    for (int c = 0; c < channels; ++c) {
        channelA_[c] = static_cast<std::int32_t>(device_->GetShelfErrorState(c));
        channelB_[c] = static_cast<std::int32_t>(device_->GetShelfFailedState(c));
        channelC_[c] = ChannelMode(static_cast<std::uint8_t>(c));
        channelD_[c] = (device_->GetChannelParameter(static_cast<std::uint8_t>(c)) & 0x80) ? 1 : 0;
    }
}

void CMOLocalController::StoreConfigImages()
{
    const std::string image = device_->GetConfigImage();
    const std::string image2 = device_->GetConfigImage2();
    // The length is passed explicitly, so a zero byte inside the image does not cut it short.
    packedImageA_ = PackConfigImage(FNCString(image.data(), image.size()));
    packedImageB_ = PackConfigImage(FNCString(image2.data(), image2.size()));
}

// Serves the first build and the later ones from RefreshStatus. The table reads that can fail come
// first; then the old tree is given up and a new one made in the order of dependence. An error
// after ClearObjectTree leaves the tree with what had been built by then.
void CMOLocalController::InitLocalController(MOStatusHandle& status)
{
    if (!MOCheck(*this, status))
        return;
    if (!device_) {
        status.Set(new MOStatus(kMOStatusFramework));
        return;
    }
    // Held until the return, so code that takes the same lock waits for the new tree instead of
    // walking one that is changing.
    ObjectLock lock(this);
    // The bad-block tables are read before the tree is given up: a read that
    // fails stops the initialisation with its error and leaves the tree as it
    // was. While a rebuild runs its table is empty.
    MOBadBlockTable rebuildTable;
    MOBadBlockTable writeBackTable;
    if (device_->GetFaultManagement()) {
        BadBlockTable table;
        const std::uint8_t rebuildFlag = device_->GetRebuildFlag();
        if (rebuildFlag < 1 || rebuildFlag > 3) {
            device_->ReadRebuildBadBlockTable(table, status);
            if (status.HasError())
                return;
            std::memcpy(&rebuildTable, table.Data(), sizeof rebuildTable);
        }
        device_->ReadWriteBackBadBlockTable(table, status);
        if (status.HasError())
            return;
        std::memcpy(&writeBackTable, table.Data(), sizeof writeBackTable);
    }
    ClearObjectTree();
    const Enquiry2Record enquiry2 = device_->GetEnquiry2();
    enquiry2Byte16_ = enquiry2.U8(16);
    // The counts are cut to the sizes of the fixed arrays they index: host disk names by drive,
    // present_ by channel and target.
    maxLogDrives_ = std::min<std::uint8_t>(device_->GetMaxSystemDrives(), kHostDisks);
    targetsPerChannel_ = std::min<std::uint8_t>(device_->GetTargetsPerChannel(), kDeviceTargets);
    channelCount_ = std::min<std::uint8_t>(device_->GetChannelCount(), kMaxChannels);
    redundancy_ = 1;
    startValue_ = 1;

    // Tested again after the tree was given up, so a controller without fault management ends with
    // no children. During construction this status makes CreateController delete the object, and
    // the discovery entry keeps the message.
    if (!device_->GetFaultManagement()) {
        faultManagement_ = 0;
        std::cout << "Strovix Fault Management is NOT enabled on controller " << name_.Data()
                  << ".\nYou must enable it using the standalone configuration utility(XTQ)\nbefore this controller "
                     "can be supported by Strovix Helmdeck.\n"
                  << std::flush;
        status.Set(ControllerCommandError::InitWithDetail(kNotSupportedStatus, kFaultManagementDetail));
        return;
    }
    CacheSettings();
    counterA_ = counterB_ = 0;
    // The tables read at the start are adopted only now that the controller has passed the fault
    // management test.
    rebuildBadBlocks_ = rebuildTable;
    writeBackBadBlocks_ = writeBackTable;

    const FNRef<CMOControllerBoard> board = children_.CreateControllerBoard(device_.get(), 0, this, status);
    if (status.HasError())
        return; // the board goes with the factory's reference
    AddBoard(board.Get());
    int major = 0;
    int minor = 0;
    {
        MOStatusHandle s;
        const FNCString firmware = board ? board->GetFirmwareRevision(s) : FNCString();
        // Text that does not parse as major.minor counts as 0.0 and is therefore unsupported.
        if (std::sscanf(firmware.Data(), "%d.%d", &major, &minor) != 2) {
            major = 0;
            minor = 0;
        }
    }
    // Accepts major version 2 from minor 49 on: 2.50 passes, 2.48 and 3.00 do not. No status is
    // set, so an unsupported controller is kept with its board but without devices and drives.
    if (major != 2 || minor < 49) {
        supported_ = 0;
        return;
    }
    supported_ = 1;
    // BuildDrives needs both steps before it: the host disk names go into the logical drives, and
    // spans are resolved to the device objects of BuildDevices.
    MapHostDisks();
    BuildDevices(status);
    if (status.HasError())
        return;
    BuildDrives(status);
    if (status.HasError())
        return;
    CacheChannels();
    const ConfigurationRecord configuration = device_->GetConfiguration();
    cacheType_ = configuration.U8(1992) < 36 ? 1 : 0;
    activeNegation_ = device_->GetHctlBit1() ? 1 : 0;
    writeBackError_ = device_->GetDwErr() ? 1 : 0;
    counterB_ = 0;
    StoreConfigImages();
    // Pollers outlive a rebuild of the tree, which is itself started from a poll; the starter is
    // asked only while there are none.
    if (!pollers_) {
        MOPollerStarter starter;
        {
            // Copied under the mutex but called outside it, so a starter may itself call
            // SetControllerPollerStarter without a deadlock.
            std::lock_guard<std::mutex> guard(StarterMutex());
            starter = Starter();
        }
        if (starter)
            pollers_ = starter(*this);
    }
    // The rebuilt tree must be published as changed, while the configuration change that led here
    // is settled.
    settingsChanged_ = 1;
    configurationChanged_ = 0;
}

void CMOLocalController::BuildDevices(MOStatusHandle& status)
{
    const int channels = std::min<int>(channelCount_, kMaxChannels);
    const int targets = std::min<int>(targetsPerChannel_, kDeviceTargets);
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < targets; ++t) {
            present_[c][t] = 0;
            const auto ch = static_cast<std::uint8_t>(c);
            const auto tg = static_cast<std::uint8_t>(t);
            // A slot that IsDevicePresent reports is taken without further question. Any other
            // needs an inserted device of SCSI peripheral type 0, a disk.
            const bool take = device_->IsDevicePresent(ch, tg) ||
                              (device_->QueryDeviceInserted(ch, tg) && device_->GetPeripheralDeviceType(ch, tg) == 0);
            if (!take)
                continue;
            present_[c][t] = 1;
            const FNRef<CMOPhyDevice> device = children_.CreatePhyDevice(device_.get(), ch, tg, this, status);
            // A reused device comes back with a status object in the handle, and one slot's
            // failure must not end the loop. AddPhyDevice ignores a null result.
            status.Clear();
            AddPhyDevice(device.Get());
        }
}

// Finds the group's free partition that contains start and returns the part from there on. With a
// free partition at offset 0 of size 1000, start 400 yields a new partition at 400 of size 600 and
// shrinks the old one to 400; start 0 yields the old one itself. Null means that no free space
// contains start or that the split failed.
CMOPartition* CMOLocalController::CarvePartition(CMODriveGroup* group, std::uint32_t start, MOStatusHandle& status)
{
    auto* local = MOCast<CMOLocalDriveGroup>(group);
    if (!local)
        return nullptr;
    for (CMOPartition* p : local->GetFreePartitions(status)) {
        MOStatusHandle s;
        const std::uint32_t offset = p->GetOffset(s);
        const std::uint32_t size = p->GetSize(s);
        // The end is summed in 64 bits, because offset plus size could wrap in 32 bits and make a
        // partition seem to end before it begins.
        if (start < offset || std::uint64_t(start) >= std::uint64_t(offset) + size)
            continue;
        if (start == offset)
            return p;
        const std::uint32_t number = NextPartitionNumber(status);
        FNRef<CMOPartition> tail = children_.CreatePartition(number, start, offset + size - start, group, status);
        if (!tail) {
            // The number was reserved when it was drawn, so it goes back when no partition uses
            // it.
            ReleasePartitionNumber(number, s);
            return nullptr;
        }
        group->AddPartition(tail.Get(), status);
        // Membership in the group's list is what counts here: without it, the reference added
        // below would have no holder to give it back.
        if (!group->GetPartitions(s).ContainsSame(tail.Get()))
            return nullptr;
        tail->AddRef(); // the group's reference
        // Shrunk only once the tail is in the group, so a failure up to here leaves the free space
        // whole.
        if (auto* lp = MOCast<CMOLocalPartition>(p))
            lp->SetSize(start - offset);
        return tail.Get();
    }
    return nullptr;
}

// Turns the controller's system drives back into groups, partitions and logical drives. Spans over
// the same devices in the same order share one group: if drives 0 and 1 both lie on one pair of
// devices, drive 0 creates DevGrpA, and drive 1 finds it through SameDevices and carves its own
// part.
void CMOLocalController::BuildDrives(MOStatusHandle& status)
{
    const int drives = std::min<int>(device_->GetSystemDriveCount(), kHostDisks);
    for (int i = 0; i < drives; ++i) {
        const SystemDriveSpanList spans = device_->GetSystemDriveSpans(static_cast<std::uint8_t>(i));
        CMOPartitionList partitions;
        for (const SystemDriveSpan& span : spans) {
            CMOPhyDeviceList devices;
            // A span is used only if it has members and each of them has a device object.
            // Otherwise it is passed over, and the drive is built from its other spans.
            bool complete = !span.members.empty();
            for (const SystemDriveSpan::Member& m : span.members) {
                CMOPhyDevice* d = FindPhyDevice(m.channel, m.target);
                complete = complete && d;
                if (d)
                    devices.Append(d);
            }
            if (!complete)
                continue;
            FNRef<CMODriveGroup> made;
            CMODriveGroup* group = nullptr;
            for (CMODriveGroup* g : driveGroups_) {
                MOStatusHandle s;
                if (SameDevices(g->GetPhyDevices(s), devices)) {
                    group = g;
                    break;
                }
            }
            if (!group) {
                made = children_.CreateDriveGroup(TakeDriveGroupName(), devices, this, status);
                status.Clear();
                if (!made)
                    continue;
                group = made.Get();
                AddDriveGroup(group);
            }
            CMOPartition* p = CarvePartition(group, span.startSector, status);
            // An error ends the whole build, whereas a span for which no free space was found is
            // merely skipped.
            if (status.HasError())
                return;
            if (!p)
                continue;
            if (span.sectorCount > 0) {
                MOStatusHandle s;
                // A carved partition reaches to the end of the free space, so Allocate is told how
                // many sectors the span takes. One smaller than the span is attached without an
                // allocation.
                if (p->GetSize(s) >= span.sectorCount)
                    p->Allocate(span.sectorCount, status);
                if (status.HasError())
                    return;
            }
            partitions.Append(p);
        }
        // Created even when no span could be resolved, so the system drive still appears under its
        // number.
        const FNRef<CMOLogDrive> drive = children_.CreateLogDrive(device_.get(), static_cast<std::uint32_t>(i),
                                                          hostDiskNames_[i], hostDiskLocations_[i], partitions, this,
                                                          status);
        status.Clear();
        AddLogDrive(drive.Get());
    }
    // Devices that belong to a drive group are reached through their group.
    for (CMODriveGroup* g : driveGroups_) {
        MOStatusHandle s;
        for (CMOPhyDevice* d : g->GetPhyDevices(s))
            phyDevices_.RemoveSame(d);
    }
}

void CMOLocalController::RebuildFixUp(MOStatusHandle& status)
{
    if (!MOCheck(*this, status))
        return;
    // The devices of drives in rebuild are the ones rebuilding; with no drive
    // in rebuild, no device object may stay marked as rebuilding.
    for (CMOLogDrive* drive : logDrives_) {
        // The first drive found in rebuild ends the method and leaves all the marks as they are.
        MOStatusHandle s;
        if (drive->GetState(s) == DriveRebuild)
            return;
    }
    for (CMOPhyDevice* d : keptDevices_)
        if (auto* ld = MOCast<CMOLocalPhyDevice>(d))
            ld->EndRebuildMark();
}

// Pairs host disks with system drives by order alone: the first disk on this controller's port
// fills slot 0, the next slot 1. If PHYSICALDRIVE0 is on another port and 1 and 2 are on this one,
// slot 0 becomes Disk 1 and slot 1 becomes Disk 2. The scan ends at the first disk number that
// does not open.
void CMOLocalController::MapHostDisks()
{
    for (int i = 0; i < kHostDisks; ++i) {
        hostDiskNames_[i] = FNCString();
        hostDiskLocations_[i] = FNCString();
    }
    int k = 0;
    for (int n = 0; k < kHostDisks; ++n) {
        char path[40];
        std::snprintf(path, sizeof path, "\\\\.\\PHYSICALDRIVE%d", n);
        // Desired access 0 asks for neither reading nor writing, which is enough for querying the
        // address.
        HANDLE disk = CreateFileA(path, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (disk == INVALID_HANDLE_VALUE)
            break;
        SCSI_ADDRESS address{};
        DWORD returned = 0;
        const BOOL ok =
            DeviceIoControl(disk, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address, &returned, nullptr);
        CloseHandle(disk);
        // A disk passed over here takes no slot, since k moves on only after a match.
        if (!ok || address.PortNumber != port_)
            continue;
        char text[64];
        std::snprintf(text, sizeof text, "Disk %d", n);
        FNCString name = text;
        std::snprintf(text, sizeof text, "SCSI %d\\Channel %d\\Target %d\\", port_, address.PathId,
                      address.TargetId);
        hostDiskLocations_[k] = text;
        std::string letters;
        for (char letter = 'A'; letter <= 'Y'; ++letter) {
            char volume[8];
            std::snprintf(volume, sizeof volume, "\\\\.\\%c:", letter);
            HANDLE h = CreateFileA(volume, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE)
                continue;
            char root[4] = {letter, ':', '\\', '\0'};
            // The volume is first opened without access rights, so a drive that is not fixed is
            // ruled out before anything is opened for reading.
            const bool fixed = GetDriveTypeA(root) == DRIVE_FIXED;
            CloseHandle(h);
            if (!fixed)
                continue;
            h = CreateFileA(volume, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE)
                continue;
            SCSI_ADDRESS va{};
            // A volume belongs to the disk when all four parts of the SCSI address agree. Disk 1
            // with the volumes C and D gets the name "Disk 1 (C:,D:)".
            if (DeviceIoControl(h, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &va, sizeof va, &returned, nullptr) &&
                va.PortNumber == address.PortNumber && va.PathId == address.PathId &&
                va.TargetId == address.TargetId && va.Lun == address.Lun) {
                if (!letters.empty())
                    letters += ",";
                letters += letter;
                letters += ":";
            }
            CloseHandle(h);
        }
        if (!letters.empty())
            name = name + " (" + FNCString(letters.c_str()) + ")";
        hostDiskNames_[k] = name;
        ++k;
    }
    // Every system drive gets a name, even one for which the host shows no disk: with three drives
    // and two disks, slot 2 becomes "Unknown 2" and its location stays empty.
    const int drives = device_ ? std::min<int>(device_->GetSystemDriveCount(), kHostDisks) : 0;
    for (int i = 0; i < drives; ++i)
        if (hostDiskNames_[i].Length() == 0) {
            char text[24];
            std::snprintf(text, sizeof text, "Unknown %d", i);
            hostDiskNames_[i] = text;
        }
}

// A number beyond the table gives an empty string, so callers need not check the range.
FNCString CMOLocalController::GetHostDiskName(std::uint32_t drive) const
{
    return drive < kHostDisks ? hostDiskNames_[drive] : FNCString();
}

FNCString CMOLocalController::GetHostDiskLocation(std::uint32_t drive) const
{
    return drive < kHostDisks ? hostDiskLocations_[drive] : FNCString();
}

FNCString CMOLocalController::GetHostDiskName(MOStatusHandle& status)
{
    if (!MOCheck(*this, status))
        return FNCString();
    // Uses the number of system drives, one past the last index: with three drives the answer is
    // "Unknown 3".
    char text[24];
    std::snprintf(text, sizeof text, "Unknown %d", device_ ? device_->GetSystemDriveCount() : 0);
    return FNCString(text);
}

std::uint32_t CMOLocalController::GetMemorySize(MOStatusHandle& status)
{
    // Also 0 when the object check fails or there is no device, so the status has to be looked at
    // to tell these apart.
    return MOCheck(*this, status) && device_ ? device_->GetMemorySize() : 0;
}

// Gives the lowest free number: with 0, 1 and 3 taken, the answer is 2. It is reserved at once, so
// a caller that makes no partition must give it back. A failed check answers 0 as well, and only
// the status tells the difference.
std::uint32_t CMOLocalController::NextPartitionNumber(MOStatusHandle& status)
{
    if (!MOCheck(*this, status))
        return 0;
    std::uint32_t n = 0;
    while (partitionNumbers_.count(n))
        ++n;
    partitionNumbers_.insert(n);
    return n;
}

void CMOLocalController::ReleasePartitionNumber(std::uint32_t number, MOStatusHandle&)
{
    // Erasing a number that is not reserved has no effect.
    partitionNumbers_.erase(number);
}

void CMOLocalController::RefreshRebuildBadBlockTable(MOStatusHandle& status)
{
    if (!MOCheck(*this, status) || !device_)
        return;
    BadBlockTable table;
    device_->ReadRebuildBadBlockTable(table, status);
    // After a failed read the earlier table stays in place.
    if (status.IsEmpty())
        std::memcpy(&rebuildBadBlocks_, table.Data(), sizeof rebuildBadBlocks_);
    settingsChanged_ = 1;
}

// ---------------------------------------------------------------------------
// Settings

namespace {

// The on/off settings: compare with the controller's current bit, never with
// the cached copy, so that a second request before the next poll does not
// toggle the bit back.
template <class Current, class Toggle>
std::int32_t OnOff(CMOLocalController& c, ControllerDevice* device, std::int32_t cached, std::int32_t value,
                   MOStatusHandle& status, Current current, Toggle toggle)
{
    // The device calls can only toggle a bit, so the wish is compared with the bit first: asking
    // for on when it is on sends nothing. Any value but 0 means on. The cached value is returned
    // in every case; the next CacheSettings brings it up to date.
    if (!MOCheck(c, status) || !device)
        return cached;
    if ((value != 0) != current(*device))
        toggle(*device, status);
    return cached;
}

} // namespace

// The four on/off setters differ only in the cached field and the pair of device calls they hand
// to OnOff.
std::int32_t CMOLocalController::SetBatteryEnabled(std::int32_t value, MOStatusHandle& status)
{
    return OnOff(*this, device_.get(), batteryEnabled_, value, status,
                 [](ControllerDevice& d) { return d.GetBatteryEnabled(); },
                 [](ControllerDevice& d, MOStatusHandle& s) { d.ToggleBatteryEnabled(s); });
}

// Switching this off reaches beyond the setting itself: the next InitLocalController refuses a
// controller without fault management and leaves its tree empty.
std::int32_t CMOLocalController::SetFaultManagement(std::int32_t value, MOStatusHandle& status)
{
    return OnOff(*this, device_.get(), faultManagement_, value, status,
                 [](ControllerDevice& d) { return d.GetFaultManagement(); },
                 [](ControllerDevice& d, MOStatusHandle& s) { d.ToggleFaultManagement(s); });
}

std::int32_t CMOLocalController::SetAutoRebuild(std::int32_t value, MOStatusHandle& status)
{
    return OnOff(*this, device_.get(), autoRebuild_, value, status,
                 [](ControllerDevice& d) { return d.GetAutoRebuild(); },
                 [](ControllerDevice& d, MOStatusHandle& s) { d.ToggleAutoRebuild(s); });
}

std::int32_t CMOLocalController::SetDisconnectFirst(std::int32_t value, MOStatusHandle& status)
{
    return OnOff(*this, device_.get(), disconnectFirst_, value, status,
                 [](ControllerDevice& d) { return d.GetDisconnectFirst(); },
                 [](ControllerDevice& d, MOStatusHandle& s) { d.ToggleDisconnectFirst(s); });
}

std::uint8_t CMOLocalController::SetRebuildRate(std::uint8_t value, MOStatusHandle& status)
{
    // The cached rate is returned whether or not the command goes through; only the status tells
    // of success.
    const std::uint8_t cached = rebuildRate_;
    if (MOCheck(*this, status) && device_)
        device_->SetRebuildRate(value, 0, status);
    return cached;
}

std::uint32_t CMOLocalController::SetStripeSize(std::uint32_t value, MOStatusHandle& status)
{
    const std::uint32_t cached = stripeSize_;
    if (!MOCheck(*this, status) || !device_)
        return cached;
    // Existing drives are laid out with the current stripe size, so it may change only while there
    // are none. Both limits are included: 8 and 64 pass, 7 and 65 are refused.
    if (device_->GetSystemDriveCount() > 0 || value < 8 || value > 64) {
        Refuse(status);
        return cached;
    }
    device_->SetStripeSize(value, status);
    return cached;
}

std::uint32_t CMOLocalController::SetStartupMode(std::uint32_t value, MOStatusHandle& status)
{
    const std::uint32_t cached = startupMode_;
    if (!MOCheck(*this, status) || !device_)
        return cached;
    // The value is sent as one byte, so 0x100 would otherwise arrive as 0. While the cached mode
    // is 2 and fast20_ is set, no change is accepted.
    if ((cached == 2 && fast20_ != 0) || value > 0xFF) {
        Refuse(status);
        return cached;
    }
    device_->SetStartupMode(static_cast<std::uint8_t>(value), status);
    return cached;
}

std::uint32_t CMOLocalController::SetDeviceSpinUp(std::uint32_t value, MOStatusHandle& status)
{
    const std::uint32_t cached = deviceSpinUp_;
    if (!MOCheck(*this, status) || !device_)
        return cached;
    // Accepts 2 to 8, both included, and nothing at all while the cached startup mode is 1.
    if (startupMode_ == 1 || value < 2 || value > 8) {
        Refuse(status);
        return cached;
    }
    device_->SetDeviceSpinUp(static_cast<std::uint8_t>(value), status);
    return cached;
}

std::uint8_t CMOLocalController::SetSpinInterval(std::uint8_t value, MOStatusHandle& status)
{
    const std::uint8_t cached = spinInterval_;
    if (!MOCheck(*this, status) || !device_)
        return cached;
    // Looks at the cached and the current startup mode, so a change to mode 1 since the last poll
    // already counts.
    if (startupMode_ == 1 || device_->GetStartupMode() == 1) {
        Refuse(status);
        return cached;
    }
    device_->SetSpinInterval(value, status);
    // The same value goes to the second delay, but only when the first command left no status.
    if (status.IsEmpty())
        device_->SetSecondDelay(value, status);
    return cached;
}

std::uint32_t CMOLocalController::SetChannelMode(std::uint8_t channel, std::uint32_t mode, MOStatusHandle& status)
{
    // Failure has two answers: 4 when the handle already carried an error, 0 for a failed check or
    // a refused argument. As 0 is also a valid mode, the caller has to look at the status.
    if (status.HasError())
        return 4;
    if (!MOCheck(*this, status) || !device_)
        return 0;
    if (channel >= channelCount_ || mode > 3) {
        Refuse(status);
        return 0;
    }
    // The inverse of ChannelMode, indexed by mode: mode 0 needs code 2, mode 1 code 1, and modes 2
    // and 3 share code 3 and are told apart by bit 3.
    static const std::uint8_t kRate[] = {2, 1, 3, 3};
    ObjectLock lock(this);
    device_->SetChannelRateCode(channel, kRate[mode], status);
    if (status.IsEmpty() && mode >= 2) {
        // Mode 2 keeps bit 3 set, mode 3 clear.
        const bool bit3 = (device_->GetChannelParameter(channel) & 0x08) != 0;
        if (bit3 != (mode == 2))
            device_->ToggleChannelOptionA(channel, status);
    }
    // Worked out from the device's parameter, so the answer can differ from the request: without
    // fast20_, mode 3 comes back as 2.
    return ChannelMode(channel);
}

std::uint32_t CMOLocalController::SetChannelParameter(std::uint8_t channel, std::uint32_t value,
                                                      MOStatusHandle& status)
{
    if (!MOCheck(*this, status) || !device_)
        return 0;
    if (channel >= channelCount_) {
        Refuse(status);
        return 0;
    }
    ObjectLock lock(this);
    // Bit 7 is the only part of the parameter handled here. Any value but 0 asks for it to be set,
    // and the answer is its state before the call.
    const std::uint32_t before = (device_->GetChannelParameter(channel) & 0x80) ? 1 : 0;
    if ((value != 0) != (before != 0))
        device_->ToggleChannelOptionB(channel, status);
    return before;
}

// A configuration that is locked already refuses another lock, its holder's
// too, with 0xF003 naming the holder; the holder's callers keep their own
// count of nested locks. Unlocking takes the holder's identity: another one is
// refused with 0xF003, an unlocked configuration with 0xF001.
std::int32_t CMOLocalController::LockConfiguration(const FNCString& owner, MOStatusHandle& status)
{
    if (!MOCheck(*this, status))
        return 0;
    ObjectLock lock(this);
    // Tested under the lock together with the assignment below, so of two callers at the same time
    // only one gets the answer 1.
    if (configLocked_) {
        status.Set(ControllerCommandError::InitWithDetail(kConfigurationLockedByOther, lockOwner_));
        return 0;
    }
    configLocked_ = 1;
    lockOwner_ = owner;
    return 1;
}

void CMOLocalController::UnlockConfiguration(const FNCString& owner, MOStatusHandle& status)
{
    if (!MOCheck(*this, status))
        return;
    ObjectLock lock(this);
    if (!configLocked_) {
        status.Set(ControllerCommandError::InitWithDetail(kConfigurationNotLocked, FNCString()));
        return;
    }
    if (lockOwner_ != owner) {
        status.Set(ControllerCommandError::InitWithDetail(kConfigurationLockedByOther, lockOwner_));
        return;
    }
    configLocked_ = 0;
    lockOwner_ = FNCString();
}

void CMOLocalController::GetRebuildBadBlockTable(MOBadBlockTable& table, MOStatusHandle& status)
{
    if (!MOCheck(*this, status))
        return;
    // InitLocalController replaces the table under the same lock, so a rebuild of the tree cannot
    // change it in the middle of the copy.
    ObjectLock lock(this);
    table = rebuildBadBlocks_;
}

void CMOLocalController::GetWriteBackBadBlockTable(MOBadBlockTable& table, MOStatusHandle& status)
{
    // A failed check leaves the caller's table untouched.
    if (!MOCheck(*this, status))
        return;
    ObjectLock lock(this);
    table = writeBackBadBlocks_;
}

// ---------------------------------------------------------------------------
// Status refresh, clear

void CMOLocalController::PublishState(MOStatusHandle&) {}

// The three bytes are packed from the lowest up: channel 1, target 3 and 0xFF give 0xFF0301.
// Callers pass 0xFF for a part that does not apply. A pending event is also kept in pendingEvents_
// until the poll has published, and any event makes that poll publish.
void CMOLocalController::PostEvent(std::int32_t code, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, bool pending)
{
    eventPosted_ = true;
    if (pending)
        pendingEvents_.Append(MOPendingEvent{static_cast<std::uint32_t>(code),
                                             std::uint32_t(b1) | (std::uint32_t(b2) << 8) | (std::uint32_t(b3) << 16)});
    ReportAgentEvent(this, code, b1, b2, b3);
}

// Takes percent in use: 74 gives level 0, 75 level 1 and 90 level 2. CheckTrends adds the level to
// an event code, so a new level would need a code of its own.
std::uint32_t CMOLocalController::StateChangeLevelOf(std::uint32_t tableUse)
{
    return tableUse >= 90 ? 2 : tableUse >= 75 ? 1 : 0;
}

// Takes the errors counted over the last hour: 35 gives level 0, 36 level 1 and 48 level 2.
std::uint32_t CMOLocalController::ParityLevelOf(std::uint32_t errors)
{
    return errors >= 48 ? 2 : errors >= 36 ? 1 : 0;
}

void CMOLocalController::CompareChannels()
{
    const int channels = std::min<int>(channelCount_, kMaxChannels);
    for (int c = 0; c < channels; ++c) {
        const auto ch = static_cast<std::uint8_t>(c);
        // A failed shelf, and while it is not failed, a shelf in error: each
        // transition once.
        const std::int32_t failed = device_->GetShelfFailedState(c) ? 1 : 0;
        if (failed != channelB_[c]) {
            channelB_[c] = failed;
            settingsChanged_ = 1;
            PostEvent(failed ? 0x101 : 0x111, ch, 0xFF, 0xFF);
        }
        // While a shelf is failed its error state is not looked at and channelA_ keeps the older
        // value, so a difference is told only once the failure is over.
        if (channelB_[c] == 0) {
            const std::int32_t error = device_->GetShelfErrorState(c) ? 1 : 0;
            if (error != channelA_[c]) {
                channelA_[c] = error;
                settingsChanged_ = 1;
                PostEvent(error ? 0x100 : 0x110, ch, 0xFF, 0xFF);
            }
        }
        const std::uint32_t mode = ChannelMode(ch);
        const std::uint32_t flag = (device_->GetChannelParameter(ch) & 0x80) ? 1 : 0;
        // A change of mode or flag posts no event; it only marks the settings as changed, so that
        // they are published.
        if (mode != channelC_[c] || flag != channelD_[c]) {
            channelC_[c] = mode;
            channelD_[c] = flag;
            settingsChanged_ = 1;
        }
    }
}

// Compares present_ with what the device reports now, slot by slot. A device that came, went or
// gave way to something that is no disk sets configurationChanged_, and RefreshStatus builds the
// tree again in the same poll.
void CMOLocalController::ScanDevices()
{
    const int channels = std::min<int>(channelCount_, kMaxChannels);
    const int targets = std::min<int>(targetsPerChannel_, kDeviceTargets);
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < targets; ++t) {
            const auto ch = static_cast<std::uint8_t>(c);
            const auto tg = static_cast<std::uint8_t>(t);
            const bool configured = device_->IsDevicePresent(ch, tg);
            const bool inserted = device_->QueryDeviceInserted(ch, tg);
            const bool disk = device_->GetPeripheralDeviceType(ch, tg) == 0;
            const bool presentNow = inserted || configured;
            // Devices are looked up among all the controller keeps, drive-group
            // members included.
            auto drop = [&] {
                // With no object for the slot there is no event, and only the flag is cleared.
                if (CMOPhyDevice* d = FindPhyDevice(ch, tg)) {
                    configurationChanged_ = 1;
                    PostEvent(0x10D, ch, tg, 0xFF, true);
                    RemovePhyDevice(d);
                }
                present_[c][t] = 0;
            };
            if ((present_[c][t] != 0) == presentNow) {
                // Something that is no disk took the place of one.
                if (present_[c][t] && !configured && inserted && !disk)
                    drop();
            } else if (!present_[c][t]) {
                // Such a slot never gets its flag set, so it is looked at again on the next poll
                // without an event.
                if (!configured && !disk)
                    continue;
                // A handle of its own, so a status from the factory does not end up in the poll's
                // result.
                MOStatusHandle s;
                const FNRef<CMOPhyDevice> d = children_.CreatePhyDevice(device_.get(), ch, tg, this, s);
                PostEvent(0x10F, ch, tg, 0xFF, true);
                AddPhyDevice(d.Get());
                configurationChanged_ = 1;
                present_[c][t] = 1;
            } else {
                drop();
            }
        }
}

void CMOLocalController::CheckTrends()
{
    // Free entries are capped at 100, or the unsigned subtraction would wrap. With 20 free the use
    // is 80, which is level 1 and event 0x107. Falling back to level 0 is told as well, with
    // 0x106.
    const std::uint32_t tableUse = 100u - std::min<std::uint32_t>(device_->GetFreeChangeListEntries(), 100u);
    const std::uint32_t tableLevel = StateChangeLevelOf(tableUse);
    if (tableLevel != stateChangeLevel_) {
        stateChangeLevel_ = tableLevel;
        settingsChanged_ = 1;
        PostEvent(static_cast<std::int32_t>(0x106 + tableLevel), 0xFF, 0xFF, 0xFF);
    }

    std::uint32_t parity = 0;
    for (CMOPhyDevice* d : keptDevices_)
        parity += device_->GetParityErrorCount(MODeviceChannel(d), MODeviceTarget(d));
    // The cap keeps the difference formed below within the eight bits of parityErrorCount_.
    parity = std::min<std::uint32_t>(parity, 255);
    const std::time_t now = hd::win32::ClockWallTime();
    if (paritySamples_.empty() || paritySamples_.back().second != parity)
        paritySamples_.emplace_back(now, parity);
    // Only the last hour counts: the oldest sample kept is the count as it
    // stood an hour ago.
    while (paritySamples_.size() >= 2 && now - paritySamples_[1].first >= 3601)
        paritySamples_.pop_front();
    // With a sample of 10 at second 0 and one of 20 at second 1000, the errors are 10 up to second
    // 4600. At 4601 the first sample is dropped and the errors fall to 0.
    const std::uint32_t first = paritySamples_.front().second;
    const std::uint32_t last = paritySamples_.back().second;
    // The sum can fall, for instance when a device leaves the list; that counts as no errors
    // instead of wrapping to a huge number.
    const std::uint32_t errors = last > first ? last - first : 0;
    parityErrorCount_ = static_cast<std::uint8_t>(errors);
    const std::uint32_t parityLevel = ParityLevelOf(errors);
    if (parityLevel != parityErrorLevel_) {
        parityErrorLevel_ = parityLevel;
        settingsChanged_ = 1;
        PostEvent(static_cast<std::int32_t>(0x103 + parityLevel), 0xFF, 0xFF, 0xFF);
    }
}

// Returns settingsChanged_ as it stands at the end, which is 1 after a rebuild of the tree too.
// With flag 0 the method takes and gives back the access lock itself; with another value it leaves
// the lock alone.
std::int32_t CMOLocalController::RefreshStatus(std::int32_t flag, MOStatusHandle& status)
{
    if (!MOCheck(*this, status) || !device_)
        return 0;
    if (flag == 0)
        LockAccess();
    StampNow(eventDate_, eventTime_);
    ++pollNumber_;
    // configurationChanged_ is not reset along with these: ClearConfiguration or a newly created
    // drive may have set it since the last poll, and this poll has to act on it.
    settingsChanged_ = 0;
    eventPosted_ = false;
    device_->Refresh(status);
    if (status.IsEmpty() && supported_) {
        auto settings = [this] {
            return std::array<std::uint32_t, 10>{std::uint32_t(batteryEnabled_), std::uint32_t(faultManagement_),
                                                 std::uint32_t(autoRebuild_),    std::uint32_t(disconnectFirst_),
                                                 stripeSize_,                    startupMode_,
                                                 deviceSpinUp_,                  spinInterval_,
                                                 rebuildRate_,                   rebuildFlag_};
        };
        const auto before = settings();
        CacheSettings();
        if (settings() != before)
            settingsChanged_ = 1;
        CompareChannels();

        // A cache write-back error is told when it begins.
        const std::int32_t writeBackError = device_->GetDwErr() ? 1 : 0;
        if (writeBackError != writeBackError_) {
            writeBackError_ = writeBackError;
            settingsChanged_ = 1;
            if (writeBackError)
                PostEvent(0x102, 0xFF, 0xFF, 0xFF);
        }

        ScanDevices();

        // The device states before the refreshes: a device that enters
        // rebuild, optimal or write-only changes what the tree must show.
        std::vector<std::pair<CMOPhyDevice*, std::int32_t>> states;
        // Taken after ScanDevices, which may remove devices: the list holds plain pointers without
        // references.
        for (CMOPhyDevice* d : keptDevices_) {
            MOStatusHandle s;
            states.emplace_back(d, d->GetState(s));
        }
        bool childChanged = RefreshLocalObjects<CMOLocalControllerBoard>(boards_);
        // Drive groups refresh their members.
        childChanged = RefreshLocalObjects<CMOLocalPhyDevice>(phyDevices_) || childChanged;
        // The call stands before the || on purpose. The other way round, an earlier change would
        // cut the evaluation short and these objects would not be refreshed.
        childChanged = RefreshLocalObjects<CMOLocalDriveGroup>(driveGroups_) || childChanged;
        childChanged = RefreshLocalObjects<CMOLocalLogDrive>(logDrives_) || childChanged;
        bool entered = false;
        for (const auto& [d, before] : states) {
            MOStatusHandle s;
            const std::int32_t now = d->GetState(s);
            // Only a transition counts: a device that stays in rebuild does not, one that goes
            // from rebuild to optimal does.
            if (now != before && (now == DeviceRebuild || now == DeviceOptimal || now == DeviceWriteOnly))
                entered = true;
        }

        CheckTrends();

        // Saved now, because a successful InitLocalController sets the member back to 0 and the
        // tests below still need the answer.
        const bool configuration = configurationChanged_ != 0;
        if (configuration || entered) {
            // Once a poll at most: the tree is built again from the controller.
            // Devices seen rebuilding stay so, or the next poll would see them
            // enter the rebuild again.
            std::vector<std::pair<std::uint8_t, std::uint8_t>> rebuilding;
            // Remembered by channel and target, not by pointer, since the rebuild gives up the
            // present device objects.
            for (CMOPhyDevice* d : keptDevices_) {
                MOStatusHandle s;
                if (d->GetState(s) == DeviceRebuild)
                    rebuilding.emplace_back(MODeviceChannel(d), MODeviceTarget(d));
            }
            InitLocalController(status);
            status.Clear();
            for (const auto& [c, t] : rebuilding)
                if (auto* d = MOCast<CMOLocalPhyDevice>(FindPhyDevice(c, t)))
                    d->KeepRebuildMark();
            settingsChanged_ = 1;
        }
        if (settingsChanged_ || configuration)
            StoreConfigImages();
        if (settingsChanged_ || configuration || entered || childChanged || eventPosted_) {
            // attributesChanged_ follows the settings alone, while contentsChanged_ is set for
            // every reason that leads here.
            attributesChanged_ = settingsChanged_ ? 1 : 0;
            contentsChanged_ = 1;
            MOStatusHandle publish;
            PublishState(publish);
        }
        // Cleared only after PublishState, which can therefore still read the events of this poll.
        configurationChanged_ = 0;
        pendingEvents_.Clear();
    }
    // No return lies between LockAccess and this point; one added there would leave the access
    // locked.
    if (flag == 0)
        UnlockAccess();
    return settingsChanged_;
}

// Goes through the logical drives and answers 1 when at least one operation was stopped. The first
// error ends the loop, with the answer reached so far.
std::int32_t CMOLocalController::StopBackgroundOperations(MOStatusHandle& status)
{
    if (!MOCheck(*this, status) || !device_)
        return 0;
    std::int32_t stopped = 0;
    for (CMOLogDrive* d : logDrives_) {
        auto* ld = MOCast<CMOLocalLogDrive>(d);
        if (!ld)
            continue;
        MOStatusHandle s;
        const std::int32_t state = ld->GetState(s);
        // An initialisation has its own way to stop and is tested first. Rebuild and parity check
        // both go through ControlRebuild and count only when it answers true.
        if (ld->IsInitializeRunning()) {
            ld->StopInitialize(status);
            stopped = 1;
        } else if (state == DriveRebuild || state == DriveParityCheck) {
            if (ld->ControlRebuild(status))
                stopped = 1;
        }
        if (status.HasError())
            return stopped;
    }
    return stopped;
}

void CMOLocalController::ClearConfiguration(MOStatusHandle& status)
{
    if (!MOCheck(*this, status) || !device_)
        return;
    ObjectLock lock(this);
    // The device comes first: if it refuses, the tree stays as it was.
    device_->ClearConfiguration(status);
    if (status.HasError())
        return;
    // Makes the next poll build the tree again. present_ is left alone, so that poll does not
    // report every device still in its slot as a new one.
    configurationChanged_ = 1;
    ReleaseChildren();
    partitionNumbers_.clear();
    nextGroupLetter_ = 'A';
}

// ---------------------------------------------------------------------------
// Create drive group and logical drive

CMOLogDrive* CMOLocalController::AddSystemDriveOver(const CMOPartitionList& partitions, std::uint32_t raidLevel,
                                                    std::uint32_t sizeMB, std::uint32_t writeMode,
                                                    MOStatusHandle& status)
{
    // The common part of CreateLogDrive and CreateDriveGroup, which have checked the device and
    // hold the lock. Every refusal below comes before the device command, so it leaves the
    // controller and the partitions unchanged.
    if (partitions.IsEmpty()) {
        Refuse(status);
        return nullptr;
    }
    std::uint32_t members = 0;
    std::uint32_t smallest = std::numeric_limits<std::uint32_t>::max();
    for (CMOPartition* p : partitions) {
        MOStatusHandle s;
        CMODriveGroup* group = p ? p->GetDriveGroup(s) : nullptr;
        // The null test stands first, so the calls after it run only on a real partition. Each one
        // must be valid, lie in a group of this controller and carry no logical drive yet.
        if (!p || !p->IsValid() || !group || p->GetController(s) != this || p->GetLogDrive(s) ||
            HasDuplicates(partitions)) {
            Refuse(status);
            return nullptr;
        }
        const std::uint32_t n = group->GetPhyDeviceCount(s);
        // 0 marks the first partition. All spans need the same number of devices, because one
        // per-member amount is worked out for the whole drive.
        if (members != 0 && n != members) {
            Refuse(status);
            return nullptr;
        }
        members = n;
        smallest = std::min(smallest, p->GetSize(s));
    }
    const auto level = static_cast<std::int32_t>(raidLevel);
    const std::uint64_t spans = partitions.Entries();
    // The smallest partition sets the size of every span. The product is formed in 64 bits, since
    // several spans can exceed 32.
    const std::uint64_t most = std::uint64_t(CMOLocalLogDrive::DriveCapacity(level, smallest, members)) * spans;
    if (most == 0) {
        Refuse(status);
        return nullptr;
    }
    // Megabytes become sectors of 512 bytes: 100 gives 204800. A size of 0 asks for all there is.
    std::uint64_t size = sizeMB == 0 ? most : std::uint64_t(sizeMB) * 2048;
    if (size > most || size > std::numeric_limits<std::uint32_t>::max()) {
        Refuse(status);
        return nullptr;
    }
    // Rounded up, so the drive is not smaller than requested: 1001 sectors over two spans make 501
    // each.
    const std::uint32_t perSpan = static_cast<std::uint32_t>((size + spans - 1) / spans);
    const std::uint32_t amount = CMOLocalLogDrive::MemberShare(level, perSpan, members);
    if (amount == 0 || amount > smallest) {
        Refuse(status);
        return nullptr;
    }
    // Drives are numbered from 0 without gaps here, so the count is the new drive's number: with
    // three drives it becomes 3.
    const std::uint8_t drive = device_->GetSystemDriveCount();
    if (drive >= kHostDisks) {
        Refuse(status, kRefusedMaximumDisks);
        return nullptr;
    }
    SystemDriveSpanList list;
    for (CMOPartition* p : partitions) {
        MOStatusHandle s;
        SystemDriveSpan span;
        span.startSector = p->GetOffset(s);
        span.sectorCount = amount;
        for (CMOPhyDevice* d : p->GetDriveGroup(s)->GetPhyDevices(s))
            span.members.push_back({MODeviceChannel(d), MODeviceTarget(d)});
        list.push_back(span);
    }
    device_->AddSystemDrive(list, static_cast<std::uint8_t>(raidLevel), drive,
                            writeMode == static_cast<std::uint32_t>(kWriteModeWriteBack) ? 1 : 0, status);
    if (status.HasError())
        return nullptr;
    // Done only after the controller accepted the drive. As the drive exists from then on, a
    // status from here is dropped and does not turn the call into a failure.
    for (CMOPartition* p : partitions)
        p->Allocate(amount, status);
    status.Clear();
    // Run again so that the new drive's slot is filled before its name and location are handed to
    // the factory.
    MapHostDisks();
    const FNRef<CMOLogDrive> result = children_.CreateLogDrive(device_.get(), drive, hostDiskNames_[drive],
                                                       hostDiskLocations_[drive], partitions, this, status);
    // A valid drive found under the same address comes back with a default status of category 0,
    // which is no failure.
    if (result && status.HasError() && status.Get()->GetCategory() == 0)
        status.Clear();
    AddLogDrive(result.Get());
    // The next poll gives up this drive and builds the tree again, so a caller who wants to hold
    // the pointer longer needs a reference of its own.
    configurationChanged_ = 1;
    return result.Get(); // the controller keeps it
}

CMOLogDrive* CMOLocalController::CreateLogDrive(const CMOPartitionList& partitions, std::uint32_t raidLevel,
                                                std::uint32_t sizeMB, std::uint32_t writeMode, MOStatusHandle& status)
{
    if (!MOCheck(*this, status) || !device_)
        return nullptr;
    ObjectLock lock(this);
    return AddSystemDriveOver(partitions, raidLevel, sizeMB, writeMode, status);
}

// Makes a group and a first logical drive on it in one step and returns the drive. If either
// fails, the group and its letter are taken back.
CMOLogDrive* CMOLocalController::CreateDriveGroup(const CMOPhyDeviceList& devices, std::uint32_t raidLevel,
                                                  std::uint32_t sizeMB, std::uint32_t writeMode,
                                                  MOStatusHandle& status)
{
    if (!MOCheck(*this, status) || !device_)
        return nullptr;
    ObjectLock lock(this);
    if (devices.IsEmpty()) {
        Refuse(status);
        return nullptr;
    }
    for (CMOPhyDevice* d : devices) {
        MOStatusHandle s;
        // Membership in phyDevices_ means that the device is listed here and belongs to no group
        // yet. One in the state DeviceOptimal is refused too.
        if (!d || !d->IsValid() || !phyDevices_.ContainsSame(d) || d->GetState(s) == DeviceOptimal ||
            HasDuplicates(devices)) {
            Refuse(status);
            return nullptr;
        }
    }
    // TakeDriveGroupName moves the letter on, so it is remembered here; a failed attempt then does
    // not use up a name.
    const char letter = nextGroupLetter_;
    const FNRef<CMODriveGroup> made = children_.CreateDriveGroup(TakeDriveGroupName(), devices, this, status);
    CMODriveGroup* group = made.Get();
    if (!group || status.HasError()) {
        nextGroupLetter_ = letter;
        // A null result must not reach the caller without a reason.
        if (status.IsEmpty())
            Refuse(status);
        return nullptr;
    }
    AddDriveGroup(group);
    MOStatusHandle s;
    CMOPartitionList first;
    // The drive goes on the group's first partition. If there is none, the empty list is refused
    // in AddSystemDriveOver and the group is taken back below.
    if (!group->GetPartitions(s).IsEmpty())
        first.Append(group->GetPartitions(s).First());
    CMOLogDrive* drive = AddSystemDriveOver(first, raidLevel, sizeMB, writeMode, status);
    if (!drive) {
        // Nothing half-done: the group goes again.
        driveGroups_.RemoveSame(group);
        // Gives back the list's reference; the one in made keeps the object alive until the
        // return.
        GiveUpChild(group);
        nextGroupLetter_ = letter;
        return nullptr;
    }
    // The members leave the list of ungrouped devices only on success, so after a failure they can
    // be chosen again.
    for (CMOPhyDevice* d : devices)
        phyDevices_.RemoveSame(d);
    return drive;
}

// ---------------------------------------------------------------------------
// RAID options

RaidOptionList CMOLocalController::GetRaidOptionsForDevices(const CMOPhyDeviceList& devices, MOStatusHandle& status)
{
    RaidOptionList options;
    if (!MOCheck(*this, status))
        return options;
    std::uint32_t smallest = std::numeric_limits<std::uint32_t>::max();
    for (CMOPhyDevice* d : devices) {
        if (!d || !d->IsValid()) {
            Refuse(status);
            return options;
        }
        // The smallest device limits what each member can contribute.
        smallest = std::min(smallest, MODeviceCapacity(d));
    }
    const auto n = static_cast<std::uint32_t>(devices.Entries());
    // A level is offered only when DriveCapacity gives more than 0 for this size and number of
    // devices.
    for (std::int32_t level : {0, 1, 5, 6, 7})
        if (const std::uint32_t capacity = CMOLocalLogDrive::DriveCapacity(level, smallest, n))
            options.Append(RaidOption{static_cast<std::uint32_t>(level), capacity});
    return options;
}

RaidOptionList CMOLocalController::GetRaidOptionsForPartitions(const CMOPartitionList& partitions,
                                                               MOStatusHandle& status)
{
    RaidOptionList options;
    // An empty list gives no options and no status, whereas AddSystemDriveOver refuses it.
    if (!MOCheck(*this, status) || partitions.IsEmpty())
        return options;
    std::uint32_t members = 0;
    std::uint32_t smallest = std::numeric_limits<std::uint32_t>::max();
    for (CMOPartition* p : partitions) {
        MOStatusHandle s;
        CMODriveGroup* group = p ? p->GetDriveGroup(s) : nullptr;
        if (!p || !p->IsValid() || !group) {
            Refuse(status);
            return options;
        }
        const std::uint32_t n = group->GetPhyDeviceCount(s);
        // The same rule as in AddSystemDriveOver, so a choice with unequal member counts is
        // already turned down here.
        if (members != 0 && n != members) {
            Refuse(status);
            return options;
        }
        members = n;
        smallest = std::min(smallest, p->GetSize(s));
    }
    // Makes the product 64 bits wide before MOClamp32 brings it back into range: two spans of
    // 3000000000 sectors make 6000000000, more than 32 bits can hold.
    const std::uint64_t spans = partitions.Entries();
    for (std::int32_t level : {0, 1, 5, 6, 7})
        if (const std::uint32_t capacity = CMOLocalLogDrive::DriveCapacity(level, smallest, members))
            options.Append(RaidOption{static_cast<std::uint32_t>(level), MOClamp32(capacity * spans)});
    return options;
}
