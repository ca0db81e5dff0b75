#pragma once
// A controller for the dialogs' tests, in this process: the emulated ZQ410 of
// the default preset on SCSI port 0 (its tables set up first), the agent
// side's controller over it, and a Storage Page of a controller node on a
// system named "alpha".
#include "sim/zq410/Zq410Emulator.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/agent/MOServers.h"
#include "zqlink/model/MOAgent.h"

#include <functional>
#include <memory>
#include <string>

namespace dialogtest {

class ControllerRig {
public:
    // `prepare` changes the emulator before the controller reads it.
    explicit ControllerRig(const std::function<void(hd::zq410::Emulator&)>& prepare = {});
    ~ControllerRig();
    ControllerRig(const ControllerRig&) = delete;
    ControllerRig& operator=(const ControllerRig&) = delete;

    bool Ready() const { return page_ != nullptr; }
    const std::string& Failure() const { return failure_; }
    hd::zq410::Emulator& Emulator() { return *emu_; }
    CMOController* Controller() const;
    ControllerNode& Node() { return *node_; }
    StoragePage& Page() { return *page_; }
    // The name of the controller's logical drive with that number.
    std::string DriveName(std::uint32_t number) const;

private:
    std::shared_ptr<hd::zq410::Emulator> emu_;
    CMOAgent agent_;
    FNRef<CMOSocketControllerServer> controller_;
    IAppletSystem* system_ = nullptr;
    std::unique_ptr<ControllerNode> node_;
    std::unique_ptr<StoragePage> page_;
    std::string failure_;
};

} // namespace dialogtest
