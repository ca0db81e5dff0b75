#pragma once
// The presenters of the dialogs that the Storage Page raises. The dialogs
// library fills each factory slot when it loads; while a slot is empty its
// Create answers null, which callers take as a presenter that could not be
// made.
#include "foundation/FNCString.h"
#include "platform/ui/WinUser.h"

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

// A process-wide factory of one presenter kind.
template <typename Presenter, typename... Args>
class PresenterFactorySlot {
public:
    using Factory = std::function<std::unique_ptr<Presenter>(Args...)>;

    static std::unique_ptr<Presenter> Create(Args... args)
    {
        Factory factory;
        {
            std::lock_guard<std::mutex> lock(Mutex());
            factory = Slot();
        }
        return factory ? factory(std::forward<Args>(args)...) : nullptr;
    }

    // Installs the factory (an empty one clears the slot); returns the one replaced.
    static Factory SetFactory(Factory factory)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        std::swap(Slot(), factory);
        return factory;
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static Factory& Slot()
    {
        static Factory factory;
        return factory;
    }
};

// The Configuration Lock dialog: the controller's configuration is locked by
// another identity.
class ConfigLockPresenter : public PresenterFactorySlot<ConfigLockPresenter, HWND, const FNCString&, const FNCString&> {
public:
    virtual ~ConfigLockPresenter() = default;
    // Runs the dialog: 1 overrides the lock, anything else abandons the operation.
    virtual int Ask() = 0;
    // Create(parent, lock holder, controller name).
};

class StoragePage;

// The two notices of how an operation ended: the plain one and the one with
// details (its "Details" button shows the operation's bad block table).
// Create(object name, message, system name, title, owner window); the notice
// with details also takes the page.
// A notice stays until the user dismisses it; the page lets go of the
// presenters of dismissed notices.
class OperationNoticePresenter
    : public PresenterFactorySlot<OperationNoticePresenter, const FNCString&, const FNCString&, const FNCString&,
                                  const FNCString&, HWND> {
public:
    virtual ~OperationNoticePresenter() = default;
    // False once the user dismissed the notice.
    virtual bool IsOpen() const { return true; }
};

class OperationDetailsPresenter
    : public PresenterFactorySlot<OperationDetailsPresenter, const FNCString&, const FNCString&, const FNCString&,
                                  const FNCString&, HWND, StoragePage*> {
public:
    virtual ~OperationDetailsPresenter() = default;
    virtual bool IsOpen() const { return true; }
};

// The "Physical Device - Reconstruct" dialog: a reconstruction could not start
// or failed. Create(parent).
class ReconstructFailedPresenter : public PresenterFactorySlot<ReconstructFailedPresenter, HWND> {
public:
    virtual ~ReconstructFailedPresenter() = default;
    virtual void Show() = 0;
};
