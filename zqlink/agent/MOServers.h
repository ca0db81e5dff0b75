#pragma once
// The server classes of the agent side: each kind's local object that is also
// listed in its agent's object registry under its address (server-type name,
// the object server's name, the object's path), so that requests and records
// can name it. Construction registers, destruction takes out exactly this
// object. A registration that finds its address taken leaves an empty status
// (no category) in the handle and the object unregistered.
//
// The controller, physical device and logical drive servers answer the
// requests that the agent routes to them (HandleRequest); the others take
// none. A handler reads every argument first (a truncated or malformed body,
// a list of more than 256 entries or an address of more than 1023 characters
// is a protocol error), then looks up the objects the arguments name (an
// object the agent does not hold, or one of another kind, is (3, 0)), then
// checks the login for the codes that need one, and only then acts. Nothing is
// written and nothing is changed when any of these steps fails.
#include "zqlink/agent/MOLocalController.h"
#include "zqlink/agent/MOLocalKinds.h"
#include "zqlink/remote/MOSocketServer.h"

inline constexpr const char* kControllerServerType = "CMOSocketControllerServer";
inline constexpr const char* kPhyDeviceServerType = "CMOSocketPhyDeviceServer";
inline constexpr const char* kLogDriveServerType = "CMOSocketLogDriveServer";
inline constexpr const char* kDriveGroupServerType = "CMOSocketDriveGroupServer";
inline constexpr const char* kPartitionServerType = "CMOSocketPartitionServer";
inline constexpr const char* kControllerBoardServerType = "CMOSocketControllerBoardServer";

// Object names under a controller named `controller`.
FNCString PhyDeviceObjectName(const FNCString& controller, std::uint8_t channel, std::uint8_t target);
FNCString NumberedObjectName(const FNCString& controller, std::uint32_t number);
FNCString DriveGroupObjectName(const FNCString& controller, const FNCString& group);
// The system name of every address the agent side makes: the process object
// server's name; a status of category 5 when it has not been started.
FNCString AgentSystemName(MOStatusHandle& status);
// Lists the object in its owner agent's registry and gives it the address.
// The owner must be an agent (category 3 otherwise).
bool RegisterServedObject(CMOObject& object, const char* serverType, const FNCString& objectName,
                          MOStatusHandle& status);

// The most entries a list in a request may have, and the longest address text.
inline constexpr std::uint32_t kMaxRequestListEntries = 256;
inline constexpr FNSize kMaxAddressText = 1023;

class CMOSocketControllerServer : public CMOLocalController, public MORequestHandler {
public:
    static constexpr int kTypeId = kMOTypeControllerServer;
    CMOSocketControllerServer(const FNCString& name, CMOObject* owner, MOStatusHandle& status);
    ~CMOSocketControllerServer() override;
    CMOObject* CastTo(int typeId) override;
    int GetTypeId() const override;
    // Codes 201 to 224; any other code does nothing.
    void HandleRequest(MORequestMessage& request, MOStatusHandle& status) override;
    // Writes the controller's record (its address, then the record as the
    // status refresh left its change flags) into a notice and hands it to the
    // object server's broadcast, which sends it to every connected updater
    // as a change notice (103).
    void PublishState(MOStatusHandle& status) override;
};

class CMOSocketPhyDeviceServer : public CMOLocalPhyDevice, public MORequestHandler {
public:
    static constexpr int kTypeId = kMOTypePhyDeviceServer;
    CMOSocketPhyDeviceServer(ControllerDevice* device, std::uint8_t channel, std::uint8_t target,
                             CMOLocalController* controller, MOStatusHandle& status);
    ~CMOSocketPhyDeviceServer() override;
    CMOObject* CastTo(int typeId) override;
    int GetTypeId() const override;
    // Codes 225 and 226; any other code does nothing.
    void HandleRequest(MORequestMessage& request, MOStatusHandle& status) override;
};

class CMOSocketLogDriveServer : public CMOLocalLogDrive, public MORequestHandler {
public:
    static constexpr int kTypeId = kMOTypeLogDriveServer;
    CMOSocketLogDriveServer(ControllerDevice* device, std::uint32_t number, const FNCString& hostRoot,
                            const FNCString& secondName, const CMOPartitionList& partitions,
                            CMOLocalController* controller, MOStatusHandle& status);
    ~CMOSocketLogDriveServer() override;
    CMOObject* CastTo(int typeId) override;
    int GetTypeId() const override;
    // Codes 227 to 240; any other code does nothing.
    void HandleRequest(MORequestMessage& request, MOStatusHandle& status) override;
};

// Drive groups and partitions are named in requests but take none: their
// handlers do nothing.
class CMOSocketDriveGroupServer : public CMOLocalDriveGroup, public MORequestHandler {
public:
    static constexpr int kTypeId = kMOTypeDriveGroupServer;
    CMOSocketDriveGroupServer(const CMOPhyDeviceList& devices, const FNCString& name, CMOLocalController* controller,
                              MOStatusHandle& status);
    // Gives up the members, marks the partitions invalid and returns their numbers.
    ~CMOSocketDriveGroupServer() override;
    CMOObject* CastTo(int typeId) override;
    int GetTypeId() const override;
    void HandleRequest(MORequestMessage& request, MOStatusHandle& status) override;
};

class CMOSocketPartitionServer : public CMOLocalPartition, public MORequestHandler {
public:
    static constexpr int kTypeId = kMOTypePartitionServer;
    CMOSocketPartitionServer(std::uint32_t number, std::uint32_t offset, std::uint32_t size, CMODriveGroup* group,
                             MOStatusHandle& status);
    ~CMOSocketPartitionServer() override;
    CMOObject* CastTo(int typeId) override;
    int GetTypeId() const override;
    void HandleRequest(MORequestMessage& request, MOStatusHandle& status) override;
};

// Takes no requests; registered like every other kind.
class CMOSocketControllerBoardServer : public CMOLocalControllerBoard {
public:
    static constexpr int kTypeId = kMOTypeControllerBoardServer;
    CMOSocketControllerBoardServer(ControllerDevice* device, std::int32_t index, CMOLocalController* controller,
                                   MOStatusHandle& status);
    ~CMOSocketControllerBoardServer() override;
    CMOObject* CastTo(int typeId) override;
    int GetTypeId() const override;
};
