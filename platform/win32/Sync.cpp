#include "platform/win32/Sync.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/win32/Clock.h"
#include "platform/win32/LastError.h"
#include "platform/win32/ThreadState.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace hd::win32 {

std::mutex& SyncLock()
{
    static std::mutex* lock = new std::mutex; // never destroyed: threads may outlive main()
    return *lock;
}

Waitable::~Waitable() = default;

void Waitable::WakeWaiters()
{
    for (auto* cv : waiters_)
        cv->notify_all();
}

// Enters one wait's condition variable into the objects' waiter lists for as long
// as the wait runs (under SyncLock()).
class WaitRegistration {
public:
    WaitRegistration(const std::vector<std::shared_ptr<Waitable>>& objects, std::condition_variable* cv)
        : objects_(objects), cv_(cv)
    {
        for (auto& o : objects_)
            o->waiters_.push_back(cv_);
    }
    ~WaitRegistration()
    {
        for (auto& o : objects_) {
            auto& w = o->waiters_;
            auto it = std::find(w.begin(), w.end(), cv_);
            if (it != w.end())
                w.erase(it);
        }
    }
    WaitRegistration(const WaitRegistration&) = delete;
    WaitRegistration& operator=(const WaitRegistration&) = delete;

private:
    const std::vector<std::shared_ptr<Waitable>>& objects_;
    std::condition_variable* cv_;
};

// ---------------------------------------------------------------- threads' records

namespace {
std::atomic<DWORD> g_nextThreadId{1000};

struct CurrentHolder {
    std::shared_ptr<ThreadState> state;
    ~CurrentHolder()
    {
        if (state)
            AbandonOwnedMutexes(*state);
    }
};
thread_local CurrentHolder t_current;
} // namespace

ThreadState::ThreadState() : id(g_nextThreadId.fetch_add(4)) {}

const std::shared_ptr<ThreadState>& CurrentThreadState()
{
    if (!t_current.state)
        t_current.state = std::make_shared<ThreadState>();
    return t_current.state;
}

void AdoptThreadState(std::shared_ptr<ThreadState> state) { t_current.state = std::move(state); }

DWORD SuspendSelf(ThreadState& state)
{
    std::unique_lock<std::mutex> lock(state.suspendMutex);
    if (state.pendingResumes == 0) {
        state.suspended = true;
        state.resumed.wait(lock, [&] { return state.pendingResumes > 0; });
        state.suspended = false;
    }
    --state.pendingResumes;
    return 0;
}

DWORD ResumeState(ThreadState& state)
{
    std::lock_guard<std::mutex> lock(state.suspendMutex);
    const DWORD previous = state.suspended ? 1 : 0;
    if (state.pendingResumes < std::numeric_limits<unsigned>::max())
        ++state.pendingResumes;
    state.resumed.notify_all();
    return previous;
}

// ---------------------------------------------------------------- events

EventObject::EventObject(bool manualReset, bool initialState) : manual_(manualReset), state_(initialState) {}

void EventObject::Set()
{
    std::lock_guard<std::mutex> lock(SyncLock());
    state_ = true;
    WakeWaiters();
}

void EventObject::Reset()
{
    std::lock_guard<std::mutex> lock(SyncLock());
    state_ = false;
}

bool EventObject::IsSet() const
{
    std::lock_guard<std::mutex> lock(SyncLock());
    return state_;
}

bool EventObject::Signalled(DWORD) { return state_; }

bool EventObject::Take(DWORD)
{
    if (!manual_)
        state_ = false;
    return false;
}

// ---------------------------------------------------------------- semaphores

namespace {

class SemaphoreKernel : public Waitable {
public:
    SemaphoreKernel(LONG initial, LONG maximum) : count_(initial), max_(maximum) {}
    bool Signalled(DWORD) override { return count_ > 0; }
    bool Take(DWORD) override
    {
        --count_;
        return false;
    }
    // Under SyncLock().
    bool Release(LONG n, LONG* previous)
    {
        if (n <= 0 || n > max_ - count_) {
            SetLastError(n <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
            return false;
        }
        if (previous)
            *previous = count_;
        count_ += n;
        WakeWaiters();
        return true;
    }

private:
    LONG count_;
    const LONG max_;
};

} // namespace

// ---------------------------------------------------------------- mutexes

class MutexKernel : public Waitable, public std::enable_shared_from_this<MutexKernel> {
public:
    bool Signalled(DWORD thread) override { return owner_ == 0 || owner_ == thread; }

