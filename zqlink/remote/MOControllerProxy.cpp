// The controller proxy: its restore from the controller state record and its
// remote operations (codes 201 to 224).
#include "foundation/PortableStream.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/MOControllerEvents.h"
#include "zqlink/remote/MOProxies.h"
#include "zqlink/remote/MOProxyRecords.h"
#include "zqlink/remote/MORequestMessage.h"
#include "zqlink/remote/MOSocketServer.h"

#include <algorithm>

CMOSocketControllerProxy::CMOSocketControllerProxy(CMOSocketAgentProxy* agent, PortableTextInStream& in,
                                                   const MOObjectAddress& address)
    : CMOSocketProxyOf(agent, address)
{
    // The access lock, taken before the proxy was listed, is held until the
    // proxy is whole.
    struct Built {
        // Releases the lock when the constructor body ends, also when ReadFields throws.
        CMOController* controller;
        ~Built() { controller->UnlockAccess(); }
    } built{this};
    packedImageA_ = FNCString();
    packedImageB_ = FNCString();
    // Set before ReadFields: a record without attributes names no agent, and the version test in
    // there would otherwise start from an unset agent_.
    agent_ = agent;
    ReadFields(in);
}

// Holds the event back until the next ReportPending. A record that breaks off in ReadFields clears
// the whole list, so events queued here before it are lost with it.
void CMOSocketControllerProxy::QueueEvent(const MOQueuedEvent& event)
{
    ObjectLock lock(this);
    pending_.push_back(event);
}

// Gives a copy; the events stay queued and are still reported later.
std::vector<MOQueuedEvent> CMOSocketControllerProxy::PendingEvents()
{
    ObjectLock lock(this);
    return pending_;
}

// Nothing is deleted or taken out of the lists, so pointers held elsewhere stay usable and merely
// find their object invalid. Partitions have no list of their own on the controller and are
// reached through the logical drives and the drive groups; the local status only serves those
// getters and is not passed on.
void CMOSocketControllerProxy::MarkChildrenInvalid()
{
    MOStatusHandle local;
    for (CMOControllerBoard* b : boards_)
        b->SetValid(0);
    for (CMOPhyDevice* d : phyDevices_)
        d->SetValid(0);
    for (CMOLogDrive* l : logDrives_) {
        for (CMOPartition* p : l->GetPartitions(local))
            p->SetValid(0);
        l->SetValid(0);
    }
    for (CMODriveGroup* g : driveGroups_) {
        for (CMOPartition* p : g->GetPartitions(local))
            p->SetValid(0);
        for (CMOPhyDevice* d : g->GetPhyDevices(local))
            d->SetValid(0);
        g->SetValid(0);
    }
}

void CMOSocketControllerProxy::ReportPending()
{
    std::vector<MOQueuedEvent> events;
    {
        // The swap empties the list in one step, so an event goes out once, and what a sink queues
        // during the loop below waits for the next call. ReadFields calls this with the access
        // lock already held, so that lock must be re-entrant.
        ObjectLock lock(this);
        events.swap(pending_);
    }
    for (const MOQueuedEvent& e : events)
        ReportControllerEvent(e.object, e.quiet, e.code, e.b0, e.b1, 0xFF);
}

