/*
 * Keeps the controller list under the agent's lock and passes object registration on to the
 * registry.
 */
#include "zqlink/model/MOAgent.h"

CMOAgent::CMOAgent(CMOObject* owner) : MOTyped(owner)
{
    // Set in the body, since the base is built with the null owner first.
    if (!owner)
        SetOwner(this);
}

void CMOAgent::AddController(CMOController* controller)
{
    LockGuard guard(lock_);
    if (controller)
        controllers_.Append(controller);
}

void CMOAgent::RemoveController(CMOController* controller)
{
    LockGuard guard(lock_);
    controllers_.RemoveSame(controller);
}

CMOControllerList CMOAgent::GetControllers()
{
    LockGuard guard(lock_);
    // The copy is made under the lock, but holds plain pointers; hold GetLock() while using them
    // if controllers may be removed meanwhile.
    return controllers_;
}

CMOAgent::~CMOAgent() = default;

const MOObjectAddress* CMOAgent::RegisterObject(const FNCString& system, const FNCString& serverType,
                                                const FNCString& object, CMOObject* target)
{
    return registry_.Insert(MOObjectAddress(serverType, system, object), target);
}

void CMOAgent::UnregisterObject(CMOObject* target) { registry_.Remove(target); }

CMOObject* CMOAgent::FindObject(const MOObjectAddress& address) { return registry_.Find(address); }