    bool Take(DWORD thread) override
    {
        if (owner_ == thread) {
            ++recursion_;
            return false;
        }
        owner_ = thread;
        recursion_ = 1;
        CurrentThreadState()->owned.push_back(weak_from_this());
        const bool wasAbandoned = abandoned_ || TakeShared();
        abandoned_ = false;
        return wasAbandoned;
    }

    // Under SyncLock(), by the calling thread.
    bool Release(DWORD thread)
    {
        if (owner_ != thread || recursion_ == 0) {
            SetLastError(ERROR_NOT_OWNER);
            return false;
        }
        if (--recursion_ == 0) {
            Disown();
            ReleaseShared(false);
            WakeWaiters();
        }
        return true;
    }

    // The owner ended without releasing: the next taker hears of it.
    void Abandon(DWORD thread)
    {
        if (owner_ != thread)
            return;
        recursion_ = 0;
        owner_ = 0;
        abandoned_ = true;
        ReleaseShared(true);
        WakeWaiters();
    }

    DWORD Owner() const { return owner_; }

protected:
    // Named mutexes also take and give back their lock file.
    virtual bool TakeShared() { return false; }
    virtual void ReleaseShared(bool /*abandoned*/) {}

    DWORD owner_ = 0;
    unsigned recursion_ = 0;
    bool abandoned_ = false;

private:
    void Disown()
    {
        auto& owned = CurrentThreadState()->owned;
        const MutexKernel* self = this;
        owned.erase(std::remove_if(owned.begin(), owned.end(),
                                   [&](const std::weak_ptr<MutexKernel>& w) {
                                       auto p = w.lock();
                                       return !p || p.get() == self;
                                   }),
                    owned.end());
        owner_ = 0;
    }
};

void AbandonOwnedMutexes(ThreadState& state)
{
    std::lock_guard<std::mutex> lock(SyncLock());
    for (auto& w : state.owned)
        if (auto m = w.lock())
            m->Abandon(state.id);
    state.owned.clear();
}

namespace {

// A mutex that every process of the data root shares: an flock()ed lock file.
// The file is empty while nobody holds the mutex; its holder writes its process
// id into it and empties it again on release, so a taker that finds text in it
// knows that the previous holder died holding it (abandoned).
class NamedMutexKernel : public MutexKernel {
public:
    explicit NamedMutexKernel(std::string path) : path_(std::move(path)) {}
    ~NamedMutexKernel() override
    {
        if (fd_ >= 0) {
            if (fileHeld_ && pid_ == ::getpid())
                ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }

    bool Open()
    {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        pid_ = ::getpid();
        return fd_ >= 0;
    }

    bool Polled() const override { return true; }

    bool Signalled(DWORD thread) override
    {
        ReopenAfterFork();
        if (owner_ == thread)
            return true;
        if (owner_ != 0)
            return false;
        if (!fileHeld_) {
            if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0)
                return false;
            fileHeld_ = true;
        }
        return true;
    }

    void Unreserve() override
    {
        if (owner_ == 0 && fileHeld_) {
            ::flock(fd_, LOCK_UN);
            fileHeld_ = false;
        }
    }

protected:
    bool TakeShared() override
    {
        char c = 0;
        const bool abandoned = ::pread(fd_, &c, 1, 0) == 1;
        char text[32];
        const int n = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
        if (::ftruncate(fd_, 0) == 0 && n > 0)
            (void)!::pwrite(fd_, text, static_cast<size_t>(n), 0);
        return abandoned;
    }

