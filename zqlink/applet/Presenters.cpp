/*
 * Keeps one factory for each of the two password dialogs in process-wide storage behind a single
 * mutex, and creates presenters through whichever factory is installed at the time. Create yields
 * null while no factory is installed. ScriptedPasswordDialogs swaps in factories of its own, which
 * take answers from a queue and count calls in a State shared with the double, and puts the
 * previous factories back when it is destroyed.
 */
#include "zqlink/applet/Presenters.h"

#include <optional>

namespace {

std::mutex& FactoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

SecurityCheckPresenter::Factory& CheckFactory()
{
    static SecurityCheckPresenter::Factory factory;
    return factory;
}

IncorrectPasswordPresenter::Factory& IncorrectFactory()
{
    static IncorrectPasswordPresenter::Factory factory;
    return factory;
}

} // namespace

std::unique_ptr<SecurityCheckPresenter> SecurityCheckPresenter::Create(const FNCString& host, HWND parent)
{
    Factory factory;
    {
        // Only the copy is made under the lock. The factory runs after the lock is released, so it
        // may call Create or SetFactory itself without deadlocking on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(FactoryMutex());
        factory = CheckFactory();
    }
    return factory ? factory(host, parent) : nullptr;
}

SecurityCheckPresenter::Factory SecurityCheckPresenter::SetFactory(Factory factory)
{
    std::lock_guard<std::mutex> lock(FactoryMutex());
    // A moved-from std::function has an unspecified value, so the slot must be assigned again
    // before the lock is released.
    Factory previous = std::move(CheckFactory());
    CheckFactory() = std::move(factory);
    return previous;
}

std::unique_ptr<IncorrectPasswordPresenter> IncorrectPasswordPresenter::Create(HWND parent)
{
    Factory factory;
    {
        std::lock_guard<std::mutex> lock(FactoryMutex());
        factory = IncorrectFactory();
    }
    return factory ? factory(parent) : nullptr;
}

IncorrectPasswordPresenter::Factory IncorrectPasswordPresenter::SetFactory(Factory factory)
{
    std::lock_guard<std::mutex> lock(FactoryMutex());
    Factory previous = std::move(IncorrectFactory());
    IncorrectFactory() = std::move(factory);
    return previous;
}

// ---- the scripted double ----

struct ScriptedPasswordDialogs::State {
    mutable std::mutex mutex;
    // Answers are used in the order they were scripted; nullopt stands for Cancel.
    std::deque<std::optional<std::string>> answers;
    std::deque<std::string> hosts;
    int checks = 0;
    int incorrect = 0;
};

namespace {

class ScriptedCheck : public SecurityCheckPresenter {
public:
    explicit ScriptedCheck(std::optional<std::string> answer) : answer_(std::move(answer)) {}
    int Run() override { return answer_ ? 1 : 0; }
    FNCString GetPassword() const override { return answer_ ? FNCString(answer_->c_str()) : FNCString(); }

private:
    std::optional<std::string> answer_;
};

class ScriptedIncorrect : public IncorrectPasswordPresenter {
public:
    // Nothing to do here: the count was already raised when the factory made this object.
    void Show() override {}
};

} // namespace

ScriptedPasswordDialogs::ScriptedPasswordDialogs() : state_(std::make_shared<State>())
{
    // The factories capture the shared state rather than this, so a copy that Create took just
    // before the double was destroyed still has valid state to work on.
    std::shared_ptr<State> state = state_;
    previousCheck_ = SecurityCheckPresenter::SetFactory([state](const FNCString& host, HWND) {
        std::lock_guard<std::mutex> lock(state->mutex);
        ++state->checks;
        state->hosts.push_back(host.Data());
        std::optional<std::string> answer;
        // With the queue empty the answer stays nullopt, so Run returns 0. After a single
        // AnswerPassword, the first check returns 1 and the second 0.
        if (!state->answers.empty()) {
            answer = state->answers.front();
            state->answers.pop_front();
        }
        return std::unique_ptr<SecurityCheckPresenter>(new ScriptedCheck(answer));
    });
    previousIncorrect_ = IncorrectPasswordPresenter::SetFactory([state](HWND) {
        std::lock_guard<std::mutex> lock(state->mutex);
        ++state->incorrect;
        return std::unique_ptr<IncorrectPasswordPresenter>(new ScriptedIncorrect);
    });
}

ScriptedPasswordDialogs::~ScriptedPasswordDialogs()
{
    // Doubles that overlap must be destroyed in reverse order of creation; otherwise an ended
    // double's factories would be installed again.
    SecurityCheckPresenter::SetFactory(std::move(previousCheck_));
    IncorrectPasswordPresenter::SetFactory(std::move(previousIncorrect_));
}

void ScriptedPasswordDialogs::AnswerPassword(const std::string& password)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->answers.emplace_back(password);
}

void ScriptedPasswordDialogs::AnswerCancel()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->answers.emplace_back(std::nullopt);
}

int ScriptedPasswordDialogs::SecurityChecks() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->checks;
}

int ScriptedPasswordDialogs::IncorrectPasswords() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->incorrect;
}

std::deque<std::string> ScriptedPasswordDialogs::Hosts() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->hosts;
}
