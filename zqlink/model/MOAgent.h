#pragma once
// CMOAgent: the agent of one host, owner of that host's controllers. On the
// agent side it serves the host's objects; in the applet its proxy stands for
// the remote agent. Both keep the host's objects in a registry by address.
#include "zqlink/model/MOObject.h"
#include "zqlink/model/MOObjectRegistry.h"

class CMOAgent : public CMOObject {
public:
    static constexpr int kTypeId = kMOTypeAgent;

    explicit CMOAgent(CMOObject* owner = nullptr);
    ~CMOAgent() override;

    CMOObject* CastTo(int typeId) override;
    int GetTypeId() const override;

    // The host name of the agent (the source of its events).
    const FNCString& GetHostName() const { return hostName_; }
    void SetHostName(const FNCString& name) { hostName_ = name; }

    // Lists the object under the address (server type, system, object) and
    // returns the registry's record of it; null when the address is taken.
    virtual const MOObjectAddress* RegisterObject(const FNCString& system, const FNCString& serverType,
                                                  const FNCString& object, CMOObject* target);
    virtual void UnregisterObject(CMOObject* target);
    // The object of the address with a reference for the caller (who gives it
    // back with Release), or null.
    virtual CMOObject* FindObject(const MOObjectAddress& address);

    MOObjectRegistry& Registry() { return registry_; }

private:
    FNCString hostName_;
    MOObjectRegistry registry_;
};
