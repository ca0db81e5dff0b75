#pragma once
// The console's document: the container of the open applets (each an embedded
// item of an applet type's local server) and the automation object
// "QELM.MGR.1" through which outside programs set a subsystem's status, view
// and flags:
//   DISPID 1 SetTreeStatus(host address, subsystem name, status text)
//   DISPID 2 SetPhysicalView(host address, subsystem name, view text)
//   DISPID 3 SetFlags(host address, subsystem name, long flags)
// The texts may come as BSTRs or as BSTRs by reference; the address is
// dotted ("a.b.c.d").
#include "platform/ole/DispatchDriver.h"
#include "platform/ole/Ole.h"
#include "platform/ui/Afx.h"

#include <cstdint>
#include <set>
#include <string>

namespace qelm {

class CNavTree;

inline constexpr const char* kConsoleProgId = "QELM.MGR.1";
inline constexpr const char* kConsoleTypeName = "QELM Application";
inline constexpr CLSID CLSID_NavdeskDoc = {0x7A3C1E41, 0x2B6D, 0x4C11, {0x8F, 0x27, 0x5E, 0x90, 0x13, 0xA4, 0x6D, 0x01}};

inline constexpr DISPID kDispSetTreeStatus = 1;
inline constexpr DISPID kDispSetPhysicalView = 2;
inline constexpr DISPID kDispSetFlags = 3;

// "a.b.c.d" into the address with a in the highest byte: a missing part counts
// 0; a part that is not a number of 0-255, or a fifth part, makes the text no
// address (false, and the caller changes nothing).
bool ParseDottedIp(const std::string& text, DWORD& address);

class CNavdeskCntrItem;
class ConsoleAutomation;

class CNavdeskDoc : public CDocument {
public:
    CNavdeskDoc();
    ~CNavdeskDoc() override;

    BOOL OnNewDocument() override;
    BOOL SaveModified() override;

    // The automation methods; they reach the tree of the document's first view.
    void SetTreeStatus(const std::string& address, const std::string& name, const std::string& status);
    void SetPhysicalView(const std::string& address, const std::string& name, const std::string& view);
    void SetFlags(const std::string& address, const std::string& name, LONG flags);

    // The document's automation object (no reference is added).
    IDispatch* GetIDispatch() const;
    // Registers the document as the running object of its class.
    BOOL RegisterRunning();
    DWORD RunningCookie() const { return m_dwRegister; }

    // The embedded items of the document.
    void AddItem(CNavdeskCntrItem* item) { m_items.insert(item); }
    void RemoveItem(CNavdeskCntrItem* item) { m_items.erase(item); }
    const std::set<CNavdeskCntrItem*>& Items() const { return m_items; }

    CNavTree* Tree() const;

    // Lets the OLE layer go: the running-object entry, the external lock and
    // the application lock (the destructor does it when not done before).
    void ReleaseOle();
    // Does it for every document, before the program's OLE state ends.
    static void ReleaseOleAll();
    // A document made for an automation client alone does not keep the
    // program: the client's connection does, and its end ends the program
    // (no external lock is taken on it either, which would outlive the client).
    void LeaveLifetimeToClients();

private:
    BOOL LockExternal();

    ConsoleAutomation* m_automation = nullptr;
    DWORD m_dwRegister = 0;
    BOOL m_bExternalLock = FALSE;
    BOOL m_bAppLocked = FALSE;
    BOOL m_bClientLifetime = FALSE;
    std::set<CNavdeskCntrItem*> m_items;
};

// The embedded item of one open applet: the server's object, told when its
// server closes it. The tree and the tool item it was made for are kept.
class CNavdeskCntrItem {
public:
    explicit CNavdeskCntrItem(CNavdeskDoc* doc);
    ~CNavdeskCntrItem();
    CNavdeskCntrItem(const CNavdeskCntrItem&) = delete;
    CNavdeskCntrItem& operator=(const CNavdeskCntrItem&) = delete;

    // Creates the object of a local server's class and listens for its closing.
    HRESULT CreateNewItem(REFCLSID clsid);
    // TRUE while the server holds the object.
    BOOL IsRunning() const;
    HRESULT DoVerb(LONG verb);
    // The object's automation interface with a reference, or null.
    IDispatch* GetDispatch() const;
    // The server closed the object: the tree closes the tool's applet.
    void OnServerClosed();
    // The item's rectangle in the view.
    CRect GetItemPosition() const { return CRect(10, 10, 210, 210); }
    std::uint32_t Serial() const { return m_serial; }
    CNavdeskDoc* Document() const { return m_doc; }

    CNavTree* m_pTree = nullptr;
    HTREEITEM m_hToolItem = nullptr;

private:
    class Sink;
    CNavdeskDoc* m_doc;
    IOleObject* m_object = nullptr;
    Sink* m_sink = nullptr;
    bool m_closed = false;
    std::uint32_t m_serial;
};

// Deletes an embedded item: its object is closed and let go.
void DeleteContainerItem(CNavdeskCntrItem* item);

// The applet host's automation as the console calls it.
inline constexpr DISPID kDispSetupCommunications = 1;
inline constexpr DISPID kDispSetViewStatus = 2;

// Registers the console's class "QELM.MGR.1" (its HKCR entries).
void RegisterConsoleClass();

} // namespace qelm
