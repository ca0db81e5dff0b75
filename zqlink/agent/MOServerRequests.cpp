// The request handlers of the controller, physical device and logical drive
// servers: the method codes 201 to 240 as the proxies send them.
#include "zqlink/agent/MOServers.h"

#include "foundation/PortableStream.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/remote/MOLogin.h"
#include "zqlink/remote/MOSocketServer.h"

#include <iostream>
#include <optional>
#include <vector>

namespace {

void Malformed(MOStatusHandle& status)
{
    status.Set(new MOStatus(kMOStatusProtocol, kMOProtocolMalformed));
}

// Reads a request's arguments. The first read that fails leaves a protocol
// error in the status; every later read then fails at once.
class ArgumentReader {
public:
    ArgumentReader(MORequestMessage& request, MOStatusHandle& status)
        : in_(request.GetInStream()), status_(status)
    {
    }

    template <class T>
    bool Get(T& value)
    {
        if (status_.HasError())
            return false;
        if (!in_ || !in_->Get(value)) {
            Malformed(status_);
            return false;
        }
        return true;
    }

    bool GetByte(std::uint8_t& value)
    {
        char c = 0;
        if (status_.HasError())
            return false;
        if (!in_ || !in_->GetChar(c)) {
            Malformed(status_);
            return false;
        }
        value = static_cast<std::uint8_t>(c);
        return true;
    }

    bool GetString(FNCString& text, FNSize longest)
    {
        if (status_.HasError())
            return false;
        FNCString read;
        if (!in_ || !in_->GetString(read) || read.Length() > longest) {
            Malformed(status_);
            return false;
        }
        text = read;
        return true;
    }

    // A list's count: at most kMaxRequestListEntries.
    bool GetCount(std::uint32_t& count)
    {
        if (!Get(count))
            return false;
        if (count > kMaxRequestListEntries) {
            Malformed(status_);
            return false;
        }
        return true;
    }

    // `count` addresses, each one string of at most kMaxAddressText characters.
    bool GetAddresses(std::uint32_t count, std::vector<MOObjectAddress>& addresses)
    {
        addresses.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            FNCString text;
            if (!GetString(text, kMaxAddressText))
                return false;
            addresses.emplace_back(text);
        }
        return true;
    }

private:
    PortableTextInStream* in_;
    MOStatusHandle& status_;
};

// The objects that a request names, found in the owner agent's registry; each
// keeps the finder's reference until the handling ends.
class FoundObjects {
public:
    FoundObjects() = default;
    FoundObjects(const FoundObjects&) = delete;
    FoundObjects& operator=(const FoundObjects&) = delete;
    ~FoundObjects() { Release(); }

    // Gives every reference back.
    void Release()
    {
        for (CMOObject* object : found_)
            object->Release();
        found_.clear();
    }

    // Every address as an object of the kind `Kind` into `list`; an address
    // that the agent does not hold, or that names another kind, is (3, 0).
    template <class Kind, class List>
    bool Resolve(CMOAgent* agent, const std::vector<MOObjectAddress>& addresses, List& list,
                 MOStatusHandle& status)
    {
        for (const MOObjectAddress& address : addresses) {
            CMOObject* object = agent ? agent->FindObject(address) : nullptr;
            if (object)
                found_.push_back(object);
            Kind* kind = MOCast<Kind>(object);
            if (!kind) {
                status.Set(new MOStatus(kMOStatusFramework, 0));
                return false;
            }
            list.Append(kind);
        }
        return true;
    }

private:
    std::vector<CMOObject*> found_;
};

// The object server whose gate checks the request's login answer; null for
// a request that came by no server.
MOSocketServer* GateOf(MORequestMessage& request)
{
    MOSocket* socket = request.GetSocket();
    return socket ? socket->GetServer() : nullptr;
}