    void ReleaseShared(bool abandoned) override
    {
        if (!fileHeld_)
            return;
        if (!abandoned)
            (void)!::ftruncate(fd_, 0);
        ::flock(fd_, LOCK_UN);
        fileHeld_ = false;
    }

private:
    // A forked child must not share its parent's open file description (flock
    // locks belong to it): it opens the file anew and starts with no owner.
    void ReopenAfterFork()
    {
        if (pid_ == ::getpid())
            return;
        if (fd_ >= 0)
            ::close(fd_);
        owner_ = 0;
        recursion_ = 0;
        fileHeld_ = false;
        Open();
    }

    std::string path_;
    int fd_ = -1;
    pid_t pid_ = 0;
    bool fileHeld_ = false;
};

// ---------------------------------------------------------------- names

// One namespace for every named object of the process, as on Windows.
std::map<std::string, std::weak_ptr<Waitable>>& Names()
{
    static auto* names = new std::map<std::string, std::weak_ptr<Waitable>>;
    return *names;
}

// Named objects are made one at a time in a process, so that the look-up in
// this process and the one across processes answer for the same moment.
std::mutex& NameCreationLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::string StripNamespace(const std::string& name)
{
    for (const char* prefix : {"Global\\", "Local\\"})
        if (name.rfind(prefix, 0) == 0)
            return name.substr(std::char_traits<char>::length(prefix));
    return name;
}

// A name as a file name: letters, digits, "_", "-" and "." stay, every other
// byte is %XX.
std::string NameFile(const std::string& name)
{
    std::string file;
    for (unsigned char c : StripNamespace(name)) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
            || c == '.') {
            file += static_cast<char>(c);
        } else {
            char esc[4];
            std::snprintf(esc, sizeof esc, "%%%02X", c);
            file += esc;
        }
    }
    if (file.empty() || file == "." || file == "..")
        file = "%" + file;
    return file;
}

// The kinds of named object; each has its byte in a name's file.
enum NameKind : int { kEventName = 0, kSemaphoreName = 1, kMutexName = 2, kNameKinds = 3 };

// What other processes have under a name.
enum class Elsewhere { Nothing, SameKind, OtherKind };

// The names of the objects that the processes of a data root have open. Every
// process that has an object open under a name holds a shared record lock
// (fcntl) on the byte of the object's kind in the name's file under run/names;
// the kernel drops it when the process ends, however it ends. Record locks
// belong to the process, so a process that asks whether a lock is held never
// sees its own, only the other processes'. The byte after the kinds is locked
// exclusively around the question and the taking of the lock, so two
// processes that make an object under one name at once agree which made it.
// A record lock goes when the process closes any descriptor of the file, so
// each name's file is open once, here, for as long as the process has an
// object under it.
class NameRegistry {
public:
    static NameRegistry& Instance()
    {
        static auto* registry = new NameRegistry; // never destroyed: objects may outlive main()
        return *registry;
    }

    // Enters this process as a holder of an object of `kind` under the name
    // whose file is `file`, unless another process has an object of another
    // kind there, or `enterAlone` is false and no other process has one; says what
    // the other processes have. False in `held` when nothing was entered.
    Elsewhere Enter(const std::string& file, NameKind kind, bool enterAlone, bool& held)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        AfterFork();
        held = false;
        auto it = entries_.find(file);
        if (it == entries_.end()) {
            Entry e;
            e.fd = OpenFile(file);
            if (e.fd < 0) // no shared folder: the process is on its own
                return Elsewhere::Nothing;
            it = entries_.emplace(file, e).first;
        }
        Entry& e = it->second;
        const bool guarded = Lock(e.fd, F_WRLCK, kNameKinds, F_SETLKW);
        const Elsewhere seen = Query(e.fd, kind);
        if (seen == Elsewhere::SameKind || (seen == Elsewhere::Nothing && enterAlone)) {
            if (e.users[kind] == 0)
                Lock(e.fd, F_RDLCK, kind, F_SETLK);
            ++e.users[kind];
            held = true;
        }
        if (guarded)
            Lock(e.fd, F_UNLCK, kNameKinds, F_SETLK);
        if (!held)
            DropIfUnused(it);
        return seen;
    }

    void Leave(const std::string& file, NameKind kind)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        AfterFork();
        auto it = entries_.find(file);
        if (it == entries_.end() || it->second.users[kind] == 0)
            return;
        if (--it->second.users[kind] == 0)
            Lock(it->second.fd, F_UNLCK, kind, F_SETLK);
        DropIfUnused(it);
    }

