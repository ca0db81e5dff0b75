/*
 * Checks how an address of three names is split from one text, joined back into it, compared, and
 * carried over a portable text stream. The parsing cases go from text to names and back; the
 * equality case builds the same address both ways and compares the results. The stream case writes
 * an address, a null one and a sentinel number, then reads them in the same order, so a reader
 * that took too much or too little would miss the sentinel.
 */
#include "zqlink/model/MOObjectAddress.h"

#include "foundation/PortableStream.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

TEST(MOObjectAddress, ParsesTexts)
{
    struct Case {
        const char* text;
        const char* type;
        const char* system;
        const char* object;
    };
    const Case cases[] = {
        {"CMOSocketControllerServer\\host:4997\\\\\\.\\scsi0:", "CMOSocketControllerServer", "host:4997",
         "\\\\.\\scsi0:"},
        {"CMOSocketPhyDeviceServer\\h:1\\K\\chn1tgt3", "CMOSocketPhyDeviceServer", "h:1", "K\\chn1tgt3"},
        {"NoBackslash", "NoBackslash", "", ""},
        {"One\\two", "One", "two", ""},
        {"\\\\", "", "", ""},
        {"", "", "", ""},
        {"CMODummy\\\\CMODummy", "CMODummy", "", "CMODummy"},
    };
    for (const Case& c : cases) {
        // The split is made at the first two backslashes; later ones belong to the object name. In
        // the first case three backslashes follow the port: one separates, two start the object
        // name.
        MOObjectAddress a{FNCString(c.text)};
        EXPECT_EQ(a.GetServerTypeName(), c.type) << c.text;
        EXPECT_EQ(a.GetSystemName(), c.system) << c.text;
        EXPECT_EQ(a.GetObjectName(), c.object) << c.text;
        // The text comes back unchanged, so "NoBackslash" must not gain separators for its two
        // missing names.
        EXPECT_EQ(a.Text(), c.text);
    }
}

TEST(MOObjectAddress, TextEqualityAndNull)
{
    MOObjectAddress a("CMOSocketLogDriveServer", "host:4997", "C\\1");
    EXPECT_STREQ(a.GetText(), "CMOSocketLogDriveServer\\host:4997\\C\\1");
    MOObjectAddress parsed{FNCString("CMOSocketLogDriveServer\\host:4997\\C\\1")};
    EXPECT_TRUE(a == parsed);
    EXPECT_FALSE(a < parsed);
    EXPECT_FALSE(parsed < a);

    // Same text, different names: not the same object.
    MOObjectAddress b("CMOSocketLogDriveServer", "host:4997\\C", "1");
    EXPECT_EQ(a.Text(), b.Text());
    EXPECT_TRUE(a != b);
    // Exactly one of the two must sort first. An order taken from the text alone would make them
    // equivalent, though == tells them apart.
    EXPECT_TRUE((a < b) != (b < a));

    EXPECT_TRUE(MOObjectAddress::Null().IsNull());
    EXPECT_STREQ(MOObjectAddress::Null().GetText(), "CMODummy\\\\CMODummy");
    EXPECT_FALSE(a.IsNull());
    // A default-constructed address does not count as null.
    EXPECT_FALSE(MOObjectAddress().IsNull());
}

TEST(MOObjectAddress, TravelsAsOneString)
{
    MOObjectAddress a("CMOSocketPartitionServer", "h:2", "K\\0");
    std::ostringstream os;
    PortableTextOutStream out(os);
    WriteObjectAddress(out, a);
    // A null pointer travels as the null address, so the reader finds a string here too and stays
    // in step.
    WriteObjectAddress(out, static_cast<const MOObjectAddress*>(nullptr));
    out.Put(std::uint32_t(77));
    out.Flush();
    // The length counts characters before escaping: the null address has 8 + 2 + 8 = 18, although
    // its backslashes are doubled on the wire.
    EXPECT_EQ(os.str(), "32\n\"CMOSocketPartitionServer\\\\h:2\\\\K\\\\0\"\n"
                        "18\n\"CMODummy\\\\\\\\CMODummy\"\n77\n");

    std::istringstream is(os.str());
    PortableTextInStream in(is);
    MOObjectAddress r, n;
    ReadObjectAddress(in, r);
    ReadObjectAddress(in, n);
    std::uint32_t sentinel = 0;
    in.Get(sentinel);
    EXPECT_EQ(r, a);
    EXPECT_TRUE(n.IsNull());
    EXPECT_EQ(sentinel, 77u);

    // A failed read leaves the address as it was.
    std::istringstream bad("5\n\"ab");
    // The record promises five characters but ends after two, without the closing quote.
    PortableTextInStream badIn(bad);
    MOObjectAddress kept = a;
    ReadObjectAddress(badIn, kept);
    EXPECT_TRUE(badIn.Fail());
    EXPECT_EQ(kept, a);
}