namespace {

// A bad-block table: the signed count and the entries. Entries past the
// table's room are read and dropped; a table whose count is missing stays.
void ReadBadBlocks(PortableTextInStream& in, MOBadBlockTable& table)
{
    std::uint32_t entries = 0;
    if (!GetSignedCount(in, entries))
        return;
    table.count = 0;
    for (std::uint32_t i = 0; i < entries && in.Good(); ++i) {
        std::uint32_t block = 0, drive = 0;
        std::int16_t count = 0;
        in.Get(block).Get(drive).Get(count);
        // Skipping the store but not the read leaves the stream behind the table, where the next
        // field begins.
        if (i >= MOBadBlockTable::kMaxEntries || in.Fail())
            continue;
        MOBadBlockEntry& e = table.entries[i];
        // Packs the block into bits 0 to 25 and the drive into bits 26 to 28, and keeps the top
        // three bits as they were. Block 5 on drive 2 gives 0x08000005 when those bits are clear.
        e.word = (e.word & 0xE0000000u) | (block & 0x03FFFFFFu) | ((drive & 0x7u) << 26);
        e.count = static_cast<std::uint16_t>(count);
    }
    table.count = std::min(entries, MOBadBlockTable::kMaxEntries);
}

// One packed image: the length and its bytes. An image longer than the wire's
// limit is read and not kept (the held one stays).
void ReadImage(PortableTextInStream& in, FNCString& image)
{
    std::uint32_t length = 0;
    if (!GetSignedCount(in, length))
        return;
    char buffer[CMOController::kMaxPackedImage];
    if (length <= sizeof buffer) {
        // The held image is replaced only once all bytes have arrived; a short read leaves it
        // alone.
        if (in.GetBytes(buffer, length))
            image = FNCString(buffer, length);
        return;
    }
    // Uses up an oversized image in pieces of the buffer's size, so that the next field is found.
    // A length of twice the limit plus 10 takes three pieces, the last of 10 bytes.
    for (std::uint32_t left = length; left > 0 && in.Good();) {
        const std::uint32_t piece = std::min<std::uint32_t>(left, sizeof buffer);
        in.GetBytes(buffer, piece);
        left -= piece;
    }
}

} // namespace

