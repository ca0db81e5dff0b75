#pragma once
// The client side's mirror of a remote controller: one proxy per managed
// object that the agent of a host serves (controller, controller board,
// physical device, drive group, partition, logical drive). A proxy is built
// and refreshed from the records of the agent's replies and change notices,
// answers the interface's reads from what its record filled (under its
// controller's access lock), and sends every change or fresh query to the
// agent as a request over its agent proxy's socket.
//
// Records: each kind reads exactly the fields that its writer in the model
// writes, in that order. A record that breaks off, or a negative count or
// length, leaves the stream failed and ends the restore; values beyond the
// arrays (channels past 5, bad blocks past 100, an image over 4096 bytes)
// are read and dropped.
//
// Ownership: every proxy belongs to the agent proxy it was built with, which
// deletes them all when it goes. Lists hold plain pointers; a restore deletes
// nothing: an object that leaves the agent's lists stays invalid and known by
// its address, and comes back to life when its address returns.
//
// Events: the restore of a child queues the events of its changes on its
// controller proxy (under that controller's access lock); the controller's
// restore reports them, its own and its children's, through
// ReportControllerEvent and empties its queue.
#include "zqlink/model/MOController.h"
#include "zqlink/model/MOControllerBoard.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"

#include <type_traits>
#include <vector>

class CMOSocketAgentProxy;
class MORequestMessage;
class PortableTextInStream;

// An event a restore queued for its controller's next report.
struct MOQueuedEvent {
    CMOObject* object = nullptr;
    std::int32_t quiet = 0;
    std::uint32_t code = 0;
    std::uint8_t b0 = 0xFF;
    std::uint8_t b1 = 0xFF;
    std::uint8_t b2 = 0xFF;
};

// Server-type names of the agent's served objects.
inline constexpr const char* kMOControllerServerType = "CMOSocketControllerServer";

// Lists a new proxy with its agent proxy under the address and hands it to
// the agent proxy's keeping; and takes it out again.
void RegisterProxy(CMOObject& proxy, CMOSocketAgentProxy* agent, const MOObjectAddress& address);
void UnregisterProxy(CMOObject& proxy, CMOSocketAgentProxy* agent);
// The agent proxy as the owner of its proxies.
CMOObject* ProxyOwner(CMOSocketAgentProxy* agent);

// What every proxy shares whatever its kind: it is listed with its agent
// proxy under its address for its whole life, and answers to its own type id
// as well as to its kind's.
//
// Listed from its first constructor on, a proxy can be found by another
// thread (a change notice, a lookup) before it is whole. Everything that uses
// a proxy takes its controller's access lock first; a child is built under
// its controller's lock already (by the controller's restore), and a
// controller proxy takes its own lock before it is listed and gives it back
// at the end of its constructor, so no one uses it half-built. The agent
// proxy takes every proxy out of its list before it deletes any, so none is
// found half-destroyed.
template <class Kind, int TypeId>
class CMOSocketProxyOf : public MOTyped<Kind, TypeId> {
protected:
    CMOSocketProxyOf(CMOSocketAgentProxy* agent, const MOObjectAddress& address)
        : MOTyped<Kind, TypeId>(ProxyOwner(agent)), agentProxy_(agent)
    {
        if constexpr (std::is_same_v<Kind, CMOController>)
            this->LockAccess(); // given back by the controller proxy's constructor
        RegisterProxy(*this, agent, address);
    }
    ~CMOSocketProxyOf() override { UnregisterProxy(*this, agentProxy_); }

    // The head of a child's record: the proxy turns valid and reads the event
    // date and time and the present flag. False when the flag is missing.
    bool ReadRecordHead(PortableTextInStream& in, std::int32_t& present);

    CMOSocketAgentProxy* agentProxy_;
};

class CMOSocketControllerProxy : public CMOSocketProxyOf<CMOController, kMOTypeControllerProxy> {
public:
    // Registers with the agent proxy under `address` and restores from `in`
    // (the stream stands after the controller's address). The agent proxy
    // owns the result.
    CMOSocketControllerProxy(CMOSocketAgentProxy* agent, PortableTextInStream& in, const MOObjectAddress& address);

    // The restore: the controller state record after the address. The caller
    // holds the access lock (or the proxy is not shared yet). A record that
    // breaks off leaves the stream failed.
    PortableTextInStream& ReadFields(PortableTextInStream& in) override;
    // A change notice for this controller: under the access lock, drops the
    // address at the head of its body and restores from the rest. An invalid
    // proxy reports category 2; a record that breaks off reports (8, 0).
    void ApplyNotice(MORequestMessage& notice, MOStatusHandle& status);

