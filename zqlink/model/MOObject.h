#pragma once
// CMOObject: the base of every managed object (controller, controller board,
// logical drive, physical device, drive group, partition) in each of its roles
// (interface, hardware implementation, server, proxy).
//
// Type ids: each class answers its own id from GetTypeId and casts by id with
// CastTo. Kind k has the ids 4k+1 (interface), 4k+2 (hardware implementation),
// 4k+3 (server) and 4k+4 (proxy); the base answers 0. MOCast<T>(object) is the
// checked cast to a class T that names its id in T::kTypeId.
//
// References: an object starts with a count of 0 and belongs to the code that
// created it, which may keep it by pointer and delete it itself. A keeper that
// shares it takes the first reference with AddRef; from then on the object
// lives by its count, and the Release that brings the count from 1 to 0
// deletes it (decided under the object's own mutex). Finding an object in a
// registry adds a reference for the finder (TryAddRef), which refuses an object
// that is being deleted; the finder's Release deletes the object only when a
// keeper had taken a reference before. A Release without a reference does
// nothing. FNRef (foundation/FNRef.h) holds one reference: FNRef<T>(object)
// takes a keeper's, FNRef<T>::Adopt(found) takes over a finder's.
#include "foundation/CalendarDate.h"
#include "foundation/ClockTime.h"
#include "foundation/FNCString.h"
#include "zqlink/model/MOObjectAddress.h"
#include "zqlink/model/MOStatus.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class MOObjectRegistry;
class PortableTextInStream;
class PortableTextOutStream;

enum MOTypeId {
    kMOTypeObject = 0,
    kMOTypeController = 1,
    kMOTypeLocalController = 2,
    kMOTypeControllerServer = 3,
    kMOTypeControllerProxy = 4,
    kMOTypeControllerBoard = 5,
    kMOTypeLocalControllerBoard = 6,
    kMOTypeControllerBoardServer = 7,
    kMOTypeControllerBoardProxy = 8,
    kMOTypeLogDrive = 9,
    kMOTypeLocalLogDrive = 10,
    kMOTypeLogDriveServer = 11,
    kMOTypeLogDriveProxy = 12,
    kMOTypePhyDevice = 13,
    kMOTypeLocalPhyDevice = 14,
    kMOTypePhyDeviceServer = 15,
    kMOTypePhyDeviceProxy = 16,
    kMOTypeDriveGroup = 17,
    kMOTypeLocalDriveGroup = 18,
    kMOTypeDriveGroupServer = 19,
    kMOTypeDriveGroupProxy = 20,
    kMOTypePartition = 21,
    kMOTypeLocalPartition = 22,
    kMOTypePartitionServer = 23,
    kMOTypePartitionProxy = 24,
    // The agent of a host (owner of its controllers) takes the next kind.
    kMOTypeAgent = 25,
};

class CMOObject {
public:
    static constexpr int kTypeId = kMOTypeObject;

    // The owner: the agent for a controller, the controller for its children.
    explicit CMOObject(CMOObject* owner = nullptr);
    virtual ~CMOObject();
    CMOObject(const CMOObject&) = delete;
    CMOObject& operator=(const CMOObject&) = delete;

    // Record entry points: Restore calls ReadFields, Save calls WriteFields.
    PortableTextInStream& Restore(PortableTextInStream& in);
    PortableTextOutStream& Save(PortableTextOutStream& out);
    // Base: reads the address (one string). The proxies override it.
    virtual PortableTextInStream& ReadFields(PortableTextInStream& in);
    // Base: writes the address (one string). Each kind writes its record after it.
    virtual PortableTextOutStream& WriteFields(PortableTextOutStream& out);

    virtual std::int32_t AddRef();
    virtual std::int32_t Release();
    virtual std::int32_t RefCount() const;
    // A finder's reference: AddRef unless the object is being deleted (false
    // then); it does not make the finder a keeper.
    bool TryAddRef();

    virtual FNCString GetServerTypeName() const;
    virtual FNCString GetSystemName() const;
    virtual FNCString GetObjectName() const;
    virtual void SetOwner(CMOObject* owner);
    virtual CMOObject* GetOwner() const;
    // The three names joined by backslashes (empty when the object has no address).
    virtual FNCString GetAddressText() const;
    virtual void SetValid(std::int32_t valid);
    virtual std::int32_t IsValid() const;
    virtual CMOObject* CastTo(int typeId);
    virtual int GetTypeId() const;
    // The object keeps a copy of the address; null clears it.
    virtual void SetAddress(const MOObjectAddress* address);
    // Null when the object has no address.
    virtual const MOObjectAddress* GetAddress() const;

    // The moment the object was made.
    ClockTime GetTimeStamp() const { return timeStamp_; }

protected:
    // Writes the object's own address (the null address when it has none).
    PortableTextOutStream& WriteOwnAddress(PortableTextOutStream& out) const;
    // Writes the head a kind's record opens with: the object's own address,
    // the event date and time, and the present flag (1 under full
    // serialisation, else `populated`). True when the present fields follow.
    bool WriteRecordHead(PortableTextOutStream& out, const CalendarDate& eventDate, const ClockTime& eventTime,
                         std::uint32_t populated) const;

private:
    friend class MOObjectRegistry;

    CMOObject* owner_;
    MOObjectAddress address_;
    bool hasAddress_ = false;
    std::atomic<std::int32_t> valid_{1};
    ClockTime timeStamp_;
    std::int32_t refs_ = 0;
    bool held_ = false;  // a keeper took a reference with AddRef
    bool dying_ = false;
    mutable std::mutex mutex_; // guards refs_, dying_ and registries_
    // The registries that list the object; it takes itself out when it goes.
    std::vector<MOObjectRegistry*> registries_;
};

// A class that adds its own type id to its base's: it answers to `TypeId`
// and hands any other id on to `Base`. Each kind, and each implementation of
// a kind, derives through it.
template <class Base, int TypeId>
class MOTyped : public Base {
public:
    static constexpr int kTypeId = TypeId;

    using Base::Base;

    CMOObject* CastTo(int typeId) override { return typeId == kTypeId ? this : Base::CastTo(typeId); }
    int GetTypeId() const override { return kTypeId; }
};

// The checked cast by type id: null when the object is not a T.
template <class T>
T* MOCast(CMOObject* object)
{
    return object ? static_cast<T*>(object->CastTo(T::kTypeId)) : nullptr;
}

// The full-serialisation switch of the calling thread: while it is on, every
// kind writes its whole record even when it has not been filled. Each thread
// has its own, so a whole-tree reply and a change notice written at the same
// time on two threads do not see each other's setting.
void MOSetFullSerialisation(bool on);
bool MOFullSerialisation();

// Turns the calling thread's switch on for the scope and puts it back after.
class MOFullSerialisationScope {
public:
    MOFullSerialisationScope();
    ~MOFullSerialisationScope();
    MOFullSerialisationScope(const MOFullSerialisationScope&) = delete;
    MOFullSerialisationScope& operator=(const MOFullSerialisationScope&) = delete;

private:
    bool previous_;
};

// A reference to another managed object as its address text; null, or an object
// without an address, writes the null address ("CMODummy", "", "CMODummy").
PortableTextOutStream& WriteReferenceAddress(PortableTextOutStream& out, const CMOObject* object);
// An object through its own field writer: its address, then its record.
PortableTextOutStream& WriteObjectFields(PortableTextOutStream& out, CMOObject& object);
PortableTextOutStream& WriteObjectRef(PortableTextOutStream& out, CMOObject& object);
