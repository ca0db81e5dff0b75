// Every test process runs in a data root of its own, so tests never see each
// other's registry, event log or sockets, nor the user's real data root.
#include "TestHome.h"

#include "platform/win32/Clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace hdtest {
void SetTestHome(const std::filesystem::path& p);
}

// The sanitizers' settings for every test program, built in: CTest hands a
// test only the first entry of a list-valued ENVIRONMENT property, so they
// cannot come from there. Leaks inside system libraries that a test process
// loads but does not own are not ours.
extern "C" const char* __asan_default_options() { return "detect_leaks=1:abort_on_error=0:strict_string_checks=1"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus\nleak:libglib\n"; }
// The X keyboard library copies atom names that the server sends without an
// ending zero with strndup, which the strict string checks read as past its
// buffer; the copy itself stays within the name's length.
extern "C" const char* __asan_default_suppressions() { return "interceptor_via_lib:libxkbcommon-x11\n"; }

namespace {

// A death test of the "threadsafe" style runs the program again for its one
// test; that child works in its parent's data root (inherited through
// HELMDECK_HOME) and leaves removing it to the parent.
bool IsDeathTestChild(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test"))
            return true;
    return false;
}

// What a test may change of the process and must not hand on to the next test
// of the same program (see README.md): the clock's scale, and the scale that
// programs started from the test find in the environment. Each test ends with
// both as the program started.
class ProcessClockKeeper : public ::testing::EmptyTestEventListener {
public:
    ProcessClockKeeper()
    {
        if (const char* text = std::getenv("HELMDECK_TIME_SCALE"))
            environment_ = text;
        scale_ = hd::win32::TimeScale(); // the clock reads the environment now
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        if (environment_)
            setenv("HELMDECK_TIME_SCALE", environment_->c_str(), 1);
        else
            unsetenv("HELMDECK_TIME_SCALE");
        if (!hd::win32::ClockIsManual())
            hd::win32::SetTimeScale(scale_);
    }

private:
    std::optional<std::string> environment_;
    double scale_ = 1;
};

} // namespace

int main(int argc, char** argv)
{
    if (const char* inherited = std::getenv("HELMDECK_HOME"); inherited && IsDeathTestChild(argc, argv)) {
        ::testing::InitGoogleTest(&argc, argv);
        hdtest::SetTestHome(inherited);
        return RUN_ALL_TESTS();
    }
    ::testing::InitGoogleTest(&argc, argv);

    std::string tmpl = (std::filesystem::temp_directory_path() / "hdtest.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        perror("mkdtemp");
        return 2;
    }
    const std::filesystem::path home(tmpl);
    hdtest::SetTestHome(home);
    setenv("HELMDECK_HOME", home.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("HD_BUILD_DIR", HD_BUILD_DIR, 0);
    setenv("HD_SOURCE_DIR", HD_SOURCE_DIR, 0);
    // This host's own name (which the agent, the console and the trap sender
    // look up) and localhost answer from the data root, never from DNS.
    hdtest::WriteHostsFile();
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessClockKeeper);

    const int rc = RUN_ALL_TESTS();

    if (!std::getenv("HD_KEEP_TEST_HOME")) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    return rc;
}
