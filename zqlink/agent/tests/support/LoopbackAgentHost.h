#pragma once
// This process as the agent's host in a test: "agenthost" resolves to
// 127.0.0.1 and the object server listens there.
#include "platform/net/Resolver.h"
#include "zqlink/remote/MOSocketServer.h"

#include <memory>

// Sets the resolver (kept in `resolver`) and starts the object server; the
// server, or null with `status` telling why.
inline MOSocketServer* StartLoopbackAgentHost(std::shared_ptr<hd::net::TableResolver>& resolver,
                                              MOStatusHandle& status)
{
    resolver = std::make_shared<hd::net::TableResolver>("agenthost");
    resolver->AddHost("agenthost", "127.0.0.1");
    hd::net::SetResolver(resolver);
    SetObjectServerBindAddress("127.0.0.1");
    return StartObjectServer(0, status);
}

// Stops the object server and lets the system's resolver answer again.
inline void StopLoopbackAgentHost()
{
    StopObjectServer();
    hd::net::SetResolver(nullptr);
}
