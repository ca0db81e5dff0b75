#pragma once
// CMOAgent: the agent of one host, owner of that host's controllers. On the
// agent side it serves the host's objects; in the applet its proxy stands for
// the remote agent. Both keep the host's objects in a registry by address.
//
// The registry lists objects without holding a reference on them (see
// MOObjectRegistry): an object's keeper owns it, and an object that goes takes
// itself out of the registry.
#include "foundation/Threads.h"
#include "zqlink/model/MOLists.h"
#include "zqlink/model/MOObject.h"
#include "zqlink/model/MOObjectRegistry.h"

#include <mutex>

// A recursive lock over the standard library's mutex.
class MORecursiveLock : public LockBase {
public:
    bool Lock() override
    {
        mutex_.lock();
        return true;
    }
    bool Unlock() override
    {
        mutex_.unlock();
        return true;
    }
    bool TryLock() override { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

class CMOAgent : public MOTyped<CMOObject, kMOTypeAgent> {
public:

    // With no owner given the agent is its own owner.
    explicit CMOAgent(CMOObject* owner = nullptr);
    ~CMOAgent() override;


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

    // The agent's controllers (pointers; the list owns none of them).
    void AddController(CMOController* controller);
    // Takes the controller off the list (it is not released).
    void RemoveController(CMOController* controller);
    CMOControllerList GetControllers();
    // Guards the controller list; held across several calls by the agent's users.
    LockBase& GetLock() { return lock_; }

private:
    FNCString hostName_;
    MOObjectRegistry registry_;
    MORecursiveLock lock_;
    CMOControllerList controllers_;
};
