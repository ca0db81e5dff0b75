/*
 * Runs a real console main window inside the test process and gives tests ways to fill its tree,
 * wait for its hosts and close it. The constructor prepares the database and the registry values
 * first, then opens a document, which brings up frame, view and tree. The waits run the window's
 * messages, so they belong on the thread that made the console. A test that closes the frame
 * itself must set `frame` to null before the destructor runs.
 */
#include "Console.h"

#include "qelm/HostSystem.h"
#include "qelm/NavTree.h"
#include "qelm/Resource.h"
#include "qelm/ToolsMenu.h"
#include "qelm/db/ConsoleDb.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/win32/Clock.h"

#include "Programs.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

namespace qelmtest {

// Made at the first call and kept until the process ends, so tests in one process share it.
qelm::CNavdeskApp& App()
{
    static qelm::CNavdeskApp app;
    return app;
}

// A failed assertion leaves only this function; the caller carries on without the value.
void SetMachineText(const std::string& key, const char* value, const std::string& text)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value includes its closing NUL, hence the one added.
    RegSetValueExA(k, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(k);
}

Console::Console(Database database)
{
    hd::ui::EnsureApplication();
    qelm::RegisterQelmResources();
    const auto db = hd::DataPath("qelm2.mdb");
    // Keeping the database still makes a new one when there is no file yet.
    if (database == kNewDatabase || !std::filesystem::exists(db)) {
        std::error_code ec;
        // The error code makes a missing file no failure. The "-wal" and "-shm" files are SQLite's
        // side files and go too, since they belong to the old database, not to the new one.
        std::filesystem::remove(db, ec);
        std::filesystem::remove(db.string() + "-wal", ec);
        std::filesystem::remove(db.string() + "-shm", ec);
        qelm::db::CreateConsoleDatabase(db.string());
    }
    // Both values must be written before the document is opened below, so that the console comes
    // up on this database.
    SetMachineText(qelm::ProductKey(), "Database", db.string());
    SetMachineText(qelm::ProductKey() + "\\Navdesk", "WindowClass", "");
    m_template = std::make_unique<CSingleDocTemplate>(
        IDR_MAINFRAME, [] { return new qelm::CNavdeskDoc; }, [] { return new qelm::CMainFrame; },
        [] { return new qelm::CNavdeskView; });
    // A null path opens a new, untitled document. If that fails, `frame` and `tree` stay null,
    // which a test can check.
    CDocument* doc = m_template->OpenDocumentFile(nullptr);
    if (doc && !doc->Views().empty()) {
        frame = dynamic_cast<qelm::CMainFrame*>(doc->Views().front()->GetParentFrame());
        tree = frame ? frame->GetNavTree() : nullptr;
    }
}

Console::~Console()
{
    // A frame window deletes its own object when destroyed, so a stale `frame` would already be
    // read wrongly here.
    if (frame && frame->m_hWnd)
        frame->DestroyWindow();
    // Messages left by the closing window are handled while the document template still exists,
    // and again after it is gone.
    hd::ui::ProcessEvents();
    m_template.reset();
    hd::ui::ProcessEvents();
}

void Console::FillSample()
{
    using namespace qelm;
    // The sample stands in place of what the database loaded.
    tree->ReleaseItemRecords(TVI_ROOT, TRUE);
    // The records were released first, while the items leading to them still existed.
    tree->DeleteAllItems();
    auto make = [](DWORD kind, int base, DWORD status, DWORD id) {
        auto r = std::make_unique<NavItemRecord>();
        r->kind = kind;
        r->imageBase = base;
        r->status = status;
        r->identifier = id;
        return r;
    };
    root = tree->InsertNavItem(TVI_ROOT, "Network", make(kKindRootFolder, kImageRoot, 0, 0));
    folder = tree->InsertNavItem(root, "Servers", make(kKindFolder, kImageFolder, kStatusGood, 7));
    auto hostRecord = std::make_unique<HostRecord>();
    hostRecord->kind = kKindHost;
    hostRecord->imageBase = kImageHost;
    hostRecord->identifier = kHostAddress;
    hostRecord->address = DottedAddress(kHostAddress);
    host = tree->InsertNavItem(folder, "alpha", std::move(hostRecord));
    array1 = tree->InsertNavItem(host, "Disk Array 1", make(kKindSubsystem, kImageSubsystem, 0, 1));
    array2 = tree->InsertNavItem(host, "Array2", make(kKindSubsystem, kImageSubsystem, 0, 2));
    // Expanded only now, because an item without children has nothing to expand.
    tree->Expand(root, TVE_EXPAND);
    tree->Expand(folder, TVE_EXPAND);
    tree->Expand(host, TVE_EXPAND);
}

HTREEITEM Console::AddTool(HTREEITEM subsystem, bool open)
{
    using namespace qelm;
    auto r = std::make_unique<AppletToolRecord>();
    // `open` only sets the flag that marks the tool as open; no applet is started.
    r->kind = kNavDefaultTool | kKindToolBits | (open ? static_cast<DWORD>(kNavAppletOpen) : 0u);
    r->imageBase = kImageTool;
    return tree->InsertNavItem(subsystem, "Storage Manager", std::move(r));
}

HTREEITEM Console::AddSubsystem(const std::string& dotted, const std::string& alias, const std::string& name)
{
    using namespace qelm;
    std::uint32_t address = 0;
    ParseDottedAddress(dotted, address);
    CSubsystemInfo info;
    info.hostAddress = address;
    info.hostName = alias;
    info.hostText = alias;
    info.subsystemName = name;
    info.type = "ZQ410";
    info.thirdField = "ZQ410";
    tree->AddSystem(info);
    // Looked up by address and name, not by alias, so equal names on two hosts stay apart.
    return tree->FindSubsystemItem(info.hostAddress, name);
}

bool Console::HostsAnswered()
{
    // Also true when no host was being asked. The limit is two minutes.
    return hd::ui::WaitFor([this] { return tree->HostPassesRunning() == 0; }, 120000);
}

bool Console::ClosesWithoutTheClock(const std::function<void()>& close)
{
    std::atomic<bool> done{false}, hung{false};
    // Time-outs measured on the process clock cannot run out while this one stands still.
    hd::win32::ManualClock clock;
    std::thread detector([&] {
        if (hdtest::WaitFor([&] { return done.load(); }, std::chrono::seconds(60)))
            return;
        hung = true;
        // Advanced by a day again and again, because the close may start another wait after the
        // first one has expired.
        while (!done) {
            clock.Advance(24ull * 3600 * 1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    close();
    done = true;
    // Joined before the clock and the flags it uses go out of scope, and before `hung` is read.
    detector.join();
    return !hung;
}

std::string Console::ShowProperties(HTREEITEM item, const std::function<void(CPropertySheet&)>& drive)
{
    std::string title;
    bool ran = false;
    // Set before the item is opened, because a modal sheet keeps the opening call from returning;
    // `drive` has to run from inside it.
    hd::ui::OnSheetInitialised([&](CPropertySheet& sheet) {
        ran = true;
        CString caption;
        sheet.GetWindowText(caption);
        title = caption.str();
        drive(sheet);
        // Cancel ends a modal sheet's loop and lets the opening call return. A modeless sheet is
        // left as `drive` left it.
        if (sheet.IsModal())
            sheet.PressButton(PSBTN_CANCEL);
    });
    tree->SelectItem(item);
    tree->ShowNavProperties();
    // The sheet of a host or a subsystem opens once the host has answered.
    HostsAnswered();
    return ran ? title : std::string();
}

int ImageOf(qelm::CNavTree* tree, HTREEITEM item)
{
    int image = -1, selected = -1;
    tree->GetItemImage(item, image, selected);
    return image;
}

bool Framed(CWnd& window)
{
    // The window rectangle includes the title bar and borders, the client rectangle does not;
    // equal heights mean no frame yet.
    return hd::ui::WaitFor(
        [&] {
            CRect frame, client;
            window.GetWindowRect(&frame);
            window.GetClientRect(&client);
            return frame.Height() > client.Height();
        },
        20000);
}

void SaveScreenIfAsked(const std::string& name)
{
    const char* dir = std::getenv("HELMDECK_SCREENSHOT_DIR");
    if (!dir || !*dir)
        return;
    // Gives pending paint messages 300 ms, so that the picture doesn't show half-drawn windows.
    hd::ui::ProcessEvents(300);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Window 0 stands for the whole screen, which brings in the window manager's frames too.
    screen->grabWindow(0).save(QString::fromStdString((std::filesystem::path(dir) / (name + ".png")).string()), "PNG");
}

} // namespace qelmtest
