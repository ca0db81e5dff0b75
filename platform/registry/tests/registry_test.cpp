/*
 * Checks the Win32-style registry calls, the hd::registry helpers, RegistryProfile and the reader
 * and writer of registry text against exact results and error codes. The registry tests make the
 * keys they need, hold the handles in Key so that they close with the scope, and fill them through
 * SetSz and SetDword. Tests share paths, and results such as a missing key or an exact list of
 * values hold only if a test starts without what another wrote there. ASSERT guards steps that
 * later lines build on, while EXPECT lets a test go on and report more differences.
 */
#include "platform/registry/Profile.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The path holds no hive, so the same text can be tried under HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER.
const char* const kEvw = "SOFTWARE\\Tavimor\\Helmdeck\\EVW";

// A key handle that is closed at the end of the test.
struct Key {
    // Null means that there is nothing to close. Give each Key one handle only: a second open into
    // the same h would drop the first handle without closing it.
    HKEY h = nullptr;
    ~Key()
    {
        // The result of the close is not looked at, so a Key may also hold a handle whose key was
        // deleted during the test.
        if (h)
            RegCloseKey(h);
    }
};

// The size passed on counts the NUL, so "COM3" goes in as 5 bytes. The text must not be null, but
// the name may be, which stands for the default value.
LONG SetSz(HKEY key, const char* name, const char* text)
{
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(std::strlen(text) + 1));
}

// The bytes come from the parameter's own copy, which lives until the call returns.
LONG SetDword(HKEY key, const char* name, DWORD v)
{
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// The check is an EXPECT because the fatal ASSERT form can only be used in functions that return
// void. After a failure the caller gets whatever the list holds, and its own comparison reports
// that too.
std::vector<std::string> SubKeys(HKEY key)
{
    std::vector<std::string> out;
    EXPECT_EQ(hd::registry::ListSubKeys(key, out), ERROR_SUCCESS);
    return out;
}

// Only the names are kept, in the order ListValues gives them, so a test can compare order and
// spelling in one step.
std::vector<std::string> ValueNames(HKEY key)
{
    std::vector<hd::registry::Value> values;
    EXPECT_EQ(hd::registry::ListValues(key, values), ERROR_SUCCESS);
    std::vector<std::string> out;
    for (auto& v : values)
        out.push_back(v.name);
    return out;
}

} // namespace

