/*
 * Builds a controller inside the test process from the bottom up and takes it down again. The
 * object server starts first, then an emulator is registered as SCSI port 0, then a controller is
 * opened over that port; the view fixture adds a system, a node and a page. The port has to be
 * registered before OpenController, and the page has to be gone before CloseView, because it
 * refers to the node destroyed there.
 */
#include "zqlink/applet/tests/support/EmulatedView.h"

#include "platform/net/Resolver.h"
#include "platform/scsi/ScsiPort.h"
#include "platform/ui/Afx.h"
#include "sim/zq410/Zq410Emulator.h"
#include "sim/zq410/Zq410Presets.h"
#include "zqlink/agent/MOFactory.h"
#include "zqlink/remote/MOSocketServer.h"

namespace hosttest {

void EmulatedControllerTest::StartServer(const char* hostName)
{
    resolver = std::make_shared<hd::net::TableResolver>(hostName);
    resolver->AddHost(hostName, "127.0.0.1");
    hd::net::SetResolver(resolver);
    SetObjectServerBindAddress("127.0.0.1");
    MOStatusHandle status;
    StartObjectServer(0, status);
    ASSERT_TRUE(status.IsEmpty());
}

void EmulatedControllerTest::Preset(const std::string& name,
                                    const std::function<void(hd::zq410::Emulator&)>& prepare)
{
    emulator = hd::zq410::MakeEmulator(name, std::string());
    if (prepare)
        prepare(*emulator);
    hd::scsi::RegisterPort(0, emulator);
}

void EmulatedControllerTest::Devices(const std::vector<std::pair<std::pair<int, int>, std::uint32_t>>& devices)
{
    hd::zq410::EmulatorOptions options;
    options.defaultDevices = false;
    emulator = std::make_shared<hd::zq410::Emulator>(options);
    // An entry {{1, 3}, 999} puts a device at channel 1, target 3 whose last block address is 999,
    // so it has 1000 blocks.
    for (const auto& [slot, lba] : devices) {
        hd::zq410::DeviceSpec spec;
        spec.lastLba = lba;
        emulator->InsertDevice(slot.first, slot.second, spec);
    }
    hd::scsi::RegisterPort(0, emulator);
}

CMOController* EmulatedControllerTest::OpenController(MOStatusHandle& status)
{
    // The fixture's reference keeps the controller alive; the pointer returned is borrowed and
    // ends with StopServer.
    controller = CreateController("\\\\.\\scsi0:", &agent, status);
    return controller.Get();
}

void EmulatedControllerTest::StopServer()
{
    controller.Reset();
    hd::scsi::UnregisterPort(0);
    StopObjectServer();
    hd::net::SetResolver(nullptr);
}

void EmulatedViewTest::OpenView(const std::function<void(hd::zq410::Emulator&)>& prepare, const NodeMaker& makeNode)
{
    // A fatal assertion only leaves the function it stands in, so a failure in StartServer has to
    // be passed on here.
    ASSERT_NO_FATAL_FAILURE(StartServer("viewhost"));
    Preset("default", prepare);
    MOStatusHandle status;
    OpenController(status);
    ASSERT_TRUE(status.IsEmpty());
    system = new HostSystem("hostid", "alpha", "127.0.0.1");
    node = makeNode ? makeNode(controller.Get(), system)
                    : std::make_unique<ControllerNode>(FNCString("ctl0"), controller.Get(), system);
    node->SetAgentValue(0);
    page = std::make_unique<StoragePage>(*node, 0);
    ASSERT_TRUE(page->Create());
    view = page->GetView();
    ASSERT_NE(view, nullptr);
}

void EmulatedViewTest::CloseView()
{
    node.reset();
    // Gives up the reference the system was created with; it is null when OpenView stopped early.
    if (system)
        system->Release();
    StopServer();
    hd::ui::ProcessEvents();
}

} // namespace hosttest