// Restores the controller from one state record; the constructor and ApplyNotice both come through
// here, and the caller must hold the access lock because fields and pending_ are changed without
// taking it. Two flags steer the reading: attributes brings the controller's own fields, contents
// brings events, and either one brings the packed images. There is no rollback: when the stream
// breaks off, fields already taken stay changed and the caller learns of it from the stream's
// state.
PortableTextInStream& CMOSocketControllerProxy::ReadFields(PortableTextInStream& in)
{
    SetValid(1);
    eventDate_.RestoreFrom(in);
    eventTime_.RestoreFrom(in);
    std::int32_t attributes = 0, contents = 0;
    if (!in.Get(attributes).Get(contents))
        return in;
    attributesChanged_ = attributes;
    contentsChanged_ = contents;
    // Must come before the child lists are read: done afterwards, it would also invalidate the
    // children those lists had just brought in.
    if (contents)
        MarkChildrenInvalid();

    // Queues an event about the controller itself, not quiet, with 255 for the arguments that do
    // not apply. It waits in pending_ until the whole record has been read.
    auto queue = [&](std::uint32_t code, std::uint8_t b0) {
        pending_.push_back(MOQueuedEvent{this, 0, code, b0, 0xFF, 0xFF});
    };
    if (attributes) {
        controller_ = this;
        ReadString(in, name_);
        GetByteWord(in, maxLogDrives_);
        GetByteWord(in, targetsPerChannel_);
        std::uint8_t channels = 0;
        // The held count is cut to the size of the arrays, while the local one keeps the number
        // sent: both loops below must use up every pair in the record, or all later fields would
        // be misread.
        if (GetByteWord(in, channels))
            channelCount_ = std::min<std::uint8_t>(channels, kMaxChannels);
        in.Get(redundancy_).Get(startValue_);
        in.Get(batteryEnabled_).Get(faultManagement_).Get(autoRebuild_).Get(disconnectFirst_).Get(fast20_);
        GetByteWord(in, rebuildRate_);
        in.Get(stripeSize_).Get(startupMode_).Get(deviceSpinUp_);
        GetByteWord(in, spinInterval_);
        GetByteWord(in, parityErrorCount_);
        in.Get(configLocked_);
        ReadString(in, lockOwner_);
        in.Get(supported_);
        // Channels past the arrays are read and dropped.
        for (unsigned i = 0; i < channels && in.Good(); ++i) {
            std::int32_t error = 0, failure = 0;
            in.Get(error).Get(failure);
            if (i >= kMaxChannels || in.Fail())
                continue;
            channelA_[i] = error;
            // Not compared with the held value: a channel whose error stays non-zero queues 0x100
            // again at each restore with attributes. The levels further down report changes only.
            if (error)
                queue(0x100, static_cast<std::uint8_t>(i));
            channelB_[i] = failure;
            if (failure)
                queue(0x101, static_cast<std::uint8_t>(i));
        }
        // The record carries the first pair of every channel and then the second pair of every
        // channel, so the two loops cannot be merged.
        for (unsigned i = 0; i < channels && in.Good(); ++i) {
            std::uint32_t rate = 0, tagging = 0;
            in.Get(rate).Get(tagging);
            if (i >= kMaxChannels || in.Fail())
                continue;
            channelC_[i] = rate;
            channelD_[i] = tagging;
        }
        in.Get(cacheType_).Get(activeNegation_);
        // Goes to the sink at once instead of through the queue, so it comes ahead of the queued
        // events and is not withdrawn if the record breaks off later.
        if (in.Get(writeBackError_) && writeBackError_)
            ReportControllerEvent(this, 0, 0x102, 0xFF, 0xFF, 0xFF);
        if (GetByteWord(in, rebuildFlag_))
            lastCommandStatus_ = rebuildFlag_;
        ReadBadBlocks(in, rebuildBadBlocks_);
        std::uint32_t level = 0;
        // Only a change is reported, and only for levels 0 to 2: a change to level 2 queues 0x108.
        // A higher level is stored without an event.
        if (in.Get(level) && level != stateChangeLevel_) {
            stateChangeLevel_ = level;
            if (level <= 2)
                queue(0x106 + level, 0xFF);
        }
        // The same rule with its own base code: a change to level 1 queues 0x104.
        if (in.Get(level) && level != parityErrorLevel_) {
            parityErrorLevel_ = level;
            if (level <= 2)
                queue(0x103 + level, 0xFF);
        }
        FNCString agentText;
        if (ReadString(in, agentText)) {
            // The agent that serves the controller is a peer of the object
            // server; without one the controller's own agent proxy stands.
            MOStatusHandle local;
            CMOAgent* agent = nullptr;
            if (MOSocketServer* server = GetObjectServer(local)) {
                CMOObject* peer = server->FindPeer(MOObjectAddress(agentText));
                agent = MOCast<CMOAgent>(peer);
                if (peer)
                    peer->Release();
            }
            agent_ = agent ? agent : agentProxy_;
        }
    }
    // Events of a broken record must not surface with the next good one, so the queue is emptied
    // before leaving.
    if (in.Fail()) {
        pending_.clear();
        return in;
    }

    // The layout of the record depends on the version of the agent that serves the controller.
    // When agent_ is not a socket proxy, the version of the proxy this controller was built with
    // counts.
    auto* versionSource = MOCast<CMOSocketAgentProxy>(agent_);
    if (!versionSource)
        versionSource = agentProxy_;
    const std::uint32_t version = versionSource ? versionSource->GetAgentVersion() : 0;
    // With version 0 no images are expected and the next value is taken as the event count or the
    // first child list; from version 1 on two images stand in between. A wrong version would
    // therefore shift everything that follows.
    if ((attributes || contents) && version >= 1) {
        ReadImage(in, packedImageA_);
        ReadImage(in, packedImageB_);
    }
    if (contents) {
        std::uint32_t events = 0;
        GetCount(in, events);
        for (std::uint32_t i = 0; i < events && in.Good(); ++i) {
            std::uint32_t code = 0;
            char c0 = 0, c1 = 0, c2 = 0;
            in.Get(code).GetChar(c0).GetChar(c1).GetChar(c2);
            // An event is queued only when its code and all three bytes have come.
            if (in.Good())
                pending_.push_back(MOQueuedEvent{this, 0, code, static_cast<std::uint8_t>(c0),
                                                 static_cast<std::uint8_t>(c1), static_cast<std::uint8_t>(c2)});
        }
    }
    // These four lists are read whatever the two flags say, and their order is that of the record,
    // so it cannot be changed on this side alone.
    ReadChildren<CMOSocketControllerBoardProxy>(agentProxy_, in, boards_);
    ReadChildren<CMOSocketPhyDeviceProxy>(agentProxy_, in, phyDevices_);
    ReadChildren<CMOSocketDriveGroupProxy>(agentProxy_, in, driveGroups_);
    ReadChildren<CMOSocketLogDriveProxy>(agentProxy_, in, logDrives_);
    if (in.Fail()) {
        pending_.clear();
        return in;
    }
    // Reported only now, so that a sink looking at the controller finds the new fields and
    // children in place.
    ReportPending();
    // The non-zero attributes value serves as the refresh flag, which makes 0x112 a redraw without
    // event text. It comes last, after the queued events.
    if (attributes)
        ReportControllerEvent(this, attributes, 0x112, 0xFF, 0xFF, 0xFF);
    return in;
}

