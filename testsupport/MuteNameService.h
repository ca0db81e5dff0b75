#pragma once
// A name service that answers no name until the test lets it (or two minutes
// have passed, longer than a test's hang detector waits, when it answers that
// the name is not found): a look-up that waits on the network. Let go, it
// answers every name with the address it was made with, or not found without
// one. Header only: its users link the network layer themselves.
#include "platform/net/Resolver.h"
#include "platform/net/Winsock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace hdtest {

class MuteNameService : public hd::net::Resolver {
public:
    // `address` in network byte order; 0 for none.
    explicit MuteNameService(std::uint32_t address = 0) : address_(address) {}

    int HostName(std::string& name) override
    {
        name = "testhost";
        return 0;
    }
    int ByName(const std::string& name, hd::net::HostEntry& out) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++asked_;
        ++waiting_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::minutes(2), [this] { return released_; });
        --waiting_;
        changed_.notify_all();
        if (!released_ || !address_)
            return WSAHOST_NOT_FOUND;
        out.name = name;
        out.addresses = {address_};
        return 0;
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
    // Whether a look-up waits for its answer now.
    bool Waiting()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_ > 0;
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
    const std::uint32_t address_;
    int asked_ = 0;
    int waiting_ = 0;
    bool released_ = false;
};

} // namespace hdtest
