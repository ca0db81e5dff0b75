#pragma once
// The accessor pattern of the managed-object kinds:
//   1. a handle that already holds an error gives the error result at once
//      and is left as it is;
//   2. an invalid object sets a new status of category 2 ("Object is
//      invalid.") and gives the error result;
//   3. a proxy (the kind's proxy type id) reads while the access lock of its
//      controller is held;
//   4. any other object reads directly.
#include "zqlink/model/MOController.h"

template <class T, class F>
T MOAccess(const CMOObject& object, MOStatusHandle& status, int proxyTypeId, CMOController* lockOn, T error,
           F read)
{
    if (status.HasError())
        return error;
    if (!object.IsValid()) {
        status.Set(new MOStatus(kMOStatusInvalidObject));
        return error;
    }
    if (object.GetTypeId() == proxyTypeId) {
        ObjectLock lock(lockOn);
        return read();
    }
    return read();
}

// Defines Class::Name(status) answering `field` through the kind's Access
// (its MOAccess with the kind's proxy type and access controller), and
// `error` when the handle already holds an error or the object is invalid.
#define MO_FIELD_GETTER(Class, Type, Name, error, field)                                                            \
    Type Class::Name(MOStatusHandle& s)                                                                               \
    {                                                                                                                 \
        return Access(s, static_cast<Type>(error), [&] { return static_cast<Type>(field); });                         \
    }

// Steps 1 and 2 alone: true when the operation may go on.
inline bool MOCheck(const CMOObject& object, MOStatusHandle& status)
{
    if (status.HasError())
        return false;
    if (!object.IsValid()) {
        status.Set(new MOStatus(kMOStatusInvalidObject));
        return false;
    }
    return true;
}
