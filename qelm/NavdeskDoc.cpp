/*
 * Connects outside automation clients and embedded applets to the navigation tree. A client's call
 * enters through the automation object, which forwards it to the document; the document parses the
 * host address and passes the change to the tree of its first navigation view. In the other
 * direction, an applet's server reports its closing to the item's sink, and the item posts its
 * serial to the tree. The document also keeps count of what holds the program open: an application
 * lock, an external lock and a running-object entry, each released at most once.
 */
#include "qelm/NavdeskDoc.h"

#include "qelm/NavTree.h"
#include "qelm/NavdeskView.h"

#include "platform/ole/OleServer.h"

#include <atomic>

namespace qelm {

bool ParseDottedIp(const std::string& text, DWORD& address)
{
    DWORD parts[4] = {0, 0, 0, 0};
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Checked before the part is stored, which keeps the index within the array. A trailing
        // dot after four parts also counts as a fifth part, so "1.2.3.4." is refused.
        if (count == 4)
            return false; // a fifth part
        if (!part.empty()) {
            // With at most three digits, std::stoi can neither overflow nor throw.
            if (part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos)
                return false;
            const int value = std::stoi(part);
            if (value > 255)
                return false;
            parts[count] = static_cast<DWORD>(value);
        }
        ++count;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    address = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
    return true;
}

// The document's automation object; it outlives the document only as an empty shell.
class ConsoleAutomation : public hd::com::DispatchTable {
public:
    explicit ConsoleAutomation(CNavdeskDoc* doc) : m_doc(doc)
    {
        // Arguments reach the members as declared (texts by reference, flags a
        // long): the table converts what the caller passed, or refuses it.
        using Args = std::vector<const VARIANT*>;
        constexpr VARTYPE kText = VT_BSTR | VT_BYREF;
        // Both the pointer to the BSTR and the BSTR itself may be null; either way the conversion
        // receives null.
        auto text = [](const VARIANT* v) { return hd::com::Utf8FromBstr(v->pbstrVal ? *v->pbstrVal : nullptr); };
        Add({"SetTreeStatus", kDispSetTreeStatus, {kText, kText, kText},
             [this, text](const Args& a, VARIANT*) -> HRESULT {
                 // After Detach the call changes nothing and still succeeds, so a client holding
                 // the object past the document's end gets no error.
                 if (m_doc)
                     m_doc->SetTreeStatus(text(a[0]), text(a[1]), text(a[2]));
                 return S_OK;
             }});
        Add({"SetPhysicalView", kDispSetPhysicalView, {kText, kText, kText},
             [this, text](const Args& a, VARIANT*) -> HRESULT {
                 if (m_doc)
                     m_doc->SetPhysicalView(text(a[0]), text(a[1]), text(a[2]));
                 return S_OK;
             }});
        Add({"SetFlags", kDispSetFlags, {kText, kText, VT_I4}, [this, text](const Args& a, VARIANT*) -> HRESULT {
                 if (m_doc)
                     m_doc->SetFlags(text(a[0]), text(a[1]), a[2]->lVal);
                 return S_OK;
             }});
    }
    // The document calls this before giving up its reference, since clients may still hold the
    // object.
    void Detach() { m_doc = nullptr; }

private:
    CNavdeskDoc* m_doc;
};

namespace {
// Kept past the end of main: the application object deletes its document last.
std::set<CNavdeskDoc*>& LiveDocuments()
{
    static auto* documents = new std::set<CNavdeskDoc*>;
    return *documents;
}
} // namespace

CNavdeskDoc::CNavdeskDoc() : m_automation(new ConsoleAutomation(this))
{
    // One application lock per document; m_bAppLocked records it so that it is given back exactly
    // once.
    AfxOleLockApp();
    m_bAppLocked = TRUE;
    LiveDocuments().insert(this);
}

CNavdeskDoc::~CNavdeskDoc()
{
    LiveDocuments().erase(this);
    for (CNavdeskCntrItem* item : std::set<CNavdeskCntrItem*>(m_items))
        item->m_pTree = nullptr;
    // Must come before the automation object is released, because unlocking needs that pointer.
    ReleaseOle();
    m_automation->Detach();
    m_automation->Release();
}

void CNavdeskDoc::ReleaseOle()
{
    // Each flag or cookie is cleared before the matching OLE call, so a second or nested call
    // finds nothing left to release.
    if (m_bExternalLock) {
        m_bExternalLock = FALSE;
        CoLockObjectExternal(static_cast<IDispatch*>(m_automation), FALSE, TRUE);
    }
    if (m_dwRegister)
        RevokeActiveObject(std::exchange(m_dwRegister, 0), nullptr);
    if (m_bAppLocked) {
        m_bAppLocked = FALSE;
        AfxOleUnlockApp();
    }
}

void CNavdeskDoc::LeaveLifetimeToClients()
{
    // From now on LockExternal reports success without taking a lock.
    m_bClientLifetime = TRUE;
    if (m_bAppLocked) {
        m_bAppLocked = FALSE;
        AfxOleUnlockApp();
    }
}

void CNavdeskDoc::ReleaseOleAll()
{
    // Walks a copy, so a document joining or leaving the set meanwhile does not break the
    // iteration.
    for (CNavdeskDoc* doc : std::set<CNavdeskDoc*>(LiveDocuments()))
        doc->ReleaseOle();
}

IDispatch* CNavdeskDoc::GetIDispatch() const { return m_automation; }

BOOL CNavdeskDoc::RegisterRunning()
{
    if (m_dwRegister)
        return TRUE;
    // A weak registration: the running-object table does not keep the automation object alive. The
    // nonzero cookie makes later calls return early.
    return SUCCEEDED(RegisterActiveObject(static_cast<IDispatch*>(m_automation), CLSID_NavdeskDoc, ACTIVEOBJECT_WEAK,
                                          &m_dwRegister));
}

BOOL CNavdeskDoc::OnNewDocument()
{
    if (!CDocument::OnNewDocument())
        return FALSE;
    // A failed registration is reported, but the document still opens.
    if (!RegisterRunning())
        AfxMessageBox("Didn't register Active Object");
    return TRUE;
}

BOOL CNavdeskDoc::SaveModified()
{
    // Clearing the flag and answering TRUE lets the document close without a question about
    // saving.
    SetModifiedFlag(FALSE);
    return TRUE;
}

CNavTree* CNavdeskDoc::Tree() const
{
    // A document without a navigation view, such as the hidden one, gives null, and the automation
    // methods then change nothing.
    for (CView* view : Views()) {
        if (auto* navView = dynamic_cast<CNavdeskView*>(view))
            return &navView->Tree();
    }
    return nullptr;
}

BOOL CNavdeskDoc::LockExternal()
{
    // The lock is taken once, however many calls arrive, and held until ReleaseOle.
    if (m_bExternalLock || m_bClientLifetime)
        return TRUE;
    if (FAILED(CoLockObjectExternal(static_cast<IDispatch*>(m_automation), TRUE, TRUE))) {
        AfxMessageBox("Didn't CoLockObjectExternal");
        return FALSE;
    }
    m_bExternalLock = TRUE;
    return TRUE;
}

void CNavdeskDoc::SetTreeStatus(const std::string& address, const std::string& name, const std::string& status)
{
    DWORD ip = 0;
    CNavTree* tree = Tree();
    // An unreadable address or a missing tree is ignored silently. Unlike the view and flags
    // calls, this one takes no external lock.
    if (tree && ParseDottedIp(address, ip))
        tree->SetTreeStatus(ip, name, status);
}

void CNavdeskDoc::SetPhysicalView(const std::string& address, const std::string& name, const std::string& view)
{
    // The lock comes before the address is checked, so even a call with a bad address leaves it in
    // place.
    if (!LockExternal())
        return;
    DWORD ip = 0;
    CNavTree* tree = Tree();
    if (tree && ParseDottedIp(address, ip))
        tree->SetPhysicalView(ip, name, view);
}

void CNavdeskDoc::SetFlags(const std::string& address, const std::string& name, LONG flags)
{
    if (!LockExternal())
        return;
    DWORD ip = 0;
    CNavTree* tree = Tree();
    if (tree && ParseDottedIp(address, ip))
        tree->SetFlags(ip, name, flags);
}

// ------------------------------------------------------------ the container item

class CNavdeskCntrItem::Sink final : public IAdviseSink {
public:
    explicit Sink(CNavdeskCntrItem* item) : m_item(item) {}
    virtual ~Sink() = default;
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IAdviseSink)) {
            *out = static_cast<IAdviseSink*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The count is kept in a local because the member is gone after the delete.
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    void OnClose() override
    {
        if (m_item)
            m_item->OnServerClosed();
    }
    // The server may hold the sink longer than the item lives; once detached, a late OnClose does
    // nothing.
    void Detach() { m_item = nullptr; }

private:
    // Starts at 1, the reference owned by the item that creates the sink.
    std::atomic<ULONG> m_refs{1};
    CNavdeskCntrItem* m_item;
};

