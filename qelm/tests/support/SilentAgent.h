#pragma once
// An agent that takes every connection and never says a word: the greeting
// that the console waits for never comes, as with an agent that hangs. It
// counts the connections it took and those that the console has closed since.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace qelmtest {

class SilentAgent {
public:
    // Listens on address:port (port 0: any free one); Port() is 0 when it cannot.
    explicit SilentAgent(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
    ~SilentAgent();
    SilentAgent(const SilentAgent&) = delete;
    SilentAgent& operator=(const SilentAgent&) = delete;

    std::uint16_t Port() const { return m_port; }
    int Accepted() const { return m_accepted; }
    int ClosedByConsole() const { return m_closed; }

private:
    void Run();

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::vector<int> m_open; // the reader thread's own
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_closed{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace qelmtest
