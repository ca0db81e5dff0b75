#include "zqlink/remote/PeerNames.h"

#include "platform/net/Winsock.h"
#include "platform/win32/Clock.h"

#include <algorithm>
#include <cstring>

MOPeerNames::~MOPeerNames()
{
    JoinEnded(true);
}

MOPeerName MOPeerNames::Resolve(const std::string& dotted)
{
    MOPeerName answer;
    in_addr address{};
    if (inet_pton(AF_INET, dotted.c_str(), &address) != 1)
        return answer;
    const hostent* reverse = gethostbyaddr(&address, 4, AF_INET);
    if (!reverse || !reverse->h_name || !*reverse->h_name)
        return answer;
    answer.name = reverse->h_name;
    // A reverse record that reads as an address is no name.
    if (in_addr literal{}; inet_pton(AF_INET, answer.name.c_str(), &literal) == 1) {
        answer.outcome = MOPeerName::kNotConfirmed;
        return answer;
    }
    answer.outcome = MOPeerName::kNotConfirmed;
    const hostent* forward = gethostbyname(answer.name.c_str());
    if (forward && forward->h_addrtype == AF_INET && forward->h_length == 4 && forward->h_addr_list) {
        for (char** a = forward->h_addr_list; *a; ++a) {
            if (std::memcmp(*a, &address, 4) == 0) {
                answer.outcome = MOPeerName::kNamed;
                break;
            }
        }
    }
    return answer;
}

void MOPeerNames::JoinEnded(bool all)
{
    std::list<Worker> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto next = std::next(it);
            if (all || *it->ended)
                ended.splice(ended.end(), workers_, it);
            it = next;
        }
    }
    for (Worker& worker : ended)
        worker.thread.join();
}

bool MOPeerNames::IsKept(const std::string& dotted)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto kept = kept_.find(dotted);
    return kept != kept_.end() && hd::win32::ClockNow() - kept->second.at < kKeep;
}

void MOPeerNames::Forget()
{
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.clear();
}

void MOPeerNames::Wake()
{
    std::lock_guard<std::mutex> lock(mutex_);
    done_.notify_all();
}

MOPeerName MOPeerNames::Lookup(const std::string& dotted, const std::atomic<bool>& stop,
                               const std::atomic<bool>* dropped)
{
    JoinEnded(false);
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t now = hd::win32::ClockNow();
    if (auto kept = kept_.find(dotted); kept != kept_.end()) {
        if (now - kept->second.at < kKeep)
            return kept->second.answer;
        kept_.erase(kept);
    }
    std::shared_ptr<Pending> pending;
    if (auto running = pending_.find(dotted); running != pending_.end()) {
        pending = running->second;
    } else {
        pending = std::make_shared<Pending>();
        pending_[dotted] = pending;
        auto ended = std::make_shared<std::atomic<bool>>(false);
        Worker& worker = workers_.emplace_back();
        worker.ended = ended;
        worker.thread = std::thread([this, dotted, pending, ended] {
            const MOPeerName answer = Resolve(dotted);
            {
                std::lock_guard<std::mutex> done(mutex_);
                pending->answer = answer;
                pending->done = true;
                pending_.erase(dotted);
                if (kept_.size() >= kKept) {
                    const std::uint64_t at = hd::win32::ClockNow();
                    for (auto old = kept_.begin(); old != kept_.end();)
                        old = at - old->second.at >= kKeep ? kept_.erase(old) : std::next(old);
                }
                if (kept_.size() < kKept)
                    kept_[dotted] = Kept{answer, hd::win32::ClockNow()};
            }
            done_.notify_all();
            *ended = true;
        });
    }
    // Polled for `stop` in slices: a server that stops sets no condition here.
    const auto ended = [&] { return stop.load() || (dropped && dropped->load()); };
    const std::uint64_t deadline = now + lookupTime_.load();
    for (;;) {
        const std::uint64_t slice = std::min<std::uint64_t>(deadline, hd::win32::ClockNow() + 200);
        if (hd::win32::ClockWaitUntil(done_, lock, slice, [&] { return pending->done || ended(); }))
            break;
        if (hd::win32::ClockNow() >= deadline)
            break;
    }
    if (pending->done)
        return pending->answer;
    MOPeerName answer;
    answer.outcome = ended() ? MOPeerName::kStopped : MOPeerName::kTimedOut;
    return answer;
}

std::string PeerNameProblem(const MOPeerName& name, DWORD lookupTime)
{
    switch (name.outcome) {
    case MOPeerName::kNamed:
        return std::string();
    case MOPeerName::kNoName:
        return "the address has no host name";
    case MOPeerName::kNotConfirmed:
        return "its reverse name \"" + name.name + "\" does not resolve to that address";
    case MOPeerName::kTimedOut:
        return "the look-up of its name gave no answer within " + std::to_string(lookupTime / 1000) + " seconds";
    case MOPeerName::kStopped:
        break;
    }
    return "the server stops";
}
