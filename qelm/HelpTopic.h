#pragma once
// F1 on a window of the console shows the window's help topic.
#include "platform/ui/Afx.h"

#include <utility>

namespace qelm {

// `Base` (a dialog or property sheet) with its help topic: F1 shows it, and
// the window's help button calls ShowHelpTopic.
template <class Base>
class CHelpTopicWnd : public Base {
public:
    template <class... Args>
    explicit CHelpTopicWnd(DWORD topic, Args&&... args) : Base(std::forward<Args>(args)...), m_helpTopic(topic)
    {
    }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_HELP) {
            ShowHelpTopic();
            return TRUE;
        }
        return Base::WindowProc(message, wParam, lParam);
    }

protected:
    void ShowHelpTopic() { this->WinHelp(m_helpTopic, HELP_CONTEXT); }

private:
    DWORD m_helpTopic;
};

} // namespace qelm
