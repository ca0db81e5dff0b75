/*
 * Animates a dialog while a connect function runs on the dialog's own thread. A second thread
 * keeps the beat and only posts tick numbers to the window; the drawing happens when the dialog's
 * thread handles those messages, so the connect function has to let messages through for the
 * picture to move. The thread must be stopped before the window goes, since each tick reads the
 * window handle.
 */
#include "zqview/ConnectionStatus.h"

#include "platform/win32/Clock.h"

namespace zqview {

namespace {
constexpr std::uint64_t kTickMs = 500;
constexpr COLORREF kMask = RGB(255, 0, 255);
} // namespace

ProgressFrame ProgressFrameAt(unsigned tick)
{
    ProgressFrame f;
    f.markers.fill(1);
    f.picture = 5 + static_cast<int>(tick % 8);
    if (tick == 0)
        return f;
    // Tick 5 gives step 4, so marker 1 shows image 3 while the picture shows 5 + 5 = 10. The
    // markers start over after 18 ticks, the picture after 8.
    const unsigned step = tick - 1;
    f.markers[(step / 3) % 6] = 2 + static_cast<int>(step % 3);
    return f;
}

std::string ConnectingText(const std::string& canonical, const std::string& label)
{
    return label.empty() ? canonical : label + " on " + canonical;
}

// ------------------------------------------------------------------- thread

ConnectionProgressThread::ConnectionProgressThread(std::function<void(unsigned)> tick) : m_tick(std::move(tick)) {}

ConnectionProgressThread::~ConnectionProgressThread() { Stop(); }

void ConnectionProgressThread::Start()
{
    // A second Start while the thread exists does nothing. The flag is cleared so that the thread
    // can run again after a Stop.
    if (m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = false;
    }
    m_thread = std::thread([this] { Run(); });
}

void ConnectionProgressThread::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so the change cannot fall between Run's check of the flag and its
        // wait, which would lose the wake-up. The lock is released before the join because Run
        // needs it to return.
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ConnectionProgressThread::Run()
{
    // Deadlines are added up from the first one and not taken from the time a tick ends, so delays
    // do not pile up: a start at 1000 gives 1000, 1500, 2000. The first deadline is already due.
    std::uint64_t next = hd::win32::ClockNow();
    for (unsigned tick = 0;; ++tick) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (hd::win32::ClockWaitUntil(m_wake, lock, next, [this] { return m_stop; }))
                return;
        }
        // Called with the mutex free, so Stop can set the flag while a tick is being handed over.
        m_tick(tick);
        next += kTickMs;
    }
}

// ------------------------------------------------------------------- dialog

CConnectionStatusDlg::CConnectionStatusDlg(std::string canonical, std::string label,
                                           std::function<void(CConnectionStatusDlg&)> connect, CWnd* parent)
    : CDialog(IDD_CONNECTION_STATUS, parent), m_canonical(std::move(canonical)), m_label(std::move(label)),
      m_connect(std::move(connect)), m_thread([this](unsigned tick) {
          // Posting does not wait for the dialog's thread, which may itself be waiting in Stop for
          // this one to end.
          if (m_hWnd)
              ::PostMessage(m_hWnd, WM_PROGRESS_TICK, tick, 0);
      })
{
    MapMessage(WM_PROGRESS_TICK, [this](WPARAM tick, LPARAM) -> LRESULT {
        Draw(static_cast<unsigned>(tick));
        return 0;
    });
}

CConnectionStatusDlg::~CConnectionStatusDlg()
{
    m_thread.Stop();
    if (m_hWnd)
        DestroyWindow();
}

BOOL CConnectionStatusDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_CONNECTING_TO, ConnectingText(m_canonical, m_label).c_str());
    // The order of the two strips matters: ProgressFrameAt counts on the markers as images 0 to 4
    // and the pictures as 5 to 12, 13 in all.
    m_images.Create(32, 32, 0, 13, 0);
    CBitmap markers, pictures;
    if (markers.LoadBitmap(IDB_PROGRESS_MARKERS))
        m_images.Add(&markers, kMask);
    if (pictures.LoadBitmap(IDB_PROGRESS_PICTURES))
        m_images.Add(&pictures, kMask);
    return TRUE;
}

void CConnectionStatusDlg::Run()
{
    // Without a window the connect function is not run at all.
    if (!m_hWnd && !Create(IDD_CONNECTION_STATUS, m_pParentWnd))
        return;
    CenterWindow();
    ShowWindow(SW_SHOW);
    // Handles the messages already waiting, so the dialog can appear before the connect function
    // takes over the thread.
    hd::ui::ProcessEvents(0);
    m_thread.Start();
    if (m_connect)
        m_connect(*this);
    m_thread.Stop();
    DestroyWindow();
}

int CConnectionStatusDlg::ImageOf(int controlId) const
{
    const int index = controlId == IDC_PROGRESS_PICTURE ? 6 : controlId - IDC_PROGRESS_MARKER_FIRST;
    return index >= 0 && index < 7 ? m_shown[static_cast<std::size_t>(index)] : -1;
}

void CConnectionStatusDlg::DrawImage(int controlId, int image)
{
    const int index = controlId == IDC_PROGRESS_PICTURE ? 6 : controlId - IDC_PROGRESS_MARKER_FIRST;
    // Noted before the checks below, so ImageOf reports the image even when nothing could be
    // painted. Slots 0 to 5 are the markers and 6 the picture; the index is not checked here, so
    // callers must pass one of those controls.
    m_shown[static_cast<std::size_t>(index)] = image;
    CWnd* control = GetDlgItem(controlId);
    if (!control || image >= m_images.GetImageCount())
        return;
    if (CDC* dc = control->GetDC()) {
        m_images.Draw(dc, image, POINT{0, 0}, 0);
        control->ReleaseDC(dc);
    }
}

void CConnectionStatusDlg::Draw(unsigned tick)
{
    ++m_ticks;
    const ProgressFrame f = ProgressFrameAt(tick);
    for (int i = 0; i < 6; ++i) {
        if (tick == 0)
            DrawImage(IDC_PROGRESS_MARKER_FIRST + i, 0);
        DrawImage(IDC_PROGRESS_MARKER_FIRST + i, f.markers[static_cast<std::size_t>(i)]);
    }
    DrawImage(IDC_PROGRESS_PICTURE, f.picture);
}

} // namespace zqview
