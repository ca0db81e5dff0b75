// The storage form's whole-controller operations against the real agent
// (zqsim with its default preset, zqagent): clearing the configuration after
// asking, saving the two configuration images to a backup file named in the
// 8.3 form, and the print command around the configuration report.
#include "support/RealAgent.h"
#include "support/TestHost.h"

#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/ConfigReportPresenter.h"
#include "zqlink/applet/ConnectionHandler.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StorageFormView.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/applet/StoragePictures.h"
#include "zqlink/applet/StorageViewController.h"
#include "zqlink/model/MOController.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/MOProxies.h"
#include "zqlink/remote/PasswordCache.h"

#include "TestHome.h"
#include "testsupport/Programs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace applettest;
using Call = hd::ui::RecordingUiService::Call;

namespace {

using hdtest::ReadFile;

// Copies the characters into a std::string at once, so the result does not depend on how long the
// loaded string lives.
std::string Text(UINT id) { return LoadZqlinkString(id).Data(); }

// Where a test leaves what it made for a person to look at.
std::filesystem::path Keep(const std::string& name)
{
    const char* dir = std::getenv("HELMDECK_SCREENSHOT_DIR");
    // Unset and empty are treated alike: the path returned is empty, and the caller takes that as
    // a sign to keep nothing.
    if (!dir || !*dir)
        return {};
    std::filesystem::create_directories(dir);
    return std::filesystem::path(dir) / name;
}

// Pairs the agent's real controller with a form filled by hand. The form shows two devices and two
// virtual disks whatever the controller has, so checks on the form tell what the form did, and
// SimulatorStatus() tells what reached the controller.
class StorageFormConfigTest : public AgentTest {
protected:
    void SetUp() override
    {
        hd::ui::EnsureApplication();
        ASSERT_NO_FATAL_FAILURE(OpenAgent());
        node = std::make_unique<ControllerNode>(FNCString("ctl0"), controller, nullptr);
        page = std::make_unique<StoragePage>(*node, 0);
        ASSERT_TRUE(parent.CreateEx(0, "FormConfigTest", "parent", WS_POPUP, 0, 0, 700, 500, nullptr, 0));
        // Held as a plain pointer; the fixture ends the form through DestroyWindow in TearDown and
        // never deletes it.
        form = new StorageFormView;
        ASSERT_TRUE(form->CreateForm(&parent));
        form->AttachPage(page.get());
        // The grid gets its size before the two devices are placed in its cells.
        form->SetGeometry(3, 7, 0);
        ASSERT_TRUE(form->PlaceDevice(0, 0, 0, "DISK000"));
        ASSERT_TRUE(form->PlaceDevice(2, 1, 8, "DISK210"));
        form->SetVirtualDisk(0, "0", 3);
        form->SetVirtualDisk(0, "1", 1);
    }

    void TearDown() override
    {
        // TearDown also runs when SetUp stopped at a failed assertion, and then there may be no
        // form yet.
        if (form)
            form->DestroyWindow();
        parent.DestroyWindow();
        // Handles what the destroyed windows have left in the queue while page and node still
        // exist. They go next, and the agent's side last, because the node was made with its
        // controller.
        hd::ui::ProcessEvents();
        page.reset();
        node.reset();
        CloseAgent();
    }

    std::string Caption(int id)
    {
        CString text;
        form->GetDlgItemText(id, text);
        return std::string(text);
    }

    // The emulator's own account of its system drives.
    std::string SimulatorStatus()
    {
        // The exit code is not looked at: if the program fails, its output, error text included,
        // lacks the line a test searches for, and the test fails on that.
        std::string out;
        hdtest::RunCommand(std::string(ZQSIM_PROGRAM) + " status 2>&1", &out);
        return out;
    }

    // Keeps the order of the calls, so the first entry is the first dialog of that kind the user
    // would have seen.
    std::vector<Call> Of(Call::Kind kind)
    {
        std::vector<Call> out;
        for (const Call& call : ui->Calls())
            if (call.kind == kind)
                out.push_back(call);
        return out;
    }

    // Being a member, it is in place before SetUp runs, so every box, file dialog and print dialog
    // of a test is recorded and answered from the script.
    hd::ui::ScopedRecordingUi ui;
    std::unique_ptr<ControllerNode> node;
    std::unique_ptr<StoragePage> page;
    CWnd parent;
    StorageFormView* form = nullptr;
};

} // namespace

