/*
 * Implements the reference-counted objects through which the device library talks to its host. The
 * site loads the library's applet when the first system is added, passes systems on to it and
 * offers the event sink and navigator as services. The navigator gathers the reported nodes under
 * its mutex, and readers take copies. Status text goes to a callback that the document installs.
 * Removing a system lets the applet go and empties the node table, so a later AddSystem binds
 * anew.
 */
#include "zqview/ZqviewSite.h"

namespace zqview {

namespace {

std::atomic<long> g_live{0};

// Guards both g_last and g_libraryName.
std::mutex g_lastMutex;
CZqviewSite* g_last = nullptr;
std::string g_libraryName = "zqlink.DLL";

template <class I, class T>
HRESULT Answer(T* object, void** out)
{
    *out = static_cast<I*>(object);
    object->AddRef();
    return S_OK;
}

HRESULT NoInterface(void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return E_NOINTERFACE;
}

} // namespace

long LiveSiteObjects() { return g_live.load(); }

CountedObject::CountedObject() { ++g_live; }
CountedObject::~CountedObject() { --g_live; }

// Drops one reference and deletes the object at zero. The count is kept in a local because m_refs
// is gone after the delete.
ULONG CountedObject::Down()
{
    const ULONG left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

// ------------------------------------------------------------------ system

CZqviewSystem::CZqviewSystem(SystemTexts texts) : m_texts(std::move(texts)) {}

HRESULT CZqviewSystem::QueryInterface(REFIID iid, void** out)
{
    if (out && (IsEqualIID(iid, IID_IAppletSystem) || IsEqualIID(iid, IID_IUnknown)))
        return Answer<IAppletSystem>(this, out);
    return NoInterface(out);
}

ULONG CZqviewSystem::AddRef() { return Up(); }
ULONG CZqviewSystem::Release() { return Down(); }

// Lends a pointer into m_texts instead of a copy, so it must not be used after the system object
// is gone; GetName and GetAddress do the same.
HRESULT CZqviewSystem::GetHostId(const char** text)
{
    if (!text)
        return E_POINTER;
    *text = m_texts.hostId.c_str();
    return S_OK;
}

HRESULT CZqviewSystem::GetName(const char** text)
{
    if (!text)
        return E_POINTER;
    *text = m_texts.name.c_str();
    return S_OK;
}

HRESULT CZqviewSystem::GetAddress(const char** text)
{
    if (!text)
        return E_POINTER;
    *text = m_texts.address.c_str();
    return S_OK;
}

// -------------------------------------------------------------- event sink

HRESULT CZqviewEventSink::QueryInterface(REFIID iid, void** out)
{
    if (out && IsEqualIID(iid, IID_IAppletEventSink))
        return Answer<IAppletEventSink>(this, out);
    if (out && IsEqualIID(iid, IID_IAppletHostComponent))
        return Answer<IAppletHostComponent>(this, out);
    return NoInterface(out);
}

ULONG CZqviewEventSink::AddRef() { return Up(); }
ULONG CZqviewEventSink::Release() { return Down(); }

// --------------------------------------------------------------- navigator

HRESULT CZqviewNavigator::QueryInterface(REFIID iid, void** out)
{
    if (out && (IsEqualIID(iid, IID_IAppletNavigator) || IsEqualIID(iid, IID_IUnknown)))
        return Answer<IAppletNavigator>(this, out);
    if (out && IsEqualIID(iid, IID_IAppletHostComponent))
        return Answer<IAppletHostComponent>(this, out);
    return NoInterface(out);
}

ULONG CZqviewNavigator::AddRef() { return Up(); }
ULONG CZqviewNavigator::Release() { return Down(); }

// Records one report from the library. A null node is a report too: it means that no controllers
// were found.
HRESULT CZqviewNavigator::AddNode(IAppletNode* node, IAppletSystem*)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (node)
        m_table.nodes.push_back(node);
    else
        m_table.noControllers = true;
    // Clear leaves this count alone, so it goes on rising: two reports, a Clear and one more
    // report give 3, with one report in the table.
    ++m_reports;
    return S_OK;
}

// The copy is made before the lock is released, so the caller can read it while further nodes
// arrive.
NodeTable CZqviewNavigator::Copy() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_table;
}

