/*
 * Tests the registry from several processes at once and the hdreg program from the outside. The
 * first test forks, lets parent and child write into one key, and then counts what arrived. The
 * others run hdreg through the shell, check its exit status and output, and look at the same
 * registry through the library calls to see that both agree. The tests share one registry, and the
 * round trip compares a listing of everything below SOFTWARE\Tavimor exactly, so a test that
 * writes there has to tidy up after itself.
 */
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTools.h"

#include "Programs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const kShared = "SOFTWARE\\Tavimor\\Helmdeck\\Shared";

// Writes `count` values named "<prefix>N" and reads every one back, through its
// own key handle; answers the number of faults.
int WriteAndRead(const std::string& prefix, int count)
{
    int faults = 0;
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        HKEY key = nullptr;
        // The key is opened anew in each round, so opening, too, runs against the other process's
        // writes. A failed open counts as one fault and skips the round, as there is no handle to
        // use or close.
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kShared, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)) {
            ++faults;
            continue;
        }
        const DWORD v = static_cast<DWORD>(i);
        if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v))
            ++faults;
        // Starts as a number that no round writes, so a read that reports success without filling
        // it still counts as a fault.
        DWORD back = 0xFFFFFFFF;
        DWORD size = sizeof back;
        if (RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&back), &size) ||
            back != v)
            ++faults;
        RegCloseKey(key);
    }
    return faults;
}

// Runs hdreg with the arguments; answers its exit status and what it printed.
int Hdreg(const std::string& args, std::string* output = nullptr, const std::string& input = std::string())
{
    // The arguments are shell text: backslashes must be quoted or doubled. The output holds the
    // error messages too, which the tests below rely on.
    return hdtest::RunCommand(std::string(HDREG_PROGRAM) + " " + args, output, input);
}

} // namespace

TEST(RegistryProcesses, TwoProcessesWriteAndReadAtOnce)
{
    // The key starts empty, and goes with the test: the other tests of the
    // program list the keys beside it.
    hd::registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, kShared);
    // Set up ahead of the ASSERT lines, which return from the test at once on failure; the
    // destructor then still removes the key.
    struct KeyGoes {
        ~KeyGoes() { hd::registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, kShared); }
    } keyGoes;
    // The parent has the file open before the fork; the child must not use that connection.
    ASSERT_EQ(WriteAndRead("parent-warmup-", 1), 0);
    constexpr int kCount = 300;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without running destructors or the rest of the test program. Otherwise
    // the child's keyGoes would delete the key while the parent is still writing to it.
    if (child == 0)
        _exit(WriteAndRead("child-", kCount) == 0 ? 0 : 1);
    // The parent does its own writing before it waits; waiting first would run the two one after
    // the other and test nothing.
    const int parentFaults = WriteAndRead("parent-", kCount);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status below means something only if the child ended normally; one killed by a
    // signal stops the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(parentFaults, 0);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kShared, 0, KEY_READ, &key), 0);
    std::vector<hd::registry::Value> values;
    ASSERT_EQ(hd::registry::ListValues(key, values), 0);
    RegCloseKey(key);
    std::set<std::string> names;
    for (auto& v : values)
        names.insert(v.name);
    // 300 names from each process and the one warm-up value: 601. A lost write shows up as a
    // smaller count, and the loop below tells which name is gone.
    EXPECT_EQ(names.size(), 2u * kCount + 1);
    for (int i = 0; i < kCount; ++i) {
        EXPECT_TRUE(names.count("child-" + std::to_string(i))) << i;
        EXPECT_TRUE(names.count("parent-" + std::to_string(i))) << i;
    }
}

