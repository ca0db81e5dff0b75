#pragma once
// Operation watches: the long-running operations that a Storage Page started
// (device rebuilds, parity checks, initialisations), followed through the
// controller's update notices to their end, and the notice that tells how an
// operation ended.
#include "foundation/FNCString.h"
#include "platform/ui/WinUser.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// Posted to the storage form: wParam a watch's token, lParam the update index.
inline constexpr UINT WM_STORAGE_OBJECT_UPDATE = WM_USER + 7;
// Posted to the storage form: wParam the form update code.
inline constexpr UINT WM_STORAGE_FORM_UPDATE = WM_USER + 8;

// What a watch follows.
enum OperationWatchKind : std::uint32_t {
    WatchDeviceRebuild = 2,
    WatchParityAsked = 9,
    WatchParityRunning = 11,
    WatchInitializeAsked = 19,
    WatchInitializeRunning = 20,
};

struct OperationWatch {
    FNCString objectName; // the device's or logical drive's GetName
    std::uint32_t state = 0; // the last update index seen
    std::uint32_t kind = 0;
    std::uint8_t repair = 0; // parity check with repair, and initialisation
    std::uint32_t token = 0;
};

// A notice to show: the watch's object, its state as the notice code, the
// repair flag and the window that owns the notice.
struct OperationNotice {
    FNCString objectName;
    std::uint32_t code = 0;
    std::uint8_t repair = 0;
    HWND owner = nullptr;
};

// A new token for a watch: unique in the process, never 0.
std::uint32_t NextWatchToken();

// The watches of one Storage Page. Update notices arrive on the event thread
// and reach the watches through messages posted to the page's current form
// window; the reactions run on the GUI thread.
class OperationWatchList {
public:
    // The form window that messages go to now (null while there is none).
    using WindowSource = std::function<HWND()>;
    explicit OperationWatchList(WindowSource currentWindow);

    // Appends a watch; its token.
    std::uint32_t Add(const FNCString& objectName, std::uint32_t kind, std::uint8_t repair);
    // A device rebuild watch for the device, added unless one is there; its token.
    std::uint32_t AddRebuild(const FNCString& deviceName);
    // Takes a watch out (a start that failed); false when there was none.
    bool Remove(std::uint32_t token);
    std::vector<OperationWatch> Copy() const;
    bool IsEmpty() const;

    // An update notice for an object (event thread): the watches of the
    // object hear of it through a message; a rebuild that completed
    // successfully ends its watch at once.
    void OnUpdate(const FNCString& objectName, std::uint32_t updateIndex);

    // What a watch message asks to show once the list is no longer held.
    struct Reaction {
        std::vector<OperationNotice> notices;
        bool reconstructFailed = false; // the "Physical Device - Reconstruct" dialog
    };
    // The watch message (GUI thread): changes the watches of the token and
    // answers what is to be shown.
    Reaction OnWatchMessage(std::uint32_t token, std::uint32_t updateIndex);

private:
    WindowSource currentWindow_;
    mutable std::mutex mutex_;
    std::vector<OperationWatch> watches_;
};

// The texts of a notice: the message and title string ids and whether it is
// the notice with details; false when the code shows nothing.
struct NoticeTexts {
    UINT message = 0;
    UINT title = 0;
    bool withDetails = false;
};
bool ChooseOperationNotice(std::uint32_t code, std::uint8_t repair, NoticeTexts& texts);