private:
    struct Entry {
        int fd = -1;
        unsigned users[kNameKinds] = {};
    };

    static int OpenFile(const std::string& file)
    {
        try {
            const std::string path = (hd::DataPath("run/names") / file).string();
            return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        } catch (const std::exception&) {
            return -1;
        }
    }

    static bool Lock(int fd, short type, int byte, int command)
    {
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = byte;
        fl.l_len = 1;
        int rc;
        do
            rc = ::fcntl(fd, command, &fl);
        while (rc != 0 && errno == EINTR);
        return rc == 0;
    }

    // What the other processes hold on the kind bytes.
    static Elsewhere Query(int fd, NameKind kind)
    {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = kNameKinds;
        if (::fcntl(fd, F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK)
            return Elsewhere::Nothing;
        if (fl.l_start == kind && fl.l_len == 1)
            return Elsewhere::SameKind;
        // Another kind came first: look at our kind's byte alone.
        struct flock own {};
        own.l_type = F_WRLCK;
        own.l_whence = SEEK_SET;
        own.l_start = kind;
        own.l_len = 1;
        if (::fcntl(fd, F_GETLK, &own) == 0 && own.l_type != F_UNLCK)
            return Elsewhere::SameKind;
        return Elsewhere::OtherKind;
    }

    void DropIfUnused(std::map<std::string, Entry>::iterator it)
    {
        for (unsigned n : it->second.users)
            if (n)
                return;
        ::close(it->second.fd);
        entries_.erase(it);
    }

    // A forked child inherits the descriptors but none of the locks: it opens
    // every file anew and takes the locks of the objects it inherited.
    void AfterFork()
    {
        const pid_t self = ::getpid();
        if (pid_ == self)
            return;
        pid_ = self;
        for (auto it = entries_.begin(); it != entries_.end();) {
            ::close(it->second.fd);
            it->second.fd = OpenFile(it->first);
            if (it->second.fd < 0) {
                it = entries_.erase(it);
                continue;
            }
            for (int k = 0; k < kNameKinds; ++k)
                if (it->second.users[k])
                    Lock(it->second.fd, F_RDLCK, k, F_SETLK);
            ++it;
        }
    }

    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    pid_t pid_ = ::getpid();
};

// This process's hold on a name, kept by the object made under it.
class NameHold {
public:
    NameHold(std::string file, NameKind kind) : file_(std::move(file)), kind_(kind) {}
    ~NameHold() { NameRegistry::Instance().Leave(file_, kind_); }
    NameHold(const NameHold&) = delete;
    NameHold& operator=(const NameHold&) = delete;

private:
    std::string file_;
    NameKind kind_;
};

HANDLE HandleFor(std::shared_ptr<KernelObject> object, DWORD errorToKeep)
{
    HANDLE h = MakeHandle(std::move(object));
    if (h)
        SetLastError(errorToKeep);
    return h;
}

