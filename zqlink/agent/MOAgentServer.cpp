#include "zqlink/agent/MOAgentServer.h"

#include "zqlink/agent/MOServers.h"
#include "zqlink/remote/MOUpdaterServer.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <memory>

CMOSocketAgentServer::CMOSocketAgentServer(MOStatusHandle& status)
{
    SetHostName(LocalHostName());
    if (status.HasError())
        return;
    server_ = GetObjectServer(status);
    if (!server_ || status.HasError())
        return;
    const MOObjectAddress address(kMOAgentServerType, server_->GetName(), kMOAgentServerType);
    const MOObjectAddress* record = server_->RegisterObject(address, this);
    if (!record) {
        status.Set(new MOStatus(kMOStatusFramework, 0));
        return;
    }
    SetAddress(record);
    listed_ = true;
}

CMOSocketAgentServer::~CMOSocketAgentServer()
{
    // No request reaches the agent from here on; then its controllers go.
    if (listed_ && server_)
        server_->UnregisterObject(this);
    ReleaseLocalControllers();
}

void CMOSocketAgentServer::HandleRequest(MORequestMessage& request, MOStatusHandle& status)
{
    switch (request.GetMethodCode()) {
    case kMOAgentOpenSystem:
        OpenSystem(request, status);
        break;
    case kMOAgentRegisterUpdater:
        RegisterUpdater(request, status);
        break;
    case kMOAgentVerifyPassword:
        if (!server_->CheckLogin(request, status))
            VerifyPassword(status);
        break;
    case kMOAgentVerifyPassword2:
        if (!server_->CheckLogin(request, status))
            VerifyPassword2(status);
        break;
    case kMOAgentQuerySecurity: {
        const std::uint32_t flag = QuerySecurity(request, status);
        if (status.HasError())
            request.GetOutStream()->Put(static_cast<std::int32_t>(0));
        else
            request.GetOutStream()->Put(flag);
        break;
    }
    case kMOAgentUnregisterUpdater:
        UnregisterUpdater(request, status);
        break;
    default:
        RouteRequest(request, status);
        break;
    }
}

void CMOSocketAgentServer::RouteRequest(MORequestMessage& request, MOStatusHandle& status)
{
    const MOObjectAddress* second = request.GetSecondAddress();
    CMOObject* object = second ? FindObject(*second) : nullptr;
    if (!object) {
        // A client may still hold a proxy of an object that has gone.
        status.Set(new MOStatus(kMOStatusFramework, 0));
        return;
    }
    const FNCString type = second->GetServerTypeName();
    auto* handler = dynamic_cast<MORequestHandler*>(object);
    if (handler && (type == kControllerServerType || type == kPhyDeviceServerType || type == kLogDriveServerType))
        handler->HandleRequest(request, status);
    else
        status.Set(new MOStatus(kMOStatusFramework, 0)); // a kind that takes no requests
    object->Release();
}

void CMOSocketAgentServer::WriteAgent(MORequestMessage& request, MOStatusHandle& status)
{
    if (status.HasError())
        return;
    PortableTextOutStream& out = *request.GetOutStream();
    LockGuard guard(GetLock());
    // Counted before the records are written: a change published after this
    // may be missing from them (see RegisterUpdater).
    if (MOSocket* socket = request.GetSocket())
        socket->SetServedMark(server_->BroadcastCount() + 1);
    // Whole records for this reply, whatever the notices written on other
    // threads meanwhile.
    MOFullSerialisationScope full;
    CMOControllerList controllers = GetControllers();
    CMOObject::WriteFields(out); // the agent's own address
    out.Put(static_cast<std::uint32_t>(controllers.Entries()));
    for (FNSize i = 0; i < controllers.Entries(); ++i) {
        // Each controller's writer holds its access lock.
        WriteObjectFields(out, *controllers[i]);
    }
}

void CMOSocketAgentServer::OpenSystem(MORequestMessage& request, MOStatusHandle& status)
{
    {
        LockGuard guard(GetLock());
        CMOControllerList controllers = GetControllers();
        for (FNSize i = 0; i < controllers.Entries(); ++i) {
            // One piece of text per line: other threads trace on the same stream.
            char index[24];
            std::snprintf(index, sizeof index, "%zu", static_cast<std::size_t>(i));
            const std::string line =
                std::string("Controller: ") + index + " Object: " + controllers[i]->GetAddressText().Data() + "\n";
            std::cout << line << std::flush;
        }
    }
    WriteAgent(request, status);
}

void CMOSocketAgentServer::RegisterUpdater(MORequestMessage& request, MOStatusHandle& status)
{
    const MOObjectAddress* updater = request.GetSecondAddress();
    MOSocket* socket = request.GetSocket();
    if (!updater || !socket) {
        status.Set(new MOStatus(kMOStatusFramework, 0));
        return;
    }
    // The session connects back to where the registration came from, on the
    // port of the endpoint the client named: never to a host of the client's
    // choosing.
    OpenRemoteSession(*server_, *updater, socket->GetPeerAddress(), status);
    if (status.HasError())
        return;
    // A change published after the client's read of the tree on this
    // connection (or without such a read) reached no session of its own.
    const std::uint64_t mark = socket->GetServedMark();
    if (mark == 0 || server_->BroadcastCount() + 1 != mark)
        SendStateTo(*updater);
}

void CMOSocketAgentServer::SendStateTo(const MOObjectAddress& updater)
{
    CMOObject* found = server_->FindPeer(updater);
    if (auto* session = dynamic_cast<MOSession*>(found)) {
        LockGuard guard(GetLock());
        MOFullSerialisationScope full;
        CMOControllerList controllers = GetControllers();
        for (FNSize i = 0; i < controllers.Entries(); ++i) {
            auto notice = std::make_unique<MORequestMessage>(static_cast<const CMOObject&>(*controllers[i]));
            // Each controller's writer holds its access lock.
            WriteObjectFields(*notice->GetOutStream(), *controllers[i]);
            MORequestItem* item = new (std::nothrow) MORequestItem(notice.get());
            if (!item)
                break;
            (void)notice.release(); // the item's now
            session->QueueNotice(item);
            item->Release();
        }
    }
    if (found)
        found->Release();
}

void CMOSocketAgentServer::UnregisterUpdater(MORequestMessage& request, MOStatusHandle&)
{
    const MOObjectAddress* updater = request.GetSecondAddress();
    MOSocket* socket = request.GetSocket();
    if (!updater || !socket)
        return;
    CMOObject* found = server_->FindPeer(*updater);
    if (!found)
        return;
    auto* session = dynamic_cast<MOSession*>(found);
    // Only the client the session serves may end it.
    if (session && session->GetPeerAddress() == socket->GetPeerAddress()) {
        session->Lock();
        session->Close(1);
        session->Unlock();
        session->Retire();
    }
    found->Release();
}

void CMOSocketAgentServer::VerifyPassword(MOStatusHandle&) {}

void CMOSocketAgentServer::VerifyPassword2(MOStatusHandle&) {}

std::uint32_t CMOSocketAgentServer::QuerySecurity(MORequestMessage& request, MOStatusHandle& status)
{
    if (status.HasError())
        return 0;
    MOSocket* socket = request.GetSocket();
    const ClientHostEntry* entry = socket ? socket->GetPeerEntry() : nullptr;
    return entry ? entry->flag : 0;
}
