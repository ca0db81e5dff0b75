#pragma once
// Frames with menu bar, accelerators and control bars; documents, views, form
// views and the single-document template.
#include "platform/ui/AfxBars.h"
#include "platform/ui/Resources.h"

#include <functional>
#include <vector>

// ---------------------------------------------------------------- frame, document, view

class CDocTemplate;

struct CCreateContext {
    std::function<CView*()> m_newView;
    CDocument* m_pCurrentDoc = nullptr;
    CDocTemplate* m_pNewDocTemplate = nullptr;
};

constexpr DWORD FWS_ADDTOTITLE = 0x00008000u;
constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;

// A top-level window with a menu bar (the menu resource of its id), an icon,
// accelerators, control bars and a client view.
class CFrameWnd : public CWnd {
public:
    CFrameWnd();
    ~CFrameWnd() override;
    virtual BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                           CWnd* parent = nullptr, CCreateContext* context = nullptr);
    BOOL Create(LPCSTR className, LPCSTR title, DWORD style = WS_OVERLAPPEDWINDOW, const RECT& rect = RECT{},
                CWnd* parent = nullptr, LPCSTR menuName = nullptr, DWORD exStyle = 0,
                CCreateContext* context = nullptr);

    CView* GetActiveView() const;
    void SetActiveView(CView* view);
    CDocument* GetActiveDocument() const;
    void ShowControlBar(CControlBar* bar, BOOL show, BOOL delay);
    void InitialUpdateFrame(CDocument* document, BOOL makeVisible);
    // Puts the document's title before the frame's own (with FWS_ADDTOTITLE).
    void UpdateFrameTitle(CDocument* document);
    // Runs the update-UI of the control bars now (done by the application when idle).
    void UpdateControlBars();
    virtual void RecalcLayout(BOOL notify = TRUE);
    void SetTitle(LPCSTR title) { m_strTitle = title; }
    CString GetTitle() const { return m_strTitle; }

    // The standard help commands, for a frame to map to ID_HELP_INDEX,
    // ID_HELP_FINDER, ID_HELP, ID_CONTEXT_HELP and ID_DEFAULT_HELP: the help
    // file's index or finder, and help on the frame (topic HID_BASE_RESOURCE
    // plus its resource id). Context help asks about the frame as well: there
    // is no mode in which the next click picks the subject. They go through the
    // application's WinHelp.
    void OnHelpIndex();
    void OnHelpFinder();
    void OnHelp();
    void OnContextHelp();

    BOOL OnCmdMsg(UINT id, CCmdUI* pCmdUI) override;
    BOOL HasCommandHandler(UINT id) const override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnClose() override;
    void PostNcDestroy() override;
    virtual BOOL OnCreateClient(LPCREATESTRUCT cs, CCreateContext* context);

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }

    CString m_strTitle;
    UINT m_nIDHelp = 0;

private:
    CView* m_pActiveView = nullptr;
    std::vector<hd::ui::AccelTemplate> m_accel;
    std::vector<CControlBar*> m_bars;
    friend class CControlBar;
    friend class CStatusBar;
    friend class CToolBar;
    friend class hd::ui::detail::Bridge;
};

class CDocument : public CCmdTarget {
public:
    ~CDocument() override;
    virtual BOOL OnNewDocument();
    // Opens the document on a file: the file must be readable (else the user is
    // told and FALSE comes back); the contents are emptied and the document
    // takes the file's path and name. Documents with a file format override it.
    virtual BOOL OnOpenDocument(LPCSTR path);
    // TRUE when the document may be replaced; the layer's documents keep their
    // data elsewhere, so there is nothing to save.
    virtual BOOL SaveModified() { return TRUE; }
    virtual void OnCloseDocument();
    virtual void DeleteContents() {}
    const CString& GetPathName() const { return m_strPathName; }
    void AddView(CView* view);
    void RemoveView(CView* view);
    const std::vector<CView*>& Views() const { return m_views; }
    void UpdateAllViews(CView* sender, LPARAM hint = 0, CObject* hintObject = nullptr);
    void SetTitle(LPCSTR title) { m_strTitle = title; }
    const CString& GetTitle() const { return m_strTitle; }
    void SetModifiedFlag(BOOL modified = TRUE) { m_bModified = modified; }
    BOOL IsModified() const { return m_bModified; }
    CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }

private:
    friend class CSingleDocTemplate;
    std::vector<CView*> m_views;
    CString m_strTitle;
    CString m_strPathName;
    BOOL m_bModified = FALSE;
    CDocTemplate* m_pDocTemplate = nullptr;
};

class CView : public CWnd {
public:
    ~CView() override;
    CDocument* GetDocument() const { return m_pDocument; }
    virtual void OnInitialUpdate();
    virtual void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject);
    virtual void OnDraw(CDC* dc);
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnPaint() override;
    void PostNcDestroy() override;
    BOOL OnCmdMsg(UINT id, CCmdUI* pCmdUI) override;
    BOOL HasCommandHandler(UINT id) const override;

protected:
    BOOL PaintsItself() const override { return TRUE; }

private:
    friend class CDocument;
    friend class CFrameWnd;
    CDocument* m_pDocument = nullptr;
};

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
};
// Attaches control to the dialog's control with the id (once).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Check(CDataExchange* dx, int id, int& value);

// A view whose controls come from a dialog template.
class CFormView : public CView {
public:
    explicit CFormView(UINT templateId) : m_nIDTemplate(templateId) {}
    BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                CCreateContext* context = nullptr) override;
    void OnInitialUpdate() override;
    virtual void DoDataExchange(CDataExchange* dx);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    UINT GetTemplateId() const { return m_nIDTemplate; }
    // The size of the form's template in pixels (0 x 0 before the window is
    // made): what a window showing the form needs to show all of it.
    CSize GetTotalSize() const { return m_totalSize; }

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }

private:
    UINT m_nIDTemplate;
    CSize m_totalSize{0, 0};
};

class CDocTemplate : public CCmdTarget {
public:
    virtual CDocument* OpenDocumentFile(LPCSTR path, BOOL makeVisible = TRUE) = 0;
};

// One document, one frame, one view; the factories stand in for run-time classes.
class CSingleDocTemplate : public CDocTemplate {
public:
    CSingleDocTemplate(UINT resourceId, std::function<CDocument*()> newDocument, std::function<CFrameWnd*()> newFrame,
                       std::function<CView*()> newView);
    ~CSingleDocTemplate() override;
    CDocument* OpenDocumentFile(LPCSTR path, BOOL makeVisible = TRUE) override;
    CDocument* GetDocument() const { return m_pDocument; }
    void CloseAllDocuments();

private:
    UINT m_nIDResource;
    std::function<CDocument*()> m_newDocument;
    std::function<CFrameWnd*()> m_newFrame;
    std::function<CView*()> m_newView;
    CDocument* m_pDocument = nullptr;
    HWND m_frame = nullptr;
};
