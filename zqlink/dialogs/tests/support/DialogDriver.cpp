/*
 * Lets a test act on a dialog whose modal loop blocks the test's own code: a timer fires inside
 * that loop, finds the dialog and calls the action.
 */
#include "DialogDriver.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTimer>

namespace dialogtest {

WhenModal::WhenModal(std::function<void(CDialog&)> act)
    : timer_(std::make_unique<QTimer>()), count_(std::make_shared<int>(0))
{
    hd::ui::EnsureApplication();
    // Handle of the dialog last acted on, so later ticks pass over it. It is set before the action
    // runs, because the action may process events and let the timer fire again.
    auto last = std::make_shared<HWND>(nullptr);
    timer_->setInterval(5);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [act, count = count_, last] {
        const HWND running = hd::ui::ActiveModalDialog();
        if (!running || running == *last)
            return;
        auto* dialog = dynamic_cast<CDialog*>(CWnd::FromHandle(running));
        if (!dialog)
            return;
        *last = running;
        ++*count;
        act(*dialog);
    });
    timer_->start();
}

// Defined here because the header only declares QTimer; destroying the timer also ends its
// connection.
WhenModal::~WhenModal() = default;

void Click(CWnd& dialog, int id)
{
    CWnd* button = dialog.GetDlgItem(id);
    // A failed ASSERT leaves Click only; the calling test goes on.
    ASSERT_TRUE(button) << "no control " << id;
    auto* widget = qobject_cast<QAbstractButton*>(button->Widget());
    ASSERT_TRUE(widget) << "control " << id << " is no button";
    widget->click();
}

std::string TextOf(CWnd& dialog, int id)
{
    CString text;
    dialog.GetDlgItemText(id, text);
    return text.str();
}

std::vector<std::pair<UINT, ULONG_PTR>> HelpCalls(const hd::ui::RecordingUiService& ui)
{
    std::vector<std::pair<UINT, ULONG_PTR>> calls;
    for (const auto& call : ui.Calls())
        if (call.kind == hd::ui::RecordingUiService::Call::Help)
            calls.emplace_back(call.type, call.data);
    return calls;
}

} // namespace dialogtest
