#pragma once
// Whether the texts of a window fit the controls that show them: for every
// visible static, push button, check box, radio button and group box, the
// text's size measured at the control's own font against the room the
// control's client area leaves it (after a button's frame, a check box's
// box, a group box's frame), and the text of a static against the texts of
// the statics beside it (a label running into its count); the texts a
// program puts into its windows at run time: every item of a list, tree or
// table view in sight, against the room its row leaves after its icon and
// check box, and the panes of a status bar; and a dialog's title against the
// title bar of its frame (when a window manager has framed it). Each answer
// is a list of lines, one per text that does not fit, empty when all fit.
#include "platform/ui/Afx.h"

#include <string>
#include <vector>

namespace hdtest {

// The texts of a live window and its child windows.
std::vector<std::string> TextsThatDoNotFit(CWnd& window);

// Every dialog template of a resource module, each built as a dialog of the
// layer's own (modeless, not shown to anyone) from the template alone; its
// controls are measured with the template's texts. Lines start with the
// template's id.
std::vector<std::string> TemplateTextsThatDoNotFit(HINSTANCE module);

// The panes of a status bar: each pane lies after the one before it and
// inside the bar, and each pane's text fits its pane.
std::vector<std::string> StatusPanesThatDoNotFit(CStatusBar& bar);

} // namespace hdtest