// Before any lock is taken: the login brake's wait, when the code needs the
// login. False (with a status) when the request is not to be served.
bool AwaitLogin(MORequestMessage& request, MOStatusHandle& status)
{
    if (status.HasError())
        return false;
    if (!MethodNeedsLogin(request.GetMethodCode()))
        return true;
    MOSocketServer* server = GateOf(request);
    if (!server) {
        status.Set(new MOStatus(kMOStatusAuthorization, kMOAuthForbidden));
        return false;
    }
    return server->AwaitLoginTurn(request, status);
}

// True when the code needs the login and the request's answer is refused:
// the server's one gate of login answers checks, counts and logs it.
bool LoginRefused(MORequestMessage& request, MOStatusHandle& status)
{
    if (status.HasError())
        return true;
    if (!MethodNeedsLogin(request.GetMethodCode()))
        return false;
    MOSocketServer* server = GateOf(request);
    if (!server) {
        status.Set(new MOStatus(kMOStatusAuthorization, kMOAuthForbidden));
        return true;
    }
    return server->CheckLogin(request, status);
}

// The common course of one request: the login brake's wait (before any lock:
// a braked guesser holds up nobody's commands), the controller's access lock
// where the code takes it, the arguments (`read`: false ends the handling),
// the login, the operation with its results (`run`), and, with `refresh`, the
// controller's status refresh after the lock is released when the status is
// still empty. The objects the arguments named (`found`) are given back before
// the refresh, which may build the controller's tree again.
template <class Read, class Run>
void Serve(CMOController* controller, MORequestMessage& request, MOStatusHandle& status, bool lock, bool refresh,
           Read read, Run run, FoundObjects* found = nullptr)
{
    PortableTextOutStream* out = request.GetOutStream();
    if (!controller || !out) {
        status.Set(new MOStatus(kMOStatusInvalidObject));
        return;
    }
    if (!AwaitLogin(request, status))
        return;
    {
        std::optional<ObjectLock> held;
        if (lock)
            held.emplace(controller);
        if (!read() || status.HasError())
            return;
        if (LoginRefused(request, status))
            return;
        run(*out);
    }
    if (found)
        found->Release();
    if (refresh && status.IsEmpty())
        controller->RefreshStatus(0, status);
}

bool NoArguments() { return true; }

void WriteBadBlockTable(PortableTextOutStream& out, const MOBadBlockTable& table)
{
    // The count written is the number of entries that follow.
    const std::uint32_t entries = table.Entries();
    out.Put(static_cast<std::int32_t>(entries));
    for (std::uint32_t i = 0; i < entries; ++i) {
        const MOBadBlockEntry& e = table.entries[i];
        out.Put(e.Block()).Put(e.LogDrive()).Put(static_cast<std::int16_t>(e.count));
    }
}

void WriteRaidOptions(PortableTextOutStream& out, const RaidOptionList& options)
{
    out.Put(static_cast<std::uint32_t>(options.Entries()));
    for (const RaidOption& option : options)
        out.Put(option.raidLevel).Put(option.capacity);
}

void WriteProposals(PortableTextOutStream& out, const VertexProposalList& proposals)
{
    out.Put(static_cast<std::uint32_t>(proposals.Entries()));
    for (const VertexProposal& proposal : proposals) {
        out.Put(proposal.id).Put(proposal.valid);
        if (proposal.valid == 0)
            continue;
        out.Put(proposal.raidLevel).Put(static_cast<std::uint32_t>(proposal.members.Entries()));
        for (const ProposalMember& member : proposal.members) {
            out.Put(member.firstWord).Put(member.sizeMB).Put(member.kind);
            if (member.kind != 0) {
                out.Put(static_cast<std::uint32_t>(member.phyDevices.Entries()));
                for (CMOPhyDevice* device : member.phyDevices)
                    WriteReferenceAddress(out, device);
            } else {
                out.Put(static_cast<std::uint32_t>(member.partitions.Entries()));
                for (CMOPartition* partition : member.partitions)
                    WriteReferenceAddress(out, partition);
            }
        }
    }
}