// Finds or makes the named object of kind T, in this process or, by its name,
// in another one. `make` builds a new one (null, with the last error set, when
// it cannot). An object of another kind under the name, here or elsewhere, is
// ERROR_INVALID_HANDLE. `error` is ERROR_ALREADY_EXISTS when this or another
// process had an object under the name, else ERROR_SUCCESS. Opening
// (create false) finds only what some process has; what only another
// process has is opened by making it here when `openElsewhere` is true, as
// for the mutexes that processes share. `fresh` is called with a new object
// and the error under the same hold of SyncLock() that enters its name.
template <typename T, typename Make, typename Fresh>
std::shared_ptr<T> FindOrMakeNamed(const std::string& name, NameKind kind, bool create, bool openElsewhere,
                                   Make make, Fresh fresh, DWORD& error)
{
    std::lock_guard<std::mutex> creating(NameCreationLock());
    {
        std::lock_guard<std::mutex> lock(SyncLock());
        auto& names = Names();
        auto it = names.find(name);
        if (it != names.end()) {
            if (auto existing = it->second.lock()) {
                auto typed = std::dynamic_pointer_cast<T>(existing);
                if (!typed) {
                    SetLastError(ERROR_INVALID_HANDLE);
                    return nullptr;
                }
                error = ERROR_ALREADY_EXISTS;
                return typed;
            }
            names.erase(it);
        }
    }

    const std::string file = NameFile(name);
    bool held = false;
    const Elsewhere seen = NameRegistry::Instance().Enter(file, kind, create, held);
    if (seen == Elsewhere::OtherKind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::shared_ptr<NameHold> hold;
    if (held)
        hold = std::make_shared<NameHold>(file, kind);
    if (!create && (seen == Elsewhere::Nothing || !openElsewhere)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }

    std::lock_guard<std::mutex> lock(SyncLock());
    std::shared_ptr<T> made = make();
    if (!made)
        return nullptr;
    made->KeepNameHold(std::move(hold));
    Names()[name] = made;
    error = seen == Elsewhere::SameKind ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    fresh(*made, error);
    return made;
}

// Create (create true) or open a named event or semaphore; `make` builds a new
// one. Creating under a name in use opens the object and reports
// ERROR_ALREADY_EXISTS; an unnamed object is always new, and cannot be opened.
// Events and semaphores are the process's own: another process's object of
// the name is reported as existing, but is not shared and cannot be opened.
template <typename T, typename Make>
HANDLE CreateOrOpen(LPCSTR name, NameKind kind, bool create, Make make)
{
    if (!name || !*name) {
        if (create)
            return HandleFor(make(), ERROR_SUCCESS);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    std::shared_ptr<T> object = FindOrMakeNamed<T>(name, kind, create, false, make, [](T&, DWORD) {}, error);
    return object ? HandleFor(object, create ? error : ERROR_SUCCESS) : nullptr;
}

} // namespace

std::string NamedMutexLockFile(const std::string& name)
{
    return (hd::DataPath("run/lock") / NameFile(name)).string();
}

// ---------------------------------------------------------------- waits

DWORD WaitForObjects(const std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll, DWORD milliseconds)
{
    if (objects.empty() || objects.size() > MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    for (const auto& o : objects)
        if (!o) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    if (waitAll) {
        for (size_t i = 0; i < objects.size(); ++i)
            for (size_t j = i + 1; j < objects.size(); ++j)
                if (objects[i] == objects[j]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
    }

    const DWORD self = CurrentThreadState()->id;
    const std::uint64_t deadline = milliseconds == INFINITE
        ? std::numeric_limits<std::uint64_t>::max()
        : ClockNow() + milliseconds;
    const bool polled = std::any_of(objects.begin(), objects.end(), [](auto& o) { return o->Polled(); });
    constexpr auto kPollSlice = std::chrono::milliseconds(5);

    std::unique_lock<std::mutex> lock(SyncLock());
    std::condition_variable cv;
    WaitRegistration registration(objects, &cv);
    std::optional<ClockSleeper> sleeper;
    for (;;) {
        if (waitAll) {
            bool all = true;
            for (auto& o : objects)
                if (!o->Signalled(self)) {
                    all = false;
                    break;
                }
            if (all) {
                std::optional<DWORD> abandonedAt;
                for (size_t i = 0; i < objects.size(); ++i)
                    if (objects[i]->Take(self) && !abandonedAt)
                        abandonedAt = static_cast<DWORD>(i);
                return abandonedAt ? WAIT_ABANDONED_0 + *abandonedAt : WAIT_OBJECT_0;
            }
            for (auto& o : objects)
                o->Unreserve();
        } else {
            for (size_t i = 0; i < objects.size(); ++i)
                if (objects[i]->Signalled(self))
                    return (objects[i]->Take(self) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
        }

        if (milliseconds == 0)
            return WAIT_TIMEOUT;
        if (deadline == std::numeric_limits<std::uint64_t>::max()) {
            if (polled)
                cv.wait_for(lock, kPollSlice);
            else
                cv.wait(lock);
            continue;
        }
        auto slice = RealTimeUntil(deadline);
        if (slice.count() == 0)
            return WAIT_TIMEOUT;
        if (!sleeper)
            sleeper.emplace(deadline);
        if (polled && slice > kPollSlice)
            slice = kPollSlice;
        cv.wait_for(lock, slice);
    }
}

} // namespace hd::win32

// ---------------------------------------------------------------- the Win32 calls

using namespace hd::win32;

DWORD GetCurrentThreadId() { return CurrentThreadState()->id; }

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    return CreateOrOpen<EventObject>(name, kEventName, true, [&] {
        return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
    });
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name)
{
    return CreateOrOpen<EventObject>(name, kEventName, false, [] { return std::shared_ptr<EventObject>(); });
}

BOOL SetEvent(HANDLE event)
{
    auto e = HandleObject<EventObject>(event);
    if (!e)
        return FALSE;
    e->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    auto e = HandleObject<EventObject>(event);
    if (!e)
        return FALSE;
    e->Reset();
    return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name)
{
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateOrOpen<SemaphoreKernel>(name, kSemaphoreName, true, [&] {
        return std::make_shared<SemaphoreKernel>(initialCount, maximumCount);
    });
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name)
{
    return CreateOrOpen<SemaphoreKernel>(name, kSemaphoreName, false,
                                         [] { return std::shared_ptr<SemaphoreKernel>(); });
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount)
{
    auto s = HandleObject<SemaphoreKernel>(semaphore);
    if (!s)
        return FALSE;
    std::lock_guard<std::mutex> lock(SyncLock());
    return s->Release(releaseCount, previousCount) ? TRUE : FALSE;
}

namespace {

std::shared_ptr<MutexKernel> MakeNamedMutex(const std::string& path)
{
    auto m = std::make_shared<NamedMutexKernel>(path);
    if (!m->Open()) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    return m;
}

HANDLE OpenOrCreateMutex(BOOL initialOwner, LPCSTR name, bool create)
{
    const bool named = name && *name;
    if (!named && !create) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!named) {
        auto mutex = std::make_shared<MutexKernel>();
        if (initialOwner) {
            std::lock_guard<std::mutex> lock(SyncLock());
            mutex->Take(CurrentThreadState()->id);
        }
        return HandleFor(mutex, ERROR_SUCCESS);
    }

    const std::string key(name);
    std::string path;
    try {
        path = NamedMutexLockFile(key); // outside the lock: it may touch the disk
    } catch (const std::exception&) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    // Opening finds a mutex that this or another process has open.
    // Creating a mutex that exists already, here or in another process, opens
    // it: the caller does not get to own it, whatever it asked.
    const auto takeIfNew = [&](MutexKernel& made, DWORD error) {
        const DWORD self = CurrentThreadState()->id;
        if (initialOwner && error != ERROR_ALREADY_EXISTS && made.Signalled(self))
            made.Take(self);
    };
    DWORD error = ERROR_SUCCESS;
    auto mutex = FindOrMakeNamed<MutexKernel>(key, kMutexName, create, true, [&] { return MakeNamedMutex(path); },
                                              takeIfNew, error);
    if (!mutex)
        return nullptr;
    return HandleFor(mutex, create ? error : ERROR_SUCCESS);
}

} // namespace

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name)
{
    return OpenOrCreateMutex(initialOwner, name, true);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) { return OpenOrCreateMutex(FALSE, name, false); }

BOOL ReleaseMutex(HANDLE mutex)
{
    auto m = HandleObject<MutexKernel>(mutex);
    if (!m)
        return FALSE;
    const DWORD self = CurrentThreadState()->id;
    std::lock_guard<std::mutex> lock(SyncLock());
    return m->Release(self) ? TRUE : FALSE;
}

namespace {
std::shared_ptr<Waitable> WaitableOf(HANDLE h)
{
    return HandleObject<Waitable>(h);
}
} // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    auto o = WaitableOf(handle);
    if (!o)
        return WAIT_FAILED;
    return WaitForObjects({o}, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Waitable>> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto o = WaitableOf(handles[i]);
        if (!o)
            return WAIT_FAILED;
        objects.push_back(std::move(o));
    }
    return WaitForObjects(objects, waitAll != FALSE, milliseconds);
}
