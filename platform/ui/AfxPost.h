#pragma once
// Work handed to the user-interface thread without waiting for it.
#include <functional>

namespace hd::ui {

// Runs `call` on the user-interface thread once the handler running there
// now has returned (the call is queued behind the pending events). Where
// there is no application yet it runs at once.
void PostToGuiThread(std::function<void()> call);

} // namespace hd::ui
