#pragma once
// The pager's tests against pagersim, a modem with a TAP paging service on a
// pseudo-terminal linked as the data root's COM2: each begins on a fresh data
// root without the log of accepted pages or pagersim's trace of the bytes the
// modem was sent. (For the integration tests, which know PAGERSIM_PROGRAM.)
#include "platform/dataroot/DataRoot.h"
#include "support/RunningProgram.h"
#include "WardenRig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace wardentest {

class PagerRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshDataRoot();
        log_ = hd::HelmdeckHome() / "spool" / "pages.log";
        trace_ = hd::HelmdeckHome() / "pagersim.in";
        std::filesystem::remove(log_);
        std::filesystem::remove(trace_);
    }

    // Starts pagersim, misbehaving as `faults` tell it; false when it does
    // not come up.
    bool StartModem(const std::vector<std::string>& faults = {})
    {
        std::vector<std::string> args = {"--trace", trace_.string()};
        args.insert(args.end(), faults.begin(), faults.end());
        return modem_.Start(PAGERSIM_PROGRAM, args, "pagersim.out") && modem_.WaitForOutput("pagersim: ready");
    }

    std::filesystem::path log_;   // the pages the paging service accepted
    std::filesystem::path trace_; // what the modem was sent
    spagenttest::RunningProgram modem_;
};

} // namespace wardentest
