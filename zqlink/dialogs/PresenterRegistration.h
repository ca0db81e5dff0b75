#pragma once
// Installs a presenter factory for as long as the library is loaded: a dialog's
// file declares one of these at namespace scope, and the slot is filled when
// libzqlink.so (or a test program) starts and emptied when it ends.
#include <utility>

template <typename Presenter>
class PresenterRegistration {
public:
    explicit PresenterRegistration(typename Presenter::Factory factory)
    {
        Presenter::SetFactory(std::move(factory));
    }
    ~PresenterRegistration() { Presenter::SetFactory({}); }
    PresenterRegistration(const PresenterRegistration&) = delete;
    PresenterRegistration& operator=(const PresenterRegistration&) = delete;
};
