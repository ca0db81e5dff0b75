#pragma once
// The host side of the applet for tests: the framework with its status bar,
// the navigator, the event sink and the system objects, as the applet host
// program offers them. It loads the device library by name, as the host
// does, and links nothing of it.
#include "zqlink/applet/AppletHost.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace hosttest {

// Counted COM base: deletes itself at 0.
template <class... Interfaces>
class Counted : public Interfaces... {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    ULONG Refs() const { return refs_.load(); }

protected:
    virtual ~Counted() = default;

private:
    std::atomic<ULONG> refs_{1};
};

class HostSystem final : public Counted<AppletSystemSlots> {
public:
    HostSystem(std::string hostId, std::string name, std::string address);
    // A system that cannot tell its name.
    bool nameFails = false;
    HRESULT QueryInterface(REFIID iid, void** out) override;
    HRESULT GetHostId(const char** text) override;
    HRESULT GetName(const char** text) override;
    HRESULT GetAddress(const char** text) override;

    std::string hostId, name, address;
};

struct Report {
    std::string date, time, source;
    GUID classId, categoryId, id;
    std::string first;
    DWORD code;
    std::string second, third;
};

class HostEventSink final : public Counted<AppletEventSinkSlots> {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return Counted::AddRef(); }
    ULONG Release() override { return Counted::Release(); }
    HRESULT ReportEvent(const char* date, WORD dateLength, const char* time, WORD timeLength, const char* source,
                        WORD sourceLength, GUID classId, GUID categoryId, GUID id, const char* first,
                        WORD firstLength, DWORD code, const char* second, WORD secondLength, const char* third,
                        WORD thirdLength, DWORD reserved) override;

    std::vector<Report> Reports() const;
    bool WaitFor(std::size_t count, int ms = 20000) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Report> reports_;
};

struct NavigatorCall {
    enum Kind { Add, Update } kind;
    IAppletNode* node;
    IAppletSystem* system;
    DWORD state; // the node's state when it was added or updated
};

class HostNavigator final : public Counted<AppletNavigatorSlots> {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return Counted::AddRef(); }
    ULONG Release() override { return Counted::Release(); }
    HRESULT AddNode(IAppletNode* node, IAppletSystem* system) override;
    HRESULT UpdateNode(IAppletNode* node) override;

    std::vector<NavigatorCall> Calls() const;
    bool WaitFor(const std::function<bool(const std::vector<NavigatorCall>&)>& condition, int ms = 20000) const;
    // Lets go of the nodes it holds (one reference each).
    void ReleaseNodes();

private:
    ~HostNavigator() override;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<NavigatorCall> calls_;
    std::vector<IAppletNode*> held_;
};

// The framework. AddSystem loads "zqlink.DLL" on first use, takes the applet
// from its DllGetClassObject and initialises it with the framework;
// RemoveSystem removes the system from the applet and releases it.
class HostFramework final : public Counted<AppletFrameworkSlots> {
public:
    HostFramework();
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return Counted::AddRef(); }
    ULONG Release() override { return Counted::Release(); }
    HRESULT GetService(REFIID iid, void** out) override;
    HRESULT AddSystem(IAppletSystem* system) override;
    HRESULT RemoveSystem(IAppletSystem* system) override;
    // IAppletStatusBar
    HRESULT SetStatusText(const char* text) override;

    IApplet* Applet() const { return applet_; }
    // The last text given to the status bar.
    const std::string& StatusText() const { return status_; }
    HostNavigator& Navigator() { return *navigator_; }
    HostEventSink& Sink() { return *sink_; }
    // Binds the library and initialises an applet; false when any step fails.
    bool Bind();

private:
    ~HostFramework() override;
    IApplet* applet_ = nullptr;
    HostNavigator* navigator_;
    HostEventSink* sink_;
    std::string status_;
};

// Maps this host's name and "localhost" to 127.0.0.1 in the data root's
// hosts file, which the library and the agent program read first: the
// library's object server then listens on loopback only.
void MapThisHostToLoopback();

// The library's exports, loaded as the host loads them.
struct Library {
    Library();
    ~Library();
    HMODULE module = nullptr;
    DllGetClassObjectProc getClassObject = nullptr;
    DllCanUnloadNowProc canUnloadNow = nullptr;
};

} // namespace hosttest
