/*
 * Builds, owns and serialises error statuses. Writing goes from MOStatusHandle::Write, which puts
 * a presence flag, to WriteStatus, which puts the category and picks the form in which the fields
 * follow; reading mirrors this through Read, ReadStatus and Restore. Both directions look up the
 * same process-wide class table, guarded by one mutex, so a class must be registered before
 * statuses of its category travel. Read failures end as a protocol error held by the handle.
 */
#include "zqlink/model/MOStatus.h"

#include "foundation/PortableStream.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace {

FNCString WithCode(const char* prefix, int code)
{
    // The longest 32-bit value, -2147483648, takes 11 characters and a terminator, so 16 bytes are
    // enough.
    char number[16];
    std::snprintf(number, sizeof number, "%d", code);
    FNCString text(prefix);
    text.Append(number);
    return text;
}

struct StatusClass {
    MOStatusCreateFn create;
    MOStatusIsClassFn isClass;
};

// Like the table below, the lock is built on first use, so a class can register from another
// source file's static initializer.
std::mutex& ClassLock()
{
    static std::mutex lock;
    return lock;
}

std::map<int, StatusClass>& Classes()
{
    static std::map<int, StatusClass> classes;
    return classes;
}

// Copies the entry out so that callers run create and isClass after the lock is released; the
// mutex is not recursive, and a callback that used the table would otherwise deadlock.
bool FindClass(int category, StatusClass& out)
{
    std::lock_guard<std::mutex> guard(ClassLock());
    auto it = Classes().find(category);
    if (it == Classes().end())
        return false;
    out = it->second;
    return true;
}

MOStatus* ProtocolError() { return new MOStatus(kMOStatusProtocol, kMOProtocolMalformed); }

} // namespace

// ---- MOStatus ----

MOStatus::MOStatus() : category_(0), code_(0) {}

MOStatus::MOStatus(int category) : category_(category), code_(0) { BuildMessage(); }

MOStatus::MOStatus(int category, int code) : category_(category), code_(code) { BuildMessage(); }

MOStatus::MOStatus(int category, int code, const FNCString& message)
    : category_(category), code_(code), message_(message)
{
}

MOStatus::~MOStatus() = default;

void MOStatus::Assign(const MOStatus& other) { category_ = other.category_; }

bool MOStatus::operator==(const MOStatus& other) const { return category_ == other.category_; }

bool MOStatus::IsCommandError() const { return false; }

PortableTextInStream& MOStatus::Restore(PortableTextInStream& in)
{
    // Locals keep the fields unchanged when the read fails. A negative code survives the unsigned
    // form: -1 travels as 4294967295 and is cast back to -1.
    std::uint32_t category = 0, code = 0;
    FNCString message;
    in.Get(category).Get(code);
    ReadString(in, message);
    if (in.Good()) {
        category_ = static_cast<int>(category);
        code_ = static_cast<int>(code);
        message_ = message;
    }
    return in;
}

PortableTextOutStream& MOStatus::Save(PortableTextOutStream& out) const
{
    out.Put(static_cast<std::uint32_t>(category_)).Put(static_cast<std::uint32_t>(code_));
    return WriteString(out, message_);
}

void MOStatus::SetCategory(int category)
{
    category_ = category;
    BuildMessage();
}

void MOStatus::BuildMessage()
{
    // An existing text wins even when the category changes: MOStatus(8, 0) keeps "Protocol error:
    // 0" after SetCategory(3).
    if (!message_.IsNull())
        return;
    switch (category_) {
    case kMOStatusInvalidObject:
        message_ = "Object is invalid.";
        break;
    case kMOStatusFramework:
        message_ = WithCode("Framework error: ", code_);
        break;
    case kMOStatusManagedObject:
        message_ = WithCode("Managed Object error: ", code_);
        break;
    case kMOStatusSocket:
    case kMOStatusSystem:
        break; // the creator supplies the text
    case kMOStatusAuthorization:
        message_ = WithCode("Authorization error: ", code_);
        break;
    case kMOStatusProtocol:
        message_ = WithCode("Protocol error: ", code_);
        break;
    default:
        message_ = WithCode("Unknown error category: ", code_);
        break;
    }
}

// ---- MOStatusHandle ----

MOStatusHandle::MOStatusHandle() : status_(nullptr) {}

MOStatusHandle::MOStatusHandle(int category) : status_(new MOStatus(category)) {}

