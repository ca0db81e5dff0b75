#pragma once
// The Storage Page of a controller on the in-process emulator, for the tests
// of the storage view and of what it opens: the process's object server on
// loopback, the emulated ZQ410 of the default preset on SCSI port 0, the
// agent side's controller over it and its node on the system "alpha", whose
// user holds the agent's rights; the page's window made.
#include "zqlink/agent/MOServers.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/applet/StorageViewController.h"
#include "zqlink/applet/tests/support/TestHost.h"
#include "zqlink/model/MOAgent.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace hd::net {
class TableResolver;
}
namespace hd::zq410 {
class Emulator;
}

namespace hosttest {

class EmulatedViewTest : public ::testing::Test {
protected:
    using NodeMaker = std::function<std::unique_ptr<ControllerNode>(CMOController*, IAppletSystem*)>;

    // `prepare` changes the emulator before the controller reads it;
    // `makeNode` makes the node (a ControllerNode named "ctl0" without one).
    void OpenView(const std::function<void(hd::zq410::Emulator&)>& prepare = {}, const NodeMaker& makeNode = {});
    // Once the page has ended: the node, the system, the controller, the
    // port, the object server and the resolver go, and the events left are
    // processed.
    void CloseView();

    std::shared_ptr<hd::net::TableResolver> resolver;
    std::shared_ptr<hd::zq410::Emulator> emulator;
    CMOAgent agent;
    FNRef<CMOSocketControllerServer> controller;
    HostSystem* system = nullptr;
    std::unique_ptr<ControllerNode> node;
    std::unique_ptr<StoragePage> page;
    StorageViewController* view = nullptr;
};

} // namespace hosttest
