#pragma once
// An agent of the text protocol on a loopback port that answers from a script:
// the greeting, the login result and a reply per request. A reply may be cut
// short (sent without its end mark, then the connection closes).
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace qelmtest {

class ScriptedAgent {
public:
    ScriptedAgent();
    ~ScriptedAgent();
    ScriptedAgent(const ScriptedAgent&) = delete;
    ScriptedAgent& operator=(const ScriptedAgent&) = delete;

    // The whole answer to a login ("Login accepted" unless set).
    void SetLoginReply(const std::string& text) { login_ = text; }
    // The reply to a request, sent with "<EoM>" unless `cut`, when the
    // connection closes after it.
    void SetReply(const std::string& request, const std::string& text, bool cut = false);

    std::uint16_t Port() const { return port_; }
    int Connections() const { return connections_; }

private:
    void Run();
    void Serve(int fd);

    struct Reply {
        std::string text;
        bool cut = false;
    };
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::string login_ = "Login accepted";
    std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace qelmtest
