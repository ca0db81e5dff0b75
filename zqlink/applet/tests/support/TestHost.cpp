/*
 * Plays the applet host towards the device library and records what the library does with it. The
 * host objects are reference counted from one and share a single QueryInterface helper. The sink
 * and the navigator store each call under a mutex and wake waiting tests, so calls may come from
 * other threads. The framework owns a navigator and a sink, binds the applet when a system is
 * first added and lets it go when a system is removed.
 */
#include "zqlink/applet/tests/support/TestHost.h"

#include "platform/com/Library.h"
#include "platform/dataroot/DataRoot.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <chrono>
#include <initializer_list>

namespace hosttest {

namespace {

// An interface of a host object as QueryInterface hands it out.
struct Face {
    REFIID iid;
    // Must already be cast to the interface that iid names. An object with several interface bases
    // has a different address for each, and a void pointer can no longer be adjusted.
    void* pointer;
};

// QueryInterface's answer: the face for `iid` through `out`, `self` then
// holding one more reference.
template <class Self>
HRESULT AnswerFor(REFIID iid, void** out, Self* self, std::initializer_list<Face> faces)
{
    if (!out)
        return E_POINTER;
    for (const Face& face : faces)
        if (IsEqualIID(iid, face.iid)) {
            *out = face.pointer;
            // The reference belongs to the caller, who has to release it.
            self->AddRef();
            return S_OK;
        }
    *out = nullptr;
    return E_NOINTERFACE;
}

} // namespace

HostSystem::HostSystem(std::string hostId, std::string name, std::string address)
    : hostId(std::move(hostId)), name(std::move(name)), address(std::move(address))
{
}

HRESULT HostSystem::QueryInterface(REFIID iid, void** out)
{
    // Both identifiers get the same pointer, as COM requires: a query for IUnknown must always
    // give the same address for one object.
    auto* system = static_cast<IAppletSystem*>(this);
    return AnswerFor(iid, out, this, {{IID_IAppletSystem, system}, {IID_IUnknown, system}});
}

HRESULT HostSystem::GetHostId(const char** text)
{
    *text = hostId.c_str();
    // The text stays owned by the system and is valid only until the system goes or its hostId
    // changes; the other getters work the same way.
    return S_OK;
}

HRESULT HostSystem::GetName(const char** text)
{
    // The caller's pointer is left untouched in this case.
    if (nameFails)
        return E_FAIL;
    *text = name.c_str();
    return S_OK;
}

HRESULT HostSystem::GetAddress(const char** text)
{
    *text = address.c_str();
    return S_OK;
}

// ---------------------------------------------------------------- event sink

HRESULT HostEventSink::QueryInterface(REFIID iid, void** out)
{
    return AnswerFor(iid, out, this,
                     {{IID_IAppletEventSink, static_cast<IAppletEventSink*>(this)},
                      {IID_IAppletHostComponent, static_cast<IAppletHostComponent*>(this)}});
}

HRESULT HostEventSink::ReportEvent(const char* date, WORD dateLength, const char* time, WORD timeLength,
                                   const char* source, WORD sourceLength, GUID classId, GUID categoryId, GUID id,
                                   const char* first, WORD firstLength, DWORD code, const char* second,
                                   WORD secondLength, const char* third, WORD thirdLength, DWORD)
{
    // The length decides where a text ends, not a terminator: "abcdef" with length 3 is stored as
    // "abc". A null pointer gives an empty text.
    auto text = [](const char* s, WORD n) { return s ? std::string(s, n) : std::string(); };
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back({text(date, dateLength), text(time, timeLength), text(source, sourceLength), classId,
                        categoryId, id, text(first, firstLength), code, text(second, secondLength),
                        text(third, thirdLength)});
    changed_.notify_all();
    return S_OK;
}

std::vector<Report> HostEventSink::Reports() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

bool HostEventSink::WaitFor(std::size_t count, int ms) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts all reports since the sink was made, not only new ones: with two already there,
    // waiting for one more means passing 3. Returns at once if the count is reached, and false if
    // it is not within ms.
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return reports_.size() >= count; });
}

// ------------------------------------------------------------------ navigator

HostNavigator::~HostNavigator() { ReleaseNodes(); }

HRESULT HostNavigator::QueryInterface(REFIID iid, void** out)
{
    auto* navigator = static_cast<IAppletNavigator*>(this);
    return AnswerFor(iid, out, this,
                     {{IID_IAppletNavigator, navigator},
                      {IID_IUnknown, navigator},
                      {IID_IAppletHostComponent, static_cast<IAppletHostComponent*>(this)}});
}

