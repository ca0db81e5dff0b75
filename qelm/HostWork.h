#pragma once
// The navigation tree's questions to hosts that a person starts (Refresh
// System, a connect from the command line, Add System), done off the window's
// thread by a few workers, never one per host. A job gets the stop flag to
// hand to its agent connections: Stop sets it, so that a connect, a receive
// or a name look-up in progress fails at once, drops the jobs not yet started and joins the
// workers. Jobs hand their answers to the window by posted messages.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qelm {

class HostWork {
public:
    using Job = std::function<void(const std::atomic<bool>& stop)>;
    // A person asks a few hosts at a time: a dark host holds one worker until
    // its connect gives up, and the others go on.
    static constexpr std::size_t kWorkers = 4;

    HostWork() = default;
    ~HostWork();
    HostWork(const HostWork&) = delete;
    HostWork& operator=(const HostWork&) = delete;

    // Queues a job; a worker is started for it when none is free and fewer
    // than kWorkers run. False (the job dropped) while stopped.
    bool Run(Job job);
    // Ends the work as above. Safe to call twice; Resume takes jobs again.
    void Stop();
    void Resume();

private:
    void Worker();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::vector<std::thread> m_workers;
    std::size_t m_idle = 0;
    std::atomic<bool> m_stop{false};
};

} // namespace qelm