namespace {
// The serial stands in for the item's pointer in the posted message, so a message that arrives
// after the item's deletion carries no dangling pointer.
std::atomic<std::uint32_t> g_nextSerial{1};
} // namespace

CNavdeskCntrItem::CNavdeskCntrItem(CNavdeskDoc* doc) : m_doc(doc), m_serial(g_nextSerial++)
{
    if (m_doc)
        m_doc->AddItem(this);
}

CNavdeskCntrItem::~CNavdeskCntrItem()
{
    if (m_object) {
        // Unadvised first, so that the Close below does not come back as a notice to an item being
        // destroyed. An object its server already closed is only released.
        m_object->Advise(nullptr);
        if (!m_closed)
            m_object->Close(OLECLOSE_NOSAVE);
        m_object->Release();
    }
    if (m_sink) {
        m_sink->Detach();
        m_sink->Release();
    }
    if (m_doc)
        m_doc->RemoveItem(this);
}

HRESULT CNavdeskCntrItem::CreateNewItem(REFCLSID clsid)
{
    // An item holds one object in its life; after a failed creation the pointer is null again and
    // another try is possible.
    if (m_object)
        return E_UNEXPECTED;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IOleObject,
                                  reinterpret_cast<void**>(&m_object));
    if (FAILED(hr)) {
        m_object = nullptr;
        return hr;
    }
    m_sink = new Sink(this);
    m_object->Advise(m_sink);
    return S_OK;
}

BOOL CNavdeskCntrItem::IsRunning() const { return m_object && !m_closed; }

HRESULT CNavdeskCntrItem::DoVerb(LONG verb) { return IsRunning() ? m_object->DoVerb(verb) : OLE_E_NOCONNECTION; }

IDispatch* CNavdeskCntrItem::GetDispatch() const
{
    // The reference from QueryInterface passes to the caller, who must release it.
    IDispatch* dispatch = nullptr;
    if (!IsRunning() || FAILED(m_object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
        return nullptr;
    return dispatch;
}

void CNavdeskCntrItem::OnServerClosed()
{
    // Set at once, so DoVerb and GetDispatch refuse the object even before the tree handles the
    // message.
    m_closed = true;
    // Told to the tree later: the item is deleted by the tree, never inside its own notice.
    if (m_pTree && m_pTree->m_hWnd)
        m_pTree->PostMessage(WM_NAV_APPLETCLOSED, 0, static_cast<LPARAM>(m_serial));
    else if (m_doc)
        m_doc->UpdateAllViews(nullptr);
}

void DeleteContainerItem(CNavdeskCntrItem* item) { delete item; }

} // namespace qelm