    // Queues an event for the next report; the caller holds the access lock.
    void QueueEvent(const MOQueuedEvent& event);
    // The events queued and not yet reported (tests).
    std::vector<MOQueuedEvent> PendingEvents();

    CMOSocketAgentProxy* GetAgentProxy() const { return agentProxy_; }

    // ---- remote operations (codes 201 to 224) ----
    // A proposal that names an object the agent proxy does not hold is given
    // as not valid (no members). The setters answer the agent's value; the
    // cache follows with the next notice (on failure: the cached value).
    // RefreshStatus sends nothing: the agent polls its controller itself.
#include "zqlink/model/MOControllerOperations.h"
    void ClearConfiguration(MOStatusHandle& status) override;

private:
    CMOLogDrive* CreateDrive(std::uint32_t code, const std::vector<const CMOObject*>& members, std::uint32_t level,
                             std::uint32_t sizeMB, std::uint32_t mode, MOStatusHandle& status);
    RaidOptionList GetRaidOptions(std::uint32_t code, const std::vector<const CMOObject*>& members,
                                  MOStatusHandle& status);
    void ReadBadBlockTable(std::uint32_t code, MOBadBlockTable& cached, MOBadBlockTable& table,
                           MOStatusHandle& status);
    std::uint32_t SetChannelValue(std::uint32_t code, std::uint8_t channel, std::uint32_t value,
                                  MOStatusHandle& status);
    // The lock state an answer to 216 or 217 ends with.
    void ReadLockState(PortableTextInStream& in);
    void MarkChildrenInvalid();
    void ReportPending();

    std::vector<MOQueuedEvent> pending_;
};

class CMOSocketLogDriveProxy : public CMOSocketProxyOf<CMOLogDrive, kMOTypeLogDriveProxy> {
public:
    // Registers with the agent proxy under the address text and reads its
    // record from `in`. The agent proxy owns the result.
    CMOSocketLogDriveProxy(CMOSocketAgentProxy* agent, PortableTextInStream& in, const FNCString& addressText);
    PortableTextInStream& ReadFields(PortableTextInStream& in) override;

    // GetParityCheckMode is answered from the record's state: 1 while a
    // parity check runs, else 0. The counters the agent reads locally are not
    // mirrored: GetLocalStatCounter gives 0.
#include "zqlink/model/MOLogDriveOperations.h"

private:
    // A value the agent answers, kept as the cached one.
    template <class T>
    T Fetch(std::uint32_t code, T& cache, MOStatusHandle& status);
    std::int32_t Command(std::uint32_t code, const std::int32_t* argument, MOStatusHandle& status);

    std::uint32_t counter0_ = 0, counter1_ = 0, counter2_ = 0, counter3_ = 0, counter4_ = 0;
};

class CMOSocketPhyDeviceProxy : public CMOSocketProxyOf<CMOPhyDevice, kMOTypePhyDeviceProxy> {
public:
    CMOSocketPhyDeviceProxy(CMOSocketAgentProxy* agent, PortableTextInStream& in, const FNCString& addressText);
    PortableTextInStream& ReadFields(PortableTextInStream& in) override;

    // 226: the agent's answer; the held state on any failure.
    std::uint32_t SetState(std::uint32_t state, MOStatusHandle& status) override;
    // 225: the agent's answer; 0 on any failure.
    std::int32_t ControlRebuild(MOStatusHandle& status) override;
};

class CMOSocketDriveGroupProxy : public CMOSocketProxyOf<CMODriveGroup, kMOTypeDriveGroupProxy> {
public:
    CMOSocketDriveGroupProxy(CMOSocketAgentProxy* agent, PortableTextInStream& in, const FNCString& addressText);
    PortableTextInStream& ReadFields(PortableTextInStream& in) override;
};

class CMOSocketControllerBoardProxy : public CMOSocketProxyOf<CMOControllerBoard, kMOTypeControllerBoardProxy> {
public:
    CMOSocketControllerBoardProxy(CMOSocketAgentProxy* agent, PortableTextInStream& in,
                                  const FNCString& addressText);
    PortableTextInStream& ReadFields(PortableTextInStream& in) override;
};

class CMOSocketPartitionProxy : public CMOSocketProxyOf<CMOPartition, kMOTypePartitionProxy> {
public:
    CMOSocketPartitionProxy(CMOSocketAgentProxy* agent, PortableTextInStream& in, const FNCString& addressText);
    PortableTextInStream& ReadFields(PortableTextInStream& in) override;

    // Space is given out by the agent: does nothing and answers 0.
    std::uint32_t Allocate(std::uint32_t amount, MOStatusHandle& status) override;
};
