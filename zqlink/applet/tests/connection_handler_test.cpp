// The connection handler: asking for a host's password and handling the
// agent's refusals of a login.
#include "platform/ui/UiService.h"
#include "zqlink/applet/ConnectionHandler.h"
#include "zqlink/applet/Presenters.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One refused login and what the handler has to do about it. `result` is what HandleAuthException
// returns, and 1 also means that IsRetry() must hold afterwards, so the two are checked from the
// same field.
struct Refusal {
    int category, code;
    const char* box; // null: no box
    int result;
    int incorrectPasswords;
    // Compared with the cache entry's IsValid() after the call. The retry row 7/6 must forget the
    // password, since trying again with the refused one would be pointless.
    bool forgetsPassword;
};

class HandleAuthException : public ::testing::TestWithParam<Refusal> {};

// Runs once per row of the table below. The handler starts with a valid entry, "secret", so an
// invalid entry at the end can be put down to the refusal.
TEST_P(HandleAuthException, ByCode)
{
    const Refusal& r = GetParam();
    hd::ui::ScopedRecordingUi ui;
    // Has to exist before the handler is used: presenters can be created while such an object
    // lives. It also counts the incorrect-password dialogs.
    ScriptedPasswordDialogs dialogs;
    ConnectionHandler handler(FNCString("alpha"), new PasswordCacheEntry("secret"));
    MOStatusHandle status(new MOStatus(r.category, r.code));
    EXPECT_EQ(handler.HandleAuthException(status), r.result);
    const auto boxes = ui->Boxes();
    if (r.box) {
        // Asserted rather than expected, because the next lines index boxes[0] and would read past
        // the end of an empty list.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, r.box);
        EXPECT_EQ(boxes[0].caption, "HandleAuthException");
        EXPECT_EQ(boxes[0].type, MB_SETFOREGROUND);
    } else {
        EXPECT_TRUE(boxes.empty());
    }
    EXPECT_EQ(dialogs.IncorrectPasswords(), r.incorrectPasswords);
    EXPECT_EQ(handler.GetCacheEntry()->IsValid(), !r.forgetsPassword);
    EXPECT_EQ(handler.IsRetry(), r.result == 1);
}

// Code 9 shows the fallback: a code without a text of its own is put into the message as a number.
// 7/7 and 5/10054 are the quiet rows, with no box, no dialog, no retry and the password kept.
INSTANTIATE_TEST_SUITE_P(
    ConnectionHandler, HandleAuthException,
    ::testing::Values(
        Refusal{7, 1,
                "The security check failed. This client system is not listed in the agent's known client list, "
                "\"zqclient.ini\".",
                0, 0, true},
        Refusal{7, 2, "The security check failed. The agent could not find the client's IP address in the Name Service.",
                0, 0, true},
        Refusal{7, 3,
                "The security check failed. The client attempted a privileged operation without security. The client "
                "and agent may not be compatible. Refer to online help to resolve this issue.",
                0, 0, true},
        Refusal{7, 4,
                "The security check failed. The client sent an outdated token to the agent. Please upgrade the client "
                "to the latest version.",
                0, 0, true},
        Refusal{7, 5,
                "The security check failed. This client is not assigned sufficient rights on the remote system agent "
                "to open a Storage page.",
                0, 0, true},
        Refusal{7, 6, nullptr, 1, 1, true}, Refusal{7, 7, nullptr, 0, 0, false},
        Refusal{7, 9, "The security check failed. The agent returned \"9\".", 0, 0, true},
        Refusal{5, 10054, nullptr, 0, 0, false}),
    [](const ::testing::TestParamInfo<Refusal>& info) {
        // Test names must be unique within the suite and hold just letters, digits and
        // underscores. Row {7, 6} becomes Category7Code6, so a second row with the same category
        // and code would clash.
        return "Category" + std::to_string(info.param.category) + "Code" + std::to_string(info.param.code);
    });

