#pragma once
// The host's side of the device applet: the framework object with its status
// bar, the navigator that collects the applet's controller nodes, the event
// sink and the system object of a connection. The framework loads the device
// library on first use and creates the applet from its DllGetClassObject.
#include "zqlink/applet/AppletHost.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zqview {

// Objects of the classes below alive in the process (a closed document
// leaves none).
long LiveSiteObjects();

// A COM object counted by its own reference count, from 1.
class CountedObject {
public:
    CountedObject();
    virtual ~CountedObject();
    CountedObject(const CountedObject&) = delete;
    CountedObject& operator=(const CountedObject&) = delete;

protected:
    ULONG Up() { return ++m_refs; }
    // Deletes the object at 0.
    ULONG Down();

private:
    std::atomic<ULONG> m_refs{1};
};

// The three texts of a connected system.
struct SystemTexts {
    std::string hostId;  // the canonical host name
    std::string name;    // the dotted address
    std::string address; // the display name
};

class CZqviewSystem final : public AppletSystemSlots, private CountedObject {
public:
    explicit CZqviewSystem(SystemTexts texts);
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetHostId(const char** text) override;
    HRESULT GetName(const char** text) override;
    HRESULT GetAddress(const char** text) override;

private:
    std::mutex m_mutex;
    const SystemTexts m_texts;
};

class CZqviewEventSink final : public AppletEventSinkSlots, private CountedObject {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT ReportEvent(const char*, WORD, const char*, WORD, const char*, WORD, GUID, GUID, GUID, const char*, WORD,
                        DWORD, const char*, WORD, const char*, WORD, DWORD) override
    {
        return S_OK;
    }
    HRESULT Reserved9() override { return S_OK; }
};

// What the navigator has been told: the nodes in the order reported, and
// whether the applet reported the system without controllers.
struct NodeTable {
    std::vector<IAppletNode*> nodes;
    bool noControllers = false;
};

class CZqviewNavigator final : public AppletNavigatorSlots, private CountedObject {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // From the applet's event thread: the node is kept without a reference
    // (the applet holds its nodes until the system is removed).
    HRESULT AddNode(IAppletNode* node, IAppletSystem* system) override;
    HRESULT UpdateNode(IAppletNode*) override { return S_OK; }

    NodeTable Copy() const;
    // Counts every report, so a waiter sees that something came.
    unsigned long Reports() const;
    // Forgets the nodes (their system was removed).
    void Clear();
    void SetSystem(SystemTexts texts);
    SystemTexts System() const;

private:
    mutable std::mutex m_mutex;
    NodeTable m_table;
    unsigned long m_reports = 0;
    SystemTexts m_system;
};

class CZqviewSite final : public AppletFrameworkSlots, private CountedObject {
public:
    CZqviewSite(CZqviewNavigator* navigator, CZqviewEventSink* sink);
    // The last framework object made in the process (null once it is gone).
    static CZqviewSite* Last();
    // The library the framework loads ("zqlink.DLL"); tests name another.
    static void SetLibraryName(std::string name);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetService(REFIID iid, void** out) override;
    HRESULT AddSystem(IAppletSystem* system) override;
    HRESULT RemoveSystem(IAppletSystem* system) override;
    // IAppletStatusBar
    HRESULT SetStatusText(const char* text) override;

    // Loads the library and initialises an applet with this framework; false
    // (and no applet) when the file, its export, the class object or the
    // applet's Initialise fails.
    bool BindDeviceLibrary();
    bool HasApplet() const { return m_applet != nullptr; }
    // Where the status bar's texts go.
    void SetStatusSink(std::function<void(const std::string&)> sink);

private:
    ~CZqviewSite() override;
    IApplet* m_applet = nullptr;
    CZqviewNavigator* m_navigator;
    CZqviewEventSink* m_sink;
    std::mutex m_statusMutex;
    std::function<void(const std::string&)> m_status;
};

} // namespace zqview
