#pragma once
// The "Connection Status" dialog that stands while the host connects, and the
// thread that animates it.
#include "platform/ui/Afx.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zqview {

constexpr UINT IDD_CONNECTION_STATUS = 1608;
constexpr int IDC_PROGRESS_MARKER_FIRST = 1609; // six markers, 1609 to 1614
constexpr int IDC_PROGRESS_PICTURE = 1618;
constexpr int IDC_CONNECTING_TO = 1620;
constexpr UINT IDB_PROGRESS_MARKERS = 4063;
constexpr UINT IDB_PROGRESS_PICTURES = 4062;

// What one tick of the animation shows: the image of each of the six
// markers and of the picture control.
struct ProgressFrame {
    std::array<int, 6> markers{};
    int picture = 0;
};

// The frame of tick n (0 the first): the first shows every marker plain
// (image 1, after a flash of image 0); then every three ticks the active
// marker moves on to the next of the six, drawn with images 2, 3 and 4 in
// turn, and the picture goes round images 5 to 12.
ProgressFrame ProgressFrameAt(unsigned tick);

// Ticks every 500 ms of the process clock, the first at once, handing each
// tick number to `tick` (on the thread; the dialog posts it to itself).
class ConnectionProgressThread {
public:
    explicit ConnectionProgressThread(std::function<void(unsigned)> tick);
    ~ConnectionProgressThread();
    void Start();
    // Sets the stop flag and joins the thread.
    void Stop();
    bool Running() const { return m_thread.joinable(); }

private:
    void Run();

    std::function<void(unsigned)> m_tick;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// "Connecting to:" the canonical name, or "<label> on <canonical name>".
std::string ConnectingText(const std::string& canonical, const std::string& label);

class CConnectionStatusDlg : public CDialog {
public:
    // `connect` runs while the dialog stands.
    CConnectionStatusDlg(std::string canonical, std::string label, std::function<void(CConnectionStatusDlg&)> connect,
                         CWnd* parent = nullptr);
    ~CConnectionStatusDlg() override;

    // Shows the dialog, runs the connection with the animation going, and
    // takes the dialog down again. The dialog waits on no one.
    void Run();
    BOOL OnInitDialog() override;
    // The image a control shows now (-1 before the first tick).
    int ImageOf(int controlId) const;
    unsigned Ticks() const { return m_ticks; }

    static constexpr UINT WM_PROGRESS_TICK = WM_USER + 2;

private:
    void Draw(unsigned tick);
    void DrawImage(int controlId, int image);

    std::string m_canonical;
    std::string m_label;
    std::function<void(CConnectionStatusDlg&)> m_connect;
    CImageList m_images;
    std::array<int, 7> m_shown{-1, -1, -1, -1, -1, -1, -1};
    unsigned m_ticks = 0;
    ConnectionProgressThread m_thread;
};

} // namespace zqview