TEST(StorageFormClearQuestion, TheRebootWarningGoesWithXcrControllers)
{
    // This test has no fixture and no form, so it registers the strings itself before looking them
    // up.
    RegisterStorageFormStrings();
    EXPECT_EQ(Text(8136).rfind("Clearing the controller configuration will destroy", 0), 0u);
    EXPECT_NE(Text(8164).find("WARNING: You must reboot your UNIX system"), std::string::npos);
    // "xcr" counts anywhere in the name but only in lower case: "Controller xcr0" gets the reboot
    // warning and "XCR0" does not. An empty name falls back to the ordinary question.
    EXPECT_EQ(ClearConfigurationQuestion("Controller xcr0"), 8164u);
    EXPECT_EQ(ClearConfigurationQuestion("xcr"), 8164u);
    EXPECT_EQ(ClearConfigurationQuestion("XCR0"), 8136u);
    EXPECT_EQ(ClearConfigurationQuestion(""), 8136u); // a name that cannot be read
    EXPECT_EQ(ClearConfigurationQuestion("ZQ410 0"), 8136u);
}

TEST_F(StorageFormConfigTest, ClearAsksFirstAndNoLeavesTheControllerAlone)
{
    // Fixes the starting point; without it, two drives afterwards would not show that the
    // controller was left alone.
    ASSERT_NE(SimulatorStatus().find("System drives: 2"), std::string::npos);
    // Answers are scripted ahead, because the box is answered while the call below is still
    // running.
    ui->Answer(IDNO);
    form->ClearControllerConfiguration(controller);
    const auto boxes = ui->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Text(8136));
    // MB_DEFBUTTON2 makes No the default, so pressing Enter by reflex does not destroy the
    // configuration.
    EXPECT_EQ(boxes[0].type, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
    EXPECT_NE(SimulatorStatus().find("System drives: 2"), std::string::npos);
    EXPECT_EQ(form->VirtualDiskList().GetItemCount(), 2);
    EXPECT_EQ(form->DeviceCells().size(), 2u);
}

TEST_F(StorageFormConfigTest, ClearEmptiesTheListAndTheGrid)
{
    ui->Answer(IDYES);
    form->ClearControllerConfiguration(controller);
    EXPECT_EQ(ui->Boxes().size(), 1u); // the question only
    EXPECT_NE(SimulatorStatus().find("System drives: 0"), std::string::npos) << SimulatorStatus();
    EXPECT_EQ(form->VirtualDiskList().GetItemCount(), 0);
    EXPECT_TRUE(form->DeviceCells().empty());
    EXPECT_EQ(Caption(IDC_VIRTUAL_DISK_COUNT), "(0):");
    EXPECT_EQ(Caption(IDC_DEVICE_COUNT), "(0):");
    // SetRow and SetCol choose the cell that HasCellPicture then reports on.
    form->Grid().SetRow(1);
    form->Grid().SetCol(1);
    EXPECT_FALSE(form->Grid().HasCellPicture());
}

TEST_F(StorageFormConfigTest, ARefusedClearIsToldAndTheFormKeepsWhatItShowed)
{
    // The user still says yes, but the command has nobody to carry it out; that is what makes the
    // clear fail.
    parts->KillAgent();
    ui->Answer(IDYES);
    form->ClearControllerConfiguration(controller);
    const auto boxes = ui->Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "The ZQ410 failed to clear configuration.");
    EXPECT_EQ(boxes[1].type, MB_OK);
    EXPECT_EQ(form->VirtualDiskList().GetItemCount(), 2);
    EXPECT_EQ(form->DeviceCells().size(), 2u);
    // Redraw has to be on after the failure path too, or the grid would stop showing changes.
    EXPECT_TRUE(form->Grid().GetRedraw());
}