TEST(Hdreg, SetGetListDeleteRoundTrip)
{
    const std::string key = "'HKLM\\SOFTWARE\\Tavimor\\Helmdeck\\EVW'";
    std::string out;
    EXPECT_EQ(Hdreg("set " + key + " 'Monitor Rate' dword 45"), 0);
    EXPECT_EQ(Hdreg("set " + key + " PagerComPort sz 'COM 1'"), 0);
    // 0x2580 is 9600: get prints it in decimal, and list in hexadecimal as 00002580.
    EXPECT_EQ(Hdreg("set " + key + " PagerBaudRate dword 0x2580"), 0);

    // What hdreg wrote, the programs read.
    EXPECT_EQ(hd::registry::ReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavimor\\Helmdeck\\EVW", "Monitor Rate"), 45u);
    EXPECT_EQ(hd::registry::ReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavimor\\Helmdeck\\EVW", "PagerCOMPort"),
              "COM 1");

    EXPECT_EQ(Hdreg("get " + key + " pagercomport", &out), 0);
    EXPECT_EQ(out, "COM 1\n");
    EXPECT_EQ(Hdreg("get " + key + " PagerBaudRate", &out), 0);
    EXPECT_EQ(out, "9600\n");

    std::string listed;
    EXPECT_EQ(Hdreg("list HKLM\\\\SOFTWARE\\\\Tavimor", &listed), 0);
    // The keys above EVW were made by the first set and hold no values, so they list as bare
    // headings. Values come in the order they were written and keep the spelling they were written
    // with, though lookups ignore case.
    EXPECT_EQ(listed, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tavimor]\n\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tavimor\\Helmdeck]\n\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tavimor\\Helmdeck\\EVW]\n"
                      "\"Monitor Rate\"=dword:0000002d\n"
                      "\"PagerComPort\"=\"COM 1\"\n"
                      "\"PagerBaudRate\"=dword:00002580\n\n");

    // The listing imports back to the same registry.
    EXPECT_EQ(Hdreg("delete HKLM\\\\SOFTWARE\\\\Tavimor"), 0);
    // The whole key is gone, so hdreg fails on opening it and the message names the key alone,
    // without the value.
    EXPECT_EQ(Hdreg("get " + key + " PagerComPort", &out), 1);
    EXPECT_EQ(out, "hdreg: HKLM\\SOFTWARE\\Tavimor\\Helmdeck\\EVW: not found\n");
    EXPECT_EQ(Hdreg("import -", nullptr, listed), 0);
    std::string again;
    EXPECT_EQ(Hdreg("list HKLM\\\\SOFTWARE\\\\Tavimor", &again), 0);
    EXPECT_EQ(again, listed);

    EXPECT_EQ(Hdreg("delete " + key + " PagerBaudRate"), 0);
    // This time the key is still there and only the value is missing, so the failure comes from
    // reading the value.
    EXPECT_EQ(Hdreg("get " + key + " PagerBaudRate", &out), 1);
    EXPECT_NE(out.find("not found"), std::string::npos) << out;
}

TEST(Hdreg, RefusesBadInputWithoutChangingAnything)
{
    std::string out;
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    // Status 2 marks a command line that is wrong in itself, 1 a proper command that could not be
    // done. 4294967296 is one more than a DWORD holds.
    const Case cases[] = {
        {"", 2, "usage: hdreg"},
        {"frobnicate", 2, "hdreg: unknown command 'frobnicate'\nusage: hdreg"},
        {"set HKXX\\\\A n sz v", 2, "a key begins with HKLM, HKCU or HKCR"},
        {"set HKLM\\\\A n dword -1", 2, "not a number"},
        {"set HKLM\\\\A n dword 4294967296", 2, "not a number"},
        {"set HKLM\\\\A n qword 1", 2, "the type is sz or dword"},
        {"get HKLM\\\\Nothing x", 1, "not found"},
        {"delete HKLM", 1, "a hive cannot be deleted"},
        {"import /nonexistent/file.reg", 1, "No such file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hdreg(c.args, &out), c.status) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
    }
    // A file with a fault in its last line changes nothing at all.
    EXPECT_EQ(Hdreg("import -", &out, "[HKLM\\SOFTWARE\\A]\n\"x\"=dword:1\n\"y\"=oops\n"), 1);
    EXPECT_NE(out.find("line 3"), std::string::npos) << out;
    HKEY k = nullptr;
    // The heading that creates the key stands before the faulty line, so the key would exist if
    // operations were carried out while the text was still being read.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

TEST(Hdreg, HelpGoesToStandardOutputAndSucceeds)
{
    for (const char* option : {"--help", "-h", "help"}) {
        std::string out;
        // Standard error is thrown away here, so the text found below can only have come through
        // standard output.
        EXPECT_EQ(Hdreg(std::string(option) + " 2>/dev/null", &out), 0) << option;
        // Finding the text at position 0 with rfind means that the output begins with it.
        EXPECT_EQ(out.rfind("usage: hdreg get KEY [NAME]\n", 0), 0u) << out;
        EXPECT_NE(out.find("Exit status: 0 done, 1 failed, 2 wrong usage."), std::string::npos) << out;
    }
}
