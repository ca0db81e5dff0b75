#include "qelm/HostWork.h"

#include "platform/net/Resolver.h"

namespace qelm {

HostWork::~HostWork() { Stop(); }

bool HostWork::Run(Job job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop)
        return false;
    m_jobs.push_back(std::move(job));
    if (m_idle == 0 && m_workers.size() < kWorkers)
        m_workers.emplace_back([this] { Worker(); });
    else
        m_wake.notify_one();
    return true;
}

void HostWork::Worker()
{
    // A name look-up in progress is left as the Stop comes, as an exchange is.
    hd::net::SetLookupAbortFlag(&m_stop);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        --m_idle;
        if (m_stop)
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job(m_stop);
        job = nullptr; // what it holds goes before the worker waits again
        lock.lock();
    }
}

void HostWork::Stop()
{
    std::deque<Job> dropped;
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        dropped.swap(m_jobs);
        workers.swap(m_workers);
    }
    m_wake.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

void HostWork::Resume()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = false;
}

} // namespace qelm
