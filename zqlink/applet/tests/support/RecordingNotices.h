/*
 * Swaps the factories of three presenter classes for ones that note the call and hand back a small
 * stub. The lifetime of the notice stubs drives the open count, while the reconstruct count
 * follows calls to Show. The stubs refer to counters inside the recorder, so they must all be gone
 * before it is destroyed. Nothing is locked, so the presenters have to be made and destroyed on
 * one thread.
 */
#pragma once
// Records the operation notices and the reconstruct dialogs that a Storage
// Page opens, and how many notices are still open, for as long as it lives.
#include "zqlink/applet/StoragePresenters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace applettest {

struct Shown {
    std::string object, message, system, title;
    HWND owner;
    // True for a notice made by the details factory, false for a plain one.
    bool details;
};

// Records the notices and dialogs the page opens, and how many are still open.
class RecordingNotices {
public:
    RecordingNotices()
    {
        previousPlain_ = OperationNoticePresenter::SetFactory(
            [this](const FNCString& o, const FNCString& m, const FNCString& s, const FNCString& t, HWND w)
                -> std::unique_ptr<OperationNoticePresenter> {
                // The four texts have the same type, so their order must follow the fields of
                // Shown; the compiler would not notice a swap.
                shown.push_back({o.Data(), m.Data(), s.Data(), t.Data(), w, false});
                return std::make_unique<Plain>(open);
            });
        previousDetails_ = OperationDetailsPresenter::SetFactory(
            [this](const FNCString& o, const FNCString& m, const FNCString& s, const FNCString& t, HWND w,
                   StoragePage* page) -> std::unique_ptr<OperationDetailsPresenter> {
                EXPECT_NE(page, nullptr);
                shown.push_back({o.Data(), m.Data(), s.Data(), t.Data(), w, true});
                return std::make_unique<Details>(open);
            });
        previousReconstruct_ = ReconstructFailedPresenter::SetFactory(
            [this](HWND) -> std::unique_ptr<ReconstructFailedPresenter> { return std::make_unique<Reconstruct>(reconstructs); });
    }
    ~RecordingNotices()
    {
        // Puts back what the constructor found, so nested recorders must end in reverse order.
        OperationNoticePresenter::SetFactory(previousPlain_);
        OperationDetailsPresenter::SetFactory(previousDetails_);
        ReconstructFailedPresenter::SetFactory(previousReconstruct_);
    }

    std::vector<Shown> shown;
    // Falls when a stub is destroyed, whereas shown keeps its entry: two notices opened and one
    // closed give open 1 and two entries.
    int open = 0;
    int reconstructs = 0;

private:
    struct Plain : OperationNoticePresenter {
        explicit Plain(int& n) : count(n) { ++count; }
        ~Plain() override { --count; }
        int& count;
    };
    struct Details : OperationDetailsPresenter {
        explicit Details(int& n) : count(n) { ++count; }
        ~Details() override { --count; }
        int& count;
    };
    struct Reconstruct : ReconstructFailedPresenter {
        // Making the dialog counts nothing; showing it twice counts 2.
        explicit Reconstruct(int& n) : count(n) {}
        void Show() override { ++count; }
        int& count;
    };
    OperationNoticePresenter::Factory previousPlain_;
    OperationDetailsPresenter::Factory previousDetails_;
    ReconstructFailedPresenter::Factory previousReconstruct_;
};

} // namespace applettest
