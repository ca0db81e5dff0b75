#pragma once
// The applet host's document, "Zq410.Document": one per process, made for
// the client that created it (or for the host named on the command line),
// with its frame and view. Its automation members are the wire contract
// with the console:
//   DISPID 1  BOOL SetupCommunications(long transport, BSTR host, BSTR label, BSTR path,
//                                      BSTR subsystem, BSTR baud, long, long, long, long)
//   DISPID 2  BOOL SetViewStatus(BSTR status)
#include "platform/ole/DispatchMap.h"
#include "platform/ole/Ole.h"
#include "platform/ui/Afx.h"
#include "zqview/ZqviewSite.h"

#include <string>

namespace zqview {

constexpr DISPID DISPID_SETUP_COMMUNICATIONS = 1;
constexpr DISPID DISPID_SET_VIEW_STATUS = 2;

// The size the item answers, in HIMETRIC (it is shown in the host's own frame).
constexpr LONG kItemExtentHimetric = 3000;

class CMainFrame;
class CZqviewView;

class CZqviewDoc : public CDocument, public hd::com::DispatchTable, public IOleObject {
public:
    // A document with its frame (hidden until a storage window opens) and
    // view, with one reference; null when the frame cannot be made. An
    // embedded document belongs to its client; another one to the user.
    static CZqviewDoc* Create(bool embedded);

    // Automation.
    BOOL SetupCommunications(LONG transport, LPCSTR host, LPCSTR label, LPCSTR path, LPCSTR subsystem, LPCSTR baud,
                             LONG a, LONG b, LONG c, LONG d);
    BOOL SetViewStatus(LPCSTR status);

    // IUnknown / IOleObject
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DispatchTable::AddRef(); }
    ULONG Release() override { return DispatchTable::Release(); }
    HRESULT DoVerb(LONG verb) override;
    HRESULT Close(DWORD saveOption) override;
    HRESULT Advise(IAdviseSink* sink) override;

    // The frame is going (the user closed it, or the program ends): the
    // client hears that the item closed.
    void OnFrameDestroyed();
    // The "Connect To System" command: asks for a host and connects to it.
    // Once the document shows a system, another one opens in a new window:
    // the program started again with the system's name.
    void ConnectToSystem();
    // The program started for another system's window (tests start the real
    // program from their own process); the process started last, or 0.
    static void SetProgramPath(std::string path);
    DWORD StartedProcess() const { return m_started; }
    BOOL OnNewDocument() override;

    bool IsEmbedded() const { return m_embedded; }
    CMainFrame* Frame() const;
    CZqviewView* View() const;
    CZqviewSite* Site() const { return m_site; }
    CZqviewNavigator* Navigator() const { return m_navigator; }
    const std::string& CanonicalName() const { return m_canonical; }
    const std::string& DottedAddress() const { return m_dotted; }
    const std::string& Label() const { return m_label; }
    const std::string& DisplayName() const { return m_display; }
    static void GetExtent(LONG& cx, LONG& cy) { cx = cy = kItemExtentHimetric; }

protected:
    ~CZqviewDoc() override;

private:
    explicit CZqviewDoc(bool embedded);
    void NotifyClosed();
    bool StartWindowFor(const std::string& system);

    bool m_embedded;
    HWND m_frame = nullptr;
    std::string m_canonical;
    std::string m_dotted;
    std::string m_label;
    std::string m_display;
    CZqviewNavigator* m_navigator;
    CZqviewEventSink* m_sink;
    CZqviewSite* m_site;
    IAdviseSink* m_advise = nullptr;
    DWORD m_started = 0;
};

} // namespace zqview