TEST_F(StorageFormConfigTest, SaveAsksAgainUntilTheNameFitsTheUtility)
{
    const auto folder = hdtest::TestHome() / "xtq";
    std::filesystem::create_directories(folder);
    // One reason each: a nine-letter base, a four-letter extension, no base at all, a space in the
    // base, and thirteen letters without a dot.
    const std::vector<std::string> refused = {"CONFIGURE.CF", "CONF.CFGX", ".CFG", "MY CONF.CF", "ABCDEFGHIJKLM"};
    for (const std::string& name : refused)
        ui->AnswerFile((folder / name).string());
    // Answers are used up one per dialog, so this good name is reached only after all five
    // refusals.
    ui->AnswerFile((folder / "CONFIG.CFG").string());
    form->SaveControllerConfiguration(controller);

    const auto files = Of(Call::File);
    ASSERT_EQ(files.size(), refused.size() + 1);
    EXPECT_EQ(files[0].text, "All Files (*.*)|*.*||");
    EXPECT_EQ(files[0].type, OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST);
    const auto boxes = ui->Boxes();
    // Five refused names make seven boxes: the explanation at index 0, refusals at 1 to 5, the
    // success last.
    ASSERT_EQ(boxes.size(), refused.size() + 2); // the explanation, each refusal, the success
    EXPECT_EQ(boxes[0].text, Text(8177));
    for (std::size_t i = 1; i <= refused.size(); ++i)
        EXPECT_EQ(boxes[i].text, Text(8188)) << refused[i - 1];
    const std::string path = (folder / "CONFIG.CFG").string();
    EXPECT_NE(boxes.back().text.find("Configuration backup file " + path + " created successfully!"),
              std::string::npos)
        << boxes.back().text;
    EXPECT_EQ(boxes.back().type, MB_OK | MB_ICONINFORMATION);

    const std::string saved = ReadFile(path);
    // The first part is 3784 bytes and a 4-byte marker, 3788 together, as long as the first image.
    // The second is 64 bytes and a marker, so 3788 + 68 = 3856.
    ASSERT_EQ(saved.size(), 3856u);
    FNCString first;
    MOStatusHandle status;
    controller->GetConfigImageA(first, status);
    ASSERT_EQ(first.Length(), 3788u);
    // The image is binary, so the string is built with an explicit length and does not end at the
    // first zero byte. The comparison stops at 3784, since the file has the marker in the next
    // four bytes.
    EXPECT_EQ(saved.compare(0, 3784, std::string(first.Data(), 3784)), 0);
    const std::string marker("\x33\xCC\xAA\x55", 4);
    EXPECT_EQ(saved.substr(3784, 4), marker);
    EXPECT_EQ(saved.substr(3852, 4), marker);
    if (const auto kept = Keep("CONFIG.CFG"); !kept.empty())
        std::filesystem::copy_file(path, kept, std::filesystem::copy_options::overwrite_existing);
}

TEST_F(StorageFormConfigTest, SaveAcceptsEveryEightDotThreeName)
{
    const auto folder = hdtest::TestHome() / "names";
    std::filesystem::create_directories(folder);
    // The edge cases of the form: one letter on each side, no dot at all, and a dot with nothing
    // after it.
    for (const char* name : {"A.B", "CONFIG", "NAME."}) {
        // Drops what the previous name recorded. A count of one dialog then means that this name
        // was taken at the first attempt.
        ui->Clear();
        ui->AnswerFile((folder / name).string());
        form->SaveControllerConfiguration(controller);
        EXPECT_EQ(Of(Call::File).size(), 1u) << name;
        EXPECT_EQ(std::filesystem::file_size(folder / name), 3856u) << name;
    }
}

TEST_F(StorageFormConfigTest, SaveIntoAFolderThatCannotTakeTheFileIsToldAndWritesNothing)
{
    // An ordinary file stands where the folder should be. The name CONFIG.CFG itself passes the
    // check, so the save gets as far as opening the file and fails there.
    const auto plain = hdtest::TestHome() / "plain";
    {
        std::ofstream file(plain);
        file << "not a folder";
    }
    ui->AnswerFile((plain / "CONFIG.CFG").string());
    form->SaveControllerConfiguration(controller);
    const auto boxes = ui->Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, Text(8244));
    EXPECT_EQ(boxes[1].type, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(ReadFile(plain), "not a folder");
}

TEST_F(StorageFormConfigTest, CancellingTheFileDialogEndsTheSaveSilently)
{
    form->SaveControllerConfiguration(controller); // no file scripted: cancelled
    // One dialog only: a cancel ends the loop, whereas a refused name opens the dialog again.
    EXPECT_EQ(Of(Call::File).size(), 1u);
    EXPECT_EQ(ui->Boxes().size(), 1u); // the explanation only
}

