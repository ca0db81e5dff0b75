#include "zqlink/remote/MOUpdaterServer.h"

#include "platform/net/Winsock.h"
#include "zqlink/remote/ClientHostList.h"

#include <strings.h>

#include <cstring>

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

std::vector<FNCString> HostNamesOf(const FNCString& typed)
{
    std::vector<FNCString> names;
    if (typed.IsNull())
        return names;
    std::vector<in_addr> addresses;
    in_addr address{};
    if (inet_pton(AF_INET, typed.Data(), &address) == 1) {
        addresses.push_back(address);
    } else if (hostent* entry = gethostbyname(typed.Data())) {
        if (entry->h_name)
            names.emplace_back(entry->h_name);
        // Copied out: the next look-up reuses the answer's storage.
        for (char** a = entry->h_addr_list; a && *a && addresses.size() < 16; ++a) {
            std::memcpy(&address, *a, sizeof address);
            addresses.push_back(address);
        }
    }
    for (const in_addr& a : addresses)
        if (hostent* entry = gethostbyaddr(&a, 4, AF_INET); entry && entry->h_name)
            names.emplace_back(entry->h_name);
    return names;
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

    // The agent connects back from its host: admit it as typed, as the
    // resolver names it, and by the names of its addresses (this server knows
    // a peer by the name its address resolves to: an agent on this machine
    // that was reached as its host name may connect back from 127.0.0.1,
    // which is "localhost").
    const FNCString typed = proxy.GetHostName();
    if (!typed.IsNull()) {
        std::vector<FNCString> names{typed};
        for (const FNCString& name : HostNamesOf(typed))
            names.push_back(name);
        for (const FNCString& name : names) {
            bool listed = false;
            for (const FNCString& known : clientHosts_)
                listed = listed || strcasecmp(known.Data(), name.Data()) == 0;
            if (listed || name.IsNull() || name.Length() == 0)
                continue;
            AddClientHost(name.Data());
            clientHosts_.push_back(name);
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