MOStatusHandle::MOStatusHandle(MOStatus* status) : status_(status) {}

MOStatusHandle::~MOStatusHandle() { delete status_; }

MOStatusHandle::MOStatusHandle(MOStatusHandle&& other) noexcept : status_(other.status_)
{
    other.status_ = nullptr;
}

MOStatusHandle& MOStatusHandle::operator=(MOStatusHandle&& other) noexcept
{
    if (this != &other) {
        delete status_;
        status_ = other.status_;
        other.status_ = nullptr;
    }
    return *this;
}

void MOStatusHandle::Set(MOStatus* status)
{
    // Without this test, setting the pointer already held would delete it and then keep it.
    if (status == status_)
        return;
    delete status_;
    status_ = status;
}

MOStatus* MOStatusHandle::Get() const { return status_; }

void MOStatusHandle::SetCategory(int category)
{
    if (status_)
        status_->SetCategory(category);
}

int MOStatusHandle::GetCategory() const { return status_ ? status_->GetCategory() : kMOStatusNoError; }

bool MOStatusHandle::HasError() const { return !IsEmpty(); }

void MOStatusHandle::Clear() { Set(nullptr); }

bool MOStatusHandle::IsEmpty() const { return status_ == nullptr; }

MOStatus* MOStatusHandle::Detach()
{
    MOStatus* s = status_;
    status_ = nullptr;
    return s;
}

PortableTextInStream& MOStatusHandle::Read(PortableTextInStream& in)
{
    if (in.Fail() || in.Eof()) {
        Set(ProtocolError());
        return in;
    }
    char present = 0;
    if (!in.GetChar(present)) {
        Set(ProtocolError());
        return in;
    }
    // Any flag other than 0 counts as present and sends the read on to ReadStatus.
    if (present == 0) {
        Clear();
        return in;
    }
    Set(ReadStatus(in));
    return in;
}

PortableTextOutStream& MOStatusHandle::Write(PortableTextOutStream& out) const
{
    if (!status_)
        return out.PutChar('\0');
    out.PutChar('\1');
    return WriteStatus(out, *status_);
}

// ---- the class of a category ----

void RegisterStatusClass(int category, MOStatusCreateFn create, MOStatusIsClassFn isClass)
{
    // A null create or isClass removes the category's entry, which returns it to the plain base
    // form.
    std::lock_guard<std::mutex> guard(ClassLock());
    if (create && isClass)
        Classes()[category] = StatusClass{create, isClass};
    else
        Classes().erase(category);
}

bool HasStatusClass(int category)
{
    StatusClass c{};
    return FindClass(category, c);
}

MOStatus* CreateStatusOfCategory(int category)
{
    StatusClass c{};
    MOStatus* s = FindClass(category, c) ? c.create() : new MOStatus();
    s->SetCategory(category);
    return s;
}

PortableTextOutStream& WriteStatus(PortableTextOutStream& out, const MOStatus& status)
{
    const int category = status.GetCategory();
    out.Put(static_cast<std::uint32_t>(category));
    StatusClass c{};
    // The qualified call bypasses a derived Save: ReadStatus makes a plain MOStatus for an
    // unregistered category and would leave extra fields unread in the stream.
    if (!FindClass(category, c))
        return status.MOStatus::Save(out);
    if (c.isClass(status))
        return status.Save(out);
    // A status of this category made as another class goes out in the form
    // the reader expects: the class's default object with the three base fields.
    std::unique_ptr<MOStatus> form(c.create());
    // SetCategory comes last because it builds a missing message and needs the final code:
    // category 4, code 12 without a text goes out as "Managed Object error: 12".
    form->SetCode(status.GetCode());
    form->SetMessage(status.GetMessage());
    form->SetCategory(category);
    return form->Save(out);
}

MOStatus* ReadStatus(PortableTextInStream& in)
{
    std::uint32_t category = 0;
    if (!in.Get(category))
        return ProtocolError();
    StatusClass c{};
    std::unique_ptr<MOStatus> s(FindClass(static_cast<int>(category), c) ? c.create() : new MOStatus());
    s->Restore(in);
    // A successful base Restore replaces category_ with the second category field, so this
    // compares the two. On failure the unique_ptr deletes the partly read object.
    if (in.Fail() || s->GetCategory() != static_cast<int>(category))
        return ProtocolError();
    return s.release();
}
