#pragma once
// Drives the applet's dialogs in tests: acts on a modal dialog once it runs,
// presses its buttons as a user would, and reads what the UI service was asked.
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace dialogtest {

// Acts on each modal dialog that runs from now on while it lives (the
// user-interface thread polls for it); the action is expected to end it.
class WhenModal {
public:
    explicit WhenModal(std::function<void(CDialog&)> act);
    ~WhenModal();
    WhenModal(const WhenModal&) = delete;
    WhenModal& operator=(const WhenModal&) = delete;
    // How many dialogs it has acted on.
    int Count() const { return *count_; }

private:
    std::unique_ptr<QTimer> timer_;
    std::shared_ptr<int> count_;
};

// Clicks the button with the id as the mouse would.
void Click(CWnd& dialog, int id);
std::string TextOf(CWnd& dialog, int id);
// The help requests made so far, as (command, topic).
std::vector<std::pair<UINT, ULONG_PTR>> HelpCalls(const hd::ui::RecordingUiService& ui);

} // namespace dialogtest
