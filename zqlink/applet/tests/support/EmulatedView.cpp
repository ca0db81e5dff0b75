#include "zqlink/applet/tests/support/EmulatedView.h"

#include "platform/net/Resolver.h"
#include "platform/scsi/ScsiPort.h"
#include "platform/ui/Afx.h"
#include "sim/zq410/Zq410Emulator.h"
#include "sim/zq410/Zq410Presets.h"
#include "zqlink/agent/MOFactory.h"
#include "zqlink/remote/MOSocketServer.h"

namespace hosttest {

void EmulatedViewTest::OpenView(const std::function<void(hd::zq410::Emulator&)>& prepare, const NodeMaker& makeNode)
{
    resolver = std::make_shared<hd::net::TableResolver>("viewhost");
    resolver->AddHost("viewhost", "127.0.0.1");
    hd::net::SetResolver(resolver);
    SetObjectServerBindAddress("127.0.0.1");
    MOStatusHandle status;
    StartObjectServer(0, status);
    ASSERT_TRUE(status.IsEmpty());
    emulator = hd::zq410::MakeEmulator("default", "");
    if (prepare)
        prepare(*emulator);
    hd::scsi::RegisterPort(0, emulator);
    controller = CreateController("\\\\.\\scsi0:", &agent, status);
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
    if (system)
        system->Release();
    controller.Reset();
    hd::scsi::UnregisterPort(0);
    StopObjectServer();
    hd::net::SetResolver(nullptr);
    hd::ui::ProcessEvents();
}

} // namespace hosttest
