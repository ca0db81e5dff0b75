/*
 * Builds a whole controller stack in one constructor: resolver, object server, emulator,
 * controller, then node and page. The first step that fails stores its reason in `failure_` and
 * returns, which leaves `page_` null and Ready() false. The resolver, the object server and SCSI
 * port 0 are shared by the process, so two rigs must not live at once.
 */
#include "ControllerRig.h"

#include "platform/net/Resolver.h"
#include "platform/scsi/ScsiPort.h"
#include "sim/zq410/Zq410Presets.h"
#include "zqlink/agent/MOFactory.h"
#include "zqlink/applet/tests/support/TestHost.h"
#include "zqlink/agent/MOServers.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/remote/MOSocketServer.h"

namespace dialogtest {

namespace {

const char* kPort0 = "\\\\.\\scsi0:";

std::string Message(const MOStatusHandle& status)
{
    const MOStatus* s = status.Get();
    return s ? std::string(s->GetMessage().Data()) : std::string("no status");
}

} // namespace

ControllerRig::ControllerRig(const std::function<void(hd::zq410::Emulator&)>& prepare)
{
    auto resolver = std::make_shared<hd::net::TableResolver>("agenthost");
    resolver->AddHost("agenthost", "127.0.0.1");
    hd::net::SetResolver(resolver);
    SetObjectServerBindAddress("127.0.0.1");
    MOStatusHandle status;
    if (!StartObjectServer(0, status) || status.HasError()) {
        failure_ = "object server: " + Message(status);
        return;
    }
    emu_ = std::shared_ptr<hd::zq410::Emulator>(hd::zq410::MakeEmulator("default", ""));
    if (prepare)
        prepare(*emu_);
    hd::scsi::RegisterPort(0, emu_);
    controller_ = CreateController(kPort0, &agent_, status);
    if (!controller_ || status.HasError()) {
        failure_ = "controller: " + Message(status);
        return;
    }
    // Held as a plain pointer; the destructor gives it back with Release.
    system_ = new hosttest::HostSystem("alpha.example", "alpha", "alpha");
    node_ = std::make_unique<ControllerNode>(FNCString("ctl0"), Controller(), system_);
    page_ = std::make_unique<StoragePage>(*node_, 0);
}

ControllerRig::~ControllerRig()
{
    // Undone in reverse, since the page was built on the node and the node on the controller and
    // system. This also runs after a failed start, hence the test of `system_`.
    page_.reset();
    node_.reset();
    if (system_)
        system_->Release();
    controller_.Reset();
    hd::scsi::UnregisterPort(0);
    StopObjectServer();
    hd::net::SetResolver(nullptr);
}

CMOController* ControllerRig::Controller() const { return controller_.Get(); }

std::string ControllerRig::DriveName(std::uint32_t number) const
{
    MOStatusHandle status;
    for (CMOLogDrive* drive : Controller()->GetLogDrives(status)) {
        // A status for each drive keeps one failed read from stopping the search. With no match
        // the name is empty.
        MOStatusHandle s;
        if (drive->GetNumber(s) == number)
            return drive->GetName(s).Data();
    }
    return {};
}

} // namespace dialogtest
