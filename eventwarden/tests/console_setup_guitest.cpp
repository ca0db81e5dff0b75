// What the console's set-up dialogs write, read back the way the event
// service reads it: the procedure of a subsystem, the profiles it links, the
// profile's flags and schedule, and the page codes by position.
#include "eventwarden/EventRecord.h"
#include "qelm/EventSetupResource.h"
#include "qelm/NavdeskApp.h"
#include "qelm/NotificationListDlg.h"
#include "qelm/PagerCodesDlg.h"
#include "qelm/UserProfilesDlg.h"
#include "qelm/db/ConsoleDb.h"
#include "qelm/db/EventSettings.h"
#include "support/ConsoleSetup.h"
#include "testsupport/TestHome.h"

#include "platform/registry/RegistryTools.h"
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

constexpr DWORD kHost = 0x0A000001;

class ConsoleSetupContract : public ::testing::Test {
protected:
    void SetUp() override
    {
        qelm::RegisterQelmResources();
        path = (hdtest::TestHome() / "contract.mdb").string();
        qelm::db::CreateConsoleDatabase(path);
        db.Open(path);
        db.Execute("INSERT INTO [Host] ([IpAddress], [Alias], [FolderId], [Number]) VALUES (?, 'alpha', 1, 12)",
                   {static_cast<LONG>(kHost)});
        db.Execute("INSERT INTO [Subsystem] ([HostIpAddress], [Name], [Number]) VALUES (?, 'ctl0', 7)",
                   {static_cast<LONG>(kHost)});
    }
    void TearDown() override
    {
        hd::ui::ClearDialogInitActions();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        db.Close();
    }

    LONG Procedure()
    {
        EventRecord event(EventRecord::kStatusEvent);
        event.m_HostAddress = kHost;
        event.m_SubsystemName = "ctl0";
        return event.FindEventProcedure(&db);
    }
    // The profile ids the service visits for a procedure.
    std::vector<LONG> ProfilesOf(LONG procedure)
    {
        std::vector<LONG> ids;
        CDbProcedureProfile rs(&db);
        rs.Open(dbOpenDynaset, "SELECT * FROM [ProcedureProfile] WHERE [EventProcedureId] = ?", 0, {procedure});
        for (; !rs.IsEOF(); rs.MoveNext())
            ids.push_back(rs.m_ProfileId);
        return ids;
    }

    std::string path;
    CDaoDatabase db;
    hd::ui::ScopedRecordingUi ui;
};

TEST_F(ConsoleSetupContract, ProfileAndListWrittenByTheDialogsAreWhatTheServiceFinds)
{
    using namespace qelm;
    // A numeric profile that pages around the clock, and a list that holds it.
    wardentest::ScriptNewPagerProfile("Duty pager", "5551234");
    CUserProfilesDlg(path).DoModal();
    wardentest::ScriptNewList("On call", "Duty pager");
    CNotificationListDlg(path).DoModal();

    CDbEventProcedure list(&db);
    list.Open(dbOpenDynaset, "SELECT * FROM [EventProcedure] WHERE [Name] = 'On call'");
    ASSERT_FALSE(list.IsEOF());
    const LONG listId = list.m_Id;
    list.Close();
    db.Execute("UPDATE [Subsystem] SET [EventProcedureId] = ? WHERE [Name] = 'ctl0'", {listId});

    EXPECT_EQ(Procedure(), listId);
    const auto profiles = ProfilesOf(listId);
    ASSERT_EQ(profiles.size(), 1u);
    CDbProfile profile(&db);
    profile.Open(dbOpenDynaset, "SELECT * FROM [Profiles] WHERE Id = ?", 0, {profiles[0]});
    ASSERT_FALSE(profile.IsEOF());
    EXPECT_TRUE(profile.m_Flags & evw::kProfilePaging);
    EXPECT_FALSE(profile.m_PagerAlphanumeric);
    EXPECT_EQ(profile.m_PagerDialString, "5551234");
    const auto schedule = evw::ParsePagerSchedule(profile.m_PagerSchedule);
    ASSERT_TRUE(schedule.has_value());
    EXPECT_EQ(*schedule, std::make_pair(0, 0)); // always on duty
    profile.Close();

    // The default page codes, one subkey per status digit.
    wardentest::ScriptAcceptPageCodes();
    CPagerCodesDlg().DoModal();
    std::vector<std::string> names;
    HKEY codes = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, evw::kPageCodesKey, 0, KEY_READ, &codes), ERROR_SUCCESS);
    ASSERT_EQ(hd::registry::ListSubKeys(codes, names), ERROR_SUCCESS);
    RegCloseKey(codes);
    EXPECT_EQ(names.size(), 10u);
    const auto position7 = hd::registry::ReadDword(HKEY_LOCAL_MACHINE,
                                                   std::string(evw::kPageCodesKey) + "\\Communication Fault", "Position");
    EXPECT_EQ(position7, 7u);

    // Removing the list leaves the subsystem naming it, but nobody to page.
    wardentest::ScriptRemoveList("On call");
    CNotificationListDlg(path).DoModal();
    EXPECT_TRUE(ProfilesOf(listId).empty());
}

} // namespace