// No ScriptedPasswordDialogs is made here, so the presenter for the incorrect-password dialog
// cannot be created. The handler must return 1 all the same, without falling back to a message
// box.
TEST(ConnectionHandler, WrongPasswordWithoutItsDialogStillRetries)
{
    hd::ui::ScopedRecordingUi ui;
    ConnectionHandler handler(FNCString("alpha"), new PasswordCacheEntry("secret"));
    MOStatusHandle status(new MOStatus(7, 6));
    EXPECT_EQ(handler.HandleAuthException(status), 1);
    EXPECT_TRUE(ui->Boxes().empty());
    // ...and the retry finds no password to give: the login ends.
    MOStatusHandle ask;
    // The refusal above made "secret" invalid, so the handler has to ask, and there is no dialog
    // to ask with. The outcome arrives in `ask` as 7/7, the pair that the table above expects to
    // be handled without a box.
    handler.GetPassword(ask);
    ASSERT_TRUE(ask.HasError());
    EXPECT_EQ(ask.Get()->GetCategory(), 7);
    EXPECT_EQ(ask.Get()->GetCode(), 7);
}

TEST(ConnectionHandler, FreshPasswordIsGivenWithoutAsking)
{
    ScriptedPasswordDialogs dialogs;
    ConnectionHandler handler(FNCString("alpha"), new PasswordCacheEntry("secret"));
    MOStatusHandle status;
    PasswordCacheEntry* entry = handler.GetPassword(status);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->TouchAndGet().Data(), "secret");
    // Zero dialogs is the point of the test: a valid entry is handed out as it stands.
    EXPECT_EQ(dialogs.SecurityChecks(), 0);
}

TEST(ConnectionHandler, AsksTheSecurityCheckForTheHost)
{
    ScriptedPasswordDialogs dialogs;
    // The answer is scripted before GetPassword, which asks for it during the call.
    dialogs.AnswerPassword("typed");
    ConnectionHandler handler(FNCString("alpha.site"));
    MOStatusHandle status;
    PasswordCacheEntry* entry = handler.GetPassword(status);
    EXPECT_TRUE(status.IsEmpty());
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->TouchAndGet().Data(), "typed");
    EXPECT_EQ(dialogs.Hosts(), std::deque<std::string>{"alpha.site"});
    // AskPassword returns 1 when there is a password to use. The count below stays at 1, which
    // proves that this came from the entry and not from a second dialog.
    EXPECT_EQ(handler.AskPassword(), 1) << "still fresh: not asked again";
    EXPECT_EQ(dialogs.SecurityChecks(), 1);
}

TEST(ConnectionHandler, CancelOrNoDialogGivesNoPassword)
{
    for (bool withDialog : {true, false}) {
        // Declared outside the `if` so that the dialogs stay registered until the end of the pass.
        // They are gone again before the pass without a dialog begins.
        std::unique_ptr<ScriptedPasswordDialogs> dialogs;
        if (withDialog) {
            dialogs = std::make_unique<ScriptedPasswordDialogs>();
            dialogs->AnswerCancel();
        }
        ConnectionHandler handler(FNCString("alpha"));
        MOStatusHandle status;
        handler.GetPassword(status);
        ASSERT_TRUE(status.HasError()) << withDialog;
        EXPECT_EQ(status.Get()->GetCategory(), 7);
        EXPECT_EQ(status.Get()->GetCode(), 7);
        // The same failure seen through AskPassword, which reports it as 0 where GetPassword fills
        // a status.
        EXPECT_EQ(handler.AskPassword(), 0);
    }
}

TEST(Presenters, NoneRegisteredCannotBeCreated)
{
    EXPECT_EQ(SecurityCheckPresenter::Create(FNCString("alpha"), nullptr), nullptr);
    EXPECT_EQ(IncorrectPasswordPresenter::Create(nullptr), nullptr);
    {
        // The inner block bounds the registration: creation works inside it and must fail again
        // after the closing brace.
        ScriptedPasswordDialogs dialogs;
        EXPECT_NE(SecurityCheckPresenter::Create(FNCString("alpha"), nullptr), nullptr);
    }
    EXPECT_EQ(SecurityCheckPresenter::Create(FNCString("alpha"), nullptr), nullptr) << "the double put the old one back";
}

} // namespace
