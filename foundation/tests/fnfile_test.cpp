/*
 * Writes a binary file through the file class, reads it back and checks its state at each stage.
 * The writer lives in an inner scope, so the file is closed before it is opened again for reading.
 * Operations that cannot work report false or -1 instead of throwing.
 */
#include "foundation/FNFile.h"

#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(FNFile, CreatesWritesAndReadsBack)
{
    const std::string path = (hdtest::TestHome() / "data.bin").string();
    EXPECT_FALSE(FNFile::Exists(path.c_str()));
    {
        FNFile f(path.c_str());
        ASSERT_TRUE(f.IsValid());
        EXPECT_EQ(f.GetName(), path.c_str());
        EXPECT_TRUE(f.IsEmpty());
        const std::uint32_t v = 0x01020304;
        EXPECT_TRUE(f.Write(&v, sizeof v));
        EXPECT_TRUE(f.Write(FNCString("text\0more", 9)));
        EXPECT_FALSE(f.IsEmpty());
        // 4 bytes of integer and 9 of text, counting the embedded NUL.
        EXPECT_EQ(f.CurOffset(), 13);
    }
    EXPECT_TRUE(FNFile::Exists(path.c_str()));
    FNFile f(path.c_str(), "rb");
    ASSERT_TRUE(f.IsValid());
    std::uint32_t v = 0;
    EXPECT_TRUE(f.Read(&v, sizeof v));
    EXPECT_EQ(v, 0x01020304u);
    FNCString rest;
    EXPECT_TRUE(f.ReadRest(rest));
    EXPECT_EQ(rest, FNCString("text\0more", 9));
    EXPECT_FALSE(f.Read(&v, 1));
    EXPECT_TRUE(f.Eof());
    // Seeking back after the end was reached makes reading possible again; offset 4 is the first
    // text byte.
    EXPECT_TRUE(f.SeekTo(4));
    char c = 0;
    EXPECT_TRUE(f.Read(&c, 1));
    EXPECT_EQ(c, 't');
    EXPECT_FALSE(f.SeekTo(-1));
    EXPECT_TRUE(f.Close());
    EXPECT_FALSE(f.IsValid());
}

TEST(FNFile, MissingFilesAndClosedFilesFailQuietly)
{
    // The directory in between does not exist, so opening fails.
    FNFile f((hdtest::TestHome() / "absent" / "x").string().c_str(), "rb");
    EXPECT_FALSE(f.IsValid());
    char c;
    EXPECT_FALSE(f.Read(&c, 1));
    EXPECT_FALSE(f.Write(&c, 1));
    EXPECT_FALSE(f.Flush());
    EXPECT_EQ(f.CurOffset(), -1);
    FNFile none(nullptr);
    EXPECT_FALSE(none.IsValid());
}

} // namespace