// The settings that take a signed value and answer a signed result (206 to 209).
using SignedSetter = std::int32_t (CMOController::*)(std::int32_t, MOStatusHandle&);
// The settings that take an unsigned value and answer an unsigned result (211 to 213).
using UnsignedSetter = std::uint32_t (CMOController::*)(std::uint32_t, MOStatusHandle&);

} // namespace

// ---- controller ----

void CMOSocketControllerServer::HandleRequest(MORequestMessage& request, MOStatusHandle& status)
{
    const std::uint32_t code = request.GetMethodCode();
    ArgumentReader args(request, status);
    CMOController* self = this;
    CMOAgent* agent = GetOwnerObject();

    auto signedSetter = [&](SignedSetter setter) {
        std::int32_t value = 0;
        Serve(self, request, status, true, true, [&] { return args.Get(value); },
              [&](PortableTextOutStream& out) { out.Put((this->*setter)(value, status)); });
    };
    auto unsignedSetter = [&](UnsignedSetter setter) {
        std::uint32_t value = 0;
        Serve(self, request, status, true, true, [&] { return args.Get(value); },
              [&](PortableTextOutStream& out) { out.Put((this->*setter)(value, status)); });
    };
    // 222 and 223: a channel and a value; a failure is traced and no refresh runs.
    auto channelSetter = [&](std::uint32_t (CMOController::*setter)(std::uint8_t, std::uint32_t,
                                                                   MOStatusHandle&)) {
        std::uint8_t channel = 0;
        std::uint32_t value = 0;
        Serve(self, request, status, false, true, [&] { return args.GetByte(channel) && args.Get(value); },
              [&](PortableTextOutStream& out) {
                  out.Put((this->*setter)(channel, value, status));
                  if (status.HasError())
                      std::cout << "Socket: exception in STR." << std::endl;
              });
    };

    switch (code) {
    case 201: { // create a drive group of the devices and a logical drive on it
        std::uint32_t count = 0;
        std::vector<MOObjectAddress> addresses;
        std::uint32_t a = 0, b = 0, c = 0;
        FoundObjects found;
        CMOPhyDeviceList devices;
        Serve(self, request, status, true, true,
              [&] {
                  return args.GetCount(count) && args.GetAddresses(count, addresses) && args.Get(a) && args.Get(b) &&
                         args.Get(c) && found.Resolve<CMOPhyDevice>(agent, addresses, devices, status);
              },
              [&](PortableTextOutStream& out) {
                  CMOLogDrive* drive = CreateDriveGroup(devices, a, b, c, status);
                  if (status.IsEmpty() && drive)
                      WriteObjectFields(out, *drive);
              },
              &found);
        break;
    }
    case 202: { // create a logical drive over partitions
        std::uint32_t count = 0;
        std::vector<MOObjectAddress> addresses;
        std::uint32_t a = 0, b = 0, c = 0;
        FoundObjects found;
        CMOPartitionList partitions;
        Serve(self, request, status, true, true,
              [&] {
                  return args.GetCount(count) && args.GetAddresses(count, addresses) && args.Get(a) && args.Get(b) &&
                         args.Get(c) && found.Resolve<CMOPartition>(agent, addresses, partitions, status);
              },
              [&](PortableTextOutStream& out) {
                  CMOLogDrive* drive = CreateLogDrive(partitions, a, b, c, status);
                  if (status.IsEmpty() && drive)
                      WriteObjectFields(out, *drive);
              },
              &found);
        break;
    }
    case 203:
        Serve(self, request, status, false, false, NoArguments, [&](PortableTextOutStream& out) {
            const VertexProposalList proposals = GetVertexProposals(status);
            if (status.IsEmpty())
                WriteProposals(out, proposals);
        });
        break;
    case 204: {
        std::uint32_t count = 0;
        std::vector<MOObjectAddress> addresses;
        FoundObjects found;
        CMOPhyDeviceList devices;
        Serve(self, request, status, false, false,
              [&] {
                  return args.GetCount(count) && args.GetAddresses(count, addresses) &&
                         found.Resolve<CMOPhyDevice>(agent, addresses, devices, status);
              },
              [&](PortableTextOutStream& out) {
                  const RaidOptionList options = GetRaidOptionsForDevices(devices, status);
                  if (status.IsEmpty())
                      WriteRaidOptions(out, options);
              });
        break;
    }
    case 205: {
        std::uint32_t count = 0;
        std::vector<MOObjectAddress> addresses;
        FoundObjects found;
        CMOPartitionList partitions;
        Serve(self, request, status, false, false,
              [&] {
                  return args.GetCount(count) && args.GetAddresses(count, addresses) &&
                         found.Resolve<CMOPartition>(agent, addresses, partitions, status);
              },
              [&](PortableTextOutStream& out) {
                  const RaidOptionList options = GetRaidOptionsForPartitions(partitions, status);
                  if (status.IsEmpty())
                      WriteRaidOptions(out, options);
              });
        break;
    }
    case 206:
        signedSetter(&CMOController::SetBatteryEnabled);
        break;
    case 207:
        signedSetter(&CMOController::SetFaultManagement);
        break;
    case 208:
        signedSetter(&CMOController::SetAutoRebuild);
        break;
    case 209:
        signedSetter(&CMOController::SetDisconnectFirst);
        break;
    case 210: { // the rate travels as a 32-bit value; the controller takes its low byte
        std::uint32_t value = 0;
        Serve(self, request, status, true, true, [&] { return args.Get(value); },
              [&](PortableTextOutStream& out) {
                  out.Put(std::uint32_t(SetRebuildRate(static_cast<std::uint8_t>(value & 0xFF), status)));
              });
        break;
    }
    case 211:
        unsignedSetter(&CMOController::SetStripeSize);
        break;
    case 212:
        unsignedSetter(&CMOController::SetStartupMode);
        break;
    case 213:
        unsignedSetter(&CMOController::SetDeviceSpinUp);
        break;
    case 214: {
        std::uint8_t value = 0;
        Serve(self, request, status, true, true, [&] { return args.GetByte(value); },
              [&](PortableTextOutStream& out) { out.PutChar(static_cast<char>(SetSpinInterval(value, status))); });
        break;
    }
    case 216:
    case 217: {
        FNCString owner;
        Serve(self, request, status, true, true, [&] { return args.GetString(owner, kMaxAddressText); },
              [&](PortableTextOutStream& out) {
                  if (code == 216)
                      out.Put(LockConfiguration(owner, status));
                  else
                      UnlockConfiguration(owner, status);
                  MOStatusHandle local;
                  WriteString(out, GetLockOwner(local));
                  out.Put(GetConfigLocked(local));
              });
        break;
    }
    case 218:
    case 219:
        Serve(self, request, status, false, false, NoArguments, [&](PortableTextOutStream& out) {
            MOBadBlockTable table;
            if (code == 218)
                GetRebuildBadBlockTable(table, status);
            else
                GetWriteBackBadBlockTable(table, status);
            if (status.IsEmpty())
                WriteBadBlockTable(out, table);
        });
        break;
    case 220:
        Serve(self, request, status, false, false, NoArguments,
              [&](PortableTextOutStream& out) { WriteString(out, GetHostDiskName(status)); });
        break;
    case 221:
        Serve(self, request, status, false, false, NoArguments,
              [&](PortableTextOutStream& out) { out.Put(GetMemorySize(status)); });
        break;
    case 222:
        channelSetter(&CMOController::SetChannelMode);
        break;
    case 223:
        channelSetter(&CMOController::SetChannelParameter);
        break;
    case 224: // clear the configuration, after stopping what runs on it
        Serve(self, request, status, true, true, NoArguments, [&](PortableTextOutStream&) {
            RefreshStatus(1, status);
            if (status.HasError())
                return;
            const std::int32_t stopped = StopBackgroundOperations(status);
            if (status.HasError())
                return;
            if (stopped == 1) {
                RefreshStatus(1, status);
                if (status.HasError())
                    return;
            }
            ClearConfiguration(status);
        });
        break;
    default: // 215 and codes of no controller operation: nothing at all
        break;
    }
}