unsigned long CZqviewNavigator::Reports() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports;
}

void CZqviewNavigator::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_table = NodeTable{};
}

void CZqviewNavigator::SetSystem(SystemTexts texts)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_system = std::move(texts);
}

SystemTexts CZqviewNavigator::System() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_system;
}

// --------------------------------------------------------------- framework

CZqviewSite::CZqviewSite(CZqviewNavigator* navigator, CZqviewEventSink* sink) : m_navigator(navigator), m_sink(sink)
{
    m_navigator->AddRef();
    m_sink->AddRef();
    std::lock_guard<std::mutex> lock(g_lastMutex);
    g_last = this;
}

CZqviewSite::~CZqviewSite()
{
    // The applet goes first, since it can ask this site for the navigator and sink through
    // GetService.
    if (m_applet)
        m_applet->Release();
    m_navigator->Release();
    m_sink->Release();
    std::lock_guard<std::mutex> lock(g_lastMutex);
    // A newer site may have taken the place: with A made before B, the end of A must leave B as
    // the last one.
    if (g_last == this)
        g_last = nullptr;
}

// Adds no reference, so the caller must know that the site stays alive while it uses the pointer.
CZqviewSite* CZqviewSite::Last()
{
    std::lock_guard<std::mutex> lock(g_lastMutex);
    return g_last;
}

// Takes effect at the next bind; an applet already loaded stays as it is.
void CZqviewSite::SetLibraryName(std::string name)
{
    std::lock_guard<std::mutex> lock(g_lastMutex);
    g_libraryName = std::move(name);
}

HRESULT CZqviewSite::QueryInterface(REFIID iid, void** out)
{
    if (out && (IsEqualIID(iid, IID_IAppletFramework) || IsEqualIID(iid, IID_IUnknown)))
        return Answer<IAppletFramework>(this, out);
    if (out && IsEqualIID(iid, IID_IAppletStatusBar))
        return Answer<IAppletStatusBar>(this, out);
    return NoInterface(out);
}

ULONG CZqviewSite::AddRef() { return Up(); }
ULONG CZqviewSite::Release() { return Down(); }

HRESULT CZqviewSite::GetService(REFIID iid, void** out) { return Service(iid, out, m_sink, m_navigator); }

bool CZqviewSite::BindDeviceLibrary()
{
    if (m_applet)
        return true;
    std::string name;
    {
        // Only the name is copied under the lock. Loading runs without it, because the library
        // receives this site and the mutex cannot be taken twice by one thread.
        std::lock_guard<std::mutex> lock(g_lastMutex);
        name = g_libraryName;
    }
    // The library stays loaded for the life of the process: its threads and
    // objects may outlive any one applet.
    m_applet = LoadDeviceApplet(name.c_str(), this);
    return m_applet != nullptr;
}

// Answers S_OK even if the library did not load; m_applet then stays null and the next call tries
// again.
HRESULT CZqviewSite::AddSystem(IAppletSystem* system)
{
    if (BindDeviceLibrary())
        m_applet->AddSystem(system);
    return S_OK;
}

HRESULT CZqviewSite::RemoveSystem(IAppletSystem* system)
{
    if (IApplet* applet = m_applet) {
        // Cleared before the call, so that a nested RemoveSystem finds no applet and cannot
        // release it twice.
        m_applet = nullptr;
        applet->RemoveSystem(system);
        applet->Release();
    }
    // Comes last to drop nodes reported during the removal as well.
    m_navigator->Clear();
    return S_OK;
}

HRESULT CZqviewSite::SetStatusText(const char* text)
{
    // The callback is copied under the lock and called outside it, so it may itself call
    // SetStatusSink without a deadlock.
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        sink = m_status;
    }
    if (sink)
        sink(text ? text : "");
    return S_OK;
}

// An empty function turns status text off, which the document does before it releases the site.
void CZqviewSite::SetStatusSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_status = std::move(sink);
}

} // namespace zqview
