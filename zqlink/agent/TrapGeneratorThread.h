#pragma once
// The SNMP trap thread of the agent side. A producer posts a controller event
// code with two texts; the thread turns each request into one
// enterprise-specific SNMPv1 trap
//
//   enterprise  1.3.6.1.4.1.32473.2.15.24.2.2, community "public", generic 6
//   specific    the event's category (512 physical device, 640 virtual
//               device, 768 subsystem) plus its severity (0 informational,
//               1 warning, 2 error)
//   bindings    .1 the first text, .2 "<category words> - <severity word>",
//               .3 the second text (all OCTET STRING)
//
// and sends it through the trap sender to the client list's trap
// destinations. Codes without a category (146 and 262 among them) send
// nothing. The outcome of each trap that did not go out plainly is logged.
//
// At most kMaxQueued requests wait; later ones are dropped with one log line
// for each run of drops.
#include "foundation/FNCString.h"
#include "zqlink/agent/AgentOutputThread.h"
#include "zqlink/agent/SnmpTrapEncoder.h"
#include "zqlink/model/MOEventText.h"
#include "zqlink/model/MOStatus.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

// The enterprise's arcs and the bindings' last arcs.
inline constexpr std::uint32_t kTrapEnterpriseArcs = 12;
inline constexpr std::uint32_t kTrapVarBindArcs = 13;
inline constexpr std::uint32_t kTrapMaxArcs = 20;
inline constexpr const char* kTrapCommunity = "public";
inline constexpr std::int32_t kTrapGenericEnterpriseSpecific = 6;

// Trap categories and severities.
inline constexpr std::int32_t kTrapCategoryPhysicalDevice = 512;
inline constexpr std::int32_t kTrapCategoryVirtualDevice = 640;
inline constexpr std::int32_t kTrapCategorySubsystem = 768;

// The category and severity of an event code; the specific trap is their sum.
// Codes outside the table: category 0, severity 3 (not sent).
std::int32_t TrapSpecificCode(ControllerEventCode code, std::int32_t& category, std::int32_t& severity);
// "Physical Device Event - Informational" and the like; false for a category
// or severity outside the table (the text is then left as it was).
bool FormatTrapTypeAndSeverity(std::int32_t category, std::int32_t severity, FNCString& text);
// The enterprise identifier's arcs: their count, 0 when `maximum` is below it.
std::uint32_t BuildTrapEnterpriseOid(std::uint32_t* arcs, std::uint32_t maximum);
// Binding index 0-2 (.1 to .3): 13 arcs, or 0 for another index or a
// maximum below 13.
std::uint32_t BuildTrapVarBindOid(std::int32_t index, std::uint32_t* arcs, std::uint32_t maximum);

// One binding as the thread keeps it: the encoder's record over its own text
// and arcs.
struct TrapTextBinding {
    TrapVarBind bind;
    FNCString text;
    std::uint32_t arcs[kTrapMaxArcs] = {};
};
// Fills the binding of `index` with `text` (null: the text it holds); false
// when its identifier cannot be built.
bool BuildTextVarBind(std::int32_t index, const char* text, TrapTextBinding& binding);

// One queued request.
struct TrapTextRecord {
    ControllerEventCode code = 0;
    FNCString first;
    FNCString second;
};

class TrapGeneratorThread : public AgentOutputThread {
public:
    // Opens the trap sender. When it cannot be opened the handle receives a
    // status of category 6 whose code is the sender's detail and whose
    // message its text; the creator then does not start the thread.
    explicit TrapGeneratorThread(MOStatusHandle& status);
    // Stops and joins the thread, then drops what still waits. The sender
    // stays open (it is the process's).
    ~TrapGeneratorThread() override;

    // Queues one request; any thread.
    void PostTrap(std::int32_t code, const char* first, const char* second);

    std::uint32_t Run(WaitableObject* thread) override;

    // Sends one trap and logs its outcome; true when it went out (result 0
    // or 64).
    bool SendTrap(std::int32_t specificTrap, const TrapOid& enterprise, const TrapVarBindList& bindings);

    bool IsAgentRunning() const { return agentRunning_; }
    std::size_t QueuedCount();

private:
    void Process(const TrapTextRecord& request);

    std::atomic<bool> agentRunning_{false};
    bool shutDown_ = false;
    std::mutex queueMutex_;
    std::deque<std::unique_ptr<TrapTextRecord>> queue_;
    bool dropping_ = false;
    TrapTextBinding bindings_[3];
};