// ---- physical device ----

void CMOSocketPhyDeviceServer::HandleRequest(MORequestMessage& request, MOStatusHandle& status)
{
    const std::uint32_t code = request.GetMethodCode();
    if (code != 225 && code != 226)
        return;
    ArgumentReader args(request, status);
    MOStatusHandle local;
    CMOController* controller = GetController(local);
    std::uint32_t requested = 0;
    Serve(controller, request, status, true, true, [&] { return code == 225 || args.Get(requested); },
          [&](PortableTextOutStream& out) {
              if (code == 225) {
                  const std::int32_t result = ControlRebuild(status);
                  if (status.IsEmpty())
                      out.Put(result);
              } else {
                  const std::uint32_t result = SetState(requested, status);
                  if (status.IsEmpty())
                      out.Put(result);
              }
          });
}

// ---- logical drive ----

void CMOSocketLogDriveServer::HandleRequest(MORequestMessage& request, MOStatusHandle& status)
{
    const std::uint32_t code = request.GetMethodCode();
    if (code < kMOLogDriveFirst || code > kMOLogDriveLast)
        return;
    ArgumentReader args(request, status);
    MOStatusHandle local;
    CMOController* controller = GetController(local);

    // Readers: no lock, no login, no refresh; the result when the status is empty.
    auto reader = [&](auto read) {
        Serve(controller, request, status, false, false, NoArguments, [&](PortableTextOutStream& out) {
            const std::uint32_t value = read();
            if (status.IsEmpty())
                out.Put(value);
        });
    };
    // Operations that change the drive: lock, login, refresh.
    auto change = [&](auto run) {
        Serve(controller, request, status, true, true, NoArguments, [&](PortableTextOutStream& out) {
            const std::int32_t result = run();
            if (status.IsEmpty())
                out.Put(result);
        });
    };

    switch (code) {
    case 227:
        reader([&] { return std::uint32_t(GetRebuildProgress(status)); });
        break;
    case 228:
        reader([&] { return std::uint32_t(GetParityCheckProgress(status)); });
        break;
    case 229:
        reader([&] { return std::uint32_t(GetInitializeProgress(status)); });
        break;
    case 230:
        Serve(controller, request, status, true, false, NoArguments, [&](PortableTextOutStream& out) {
            const std::int32_t result = Query230(status);
            if (status.IsEmpty())
                out.Put(result);
        });
        break;
    case 231: {
        std::int32_t repair = 0;
        Serve(controller, request, status, true, true, [&] { return args.Get(repair); },
              [&](PortableTextOutStream& out) {
                  const std::int32_t result = StartConsistencyCheck(repair, status);
                  if (status.IsEmpty())
                      out.Put(result);
              });
        break;
    }
    case 232:
        change([&] { return StartInitialize(status); });
        break;
    case 233:
        change([&] { return ControlRebuild(status); });
        break;
    case 234:
        change([&] { return StopInitialize(status); });
        break;
    case 235: {
        std::uint32_t mode = 0;
        Serve(controller, request, status, true, true, [&] { return args.Get(mode); },
              [&](PortableTextOutStream& out) {
                  const std::uint32_t result = SetWriteMode(mode, status);
                  if (status.IsEmpty())
                      out.Put(result);
              });
        break;
    }
    case 236:
        reader([&] { return GetStatCounter1Bytes(status); });
        break;
    case 237:
        reader([&] { return GetStatCounter3Bytes(status); });
        break;
    case 238:
        reader([&] { return GetStatCounter0Bytes(status); });
        break;
    case 239:
        reader([&] { return GetStatCounter2Bytes(status); });
        break;
    case 240:
        reader([&] { return GetStatCounter4(status); });
        break;
    default:
        break;
    }
}

// ---- drive group and partition: no requests ----

void CMOSocketDriveGroupServer::HandleRequest(MORequestMessage&, MOStatusHandle&) {}

void CMOSocketPartitionServer::HandleRequest(MORequestMessage&, MOStatusHandle&) {}
