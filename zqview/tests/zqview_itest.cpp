// The applet host as a program: its registry entries and its refusal to run alone.
#include "zqview/ZqviewIds.h"

#include "platform/ole/Ole.h"
#include "platform/registry/RegistryTools.h"

#include "Programs.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

const std::string kZqview = ZQVIEW_PROGRAM;

TEST(ZqviewProgram, RegserverWritesTheDocumentClassAndUnregserverRemovesIt)
{
    ASSERT_EQ(hdtest::RunCommand(hdtest::ShellQuote(kZqview) + " -Regserver"), 0);
    const std::string clsid = StringFromGUID(CLSID_ZqviewDocument);
    EXPECT_EQ(hd::registry::ReadString(HKEY_CLASSES_ROOT, "Zq410.Document\\CLSID", ""), clsid);
    EXPECT_EQ(hd::registry::ReadString(HKEY_CLASSES_ROOT, "Zq410.Document", ""), "Zq410 Document");
    const auto server = hd::registry::ReadString(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\LocalServer32", "");
    ASSERT_TRUE(server);
    EXPECT_NE(server->find("zqview"), std::string::npos);
    CLSID found;
    ASSERT_EQ(CLSIDFromProgID("Zq410.Document", &found), S_OK);
    EXPECT_TRUE(IsEqualCLSID(found, CLSID_ZqviewDocument));

    ASSERT_EQ(hdtest::RunCommand(hdtest::ShellQuote(kZqview) + " /Unregserver"), 0);
    EXPECT_EQ(CLSIDFromProgID("Zq410.Document", &found), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(hd::registry::ReadString(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\LocalServer32", ""));
}

TEST(ZqviewProgram, AloneItRefusesInOneStopBox)
{
    const auto record = hdtest::TestHome() / "zqview.ui";
    const int status =
        hdtest::RunCommand("HELMDECK_UI_RECORD=" + hdtest::ShellQuote(record.string()) + " " + hdtest::ShellQuote(kZqview));
    EXPECT_NE(status, 0);
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "box\t16\tzqview\tApplet Standalone operation unsupported. Please use the Navdesk to "
                          "launch the ZQ410 applet.\t1\n");
}

} // namespace
