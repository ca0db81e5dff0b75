/*
 * Keeps a link in both directions: the map leads from an address to its object, and the object's
 * registries_ leads back to each table that lists it. Insert and Detach keep the two sides in
 * step. The table lock is taken first and the object's mutex second, and new code must hold to
 * that order or risk a deadlock.
 */
#include "zqlink/model/MOObjectRegistry.h"

#include "zqlink/model/MOObject.h"

#include <algorithm>

MOObjectRegistry::MOObjectRegistry() = default;

MOObjectRegistry::~MOObjectRegistry()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto& entry : entries_)
        Detach(entry.second);
    entries_.clear();
}

// Locks the object's mutex itself, which is not recursive, so the caller must not hold it. Finding
// no back link is harmless: the destructor gets here twice for an object listed under two
// addresses.
void MOObjectRegistry::Detach(CMOObject* object)
{
    std::lock_guard<std::mutex> guard(object->mutex_);
    auto& list = object->registries_;
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end())
        list.erase(it);
}

const MOObjectAddress* MOObjectRegistry::Insert(const MOObjectAddress& address, CMOObject* object)
{
    if (!object)
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto [it, added] = entries_.emplace(address, object);
    if (!added)
        return nullptr;
    {
        std::lock_guard<std::mutex> objectGuard(object->mutex_);
        auto& list = object->registries_;
        // One back link serves all of the object's entries in this table, however many addresses
        // it has.
        if (std::find(list.begin(), list.end(), this) == list.end())
            list.push_back(this);
    }
    // Map nodes do not move, so this pointer survives other inserts and removals.
    return &it->first;
}

bool MOObjectRegistry::Remove(const MOObjectAddress& address)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = entries_.find(address);
    if (it == entries_.end())
        return false;
    CMOObject* object = it->second;
    entries_.erase(it);
    // The shared back link may go only with the last entry: with an object under A and B, removing
    // A must leave it in place for B.
    for (auto& entry : entries_)
        if (entry.second == object)
            return true; // still listed under another address
    Detach(object);
    return true;
}

bool MOObjectRegistry::Remove(CMOObject* object)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    bool removed = false;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second == object) {
            it = entries_.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed)
        Detach(object);
    return removed;
}

CMOObject* MOObjectRegistry::Find(const MOObjectAddress& address)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = entries_.find(address);
    // The reference is taken while the table is still locked, so the entry cannot be removed
    // between the lookup and TryAddRef.
    if (it == entries_.end() || !it->second->TryAddRef())
        return nullptr;
    return it->second;
}

void MOObjectRegistry::List(FNPtrList<CMOObject>& out)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto& entry : entries_)
        if (entry.second->TryAddRef())
            out.Append(entry.second);
}

FNSize MOObjectRegistry::Entries() const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return static_cast<FNSize>(entries_.size());
}

void MOObjectRegistry::Lock() { lock_.lock(); }

void MOObjectRegistry::Unlock() { lock_.unlock(); }

void MOReleaseAll(FNPtrList<CMOObject>& objects)
{
    // Release may delete the object, so the pointer must not be used after it.
    while (CMOObject* object = objects.Get())
        object->Release();
}
