#pragma once
// AppletContext: the process-wide state of the applet side. It owns the
// session (work queue, event thread, connection manager) that the applets of
// the process share, keeps the host's framework, and offers the lock taken
// around message boxes, resource loading and error reports: while a thread
// holds it, that thread loads resources from the library's own module.
#include "foundation/FNCString.h"
#include "foundation/FNRef.h"
#include "zqlink/applet/AppletInterfaces.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class CMOObject;
class EventThread;
class WorkQueue;

// The session's owner of the connections to host systems (the connection
// manager): started with the session, ended after its event thread.
class ConnectionService {
public:
    virtual ~ConnectionService() = default;
    // Subscribes to the work queue and opens what it serves; false on failure.
    virtual bool Start(WorkQueue& queue) = 0;
    // Ends the sessions of a system's agent.
    virtual void DisconnectSystem(IAppletSystem* system) = 0;
    // The session is ending: a connect under way ends at once, and none
    // starts any more.
    virtual void Halt() {}
};
using ConnectionServiceFactory = std::function<std::unique_ptr<ConnectionService>()>;

class AppletContext {
public:
    AppletContext();
    ~AppletContext();
    AppletContext(const AppletContext&) = delete;
    AppletContext& operator=(const AppletContext&) = delete;

    // Recursive. The outermost Lock of a thread switches it to the library's
    // resources and its Unlock restores what the thread had before. A thread
    // other than the loader waits here until the library is bound.
    void Lock();
    void Unlock();
    // Whether the calling thread holds the lock.
    bool HeldByCurrentThread() const { return owner_.load() == std::this_thread::get_id(); }
    // Binds the library's resource module once and lets other threads lock.
    void BindResourceHandle(HINSTANCE handle);
    // The library's module while this thread holds the lock, else the thread's own.
    HINSTANCE GetResourceHandle() const;
    HINSTANCE GetBoundHandle() const { return bound_; }
    // Lets go of every level of the lock this thread holds and answers how
    // many, for Reacquire: a thread that waits for the user-interface thread
    // holds none meanwhile.
    int ReleaseAll();
    void Reacquire(int depth);
    // A string of the module in force; builtIn when it has none.
    FNCString LoadText(UINT id, const char* builtIn) const;

    // Starts the shared session, or joins the running one; false when its
    // queue, thread or connection manager cannot be made (reported).
    bool StartSession();
    // Leaves the session; the last to leave ends it: the event thread is
    // stopped and joined first, then the connection manager ends, then the
    // framework and the cached event sink are released.
    void EndSession();
    int SessionUsers() const;

    // The first framework of a session is kept, with a reference.
    void SetFramework(IAppletFramework* framework);
    // The session's framework with a reference of the caller's; null (and a
    // report) when there is none.
    FNRef<IAppletFramework> GetFramework();
    // Shows text in the framework's status bar; nothing without a framework.
    void SetStatusText(const char* text);
    // A host service: the framework's GetService, then QueryInterface for
    // the same id. Null when either fails.
    template <class T>
    FNRef<T> GetHostService(REFIID iid)
    {
        return FNRef<T>::Adopt(static_cast<T*>(QueryHostService(iid)));
    }
    WorkQueue* GetWorkQueue();
    // Null outside a session.
    ConnectionService* GetConnectionManager();
    // What makes each session's connection manager; returns the one replaced.
    static ConnectionServiceFactory SetConnectionServiceFactory(ConnectionServiceFactory factory);

    // An error report to the host's event sink (nothing without a framework
    // or sink). Callers hold the lock.
    void ReportError(const FNCString& source, REFGUID category, const FNCString& first, std::uint32_t code,
                     const FNCString& second, const FNCString& third);
    // A controller event: always an update notice; without the refresh flag
    // also an event report of its text (when it has one).
    void ReportControllerEvent(CMOObject* object, std::int32_t refresh, std::uint32_t code, std::uint8_t b0,
                               std::uint8_t b1, std::uint8_t b2);
    void PostUpdateNotice(CMOObject* object, std::uint8_t flag, std::uint32_t code);
    // WinHelp on the library's help file; the help-failed box when it cannot start.
    void ShowHelp(std::uintptr_t data, UINT command);
    void SetHelpFile(const FNCString& path);
    FNCString GetHelpFile() const;

private:
    void* QueryHostService(REFIID iid);
    void ReportMissingFramework();

    // The lock.
    std::recursive_mutex mutex_;
    std::thread::id loader_;
    HINSTANCE bound_ = nullptr;
    std::mutex boundMutex_;
    std::condition_variable boundChanged_;
    bool isBound_ = false;
    int depth_ = 0;                // of the holding thread
    std::atomic<std::thread::id> owner_{};
    HINSTANCE saved_ = nullptr;    // the holder's module before its outermost Lock

    // The session.
    mutable std::mutex sessionMutex_;
    int users_ = 0;
    std::unique_ptr<WorkQueue> queue_;
    std::unique_ptr<EventThread> thread_;
    std::unique_ptr<ConnectionService> manager_;
    std::mutex frameworkMutex_;
    FNRef<IAppletFramework> framework_;
    FNRef<IAppletEventSink> sink_;
    FNCString helpFile_;
};

AppletContext& GetAppletContext();

// The context lock for a scope.
class AppletContextLock {
public:
    AppletContextLock() { GetAppletContext().Lock(); }
    ~AppletContextLock() { GetAppletContext().Unlock(); }
    AppletContextLock(const AppletContextLock&) = delete;
    AppletContextLock& operator=(const AppletContextLock&) = delete;
};

// Replaces %1 in text with value.
FNCString FormatText(const FNCString& text, const FNCString& value);