TEST(Registry, OpenMissingThenCreateReportsDisposition)
{
    Key k;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEvw, 0, KEY_READ, &k.h), ERROR_FILE_NOT_FOUND);
    // A failed open must leave no handle behind, or the destructor of Key would try to close it.
    EXPECT_EQ(k.h, nullptr);
    DWORD disposition = 0;
    // Neither Tavimor nor Helmdeck is created first, so this one call has to make the missing keys
    // along the path.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kEvw, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &k.h, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    Key again;
    // The path differs from kEvw in case only, so it must open the key just made instead of making
    // a second one.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\tavimor\\HELMDECK\\evw", 0, nullptr, 0, KEY_READ,
                              nullptr, &again.h, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // Every key on the path exists now; the other hives are untouched.
    Key mid;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavimor", 0, KEY_READ, &mid.h), ERROR_SUCCESS);
    Key other;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kEvw, 0, KEY_READ, &other.h), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling)
{
    Key k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kEvw, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k.h, nullptr), 0);
    ASSERT_EQ(SetSz(k.h, "PagerComPort", "COM3"), ERROR_SUCCESS);

    char buf[64] = {};
    // The size goes in as the room in the buffer and comes back as the stored length, so it has to
    // be set again before another call.
    DWORD size = sizeof buf;
    DWORD type = 0;
    // The name is asked for with "COM" in upper case although it was written as "Com".
    ASSERT_EQ(RegQueryValueExA(k.h, "PagerCOMPort", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(buf, "COM3");
    EXPECT_EQ(size, 5u); // the stored length includes the NUL

    // Written again under another spelling: one value, first spelling kept.
    ASSERT_EQ(SetSz(k.h, "PAGERCOMPORT", "COM4"), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(k.h), std::vector<std::string>{"PagerComPort"});
    EXPECT_EQ(hd::registry::ReadString(HKEY_LOCAL_MACHINE, "software\\TAVIMOR\\helmdeck\\Evw", "pagercomport"),
              "COM4");
}

TEST(Registry, TextWithoutItsNulIsStoredWithOne)
{
    Key k;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\T", &k.h), ERROR_SUCCESS);
    const char text[] = {'a', 'b', 'c'};
    // The size says 3 and no NUL follows in the array, so the call must add one itself, which
    // gives the 4 bytes checked below.
    ASSERT_EQ(RegSetValueExA(k.h, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 3), ERROR_SUCCESS);
    DWORD size = 0;
    // A null data pointer with a size pointer asks for the length alone.
    ASSERT_EQ(RegQueryValueExA(k.h, "x", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    // Data after an inner NUL is not kept.
    const char twice[] = "ab\0cd";
    // The array has 6 bytes: a, b, NUL, c, d and the closing NUL. Only "ab" and one NUL stay,
    // which makes 3.
    ASSERT_EQ(RegSetValueExA(k.h, "y", 0, REG_SZ, reinterpret_cast<const BYTE*>(twice), sizeof twice), 0);
    ASSERT_EQ(RegQueryValueExA(k.h, "y", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
}

TEST(Registry, SmallBuffersGetMoreDataAndAreNotWritten)
{
    Key k;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\QELM\\CommSecurity", &k.h), 0);
    struct Case {
        std::size_t length; // characters of the stored text
        DWORD buffer;       // the caller's buffer
        LONG expected;
    };
    // The pairs sit on both sides of each limit. A text of n characters needs n + 1 bytes, so 63
    // fits in 64 and 64 does not. Even the empty text needs one byte, so a buffer of 0 is too
    // small for it.
    const Case cases[] = {
        {31, 32, ERROR_SUCCESS},   // a password of 31 characters fills the 32 bytes
        {32, 32, ERROR_MORE_DATA}, // one more does not fit with its NUL
        {63, 64, ERROR_SUCCESS},   {64, 64, ERROR_MORE_DATA}, {259, 260, ERROR_SUCCESS},
        {260, 260, ERROR_MORE_DATA}, {0, 1, ERROR_SUCCESS},   {0, 0, ERROR_MORE_DATA},
    };
    // Each round writes the same value again, so a shorter text must fully replace a longer one,
    // as when 0 characters follow 260.
    for (const Case& c : cases) {
        const std::string text(c.length, 'p');
        ASSERT_EQ(SetSz(k.h, "host", text.c_str()), ERROR_SUCCESS);
        // Eight bytes more than the call is told of, all filled with '#', show a write past the
        // end. They also keep the pointer non-null when the buffer size is 0, so that case is not
        // taken for a size query.
        std::vector<char> buf(c.buffer + 8, '#');
        DWORD size = c.buffer;
        EXPECT_EQ(RegQueryValueExA(k.h, "host", nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()), &size),
                  c.expected)
            << c.length << " in " << c.buffer;
        // The needed size comes back on success and on failure alike: 32 characters report 33 even
        // though the buffer held only 32.
        EXPECT_EQ(size, c.length + 1) << c.length << " in " << c.buffer;
        if (c.expected == ERROR_MORE_DATA) {
            // Nothing at all was written: no silent truncation, no overrun.
            EXPECT_EQ(std::string(buf.data(), buf.size()), std::string(buf.size(), '#'));
        } else {
            EXPECT_EQ(std::string(buf.data()), text);
            // The first byte after the stated buffer must still hold its filler.
            EXPECT_EQ(buf[c.buffer], '#');
        }
    }
    // A size query and a missing value.
    ASSERT_EQ(SetSz(k.h, "host", std::string(260, 'p').c_str()), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(k.h, "host", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 261u);
    char buf[32];
    size = sizeof buf;
    EXPECT_EQ(RegQueryValueExA(k.h, "nobody", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_FILE_NOT_FOUND);
    // With a data pointer but no size the call cannot know the room it has, so it must refuse.
    EXPECT_EQ(RegQueryValueExA(k.h, "host", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST(Registry, DwordValues)
{
    Key k;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Tavimor\\Strovix\\Helmdeck", &k.h), 0);
    ASSERT_EQ(SetDword(k.h, "maxPwAge", 60), ERROR_SUCCESS);
    DWORD v = 0;
    DWORD type = 0;
    DWORD size = sizeof v;
    // The name is in upper case here, so the lookup without regard to case is checked for numbers
    // as well.
    ASSERT_EQ(RegQueryValueExA(k.h, "MAXPWAGE", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), 0);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(v, 60u);
    EXPECT_EQ(size, 4u);
    // Two bytes cannot hold the four of a DWORD. The call must fail and leave the variable at 0
    // instead of storing half of the number.
    WORD small = 0;
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(k.h, "maxPwAge", nullptr, nullptr, reinterpret_cast<BYTE*>(&small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(small, 0);
    // A DWORD is four bytes.
    EXPECT_EQ(RegSetValueExA(k.h, "odd", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 2),
              ERROR_INVALID_PARAMETER);
}

TEST(Registry, SubkeysByNameValuesInWritingOrder)
{
    Key k;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavimor\\Helmdeck\\Navdesk\\AuxTools", &k.h), 0);
    // Each handle closes at the end of its round, while the subkey itself stays for the listing.
    for (const char* name : {"tool_b", "Tool_A", "zeta", "_under", "alpha", "TOOLC"}) {
        Key sub;
        ASSERT_EQ(RegCreateKeyA(k.h, name, &sub.h), ERROR_SUCCESS);
    }
    // Compared as upper case, as the Windows registry sorts: "C" comes before "_".
    EXPECT_EQ(SubKeys(k.h), (std::vector<std::string>{"alpha", "TOOLC", "Tool_A", "tool_b", "zeta", "_under"}));

    for (const char* name : {"ToolPath", "ItemName", "Zed", "a"})
        ASSERT_EQ(SetSz(k.h, name, "x"), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(k.h, "itemname", "again"), ERROR_SUCCESS); // keeps its place
    ASSERT_EQ(RegDeleteValueA(k.h, "zed"), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(k.h, "Zed", "back"), ERROR_SUCCESS); // comes back at the end
    // The order written was ToolPath, ItemName, Zed, a. Rewriting ItemName moves nothing, while
    // deleting Zed and writing it again puts it behind a.
    EXPECT_EQ(ValueNames(k.h), (std::vector<std::string>{"ToolPath", "ItemName", "a", "Zed"}));

    char name[64];
    DWORD chars = sizeof name;
    // Six subkeys have the indexes 0 to 5, so 6 is the first one past the end.
    EXPECT_EQ(RegEnumKeyExA(k.h, 6, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    // The count is both input and output, so it is set anew before each enumeration.
    chars = sizeof name;
    // Four values are left, so index 4 is past the end.
    EXPECT_EQ(RegEnumValueA(k.h, 4, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumKeyA(k.h, 0, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "alpha");
}

TEST(Registry, EnumerationBuffers)
{
    Key k;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavimor\\Helmdeck\\EVW\\TrapProfiles", &k.h), 0);
    // The name is within the limit for a key name but one byte too long for the 64-byte buffer
    // used first.
    const std::string longName(64, 'n'); // needs 65 with its NUL
    Key sub;
    ASSERT_EQ(RegCreateKeyA(k.h, longName.c_str(), &sub.h), ERROR_SUCCESS);

    char name[64];
    DWORD chars = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(k.h, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    char big[65];
    chars = sizeof big;
    ASSERT_EQ(RegEnumKeyExA(k.h, 0, big, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // The count that comes back for a name leaves out the NUL, although the room passed in had to
    // include it. Data sizes of text do count it.
    EXPECT_EQ(chars, 64u);
    EXPECT_EQ(std::string(big), longName);

    // Format is written first and so has index 0, and the value with the long name has index 1.
    // The calls below rely on that order.
    ASSERT_EQ(SetSz(k.h, "Format", std::string(70, 'f').c_str()), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(k.h, longName.c_str(), "short"), ERROR_SUCCESS);

    // The data does not fit: the name still comes back, with the size needed.
    BYTE data[64];
    // The data size and the name length are separate in-out values, and both are set again before
    // each call.
    DWORD size = sizeof data;
    DWORD type = 0;
    chars = sizeof name;
    EXPECT_EQ(RegEnumValueA(k.h, 0, name, &chars, nullptr, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_STREQ(name, "Format");
    // The text has 70 characters, and its NUL makes 71.
    EXPECT_EQ(size, 71u);
    // The name does not fit.
    size = sizeof data;
    chars = sizeof name;
    EXPECT_EQ(RegEnumValueA(k.h, 1, name, &chars, nullptr, &type, data, &size), ERROR_MORE_DATA);
    // Both fit.
    size = sizeof data;
    chars = sizeof big;
    ASSERT_EQ(RegEnumValueA(k.h, 1, big, &chars, nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(chars, 64u);
    EXPECT_EQ(type, REG_SZ);
    // "short" takes 5 characters and its NUL.
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(reinterpret_cast<char*>(data), "short");

    DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    // The longest names are given without the NUL and the largest data with it: 64 for the names
    // of subkey and value, 71 for the data of Format.
    ASSERT_EQ(RegQueryInfoKeyA(k.h, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName,
                               &maxData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 1u);
    EXPECT_EQ(maxSub, 64u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 64u);
    EXPECT_EQ(maxData, 71u);
}

TEST(Registry, DeletingKeysAndValues)
{
    Key parent;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavimor\\Helmdeck\\EVW\\PageCodes", &parent.h), 0);
    Key fan;
    ASSERT_EQ(RegCreateKeyA(parent.h, "Fan Fault", &fan.h), 0);
    // This value marks the first "Fan Fault" key, so that the key created later under the same
    // name can be told from it.
    ASSERT_EQ(SetDword(fan.h, "Position", 3), 0);

    // A key with subkeys stays; a hive cannot go.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavimor\\Helmdeck\\EVW"), ERROR_ACCESS_DENIED);
    // The empty path names the hive itself.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(parent.h, "Power Supply Fault"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(fan.h, "PageCode"), ERROR_FILE_NOT_FOUND);

    // The key goes although fan still holds an open handle to it, and the name matches without
    // regard to case.
    ASSERT_EQ(RegDeleteKeyA(parent.h, "FAN FAULT"), ERROR_SUCCESS);
    // The handle to the deleted key reports it.
    DWORD v = 0, size = sizeof v;
    EXPECT_EQ(RegQueryValueExA(fan.h, "Position", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
              ERROR_KEY_DELETED);
    EXPECT_EQ(SetDword(fan.h, "Position", 4), ERROR_KEY_DELETED);
    // Created again, it is a new, empty key.
    Key fresh;
    // The name is the same as before, but Position must not come back with it.
    ASSERT_EQ(RegCreateKeyA(parent.h, "Fan Fault", &fresh.h), 0);
    EXPECT_EQ(RegQueryValueExA(fresh.h, "Position", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
              ERROR_FILE_NOT_FOUND);
    // The old handle stays bound to the deleted key and must not start to show the new one.
    EXPECT_EQ(RegQueryValueExA(fan.h, "Position", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
              ERROR_KEY_DELETED);

    // The whole tree goes in one call, subkeys included, where the plain delete above refused a
    // key with subkeys.
    EXPECT_EQ(hd::registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavimor"), ERROR_SUCCESS);
    Key gone;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavimor\\Helmdeck", 0, KEY_READ, &gone.h),
              ERROR_FILE_NOT_FOUND);
    Key software;
    // Only the named key and what is below it are removed, so its parent must still open.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &software.h), ERROR_SUCCESS);
}

TEST(Registry, HandlesAndAccess)
{
    // This value never came from an open call, so the close must report it and not follow it as a
    // pointer.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    // A plain HKEY is used because the test closes it by hand. Key would close it once more at the
    // end.
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Tavimor\\Helmdeck\\Navdesk", &h), 0);
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    // Nothing is opened between the two closes, so the old value cannot have been handed out again
    // for another key.
    EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetDword(h, "Window_opt", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS); // the hives stay open

    Key reader;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tavimor\\Helmdeck\\Navdesk", 0, KEY_READ, &reader.h), 0);
    EXPECT_EQ(SetDword(reader.h, "Window_opt", 1), ERROR_ACCESS_DENIED);
    Key child;
    // Full access is asked for the new key, but the right to create it comes from the parent
    // handle, which can only read.
    EXPECT_EQ(RegCreateKeyExA(reader.h, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child.h, nullptr),
              ERROR_ACCESS_DENIED);
    Key writer;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tavimor\\Helmdeck\\Navdesk", 0, KEY_WRITE, &writer.h), 0);
    EXPECT_EQ(SetDword(writer.h, "Window_opt", 1), ERROR_SUCCESS);
    DWORD v = 0, size = sizeof v;
    // Write access does not include reading, so the handle that has just stored the value cannot
    // query it.
    EXPECT_EQ(RegQueryValueExA(writer.h, "Window_opt", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegQueryValueExA(reader.h, "Window_opt", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
              ERROR_SUCCESS);
    // A null path opens the key itself again.
    Key same;
    ASSERT_EQ(RegOpenKeyExA(reader.h, nullptr, 0, KEY_READ, &same.h), ERROR_SUCCESS);
    // The second handle must be one of its own, because each Key closes the one it holds.
    EXPECT_NE(same.h, reader.h);
}

TEST(Registry, BadNamesAreRefused)
{
    struct Case {
        std::string path;
        LONG expected;
    };
    // The limits are tried from both sides: a key name of 255 characters is taken and one of 256
    // is refused. An empty part at the start or in the middle makes a bad path, but one backslash
    // at the end is accepted.
    const Case cases[] = {
        {"\\SOFTWARE", ERROR_BAD_PATHNAME},
        {"SOFTWARE\\\\X", ERROR_BAD_PATHNAME},
        {"SOFTWARE\\" + std::string(256, 'k'), ERROR_INVALID_PARAMETER},
        {"SOFTWARE\\" + std::string(255, 'k'), ERROR_SUCCESS},
        {"SOFTWARE\\Trailing\\", ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        Key k;
        EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, c.path.c_str(), &k.h), c.expected) << c.path;
    }
    Key k;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE", &k.h), 0);
    const std::string longValue(HD_REG_MAX_VALUE_NAME + 1, 'v');
    EXPECT_EQ(SetSz(k.h, longValue.c_str(), "x"), ERROR_INVALID_PARAMETER);
    // The literal has only two bytes, so the call must refuse the size before it reads the data.
    EXPECT_EQ(RegSetValueExA(k.h, "big", 0, REG_BINARY, reinterpret_cast<const BYTE*>("x"), HD_REG_MAX_DATA + 1),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(0x80000005u), "X", 0, KEY_READ, &k.h), ERROR_INVALID_HANDLE);
}

TEST(Registry, DefaultValueHasTheEmptyName)
{
    Key k;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "QELM.MGR.1\\CLSID", &k.h), 0);
    // The null name used for writing and the empty name used for reading must reach the same
    // value.
    ASSERT_EQ(SetSz(k.h, nullptr, "{guid}"), ERROR_SUCCESS);
    EXPECT_EQ(hd::registry::ReadString(HKEY_CLASSES_ROOT, "QELM.MGR.1\\CLSID", ""), "{guid}");
}

TEST(RegistryProfile, SectionsUnderTheCompanyAndApplication)
{
    const hd::RegistryProfile profile("Tavimor", "zqview");
    // Nothing has been written yet, so the default passed in comes back.
    EXPECT_EQ(profile.GetProfileInt("AVD", "mode", 7), 7u);
    EXPECT_EQ(profile.GetProfileString("AVD", "name", "none"), "none");
    EXPECT_EQ(profile.GetProfileString("AVD", "name"), "");

    EXPECT_TRUE(profile.WriteProfileInt("AVD", "mode", 2));
    EXPECT_TRUE(profile.WriteProfileString("AVD", "name", "Disk"));
    EXPECT_EQ(profile.GetProfileInt("avd", "MODE", 7), 2u);
    EXPECT_EQ(profile.GetProfileString("AVD", "name", "none"), "Disk");
    // Reading past the profile shows where it stores: company, application and section become keys
    // below Software in HKEY_CURRENT_USER.
    EXPECT_EQ(hd::registry::ReadDword(HKEY_CURRENT_USER, "Software\\Tavimor\\zqview\\AVD", "mode"), 2u);

    // A text is not an int, and the other way round.
    EXPECT_EQ(profile.GetProfileInt("AVD", "name", 9), 9u);
    EXPECT_EQ(profile.GetProfileString("AVD", "mode", "d"), "d");
    EXPECT_EQ(profile.WriteProfileInt("AVD", "neg", -1), TRUE);
    // The result is unsigned, so the cast turns the stored bits back into -1. The default is 0,
    // which shows that the number was really found.
    EXPECT_EQ(static_cast<int>(profile.GetProfileInt("AVD", "neg", 0)), -1);

    // A null text deletes this one entry, and mode in the same section has to survive.
    EXPECT_TRUE(profile.WriteProfileString("AVD", "name", nullptr));
    EXPECT_EQ(profile.GetProfileString("AVD", "name", "gone"), "gone");
    EXPECT_EQ(profile.GetProfileInt("AVD", "mode", 7), 2u);
    // A null entry name deletes the whole section, so mode falls back to its default too.
    EXPECT_TRUE(profile.WriteProfileString("AVD", nullptr, nullptr));
    EXPECT_EQ(profile.GetProfileInt("AVD", "mode", 7), 7u);
    EXPECT_TRUE(profile.WriteProfileString("AVD", nullptr, nullptr)); // already gone
}

TEST(RegistryText, ParsesEveryForm)
{
    // The text mixes short and full hive names, extra blanks, escapes, a continued hex list, both
    // kinds of delete and a CRLF line. The line numbers checked below count every line of it,
    // including the comment and the blank one.
    const char* text = "REGEDIT4\n"
                       "; the event service\n"
                       "[HKLM\\SOFTWARE\\Tavimor\\Helmdeck\\EVW]\n"
                       "\"Monitor Rate\"=dword:0000001e\n"
                       "  \"PagerComPort\" = \"COM\\\\2 \\\"x\\\"\"\n"
                       "@=\"default\"\n"
                       "\"Bytes\"=hex:01,ff,\\\n"
                       "  10\n"
                       "\"Multi\"=hex(7):61,00,00\n"
                       "\"Old\"=-\n"
                       "\r\n"
                       "[-HKEY_CURRENT_USER\\Software\\Old]\n";
    std::vector<hd::registry::TextOp> ops;
    std::string error;
    ASSERT_TRUE(hd::registry::ParseRegText(text, ops, error)) << error;
    // Header, comment, blank line and continuation give no operation of their own. That leaves one
    // key, five values, one value delete and one key delete.
    ASSERT_EQ(ops.size(), 8u);
    EXPECT_EQ(ops[0].kind, hd::registry::TextOp::CreateKey);
    // The short form HKLM is written out in full in the result.
    EXPECT_EQ(ops[0].keyPath, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tavimor\\Helmdeck\\EVW");
    EXPECT_EQ(ops[1].value.name, "Monitor Rate");
    EXPECT_EQ(ops[1].value.type, REG_DWORD);
    DWORD rate;
    // The data is a plain vector of bytes, so the number is copied out. 0x1e is 30.
    std::memcpy(&rate, ops[1].value.data.data(), 4);
    EXPECT_EQ(rate, 30u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ops[2].value.data.data())), "COM\\2 \"x\"");
    // The sign @ stands for the default value, whose name is empty.
    EXPECT_EQ(ops[3].value.name, "");
    EXPECT_EQ(ops[4].value.type, REG_BINARY);
    EXPECT_EQ(ops[4].value.data, (std::vector<std::uint8_t>{0x01, 0xff, 0x10}));
    // A value that runs over two lines is reported under the line where it starts.
    EXPECT_EQ(ops[4].line, 7);
    EXPECT_EQ(ops[5].value.type, REG_MULTI_SZ);
    EXPECT_EQ(ops[6].kind, hd::registry::TextOp::DeleteValue);
    EXPECT_EQ(ops[7].kind, hd::registry::TextOp::DeleteKey);
    EXPECT_EQ(ops[7].line, 12);
}

TEST(RegistryText, FaultsNameTheirLine)
{
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string longKey = "HKLM\\" + std::string(HD_REG_MAX_KEY_NAME + 1, 'k');
    // The NUL is built as a string of length 1, because a literal joined to a std::string would
    // end at it.
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"\"a\"=\"b\"\n", "line 1: a value line needs a [key] line before it"},
        {"[HKLM\\X]\n\"a\"=dword:123456789\n", "line 2: a dword needs 1 to 8 hexadecimal digits"},
        {"[HKLM\\X]\n\n\"a\"=\"open\n", "line 3: missing closing quote"},
        {"[HKXX\\X]\n", "line 1: unknown hive in \"HKXX\\X\""},
        {"[HKLM\\X\n", "line 1: missing ']'"},
        {"[-HKLM]\n", "line 1: a hive cannot be deleted"},
        {"[HKLM\\X]\n\"a\"=hex:1,zz\n", "line 2: bad byte in hex list"},
        {"[HKLM\\X]\n\"a\"=qword:1\n", "line 2: unknown value form (expected \"text\", dword:, hex: or -)"},
        {"[HKLM\\X]\nfoo\n", "line 2: expected [key], \"name\"=value or a comment"},
        {"[HKLM\\X]\n\"a\"=\"b\" tail\n", "line 2: unexpected text after the quoted value"},
        // What the registry would refuse fails the whole text, not the import halfway.
        {"[HKLM\\X\\\\Y]\n", "line 1: bad key name in \"HKLM\\X\\\\Y\""},
        {"[HKLM\\A]\n\"a\"=dword:1\n[" + longKey + "]\n", "line 3: bad key name in \"" + longKey + "\""},
        {"[HKLM\\X" + nul + "Y]\n", "line 1: bad key name in \"HKLM\\X" + nul + "Y\""},
        {"[HKLM\\X]\n\"a" + nul + "b\"=dword:1\n", "line 2: value name holds a NUL"},
        {"[HKLM\\X]\n\"a\"=\"" + std::string(HD_REG_MAX_DATA, 't') + "\"\n", "line 2: value too large"},
    };
    for (const Case& c : cases) {
        std::vector<hd::registry::TextOp> ops;
        std::string error;
        EXPECT_FALSE(hd::registry::ParseRegText(c.text, ops, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // Lines before the fault may have been good, as in the case with the long key, yet no
        // operation may be left for a caller to apply.
        EXPECT_TRUE(ops.empty());
    }
    // At the limits the text is taken.
    std::vector<hd::registry::TextOp> ops;
    std::string error;
    // The key name has the full length allowed. The text is one character short of the data limit,
    // so that its NUL just fits.
    EXPECT_TRUE(hd::registry::ParseRegText("[HKLM\\" + std::string(HD_REG_MAX_KEY_NAME, 'k') + "]\n\"a\"=\"" +
                                               std::string(HD_REG_MAX_DATA - 1, 't') + "\"\n",
                                           ops, error))
        << error;
}

TEST(RegistryText, ExportImportsBackTheSame)
{
    Key k;
    // Creating the deepest key makes EVW as well, which the open below depends on.
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavimor\\Helmdeck\\EVW\\PageCodes\\Fan Fault", &k.h), 0);
    ASSERT_EQ(SetDword(k.h, "Position", 3), 0);
    ASSERT_EQ(SetDword(k.h, "PageCode", 1003), 0);
    Key evw;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEvw, 0, KEY_ALL_ACCESS, &evw.h), 0);
    // A backslash, a quote, a tab and a line feed all need care in a format made of quoted lines,
    // so they test the escaping both ways.
    ASSERT_EQ(SetSz(evw.h, "ModemInit", "AT&F\\\"\t\n"), 0);
    const BYTE raw[] = {0, 1, 2};
    ASSERT_EQ(RegSetValueExA(evw.h, "Raw", 0, REG_BINARY, raw, sizeof raw), 0);

    std::string first;
    ASSERT_EQ(hd::registry::ExportRegText(HKEY_LOCAL_MACHINE, kEvw, first), ERROR_SUCCESS);
    // The values must come out in writing order, Position before PageCode, with eight hexadecimal
    // digits each: 1003 is 3eb.
    EXPECT_NE(first.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tavimor\\Helmdeck\\EVW\\PageCodes\\Fan Fault]\n"
                         "\"Position\"=dword:00000003\n\"PageCode\"=dword:000003eb\n"),
              std::string::npos)
        << first;

    // With the tree gone, what the second export finds can only come from the import.
    ASSERT_EQ(hd::registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, kEvw), 0);
    std::vector<hd::registry::TextOp> ops;
    std::string error;
    ASSERT_TRUE(hd::registry::ParseRegText(first, ops, error)) << error;
    ASSERT_TRUE(hd::registry::ApplyRegText(ops, error)) << error;
    std::string second;
    ASSERT_EQ(hd::registry::ExportRegText(HKEY_LOCAL_MACHINE, kEvw, second), ERROR_SUCCESS);
    // Comparing the two texts checks names, types, data and order together.
    EXPECT_EQ(first, second);
}