void CMOSocketControllerProxy::ApplyNotice(MORequestMessage& notice, MOStatusHandle& status)
{
    if (status.HasError())
        return;
    // ReadFields begins by setting the proxy valid, so without this test a late notice would
    // revive a controller that a disconnection had marked invalid.
    if (!IsValid()) {
        status.Set(new MOStatus(kMOStatusInvalidObject));
        return;
    }
    PortableTextInStream* in = notice.GetInStream();
    if (!in) {
        status.Set(new MOStatus(kMOStatusProtocol, kMOProtocolMalformed));
        return;
    }
    ObjectLock lock(this);
    FNCString address;
    // The address is read only to move past it to the state record; it is not compared with this
    // proxy's own.
    ReadString(*in, address);
    if (in->Good())
        ReadFields(*in);
    if (in->Fail())
        status.Set(new MOStatus(kMOStatusProtocol, kMOProtocolMalformed));
}

// ---- remote operations ----

namespace {

void WriteAddresses(PortableTextOutStream& out, const std::vector<const CMOObject*>& members)
{
    // The count covers null members too. Each still writes an entry, so the number of addresses
    // matches the count.
    out.Put(static_cast<std::uint32_t>(members.size()));
    for (const CMOObject* m : members)
        WriteObjectAddress(out, m ? m->GetAddress() : nullptr);
}

// Turns a typed list into plain object pointers in the same order, so that one writer serves
// devices and partitions. The pointers are borrowed from the list's objects.
template <class List>
std::vector<const CMOObject*> Members(const List& list)
{
    std::vector<const CMOObject*> members;
    for (auto* m : list)
        members.push_back(m);
    return members;
}

} // namespace

// This setter and those down to SetSpinInterval differ in the request code, 206 to 214, and in the
// held field given along with it. Code and field must stay paired, or a setting would be kept
// under another one's name.
std::int32_t CMOSocketControllerProxy::SetBatteryEnabled(std::int32_t v, MOStatusHandle& s)
{
    return RemoteSet(agentProxy_, *this, 206, this, v, batteryEnabled_, s);
}

std::int32_t CMOSocketControllerProxy::SetFaultManagement(std::int32_t v, MOStatusHandle& s)
{
    return RemoteSet(agentProxy_, *this, 207, this, v, faultManagement_, s);
}

std::int32_t CMOSocketControllerProxy::SetAutoRebuild(std::int32_t v, MOStatusHandle& s)
{
    return RemoteSet(agentProxy_, *this, 208, this, v, autoRebuild_, s);
}

std::int32_t CMOSocketControllerProxy::SetDisconnectFirst(std::int32_t v, MOStatusHandle& s)
{
    return RemoteSet(agentProxy_, *this, 209, this, v, disconnectFirst_, s);
}

std::uint8_t CMOSocketControllerProxy::SetRebuildRate(std::uint8_t v, MOStatusHandle& s)
{
    return RemoteSet(agentProxy_, *this, 210, this, v, rebuildRate_, s);
}

