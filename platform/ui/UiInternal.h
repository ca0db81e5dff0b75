#pragma once
// What the layer's own sources share about the widgets behind its windows.
// Not for use outside platform/ui.
#include "platform/ui/Afx.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QAction;

namespace hd::ui::detail {

// Calls the window's procedure as the message loop does: an exception that
// leaves a handler is caught here and its text shown with the stop icon, so
// one failed command never ends the program.
LRESULT CallWindowProcSafely(CWnd* window, UINT message, WPARAM wParam, LPARAM lParam);

struct DcImpl;

struct WndImpl {
    QPointer<QWidget> widget;
    std::string className;
    DWORD style = 0;
    int id = 0;
    bool temporary = false;  // a wrapper made by the layer for a template control
    bool destroying = false;
    bool closePending = false; // closed while modal loops ran over it: goes once they have unwound
    std::map<UINT_PTR, QTimer*> timers;
    std::unique_ptr<QPixmap> overlay; // what was drawn through GetDC / CClientDC
    QPainter* painter = nullptr; // the widget's painter while it paints
    std::unique_ptr<CMenu> menu; // a frame's menu bar
    std::vector<std::unique_ptr<CDC>> dcs;
    unsigned pressesToDefault = 0; // button presses that reached DefWindowProc
};

struct BitmapImpl {
    QImage image;
};

using hd::ui::PrintRecording;

// Where a printer DC's documents go.
class PrinterBackend {
public:
    virtual ~PrinterBackend() = default;
    virtual bool StartDoc(const std::string& name, DcImpl& dc) = 0;
    virtual bool NewPage(DcImpl& dc) = 0; // a page after the first
    virtual bool EndDoc(DcImpl& dc) = 0;
    virtual void AbortDoc(DcImpl& dc) = 0;
    virtual int Caps(int index) const = 0;
    virtual void Text(int, int, const std::string&) {}
    virtual PrintRecording* Recording() { return nullptr; }
};

struct DcImpl {
    std::unique_ptr<PrinterBackend> printer;
    bool inDoc = false;
    bool inPage = false;
    int pagesStarted = 0;
    struct Saved {
        COLORREF text, back;
        int bkMode;
        QFont font;
        int mapMode;
        QPoint viewportOrg;
        UINT textAlign;
        QPoint position;
    };
    std::vector<Saved> saved;
    QPainter* painter = nullptr;
    std::unique_ptr<QPainter> own;
    CWnd* window = nullptr;
    CBitmap* selected = nullptr;
    CPen* pen = nullptr;
    COLORREF text = RGB(0, 0, 0);
    COLORREF back = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    QFont font;
    int mapMode = MM_TEXT;
    QPoint viewportOrg;
    UINT textAlign = TA_NOUPDATECP;
    QPoint position; // the current position (logical)
    hd::ui::PrinterFault fault;
    int startPages = 0, endPages = 0, textOuts = 0; // calls in the document, for the fault
    void Begin(QPaintDevice* device);
    void End();
};

struct ImageListImpl {
    int cx = 0, cy = 0;
    std::vector<QPixmap> images;
    std::map<int, int> overlays; // overlay number -> image
};

struct MenuImpl {
    QPointer<QWidget> widget; // a QMenu or a QMenuBar
    bool owned = false;
    std::map<QWidget*, std::unique_ptr<CMenu>> subMenus;
    HWND owner = nullptr; // the window that receives the commands
    static CMenu* Wrap(QWidget* menu, HWND owner);
};

// The handle table (HandleTable.cpp).
inline std::uintptr_t HandleValue(HWND handle) { return reinterpret_cast<std::uintptr_t>(handle); }
HWND Register(CWnd* window);
void Rebind(HWND handle, CWnd* window);
void Unregister(HWND handle);
CWnd* Lookup(HWND handle);
// Every live window, in the order their handles were made.
std::vector<CWnd*> WindowsInHandleOrder();

// Window classes and the windows of other processes (ClassSocket.cpp).
bool IsRegisteredClass(const std::string& className);
// The first top-level window of the class (and title, when given) in this process.
CWnd* FirstTopLevelOfClass(const std::string& className, const char* title);
// Publishes the class on its socket for other processes, or withdraws it.
void PublishClass(const std::string& className);
void WithdrawClass(const std::string& className);
// The modal window that is up over a window, or the window itself.
QWidget* ActivePopupOf(QWidget* window);
// A window of another process: the socket of its class, and whether it stands
// for the window's last active pop-up rather than the window.
struct RemoteWindow {
    std::string socketPath;
    bool popup = false;
};
HWND MakeRemote(const std::string& path, bool popup);
bool IsRemote(HWND handle);
bool FindRemote(HWND handle, RemoteWindow& out);
// One request to the window-class socket of another process; empty on failure.
std::string AskRemote(const std::string& path, const std::string& request);

// The end of windows (DeferredDestroy.cpp).
// Ends a window whose widget is going or gone (child windows too).
void EndWindow(CWnd* window, bool deleteWidget);
// Runs PostNcDestroy after the current handler returned.
void DeferNcDestroy(CWnd* window);
void ForgetNcDestroy(CWnd* window);
// Runs the PostNcDestroy calls that are due.
void FlushDeferred();

// Modal loops (ModalLoops.cpp). A dialog, sheet, message box or pop-up menu
// that runs its own loop on the user-interface thread holds a ModalLoop for
// as long as the loop runs: its widget (or null), the window it runs for (or
// null), and how it ends as its Cancel would.
struct LoopEntry;
class ModalLoop {
public:
    // `wait`: a ModalWait, over which input is held while it is innermost.
    ModalLoop(QWidget* widget, HWND owner, std::function<void()> cancel, bool wait = false);
    ~ModalLoop();
    ModalLoop(const ModalLoop&) = delete;
    ModalLoop& operator=(const ModalLoop&) = delete;

private:
    LoopEntry* m_entry;
};
// True when a loop must not start: the window it would run over is closing
// (it then answers as its Cancel would, without showing).
bool ModalLoopRefused(QWidget* widget, HWND owner);
// DestroyWindow asks this first. When modal loops run over the window, they
// are ended (innermost first) as their Cancel would end them, and the window
// is destroyed once the outermost of them has returned and the handler that
// opened it is over; then true. False when no loop runs over it.
bool CloseAfterModalLoops(CWnd* window);
std::size_t RunningModalLoops();
// True while the innermost modal loop is a ModalWait: input to the windows is
// held.
bool InputHeld();
// The user-interface thread's blocking hook: `work` runs on a thread of its
// own while this thread goes on with its events under a ModalWait, whose
// cancel calls `cancel`; refused (false, `work` not run) where a ModalWait is.
bool WaitElsewhere(const std::function<void()>& work, const std::function<void()>& cancel);
// Runs a posted message's call now, or, while a wait for another party is
// the innermost modal loop, once no wait is (in the order they came): as a
// thread blocked in a call finds its posted messages after it.
void DeliverPosted(std::function<void()> call);
// EndWindow tells this of every window it ends: once the program's main
// window has ended, waits are refused.
void MainWindowEnded(CWnd* window);
// The modal run of a dialog or property sheet that DoModal has built and
// initialised (`self` its handle as built, its `modal` flag set): where the
// window it would run over is closing, it is answered as Cancel unseen;
// otherwise its loop runs, with the window the innermost modal dialog
// (ActiveModalDialog), until it ends, and a close from outside ends it as its
// Cancel would (`endDialog(IDCANCEL)` where its Cancel kept it up). Then the
// flag is cleared and the window destroyed, where it still stands.
void RunModalDialog(CWnd& window, HWND self, BOOL& modal, const QPointer<QWidget>& widget,
                    const std::function<void(int)>& endDialog);

// The bridge to Qt (QtBridge.cpp).
// The window of a widget or of its nearest ancestor that has one.
CWnd* WindowOfWidget(QWidget* widget);
// Connects a widget's events to its window.
void Hook(QWidget* widget, HWND handle);
// The keyboard modifiers of the input event being dispatched (what
// GetKeyState answers while it is handled); false when none is.
bool InputModifiers(Qt::KeyboardModifiers& modifiers);
// The lock keys: 0 Caps Lock, 1 Num Lock, 2 Scroll Lock. WatchLockKeys starts
// following their presses (where the display cannot tell their state).
void WatchLockKeys();
bool LockKeyOn(int which);
// The text of a widget as GetWindowText gives it.
QString WidgetText(QWidget* widget);

QColor Color(COLORREF c);
QFont UiFont();
QImage DrawBitmapResource(HINSTANCE module, UINT id, bool icon);
QPixmap Masked(const QImage& image, COLORREF mask);
// The picture of an icon handle (null for none), and the shape of a cursor
// handle (false when the handle is no cursor).
QIcon IconOf(HICON icon);
bool CursorShapeOf(HCURSOR cursor, Qt::CursorShape& shape);
// Gives a new window of a registered class the class's cursor and, when it is
// a top-level window, its icon.
void ApplyClass(QWidget* widget, const std::string& className);

// Makes the controls of a template as children of parent, owned by owner.
void BuildControls(const DialogTemplate& dialog, QWidget* parent, CWnd* owner);
QWidget* MakeControlWidget(const std::string& className, const std::string& text, DWORD style, QWidget* parent,
                           CWnd* window);
// The list-like controls (list box, combo box, list view, progress bar), or null for other classes.
QWidget* MakeListControlWidget(const std::string& className, const std::string& text, DWORD style, QWidget* parent);
CWnd* MakeListControlWrapper(const std::string& className);
// The height a combo box's widget takes for a template height (which counts
// its dropped list); other widgets keep the height they are given.
int ClosedComboHeight(QWidget* widget, int templateHeight);
// The grid control (Grid.cpp): its class name and its widget.
bool IsGridClass(const std::string& className);
QWidget* MakeGridWidget(QWidget* parent);
// Sends a control notification (WM_COMMAND code or WM_NOTIFY) from a control to its parent.
LRESULT NotifyParent(CWnd* control, UINT code, NMHDR* header = nullptr);

class Bridge {
public:
    static std::vector<CStatusBar::Pane>& Panes(CStatusBar* bar) { return bar->m_panes; }
    static std::vector<CControlBar*>& Bars(CFrameWnd* frame) { return frame->m_bars; }
    static std::unique_ptr<WndImpl>& Impl(CWnd* window) { return window->m_impl; }
    static BOOL PaintsItself(CWnd* window) { return window->PaintsItself(); }
    static QWidget* CreateWidget(CWnd* window, const CREATESTRUCT& cs, QWidget* parent)
    {
        return window->CreateWidget(cs, parent);
    }
    static BOOL CreateFromWidget(CWnd* window, QWidget* widget, CREATESTRUCT& cs)
    {
        return window->CreateFromWidget(widget, cs);
    }
    static std::map<UINT, std::function<LRESULT(WPARAM, LPARAM)>>& Messages(CWnd* w) { return w->m_messages; }
};

// Runs the pending init action of the dialog's template (InputExtras.cpp).
void RunDialogInitAction(CDialog& dialog);
void RunSheetInitAction(CPropertySheet& sheet);
// Sends WM_ERASEBKGND, with a DC on the painter, to a dialog that handles it.
void EraseDialogBackground(CWnd* window, QPainter& painter);
// Gives a typed character to an edit control as its default handling does.
LRESULT DefaultEditChar(CWnd* window, WPARAM character);

} // namespace hd::ui::detail
