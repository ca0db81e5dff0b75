#include "zqlink/remote/MOUpdaterServer.h"

#include "platform/net/Winsock.h"
#include "zqlink/remote/ClientHostList.h"

#include <strings.h>

FNCString LocalHostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return FNCString();
    return FNCString(name);
}

FNCString ResolvedHostName(const FNCString& typed)
{
    if (typed.IsNull())
        return FNCString();
    in_addr address{};
    hostent* entry = nullptr;
    if (inet_pton(AF_INET, typed.Data(), &address) == 1)
        entry = gethostbyaddr(&address, 4, AF_INET);
    else
        entry = gethostbyname(typed.Data());
    return entry && entry->h_name ? FNCString(entry->h_name) : FNCString();
}

CMOSocketUpdaterServer::CMOSocketUpdaterServer(CMOAgent& proxy, MONoticeReceiver& receiver, MOStatusHandle& status)
    : CMOAgent(&proxy), receiver_(receiver)
{
    SetHostName(LocalHostName());
    if (status.HasError())
        return;
    server_ = GetObjectServer(status);
    if (server_ && !status.HasError())
        List(proxy, status);
}

CMOSocketUpdaterServer::CMOSocketUpdaterServer(MOSocketServer& server, CMOAgent& proxy, MONoticeReceiver& receiver,
                                               MOStatusHandle& status)
    : CMOAgent(&proxy), receiver_(receiver), server_(&server)
{
    SetHostName(LocalHostName());
    if (!status.HasError())
        List(proxy, status);
}

void CMOSocketUpdaterServer::List(CMOAgent& proxy, MOStatusHandle& status)
{
    FNCString system = proxy.GetSystemName();
    if (system.IsNull())
        system = proxy.GetHostName();
    const MOObjectAddress address(kMOUpdaterServerType, server_->GetName(), system);
    const MOObjectAddress* record = server_->RegisterObject(address, this);
    if (!record) {
        status.Set(new MOStatus(kMOStatusFramework, 0));
        return;
    }
    SetAddress(record);
    listed_ = true;

    // The agent connects back from its host: admit it as typed and as the
    // resolver names it.
    const FNCString typed = proxy.GetHostName();
    if (!typed.IsNull()) {
        AddClientHost(typed.Data());
        clientHosts_.push_back(typed);
        const FNCString resolved = ResolvedHostName(typed);
        if (!resolved.IsNull() && strcasecmp(resolved.Data(), typed.Data()) != 0) {
            AddClientHost(resolved.Data());
            clientHosts_.push_back(resolved);
        }
    }
}

CMOSocketUpdaterServer::~CMOSocketUpdaterServer()
{
    for (const FNCString& name : clientHosts_)
        RemoveClientHost(name.Data());
    // Takes out exactly this object (the address may have gone to another).
    if (listed_ && server_)
        server_->UnregisterObject(this);
}

void CMOSocketUpdaterServer::HandleRequest(MORequestMessage& request, MOStatusHandle& status)
{
    switch (request.GetMethodCode()) {
    case kMOUpdaterOpenSession:
        // The reply is the empty status the dispatcher has written.
        break;
    case kMOUpdaterChangeNotice:
        receiver_.HandleNotice(request, status);
        if (!status.HasError()) {
            // Whatever the receiver wrote: the reply is the status alone.
            request.ResetRequestBuffer();
            status.Write(*request.GetOutStream());
        }
        break;
    default:
        break;
    }
}