std::uint32_t CMOSocketControllerProxy::SetStripeSize(std::uint32_t v, MOStatusHandle& s)
{
    return RemoteSet(agentProxy_, *this, 211, this, v, stripeSize_, s);
}

std::uint32_t CMOSocketControllerProxy::SetStartupMode(std::uint32_t v, MOStatusHandle& s)
{
    return RemoteSet(agentProxy_, *this, 212, this, v, startupMode_, s);
}

std::uint32_t CMOSocketControllerProxy::SetDeviceSpinUp(std::uint32_t v, MOStatusHandle& s)
{
    return RemoteSet(agentProxy_, *this, 213, this, v, deviceSpinUp_, s);
}

std::uint8_t CMOSocketControllerProxy::SetSpinInterval(std::uint8_t v, MOStatusHandle& s)
{
    // The interval travels as one character.
    const char answer = RemoteSet(agentProxy_, *this, 214, this, static_cast<char>(v), spinInterval_, s);
    // The cast back undoes the trip through a character: where char is signed, 200 travels as -56
    // and is 200 again here.
    return static_cast<std::uint8_t>(answer);
}

// Common path of codes 201 and 202, which differ only in what the members are. A null result does
// not by itself mean an error: without an agent proxy, or when the agent sends no record, the
// status is left as the call found or set it.
CMOLogDrive* CMOSocketControllerProxy::CreateDrive(std::uint32_t code, const std::vector<const CMOObject*>& members,
                                                   std::uint32_t level, std::uint32_t sizeMB, std::uint32_t mode,
                                                   MOStatusHandle& status)
{
    CMOLogDrive* drive = nullptr;
    if (!agentProxy_)
        return nullptr;
    // The last argument frees the access lock during the exchange, so notices for this controller
    // can be applied while the agent works. The lock is held again when the reply is read.
    agentProxy_->Call(
        *this, code, this, status,
        [&](PortableTextOutStream& out) {
            WriteAddresses(out, members);
            out.Put(level).Put(sizeMB).Put(mode);
        },
        [&](PortableTextInStream& in, MOStatusHandle&) {
            // An agent that made no drive sends no record.
            if (in.Eof())
                return;
            drive = RestoreChild<CMOSocketLogDriveProxy>(agentProxy_, in);
        },
        true);
    return status.HasError() ? nullptr : drive;
}

CMOLogDrive* CMOSocketControllerProxy::CreateDriveGroup(const CMOPhyDeviceList& devices, std::uint32_t level,
                                                        std::uint32_t sizeMB, std::uint32_t mode,
                                                        MOStatusHandle& status)
{
    return CreateDrive(201, Members(devices), level, sizeMB, mode, status);
}

CMOLogDrive* CMOSocketControllerProxy::CreateLogDrive(const CMOPartitionList& partitions, std::uint32_t level,
                                                      std::uint32_t sizeMB, std::uint32_t mode,
                                                      MOStatusHandle& status)
{
    return CreateDrive(202, Members(partitions), level, sizeMB, mode, status);
}

