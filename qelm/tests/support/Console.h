#pragma once
// A console main frame with its view and tree, made in the test process the
// way the application makes it, with a recording UI service.
#include "qelm/MainFrame.h"
#include "qelm/NavdeskApp.h"
#include "qelm/NavdeskView.h"

#include "platform/registry/Registry.h"
#include "platform/ui/UiService.h"

#include <functional>
#include <memory>
#include <string>

namespace qelmtest {

// The application object of the test process (its PreTranslateMessage routes input).
qelm::CNavdeskApp& App();

// Sets a text value under HKEY_LOCAL_MACHINE, creating the key.
void SetMachineText(const std::string& key, const char* value, const std::string& text);

class Console {
public:
    enum Database { kNewDatabase, kKeepDatabase };
    explicit Console(Database database = kNewDatabase);
    ~Console();
    qelm::CMainFrame* frame = nullptr;
    qelm::CNavTree* tree = nullptr;
    hd::ui::RecordingUiService& Ui() { return *m_ui; }

    // The console opens a new database of its own (root folder "Network").
    // FillSample replaces what it loaded with items that have no rows:
    // root folder > folder "Servers" > host 10.0.0.1 "alpha" > subsystems
    // "Disk Array 1" (id 1), "Array2" (id 2); the items:
    HTREEITEM root = nullptr, folder = nullptr, host = nullptr, array1 = nullptr, array2 = nullptr;
    static constexpr DWORD kHostAddress = 0x0A000001;
    void FillSample();
    HTREEITEM AddTool(HTREEITEM subsystem, bool open);

    // Adds a ZQ410 subsystem `name` of the host `alias` at `dotted` as the
    // Add System command does (rows included); its item, or null.
    HTREEITEM AddSubsystem(const std::string& dotted, const std::string& alias, const std::string& name);
    // Opens the Properties sheet of `item` as the console's command does
    // (after the host's answer for a host or a subsystem); `drive` gets the
    // sheet once it is up, and a sheet still open afterwards is cancelled.
    // Answers the sheet's caption (empty when none came up).
    std::string ShowProperties(HTREEITEM item, const std::function<void(CPropertySheet&)>& drive);
    // Runs the window's messages until the tree asks no host any more (its
    // answers applied); false when it still asks at the wait's limit.
    bool HostsAnswered();
    // Runs `close` (on this thread: a person's input that closes the console)
    // while the process clock stands still: true when it returned so, which
    // shows that it waited out no time-out of an exchange in progress. After a
    // minute of real time (a hang detector) the clock is let go so that it can
    // end, and the answer is false.
    static bool ClosesWithoutTheClock(const std::function<void()>& close);

private:
    hd::ui::ScopedRecordingUi m_ui;
    std::unique_ptr<CSingleDocTemplate> m_template;
};

} // namespace qelmtest

namespace qelmtest {

// The picture a tree item shows (the index into the tree's image list); -1
// when the tree has no such item.
int ImageOf(qelm::CNavTree* tree, HTREEITEM item);

// Waits until the window manager has put its frame around the window, as a
// person first sees it on a person test's screen; false when no frame came
// within the wait's limit.
bool Framed(CWnd& window);

// With HELMDECK_SCREENSHOT_DIR set, saves the whole screen as <name>.png
// there, window frames included (under a window manager on a real X server),
// once the windows have been drawn.
void SaveScreenIfAsked(const std::string& name);

} // namespace qelmtest
