#pragma once
// A resolver for the tests of peer admission. Header only, so that the tests
// of the programs that serve peers use it too.
#include "platform/net/Resolver.h"
#include "platform/net/Winsock.h"

#include <arpa/inet.h>

#include <algorithm>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace remotetest {

// The loopback's resolver, but for some addresses: a reverse name of its own
// (which the table need not know forward), or an answer only once the test
// lets it go. Counts the reverse look-ups of each address.
class HostileResolver : public hd::net::Resolver {
public:
    explicit HostileResolver(std::shared_ptr<hd::net::Resolver> table) : table_(std::move(table)) {}
    ~HostileResolver() override { Release(); }

    void Lie(const char* dotted, const std::string& name) { reverse_[inet_addr(dotted)] = name; }
    void Slow(const char* dotted) { slow_.insert(inet_addr(dotted)); }
    // Lets the slow look-ups answer (no name).
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    int Asked(const char* dotted)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_[inet_addr(dotted)];
    }
    // `count` addresses of their own (127.0.1.1 on), each made slow.
    std::vector<std::string> SlowAddresses(std::size_t count)
    {
        std::vector<std::string> addresses;
        for (std::size_t i = 1; i <= count; ++i) {
            addresses.push_back("127.0.1." + std::to_string(i));
            Slow(addresses.back().c_str());
        }
        return addresses;
    }
    // How many of the addresses have been asked for at least once, by the
    // name service or from what the machine knows itself.
    std::size_t AskedAmong(const std::vector<std::string>& addresses)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const std::string& dotted : addresses)
            n += asked_.count(inet_addr(dotted.c_str())) + seen_.count(inet_addr(dotted.c_str())) > 0 ? 1 : 0;
        return n;
    }
    // Slow look-ups waiting now, and the most that ever waited at once.
    int Waiting()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_;
    }
    int MostWaiting()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return mostWaiting_;
    }

    int HostName(std::string& name) override { return table_->HostName(name); }
    int ByName(const std::string& name, hd::net::HostEntry& out) override { return table_->ByName(name, out); }
    // The slow addresses are known only to the name service.
    int ByAddressAtOnce(std::uint32_t address, hd::net::HostEntry& out) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.insert(address);
            if (slow_.count(address))
                return kAskNameService;
        }
        return Known(address, out);
    }
    int ByNameAtOnce(const std::string& name, hd::net::HostEntry& out) override { return ByName(name, out); }
    int ByAddress(std::uint32_t address, hd::net::HostEntry& out) override
    {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++asked_[address];
            if (slow_.count(address)) {
                mostWaiting_ = std::max(mostWaiting_, ++waiting_);
                cv_.wait(lock, [&] { return released_; });
                --waiting_;
                return WSAHOST_NOT_FOUND;
            }
        }
        return Known(address, out);
    }

private:
    int Known(std::uint32_t address, hd::net::HostEntry& out)
    {
        if (auto it = reverse_.find(address); it != reverse_.end()) {
            out = hd::net::HostEntry{it->second, {}, {address}};
            return 0;
        }
        return table_->ByAddress(address, out);
    }

    std::shared_ptr<hd::net::Resolver> table_;
    std::map<std::uint32_t, std::string> reverse_;
    std::set<std::uint32_t> slow_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    std::map<std::uint32_t, int> asked_;
    std::set<std::uint32_t> seen_;
    int waiting_ = 0;
    int mostWaiting_ = 0;
};

} // namespace remotetest
