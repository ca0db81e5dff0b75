#pragma once
// The console's default applet type entered into the test's registry as an
// installation enters it: `hdreg import` of the file that ships beside the
// console. Header only, for the test programs that name the hdreg program's
// path (HDREG_PROGRAM).
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <string>

namespace qelmtest {

inline void ImportDefaultAppletType()
{
    std::string out;
    ASSERT_EQ(hdtest::RunCommand(std::string(HDREG_PROGRAM) + " import " +
                                     hdtest::ShellQuote((hdtest::SourceDir() / "qelm" / "DefaultAppletType.reg").string()),
                                 &out),
              0)
        << out;
}

} // namespace qelmtest
