/*
 * Compares the user and computer name calls with what the POSIX calls report. The two count
 * differently: on success the user name size includes the NUL and the computer name size does not,
 * while a buffer that is too small makes both report the room needed with the NUL.
 */
#include "platform/win32/Identity.h"
#include "platform/win32/LastError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <pwd.h>
#include <unistd.h>

TEST(Identity, UserNameIsTheProcessUsersLoginAndCountsItsNul)
{
    char name[200];
    DWORD size = sizeof name;
    ASSERT_TRUE(GetUserNameA(name, &size));
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(name, entry->pw_name);
    EXPECT_EQ(size, std::strlen(name) + 1);

    // Too little room: nothing written, the room needed comes back.
    char small[2] = {'x', 'x'};
    DWORD smallSize = sizeof small;
    // A one-letter login needs just two bytes and would fit, so the check is skipped then.
    if (std::strlen(name) + 1 > sizeof small) {
        EXPECT_FALSE(GetUserNameA(small, &smallSize));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(smallSize, std::strlen(name) + 1);
        EXPECT_EQ(small[0], 'x');
    }
    EXPECT_FALSE(GetUserNameA(name, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Identity, ComputerNameIsTheHostNameUpToItsFirstDot)
{
    char host[256] = {};
    // The last byte stays zero, so the name is terminated even if it was cut.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::string expected(host);
    // Without a dot, find gives npos and substr keeps the whole name.
    expected = expected.substr(0, expected.find('.'));

    char name[200];
    DWORD size = sizeof name;
    ASSERT_TRUE(GetComputerNameA(name, &size));
    EXPECT_EQ(std::string(name), expected);
    EXPECT_EQ(size, expected.size()); // without the NUL

    DWORD none = 0;
    EXPECT_FALSE(GetComputerNameA(nullptr, &none));
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(none, expected.size() + 1);
}
