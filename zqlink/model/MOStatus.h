#pragma once
// Status objects: how every operation of the device library reports failure.
//
// An MOStatus carries a category, a category-specific code and a message. An
// operation reports by handing a new status to the MOStatusHandle that its
// caller passed in; an empty handle means success. Statuses travel inside
// request frames on the portable text streams.
//
// On the wire the reader picks the class of a status by its category. The
// classes of the categories that carry more than the three base fields (the
// controller's command errors, category 4, and the socket statuses, category 5)
// live with their own subsystems and plug in through RegisterStatusClass: from
// then on every status of that category is written in that class's form, also
// one that was made as a plain MOStatus, so that the reader on the other end
// always finds the fields it expects.
#include "foundation/FNCString.h"

#include <cstdint>

class PortableTextInStream;
class PortableTextOutStream;

enum MOStatusCategory {
    kMOStatusNoError = 1,        // what an empty handle reports as its category
    kMOStatusInvalidObject = 2,  // "Object is invalid."
    kMOStatusFramework = 3,      // "Framework error: <code>"
    kMOStatusManagedObject = 4,  // "Managed Object error: <code>"; ControllerCommandError
    kMOStatusSocket = 5,         // socket and object-server errors; MOSocketStatus
    kMOStatusSystem = 6,         // the code is the system's last-error code
    kMOStatusAuthorization = 7,  // "Authorization error: <code>"
    kMOStatusProtocol = 8,       // "Protocol error: <code>"
};

// Code of the protocol error that a malformed or truncated record gives.
inline constexpr int kMOProtocolMalformed = 0;

class MOStatus {
public:
    // Empty message, category 0, code 0: to be filled by a following Restore.
    MOStatus();
    // The code is 0; the message is built from the category.
    explicit MOStatus(int category);
    MOStatus(int category, int code);
    // Takes the message as given (no message building).
    MOStatus(int category, int code, const FNCString& message);
    virtual ~MOStatus();

    MOStatus(const MOStatus&) = default;
    MOStatus& operator=(const MOStatus&) = default;

    // Copies the other's category only; code and message stay.
    virtual void Assign(const MOStatus& other);
    // True when the categories are equal (code and message are not compared).
    virtual bool operator==(const MOStatus& other) const;
    // The status type test: false here; the controller's command errors and
    // the socket statuses answer true (tell them apart by the category).
    virtual bool IsCommandError() const;
    // Reads category and code (unsigned 32-bit) and the message, storing them as
    // read. A failed read leaves the stream failed.
    virtual PortableTextInStream& Restore(PortableTextInStream& in);
    // Writes category and code (unsigned 32-bit), then the message.
    virtual PortableTextOutStream& Save(PortableTextOutStream& out) const;

    int GetCategory() const { return category_; }
    int GetCode() const { return code_; }
    FNCString GetMessage() const { return message_; }
    // Stores the category, then builds the message when there is none.
    void SetCategory(int category);
    void SetCode(int code) { code_ = code; }
    void SetMessage(const FNCString& message) { message_ = message; }

protected:
    // Fills an empty message from category and code; a message is never rebuilt.
    void BuildMessage();

    int category_;
    int code_;
    FNCString message_;
};

// The owning holder of at most one status.
class MOStatusHandle {
public:
    MOStatusHandle();
    // Holds a new MOStatus(category).
    explicit MOStatusHandle(int category);
    // Adopts the status (null: empty).
    explicit MOStatusHandle(MOStatus* status);
    virtual ~MOStatusHandle();

    // One owner per status: a handle is moved, never copied.
    MOStatusHandle(const MOStatusHandle&) = delete;
    MOStatusHandle& operator=(const MOStatusHandle&) = delete;
    MOStatusHandle(MOStatusHandle&& other) noexcept;
    MOStatusHandle& operator=(MOStatusHandle&& other) noexcept;

    // Deletes the held status (unless it is `status` itself) and holds `status`.
    virtual void Set(MOStatus* status);
    // The held status (null when none); the handle keeps it.
    virtual MOStatus* Get() const;
    // Sets the category of the held status; nothing when none is held.
    virtual void SetCategory(int category);
    // The held status's category; 1 (no error) when none is held.
    virtual int GetCategory() const;
    virtual bool HasError() const;
    virtual void Clear();
    virtual bool IsEmpty() const;
    // Reads a handle as Write writes it. The presence flag 0 leaves the handle
    // empty; a record that is truncated or malformed, or a stream that has
    // already failed or ended, leaves a protocol error (category 8) in it.
    virtual PortableTextInStream& Read(PortableTextInStream& in);
    // Writes the presence flag (one character, 1 or 0) and, when a status is
    // held, the status in the form of its category's class (WriteStatus).
    virtual PortableTextOutStream& Write(PortableTextOutStream& out) const;

    // Hands the held status over to the caller and empties the handle.
    MOStatus* Detach();

private:
    MOStatus* status_;
};

// The class of a category on the wire: `create` makes a default object of the
// class (to be filled by its Restore), `isClass` tells whether a status is of
// that class.
using MOStatusCreateFn = MOStatus* (*)();
using MOStatusIsClassFn = bool (*)(const MOStatus&);
// Makes the class the one that statuses of `category` are read into and written
// as, for the whole process. A subsystem registers its class before it reads or
// writes statuses; registering again replaces the earlier entry.
void RegisterStatusClass(int category, MOStatusCreateFn create, MOStatusIsClassFn isClass);
// True when a class is registered for the category.
bool HasStatusClass(int category);
// A new default object of the category's class (a plain MOStatus when none is
// registered), with the category set and its message built.
MOStatus* CreateStatusOfCategory(int category);

// One status record: the category (unsigned 32-bit), then the status's own
// fields in the form of its category's class. A status of a category with a
// registered class that is not of that class is written as a default object of
// the class carrying its category, code and message; a status of another
// category is written with the base fields only.
PortableTextOutStream& WriteStatus(PortableTextOutStream& out, const MOStatus& status);
// Reads one status record; never null. A record that is truncated or malformed
// (the stream then stays failed), or whose two category fields differ, gives a
// new protocol error (category 8, code kMOProtocolMalformed).
MOStatus* ReadStatus(PortableTextInStream& in);
