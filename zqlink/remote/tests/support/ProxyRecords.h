#pragma once
// Hand-written managed-object records, field by field in the order of the
// model's record writers, for the proxies' restore tests and scripted agents.
#include "foundation/PortableStream.h"
#include "zqlink/remote/MORequestMessage.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace proxytest {

inline constexpr const char* kAgentSystem = "agenthost:4997";
inline constexpr std::uint32_t kSentinel = 3203399389u;

// Address texts of the test controller's objects.
std::string AgentAddress();
std::string ControllerAddress(int controller = 0);
std::string DeviceAddress(int channel, int target, int controller = 0);
std::string DriveAddress(int number, int controller = 0);
std::string PartitionAddress(int number, int controller = 0);
std::string GroupAddress(const char* name, int controller = 0);
std::string BoardAddress(int index, int controller = 0);

// Values on the portable stream, one line each.
class Rec {
public:
    Rec();
    Rec& U(std::uint32_t v);
    Rec& I(std::int32_t v);
    Rec& S16(std::int16_t v);
    Rec& C(char c);
    Rec& Str(const std::string& s);
    std::string Text() const;

private:
    MOOutBuffer buffer_;
    PortableTextOutStream out_;
};

struct DeviceFields {
    std::string address{};
    std::int32_t present = 1;
    int channel = 0, target = 0;
    std::uint32_t capacity = 2048000;
    std::uint32_t state = 4;
    std::uint32_t soft = 0, parity = 0, misc = 0;
    std::string group{}; // empty: the null address
    int controller = 0;
};
std::string DeviceRecord(const DeviceFields& d);

struct PartitionFields {
    std::string address{};
    std::int32_t present = 1;
    std::uint32_t number = 0, size = 4096, offset = 0;
    std::string group{}, drive{};
    int controller = 0;
};
std::string PartitionRecord(const PartitionFields& p);

struct DriveFields {
    std::string address{};
    std::int32_t present = 1;
    std::uint32_t number = 0, raid = 5, size = 8192, state = 2;
    std::int32_t initStatus = 0;
    std::uint32_t writeMode = 3, used = 0;
    std::vector<std::string> partitions{}; // records (address and record)
    int controller = 0;
};
std::string DriveRecord(const DriveFields& d);

struct GroupFields {
    std::string address{};
    std::int32_t present = 1;
    std::string name = "DevGrpA";
    std::vector<std::string> devices{}, partitions{}; // records
    int controller = 0;
};
std::string GroupRecord(const GroupFields& g);

struct BoardFields {
    std::string address{};
    std::int32_t present = 1;
    std::uint32_t index = 0;
    std::string vendor = "ZURID", model = "Vessik", firmware = "3.21";
    int controller = 0;
};
std::string BoardRecord(const BoardFields& b);

struct ControllerFields {
    int controller = 0;
    std::int32_t attributes = 1, contents = 1;
    std::string name = "ZQ410-0";
    std::uint32_t channels = 2;
    // Per channel: shelf error and failure, then rate and tagging; missing
    // entries are 0.
    std::vector<std::pair<std::int32_t, std::int32_t>> shelves;
    std::int32_t battery = 1, faultManagement = 1, autoRebuild = 1;
    std::uint32_t rebuildRate = 50, stripeSize = 64;
    std::int32_t writeBackError = 0;
    std::uint32_t rebuildFlag = 0;
    // Written count (-1 default: the entries' count) and entries.
    std::int32_t badBlockCount = -1000;
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::int16_t>> badBlocks;
    std::uint32_t stateLevel = 0, parityLevel = 0;
    std::string agent = AgentAddress();
    bool images = true;
    // Written length (-1000: the image's) and bytes.
    std::int32_t imageLengthA = -1000;
    std::string imageA = "A1", imageB = "B22";
    std::vector<std::tuple<std::uint32_t, char, char, char>> events;
    std::vector<std::string> boards, devices, groups, drives; // records
};
// The controller's record after its address.
std::string ControllerRecord(const ControllerFields& c);
// The agent's reply values to 100 after the agent's address: the count and
// each controller's address and record.
std::string ControllerList(const std::vector<ControllerFields>& controllers);

} // namespace proxytest
