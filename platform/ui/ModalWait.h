#pragma once
// Waits of the user-interface thread for another party.
#include <functional>
#include <memory>

namespace hd::ui {
namespace detail {
class ModalLoop;
}

// A wait of the user-interface thread for another party (an OLE call's
// answer, an agent's reply) during which the thread goes on with its events.
// While it is the innermost of the modal loops, input to the windows is held
// as under a modal dialog (presses, keys and wheels are dropped; a window's
// close still comes) and the wait cursor shows. A close of the program's
// window from outside calls `cancel`, which must make the wait end; the
// window goes once the handler that waits has returned.
class ModalWait {
public:
    explicit ModalWait(std::function<void()> cancel);
    ~ModalWait();
    ModalWait(const ModalWait&) = delete;
    ModalWait& operator=(const ModalWait&) = delete;

    // True where a wait must not start: on the user-interface thread once the
    // program's window is closing or gone. The party is then not awaited.
    static bool Refused();
    // True while a wait is the innermost of the modal loops.
    static bool Running();

private:
    std::unique_ptr<detail::ModalLoop> m_loop;
};

} // namespace hd::ui
