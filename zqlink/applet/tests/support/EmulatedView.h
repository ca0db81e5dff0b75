#pragma once
// The agent side's controller on the in-process emulator, for the tests of
// what the applet and its dialogs make of it: the process's object server on
// loopback, an emulated ZQ410 on SCSI port 0 and the controller over it; and
// on top of it the Storage Page of the controller, its node on the system
// "alpha", whose user holds the agent's rights, with the page's window made.
#include "zqlink/agent/MOServers.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/applet/StorageViewController.h"
#include "zqlink/applet/tests/support/TestHost.h"
#include "zqlink/model/MOAgent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hd::net {
class TableResolver;
}
namespace hd::zq410 {
class Emulator;
}

namespace hosttest {

class EmulatedControllerTest : public ::testing::Test {
protected:
    // The object server on loopback, this host named `hostName`.
    void StartServer(const char* hostName);
    // The emulator of the preset on port 0; `prepare` changes it first.
    void Preset(const std::string& name, const std::function<void(hd::zq410::Emulator&)>& prepare = {});
    // An emulator of only the devices given ((channel, target), last block
    // address) on port 0.
    void Devices(const std::vector<std::pair<std::pair<int, int>, std::uint32_t>>& devices);
    // The agent side's controller over the emulator.
    CMOController* OpenController(MOStatusHandle& status);
    // The controller, the port, the object server and the resolver go.
    void StopServer();

    std::shared_ptr<hd::net::TableResolver> resolver;
    std::shared_ptr<hd::zq410::Emulator> emulator;
    CMOAgent agent;
    FNRef<CMOSocketControllerServer> controller;
};

class EmulatedViewTest : public EmulatedControllerTest {
protected:
    using NodeMaker = std::function<std::unique_ptr<ControllerNode>(CMOController*, IAppletSystem*)>;

    // The default preset, changed by `prepare` before the controller reads
    // it; `makeNode` makes the node (a ControllerNode named "ctl0" without
    // one).
    void OpenView(const std::function<void(hd::zq410::Emulator&)>& prepare = {}, const NodeMaker& makeNode = {});
    // Once the page has ended: the node, the system and what
    // EmulatedControllerTest made go, and the events left are processed.
    void CloseView();

    HostSystem* system = nullptr;
    std::unique_ptr<ControllerNode> node;
    std::unique_ptr<StoragePage> page;
    StorageViewController* view = nullptr;
};

} // namespace hosttest