// The reply nests three counts: proposals, the members of each, and the objects of each member.
// Objects come as addresses and are looked up among the proxies already held; none is built here.
VertexProposalList CMOSocketControllerProxy::GetVertexProposals(MOStatusHandle& status)
{
    VertexProposalList result;
    if (!agentProxy_)
        return result;
    agentProxy_->Call(*this, 203, this, status, nullptr, [&](PortableTextInStream& in, MOStatusHandle&) {
        std::uint32_t proposals = 0;
        GetCount(in, proposals);
        for (std::uint32_t i = 0; i < proposals && in.Good(); ++i) {
            VertexProposal proposal;
            in.Get(proposal.id).Get(proposal.valid);
            // A proposal marked not valid ends after its id and flag; reading members for it would
            // eat into the next proposal.
            if (in.Good() && proposal.valid != 0) {
                std::uint32_t members = 0;
                in.Get(proposal.raidLevel);
                GetCount(in, members);
                bool complete = true;
                for (std::uint32_t m = 0; m < members && in.Good(); ++m) {
                    ProposalMember member;
                    std::uint32_t objects = 0;
                    in.Get(member.firstWord).Get(member.sizeMB).Get(member.kind);
                    GetCount(in, objects);
                    for (std::uint32_t o = 0; o < objects && in.Good(); ++o) {
                        FNCString text;
                        // Leaves the object loop only; the outer loops then end on the stream's
                        // state.
                        if (!ReadString(in, text))
                            break;
                        // An object this side does not hold makes the proposal
                        // unusable: the dialog must not walk a null entry.
                        if (member.kind != 0) {
                            // A non-zero kind means the addresses name physical devices, zero
                            // means partitions. After a failed look-up the reading goes on, since
                            // the remaining addresses must still be used up.
                            CMOPhyDevice* d = LookUpProxy<CMOPhyDevice>(agentProxy_, text);
                            if (d)
                                member.phyDevices.Append(d);
                            else
                                complete = false;
                        } else {
                            CMOPartition* p = LookUpProxy<CMOPartition>(agentProxy_, text);
                            if (p)
                                member.partitions.Append(p);
                            else
                                complete = false;
                        }
                    }
                    proposal.members.Append(member);
                }
                // The proposal stays in the list, marked not valid and without members. If the
                // second of three names an unknown object, the caller still gets three entries
                // with their ids.
                if (!complete) {
                    proposal.valid = 0;
                    proposal.members = ProposalMemberList();
                }
            }
            // A proposal cut off in the middle is not handed out.
            if (in.Good())
                result.Append(proposal);
        }
    });
    // An error empties the list, so a caller never works with part of an answer.
    if (status.HasError())
        result = VertexProposalList();
    return result;
}

// Serves codes 204 and 205, which send the same kind of address list. An option is added only when
// both its level and its capacity were read.
RaidOptionList CMOSocketControllerProxy::GetRaidOptions(std::uint32_t code,
                                                        const std::vector<const CMOObject*>& members,
                                                        MOStatusHandle& status)
{
    RaidOptionList result;
    if (!agentProxy_)
        return result;
    agentProxy_->Call(
        *this, code, this, status, [&](PortableTextOutStream& out) { WriteAddresses(out, members); },
        [&](PortableTextInStream& in, MOStatusHandle&) {
            std::uint32_t options = 0;
            GetCount(in, options);
            for (std::uint32_t i = 0; i < options && in.Good(); ++i) {
                RaidOption option;
                if (in.Get(option.raidLevel).Get(option.capacity))
                    result.Append(option);
            }
        });
    if (status.HasError())
        result = RaidOptionList();
    return result;
}

RaidOptionList CMOSocketControllerProxy::GetRaidOptionsForDevices(const CMOPhyDeviceList& devices,
                                                                  MOStatusHandle& status)
{
    return GetRaidOptions(204, Members(devices), status);
}

RaidOptionList CMOSocketControllerProxy::GetRaidOptionsForPartitions(const CMOPartitionList& partitions,
                                                                     MOStatusHandle& status)
{
    return GetRaidOptions(205, Members(partitions), status);
}

// Owner and flag change together or not at all: the owner waits in a local until the flag has been
// read. It runs inside the readers of codes 216 and 217, where the access lock is held.
void CMOSocketControllerProxy::ReadLockState(PortableTextInStream& in)
{
    FNCString lockOwner;
    std::int32_t locked = 0;
    ReadString(in, lockOwner);
    if (in.Get(locked)) {
        lockOwner_ = lockOwner;
        configLocked_ = locked;
    }
}

std::int32_t CMOSocketControllerProxy::LockConfiguration(const FNCString& owner, MOStatusHandle& status)
{
    std::int32_t result = 0;
    if (!agentProxy_)
        return 0;
    const bool done = agentProxy_->Call(
        *this, 216, this, status, [&](PortableTextOutStream& out) { WriteString(out, owner); },
        [&](PortableTextInStream& in, MOStatusHandle&) {
            // The result stands before the lock state in the reply. The lock state is taken over
            // whatever the result is, so the held owner follows the agent's answer.
            in.Get(result);
            ReadLockState(in);
        });
    // A failed call gives 0, and so does a missing agent proxy; the status tells a failure from an
    // answered 0.
    return done ? result : 0;
}

