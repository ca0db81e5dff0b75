#include "Programs.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>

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

TEST(Programs, AnOutputProgramGetsItsInputAndClockAndKeepsWhatItWrote)
{
    const auto output = hdtest::TestHome() / "program.out";
    hdtest::OutputProgram program;
    ASSERT_TRUE(program.Start("/bin/sh", {"-c", "read line; echo \"got $line at $HELMDECK_TIME_SCALE\"; echo err >&2"},
                              output, "100", "input\n"));
    EXPECT_TRUE(program.WaitForOutput("err"));
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_EQ(program.Output(), "got input at 100\nerr\n");
    EXPECT_EQ(hdtest::ReadFile(output), program.Output());

    // Without input the program reads the end at once; without a time scale
    // it has the test's environment.
    setenv("HELMDECK_TIME_SCALE", "7", 1);
    ASSERT_TRUE(program.Start("/bin/sh", {"-c", "cat; echo \"scale $HELMDECK_TIME_SCALE\"; exit 5"}, output));
    EXPECT_EQ(program.Wait(), 5);
    unsetenv("HELMDECK_TIME_SCALE");
    EXPECT_EQ(program.Output(), "scale 7\n");
    // A program that ends without the text is not waited for to the end of
    // the time: a limit of a day would outlast the test's own time-out.
    EXPECT_FALSE(program.WaitForOutput("never", std::chrono::hours(24)));
}

TEST(Programs, AnOutputProgramEndsBySignalOrByStop)
{
    const auto output = hdtest::TestHome() / "program.out";
    hdtest::OutputProgram program;
    ASSERT_TRUE(program.Start("/bin/sh", {"-c", "echo up; exec sleep 60"}, output));
    ASSERT_TRUE(program.WaitForOutput("up"));
    EXPECT_FALSE(program.Exited());
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 128 + SIGTERM);

    // Stop ends a program that ignores SIGTERM once the grace has passed.
    ASSERT_TRUE(program.Start("/bin/sh", {"-c", "trap '' TERM; echo up; while :; do sleep 1; done"}, output));
    ASSERT_TRUE(program.WaitForOutput("up"));
    program.Stop(std::chrono::milliseconds(200));
    EXPECT_TRUE(program.Exited());
}
