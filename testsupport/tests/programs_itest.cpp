#include "Programs.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <signal.h>

TEST(Programs, ACommandAnswersItsStatusAndBothOutputs)
{
    struct Case {
        std::string command;
        std::string input;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {"echo out; echo err >&2; exit 3", "", 3, "out\nerr\n"},
        {"cat", "line one\nline two\n", 0, "line one\nline two\n"},
        {"cat", "", 0, ""},
        {"printf %s " + hdtest::ShellQuote("it's $HOME"), "", 0, "it's $HOME"},
        {"kill -TERM $$", "", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::string out = "stale";
        EXPECT_EQ(hdtest::RunCommand(c.command, &out, c.input), c.status);
        EXPECT_EQ(out, c.output);
    }
}

TEST(Programs, ADaemonIsReadyWhenItsFileIsThereAndStopsOnSigterm)
{
    const auto ready = hdtest::TestHome() / "ready";
    hdtest::Daemon daemon;
    ASSERT_TRUE(daemon.Start("/bin/sh", {"sh", "-c", "touch \"$HELMDECK_HOME/ready\"; exec sleep 60"}, ready));
    EXPECT_TRUE(daemon.Running());
    EXPECT_EQ(daemon.Stop(), -SIGTERM);
    EXPECT_FALSE(daemon.Running());

    // A program that ends before it is ready says how it ended.
    EXPECT_FALSE(daemon.Start("/bin/sh", {"sh", "-c", "exit 4"}, ready.parent_path() / "never"));
    EXPECT_EQ(daemon.ExitStatus(), 4);
}
