/*
 * Plays the far end of a connection for client tests, in two forms. The text peer runs its script
 * on a thread of its own, one connection at a time, while the test reads the results through
 * locked copies. The agent is called for each request, records it, then passes it to the handler
 * registered for its method code. In both, one mutex guards the records shared between the serving
 * side and the test, and the counters are atomic.
 */
#include "ScriptedPeers.h"

#include "platform/dataroot/DataRoot.h"
#include "zqlink/remote/MORequestMessage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace proxytest {

PeerStep SendText(std::string text) { return PeerStep{PeerStep::Send, std::move(text), 0}; }
PeerStep ReceiveText(std::string expected) { return PeerStep{PeerStep::Receive, std::move(expected), 0}; }
PeerStep PauseFor(int milliseconds) { return PeerStep{PeerStep::Pause, {}, milliseconds}; }
PeerStep CloseNow() { return PeerStep{PeerStep::Close, {}, 0}; }

ScriptedTextPeer::ScriptedTextPeer(std::vector<PeerStep> script) : script_(std::move(script))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 8) != 0)
        throw std::runtime_error("text peer: cannot listen");
    // The port was left at 0, so bind lets the system pick a free one and getsockname reads it
    // back. The thread starts last, once the socket listens and port_ is set.
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
}

ScriptedTextPeer::~ScriptedTextPeer()
{
    // Run sees the flag after at most one 20 ms poll, or once a Pause under way is over. The join
    // comes before the close so that Run never polls a closed descriptor.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

std::vector<std::string> ScriptedTextPeer::Received()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void ScriptedTextPeer::Run()
{
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0)
            continue;
        ++connections_;
        for (const PeerStep& step : script_) {
            if (step.kind == PeerStep::Send) {
                ::send(fd, step.text.data(), step.text.size(), MSG_NOSIGNAL);
            } else if (step.kind == PeerStep::Receive) {
                std::string got;
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                // Ends when the expected length is in, the peer closes, 5 seconds pass or the peer
                // object is stopping.
                while (got.size() < step.text.size() && std::chrono::steady_clock::now() < end && !stop_) {
                    pollfd r{fd, POLLIN, 0};
                    if (poll(&r, 1, 20) <= 0)
                        continue;
                    char buffer[512];
                    // Asks for no more than is still missing, so bytes meant for the next Receive
                    // stay in the socket: with 10 expected and 6 in hand, it reads at most 4.
                    const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, step.text.size() - got.size()), 0);
                    if (n <= 0)
                        break;
                    got.append(buffer, static_cast<std::size_t>(n));
                }
                // A short or empty read is recorded too. The text is not compared with the
                // expected one here; the test does that through Received.
                std::lock_guard<std::mutex> lock(mutex_);
                received_.push_back(got);
            } else if (step.kind == PeerStep::Pause) {
                std::this_thread::sleep_for(std::chrono::milliseconds(step.milliseconds));
            } else {
                // Leaves the loop over the steps, not the accept loop: this connection is closed
                // and the next one starts the script afresh.
                break;
            }
        }
        ::close(fd);
    }
}

void WriteServices(std::uint32_t versionPort, std::uint32_t agentPort)
{
    const std::filesystem::path file = hd::ServicesFile();
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream replaces the old content and closes at the end of the statement, so the
    // file is complete on return.
    std::ofstream(file) << "roruzav2 " << versionPort << "/tcp\n"
                        << "helmagent " << agentPort << "/tcp\n";
}

void ScriptedAgent::HandleRequest(MORequestMessage& request, MOStatusHandle& status)
{
    // The handler is copied under the lock and called after its release, because the mutex is not
    // recursive: a handler may then call On, Codes or Targets itself.
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        codes_.push_back(request.GetMethodCode());
        const MOObjectAddress* second = request.GetSecondAddress();
        // A missing second address is kept as an empty string, so Codes and Targets stay in step
        // index by index.
        targets_.push_back(second ? second->GetText() : "");
        auto it = handlers_.find(request.GetMethodCode());
        if (it != handlers_.end())
            handler = it->second;
    }
    if (!handler) {
        status.Set(new MOStatus(kMOStatusFramework, 99));
        return;
    }
    handler(request, status);
}

bool ScriptedAgent::Refused(MORequestMessage& request, MOStatusHandle& status)
{
    // Counted before the check, so refused logins are included.
    ++logins_;
    return server_.CheckLogin(request, status);
}

void ScriptedAgent::On(std::uint32_t code, Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call for the same code replaces the handler; a request already under way finishes
    // with its own copy.
    handlers_[code] = std::move(handler);
}

std::vector<std::uint32_t> ScriptedAgent::Codes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return codes_;
}

std::vector<std::string> ScriptedAgent::Targets()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
}

} // namespace proxytest