HRESULT HostNavigator::AddNode(IAppletNode* node, IAppletSystem* system)
{
    DWORD state = 0;
    if (node) {
        // The node is called before the mutex is taken, so its code never runs under the
        // navigator's lock. The reference keeps the recorded pointer valid until ReleaseNodes.
        node->AddRef();
        node->GetState(&state);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (node)
        held_.push_back(node);
    calls_.push_back({NavigatorCall::Add, node, system, state});
    changed_.notify_all();
    return S_OK;
}

HRESULT HostNavigator::UpdateNode(IAppletNode* node)
{
    DWORD state = 0;
    if (node)
        node->GetState(&state);
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes no reference, so the recorded pointer stays usable only if something else, such as an
    // earlier AddNode, keeps the node alive. A null node is recorded with state 0.
    calls_.push_back({NavigatorCall::Update, node, nullptr, state});
    changed_.notify_all();
    return S_OK;
}

std::vector<NavigatorCall> HostNavigator::Calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

bool HostNavigator::WaitFor(const std::function<bool(const std::vector<NavigatorCall>&)>& condition, int ms) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition runs with the mutex held, so it must look only at the list it is given;
    // calling Calls() from it would lock the same mutex twice.
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return condition(calls_); });
}

void HostNavigator::ReleaseNodes()
{
    std::vector<IAppletNode*> nodes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The list is emptied under the lock but released outside it, because a last Release runs
        // the node's own destruction. The recorded calls stay, and their node pointers may be dead
        // afterwards.
        nodes.swap(held_);
    }
    for (IAppletNode* node : nodes)
        node->Release();
}

// ------------------------------------------------------------------ framework

HostFramework::HostFramework() : navigator_(new HostNavigator), sink_(new HostEventSink) {}

HostFramework::~HostFramework()
{
    if (applet_)
        applet_->Release();
    // These drop only the framework's own references; an object still referenced elsewhere lives
    // on.
    navigator_->Release();
    sink_->Release();
}

HRESULT HostFramework::QueryInterface(REFIID iid, void** out)
{
    auto* framework = static_cast<IAppletFramework*>(this);
    return AnswerFor(iid, out, this,
                     {{IID_IAppletFramework, framework},
                      {IID_IUnknown, framework},
                      {IID_IAppletStatusBar, static_cast<IAppletStatusBar*>(this)}});
}

HRESULT HostFramework::GetService(REFIID iid, void** out) { return Service(iid, out, sink_, navigator_); }

HRESULT HostFramework::SetStatusText(const char* text)
{
    status_ = text ? text : "";
    return S_OK;
}

bool HostFramework::Bind()
{
    if (applet_)
        return true;
    // A failure leaves the pointer null, so the next call tries again.
    applet_ = LoadDeviceApplet("zqlink.DLL", this);
    return applet_ != nullptr;
}

HRESULT HostFramework::AddSystem(IAppletSystem* system)
{
    if (Bind())
        applet_->AddSystem(system);
    // The answer is the same when nothing could be bound; Applet() is null then.
    return S_OK;
}

HRESULT HostFramework::RemoveSystem(IAppletSystem* system)
{
    if (applet_) {
        applet_->RemoveSystem(system);
        // The applet goes with whichever system is removed, and a later AddSystem binds a new one.
        // Clearing the pointer keeps the destructor from releasing it again.
        applet_->Release();
        applet_ = nullptr;
    }
    return S_OK;
}

void MapThisHostToLoopback()
{
    // Zero-filled and one byte longer than the size passed on, so a name cut short still ends in a
    // null.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // The stream below creates the file but not its directory, and replaces any earlier content.
    std::filesystem::create_directories(hd::DataPath("etc"));
    std::ofstream(hd::DataPath("etc/hosts")) << "127.0.0.1 " << host << " localhost\n";
}

// -------------------------------------------------------------------- library

Library::Library()
{
    module = LoadLibraryA("zqlink.DLL");
    // Both function pointers stay null then, so a test checks module before using them.
    if (!module)
        return;
    getClassObject = reinterpret_cast<DllGetClassObjectProc>(GetProcAddress(module, "DllGetClassObject"));
    canUnloadNow = reinterpret_cast<DllCanUnloadNowProc>(GetProcAddress(module, "DllCanUnloadNow"));
}

Library::~Library()
{
    // The function pointers, and any object whose code is in the library, must not be used once it
    // is unloaded.
    if (module)
        FreeLibrary(module);
}

} // namespace hosttest
