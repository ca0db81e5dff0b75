#pragma once
// Asks a page for a command's state, its new item text and its new code.
#include "zqlink/applet/AppletInterfaces.h"

#include <string>

namespace zqview {

struct PageCommandState {
    DWORD state = 0;
    std::string text; // empty: the item keeps its text
    LONG newCode = -1;
};

inline PageCommandState AskCommandState(IAppletPage* page, DWORD command)
{
    PageCommandState answer;
    char buffer[256] = "";
    page->GetCommandState(command, &answer.state, buffer, sizeof buffer, &answer.newCode);
    buffer[sizeof buffer - 1] = '\0';
    // The page writes a text only with a new code.
    if (answer.newCode != -1)
        answer.text = buffer;
    return answer;
}

} // namespace zqview