namespace {

// A report that prints one page, or fails after its first line.
class ScriptedReport {
public:
    explicit ScriptedReport(bool succeed)
    {
        // SetFactory hands back the factory it replaces, and the destructor puts that one back.
        // The lambda takes succeed by value because it is called after this constructor has
        // returned.
        previous_ = ConfigReportPresenter::SetFactory(
            [succeed](HDC dc, ControllerNode&) -> std::unique_ptr<ConfigReportPresenter> {
                return std::make_unique<Report>(dc, succeed);
            });
    }
    ~ScriptedReport() { ConfigReportPresenter::SetFactory(previous_); }

private:
    class Report : public ConfigReportPresenter {
    public:
        // FromHandle only wraps the caller's device context, so the report does not own it and
        // must not delete it.
        Report(HDC dc, bool succeed) : dc_(CDC::FromHandle(dc)), succeed_(succeed) {}
        int Print() override
        {
            dc_->StartPage();
            dc_->TextOut(0, 0, "line");
            // The failing report returns with its page still open, as a real one might halfway
            // through, and leaves it to the caller to abort the document.
            if (!succeed_)
                return 0;
            dc_->EndPage();
            return 1;
        }

    private:
        CDC* dc_;
        bool succeed_;
    };
    ConfigReportPresenter::Factory previous_;
};

} // namespace

TEST_F(StorageFormConfigTest, PrintStartsADocumentOnlyWhenConfirmedAndTellsAFailure)
{
    struct Case {
        bool confirm, succeed;
        int documents;
        bool ended;
        std::size_t boxes;
    };
    const Case cases[] = {
        {false, true, 0, false, 0}, // cancelled: no document
        {true, true, 1, true, 0},
        {true, false, 1, false, 1}, // a failed report: aborted and told once
    };
    for (const Case& c : cases) {
        ui->Clear();
        // Lives for one pass, so each case installs its own report and the former factory is back
        // before the next.
        ScriptedReport report(c.succeed);
        ui->AnswerPrint(c.confirm);
        // Jobs are judged by how many are added, so those of earlier passes do not matter.
        const std::size_t jobsBefore = ui->PrintJobs().size();
        form->PrintControllerConfiguration(controller);
        const auto jobs = ui->PrintJobs();
        if (!c.confirm) {
            EXPECT_EQ(jobs.size(), jobsBefore);
        } else {
            ASSERT_EQ(jobs.size(), jobsBefore + 1);
            EXPECT_EQ(jobs.back()->documents, c.documents);
            EXPECT_EQ(jobs.back()->documentName, "Controller Configuration");
            // A started document that was not ended is the sign of an abort: the third case has
            // documents 1 and ended false.
            EXPECT_EQ(jobs.back()->ended, c.ended);
        }
        const auto boxes = ui->Boxes();
        // Stops the test on a wrong count, so boxes[0] below is read only when it exists.
        ASSERT_EQ(boxes.size(), c.boxes) << c.confirm << c.succeed;
        if (c.boxes) {
            EXPECT_EQ(boxes[0].text, "The controller configuration could not be printed.");
            EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONSTOP);
        }
    }
}

TEST_F(StorageFormConfigTest, ThePageShowsTheAgentsControllerEndToEnd)
{
    // The page's own form, filled from the agent's controller.
    auto* system = new hosttest::HostSystem("agenthost:4997", kAgentHost, "127.0.0.1");
    ControllerNode hosted(FNCString("ctl0"), controller, system);
    // This page builds a form of its own in Create(); the fixture's hand-filled form plays no part
    // here.
    StoragePage shown(hosted, 0);
    ASSERT_TRUE(shown.Create());
    ASSERT_NE(shown.GetView(), nullptr);
    StorageFormView* own = shown.GetView()->GetForm();
    ASSERT_NE(own, nullptr);
    // All twelve devices of the preset, against the two that the fixture placed by hand.
    EXPECT_EQ(own->DeviceCells().size(), 12u);
    EXPECT_EQ(own->VirtualDiskList().GetItemCount(), 2);
    CString text;
    own->GetDlgItemText(IDC_VIRTUAL_DISK_COUNT, text);
    EXPECT_EQ(std::string(text), "(2):");
    own->GetDlgItemText(IDC_DEVICE_COUNT, text);
    EXPECT_EQ(std::string(text), "(12):");
    EXPECT_EQ(own->GetTitle(), "Storage Page for agenthost:4997," + std::string(hosted.GetControllerNameText().Data()));
    own->ShowForm();
    // Lets the shown form handle its pending messages, painting among them, before the picture is
    // taken.
    hd::ui::ProcessEvents();
    hd::ui::SaveScreenshotIfAsked(own->m_hWnd, "storage-form");
    system->Release();
}