void CMOSocketControllerProxy::UnlockConfiguration(const FNCString& owner, MOStatusHandle& status)
{
    if (!agentProxy_)
        return;
    agentProxy_->Call(
        *this, 217, this, status, [&](PortableTextOutStream& out) { WriteString(out, owner); },
        [&](PortableTextInStream& in, MOStatusHandle&) { ReadLockState(in); });
}

void CMOSocketControllerProxy::ReadBadBlockTable(std::uint32_t code, MOBadBlockTable& cached,
                                                 MOBadBlockTable& table, MOStatusHandle& status)
{
    // The reply goes into the held table first and the caller gets a copy of that. After a failed
    // call the copy is the table from before, so only the status shows that it is old.
    if (agentProxy_) {
        agentProxy_->Call(*this, code, this, status, nullptr,
                          [&](PortableTextInStream& in, MOStatusHandle&) { ReadBadBlocks(in, cached); });
    }
    // Call has let go of the access lock by now, and a notice on another thread may be refilling
    // the table.
    ObjectLock lock(this);
    table = cached;
}

void CMOSocketControllerProxy::GetRebuildBadBlockTable(MOBadBlockTable& table, MOStatusHandle& status)
{
    ReadBadBlockTable(218, rebuildBadBlocks_, table, status);
}

// The state record in ReadFields brings the rebuild table but not this one, which is filled only
// by this request.
void CMOSocketControllerProxy::GetWriteBackBadBlockTable(MOBadBlockTable& table, MOStatusHandle& status)
{
    ReadBadBlockTable(219, writeBackBadBlocks_, table, status);
}

FNCString CMOSocketControllerProxy::GetHostDiskName(MOStatusHandle& status)
{
    return RemoteAnswer<FNCString>(agentProxy_, *this, 220, this, status);
}

std::uint32_t CMOSocketControllerProxy::GetMemorySize(MOStatusHandle& status)
{
    return RemoteAnswer<std::uint32_t>(agentProxy_, *this, 221, this, status);
}

// Codes 222 and 223 share this request: the channel as one character, then the value. The answer
// goes straight to the caller and no held channel field changes here.
std::uint32_t CMOSocketControllerProxy::SetChannelValue(std::uint32_t code, std::uint8_t channel, std::uint32_t value,
                                                        MOStatusHandle& status)
{
    return RemoteAnswer<std::uint32_t>(agentProxy_, *this, code, this, status, [&](PortableTextOutStream& out) {
        out.PutChar(static_cast<char>(channel));
        out.Put(value);
    });
}

std::uint32_t CMOSocketControllerProxy::SetChannelMode(std::uint8_t channel, std::uint32_t mode,
                                                       MOStatusHandle& status)
{
    // A status already in error gives 4 and sends nothing; SetChannelParameter has no such value
    // of its own.
    if (status.HasError())
        return 4;
    return SetChannelValue(222, channel, mode, status);
}

std::uint32_t CMOSocketControllerProxy::SetChannelParameter(std::uint8_t channel, std::uint32_t value,
                                                            MOStatusHandle& status)
{
    return SetChannelValue(223, channel, value, status);
}

// Sends no request and leaves the status alone; the held state changes through restores and
// notices instead.
std::int32_t CMOSocketControllerProxy::RefreshStatus(std::int32_t, MOStatusHandle&) { return 0; }

// Sends no arguments and reads no values. The held drives and groups are not touched here; they
// change when a later state record is restored.
void CMOSocketControllerProxy::ClearConfiguration(MOStatusHandle& status)
{
    if (agentProxy_)
        agentProxy_->Call(*this, 224, this, status, nullptr, nullptr);
}
