#pragma once
// MOObjectRegistry: the locked table of managed objects by address through
// which requests and records find their objects.
//
// The registry holds no reference of its own: an object is listed while it
// lives, and an object that is deleted takes itself out. Find hands the caller
// a reference (to be given back with Release) and never hands out an object
// whose last reference is being released.
#include "foundation/FNLists.h"
#include "zqlink/model/MOObjectAddress.h"

#include <map>
#include <mutex>

class CMOObject;

class MOObjectRegistry {
public:
    MOObjectRegistry();
    // Objects still listed forget the registry.
    ~MOObjectRegistry();
    MOObjectRegistry(const MOObjectRegistry&) = delete;
    MOObjectRegistry& operator=(const MOObjectRegistry&) = delete;

    // Lists the object under the address and returns the registry's record of
    // the address (valid while the entry lives); null when the address is
    // already listed or the object is null.
    const MOObjectAddress* Insert(const MOObjectAddress& address, CMOObject* object);
    // Takes the entry of the address (or every entry of the object) out; false
    // when there was none.
    bool Remove(const MOObjectAddress& address);
    bool Remove(CMOObject* object);
    // The object listed under the address, with a reference for the caller;
    // null when there is none or it is being deleted.
    CMOObject* Find(const MOObjectAddress& address);
    // Every listed object, each with a reference for the caller, in address order.
    void List(FNPtrList<CMOObject>& out);
    FNSize Entries() const;

    // Holds the table across several calls (recursive).
    void Lock();
    void Unlock();

private:
    void Detach(CMOObject* object);

    mutable std::recursive_mutex lock_;
    std::map<MOObjectAddress, CMOObject*> entries_;
};

// Gives back the reference of every object of a list that Find or List filled,
// and empties the list.
void MOReleaseAll(FNPtrList<CMOObject>& objects);
