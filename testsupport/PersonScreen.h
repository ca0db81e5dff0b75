#pragma once
// A real X screen with a window manager for the tests of what a person does
// at a window (the `*_persontest.cpp` programs, label `person`): windows get
// frames, are placed, activated and stacked as on a desktop, and pop-ups and
// modal dialogs behave as a person meets them.
//
// Linked into those programs only: when their tests run (not when CTest only
// lists them), the program starts its own Xvfb on a free display (no TCP) and
// openbox on it, waits until the window manager has taken the screen, and sets
// DISPLAY and QT_QPA_PLATFORM=xcb, before the first test, so the application
// and every program a test starts (zqview, qelm) use that screen. Both end with
// the test program, also when it aborts or is killed. Without Xvfb or openbox
// the program fails before its first test (never skips) and says which is
// missing.
#include <string>

namespace hdtest {

// The display of the screen (":N"); empty before the screen is up.
std::string PersonDisplay();

} // namespace hdtest
