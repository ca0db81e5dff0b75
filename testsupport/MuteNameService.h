#pragma once
// A name service that answers no name until the test lets it (or a minute has
// passed, when it answers that the name is not found): a look-up that waits
// on the network. Header only: its users link the network layer themselves.
#include "platform/net/Resolver.h"
#include "platform/net/Winsock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace hdtest {

class MuteNameService : public hd::net::Resolver {
public:
    int HostName(std::string& name) override
    {
        name = "testhost";
        return 0;
    }
    int ByName(const std::string&, hd::net::HostEntry&) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++asked_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
        return WSAHOST_NOT_FOUND;
    }
    int ByAddress(std::uint32_t, hd::net::HostEntry&) override { return WSAHOST_NOT_FOUND; }
    // Whether a look-up has asked (waiting up to a minute for one).
    bool Asked()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return asked_ > 0; });
    }
    // Whether a look-up has asked by now.
    bool AskedYet()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_ > 0;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int asked_ = 0;
    bool released_ = false;
};

} // namespace hdtest
