#pragma once
// The console's notification set-up dialogs as an administrator fills them
// in, for the tests that check what the event service makes of them. Each
// call scripts the next opening of its dialog (through the UI service's
// dialog hooks); the caller then opens it its own way, by the dialog class
// or by the console's command.
#include <string>

namespace wardentest {

// User Profiles: New, a numeric pager profile `name` that pages errors around
// the clock (times "00:00" to "00:00") on `dialString`, OK.
void ScriptNewPagerProfile(const std::string& name, const std::string& dialString);
// Notification Lists: New, a list `name` holding the profile named `profile`, OK.
void ScriptNewList(const std::string& name, const std::string& profile);
// Notification Lists: the list `name` selected and removed, OK.
void ScriptRemoveList(const std::string& name);
// Pager Codes: OK (without a "PageCodes" key the defaults are written).
void ScriptAcceptPageCodes();

} // namespace wardentest
