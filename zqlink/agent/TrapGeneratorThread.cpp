/*
 * Queues trap requests from producers and turns them into SNMP traps one at a time on a worker.
 * PostTrap appends to queue_, and Run takes requests off the front and hands them to Process,
 * which looks up the category, fills bindings_ and passes the linked list to SendTrap. The queue
 * and dropping_ are shared with producers and guarded by queueMutex_, while shutDown_ and
 * bindings_ need no lock because the worker alone touches them once it runs. The sender must have
 * been opened by the constructor before any trap can go out.
 */
#include "zqlink/agent/TrapGeneratorThread.h"

#include "zqlink/agent/SnmpTrapSender.h"
#include "zqlink/controller/AgentLog.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {

// 1.3.6.1.4.1.<enterprise>.2.15.24.2.2
constexpr std::uint32_t kEnterpriseArcs[kTrapEnterpriseArcs] = {1, 3, 6, 1, 4, 1, 32473, 2, 15, 24, 2, 2};

// The position of a list in codes is the severity itself, so the order of the three lists matters.
struct CategoryRow {
    std::int32_t category;
    std::initializer_list<std::int32_t> codes[3]; // by severity
};

// No code appears twice, so the order of the rows does not affect the lookup. The codes do not
// form clean ranges: 268 is a virtual device event, 269 a physical device event and 270 a
// subsystem event.
const CategoryRow kCategories[] = {
    {kTrapCategoryPhysicalDevice,
     {{1, 2, 5, 6, 9, 13, 16, 17, 19, 269, 271}, {3, 4, 7, 10, 12, 14, 18, 20}, {8, 11, 15, 21, 22, 23}}},
    {kTrapCategoryVirtualDevice,
     {{129, 131, 132, 133, 134, 139, 140, 142, 143, 144, 267}, {130, 135, 147, 268}, {128, 136, 137, 138, 141, 145, 148}}},
    {kTrapCategorySubsystem, {{259, 272, 273}, {256, 260, 263, 270}, {257, 258, 261, 264, 265, 266}}},
};

const char* const kShutDownEnterprise =
    "Helmdeck SNMP Trap generation error : Unable to obtain enterprise id for trap. Shutting down SNMP Trap "
    "generation";
const char* const kShutDownVariable =
    "Helmdeck SNMP Trap generation error : Unable to create variable for SNMP trap. Shutting down SNMP Trap "
    "generation";
const char* const kTypeAndSeverityFailed =
    "Helmdeck SNMP Trap generation error : Unable to create Trap Type and Severity variable for trap.";
const char* const kRestarted = "Helmdeck SNMP Trap generating agent has been restarted";
const char* const kTooLarge = "Helmdeck SNMP Trap sent, but SNMP Trap packet is larger than what a SNMP NMS system "
                              "is required to accept. Packet may not be accepted.";
const char* const kFailedPrefix = "Helmdeck SNMP Trap failed : ";
const char* const kNoLongerRunning = "Helmdeck SNMP Trap generating agent is no longer running";
const char* const kRequestFailed = "Unable to generate SNMP trap, request for SNMP trap failed";

} // namespace

// Code 130 is in the second list of the virtual device row, which gives category 640, severity 1
// and the specific code 641.
std::int32_t TrapSpecificCode(ControllerEventCode code, std::int32_t& category, std::int32_t& severity)
{
    for (const CategoryRow& row : kCategories)
        for (std::int32_t s = 0; s < 3; ++s)
            if (std::find(row.codes[s].begin(), row.codes[s].end(), code) != row.codes[s].end()) {
                category = row.category;
                severity = s;
                return category + severity;
            }
    // The sum for an unlisted code is 3, not 0, so a caller has to test the category to learn that
    // nothing matched.
    category = 0;
    severity = 3;
    return category + severity;
}

bool FormatTrapTypeAndSeverity(std::int32_t category, std::int32_t severity, FNCString& text)
{
    const char* words = nullptr;
    switch (category) {
    case kTrapCategoryPhysicalDevice: words = "Physical Device Event"; break;
    case kTrapCategoryVirtualDevice: words = "Virtual Device Event"; break;
    case kTrapCategorySubsystem: words = "Subsystem Event"; break;
    default: return false;
    }
    const char* severityWord = nullptr;
    switch (severity) {
    case 0: severityWord = "Informational"; break;
    case 1: severityWord = "Warning"; break;
    case 2: severityWord = "Error"; break;
    default: return false;
    }
    // The text is assigned after both words are known, so a rejected pair cannot leave it half
    // changed. 640 and 1 give "Virtual Device Event - Warning".
    text = FNCString(words) + " - " + severityWord;
    return true;
}

std::uint32_t BuildTrapEnterpriseOid(std::uint32_t* arcs, std::uint32_t maximum)
{
    if (!arcs || maximum < kTrapEnterpriseArcs)
        return 0;
    std::copy(std::begin(kEnterpriseArcs), std::end(kEnterpriseArcs), arcs);
    return kTrapEnterpriseArcs;
}

std::uint32_t BuildTrapVarBindOid(std::int32_t index, std::uint32_t* arcs, std::uint32_t maximum)
{
    if (index < 0 || index > 2 || !arcs || maximum < kTrapVarBindArcs)
        return 0;
    if (BuildTrapEnterpriseOid(arcs, maximum) != kTrapEnterpriseArcs)
        return 0;
    // The enterprise fills arcs 0 to 11 and this is arc 12; index 2 ends the identifier in 3.
    arcs[kTrapEnterpriseArcs] = static_cast<std::uint32_t>(index + 1);
    return kTrapVarBindArcs;
}

// The encoder's record points into the binding's own arcs and text, so the binding must stay in
// place, with its text unchanged, until the trap has been sent.
bool BuildTextVarBind(std::int32_t index, const char* text, TrapTextBinding& binding)
{
    const std::uint32_t count = BuildTrapVarBindOid(index, binding.arcs, kTrapMaxArcs);
    if (count == 0)
        return false;
    if (text)
        binding.text = FNCString(text);
    binding.bind.name = TrapOid{binding.arcs, count, 4};
    binding.bind.valueType = kTrapOctetString;
    // Pointer and length are read after the assignment above, so they describe the new text.
    binding.bind.value = binding.text.Data();
    binding.bind.valueLength = binding.text.Length();
    // Bindings are reused from trap to trap; links left from the previous list must not survive
    // into the next one.
    binding.bind.next = nullptr;
    binding.bind.previous = nullptr;
    return true;
}

TrapGeneratorThread::TrapGeneratorThread(MOStatusHandle& status)
{
    std::int32_t detail = 0;
    if (SnmpTrapOpen(&detail) != kSnmpTrapDone) {
        agentRunning_ = false;
        char text[128] = {};
        SnmpTrapErrorText(detail, text, sizeof text);
        status.Set(new MOStatus(kMOStatusSystem, detail, FNCString(text)));
        return;
    }
    agentRunning_ = true;
    shutDown_ = false;
}

TrapGeneratorThread::~TrapGeneratorThread()
{
    // Stopping comes before the lock because Run takes the same mutex, and joining while holding
    // it could deadlock. It also has to happen here, while the members Run uses still exist.
    Stop();
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.clear();
}

void TrapGeneratorThread::PostTrap(std::int32_t code, const char* first, const char* second)
{
    bool logDrop = false;
    {
        // A failed allocation gives null and is handled as a drop, just like a full queue.
        std::unique_ptr<TrapTextRecord> record(new (std::nothrow) TrapTextRecord);
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (!record || queue_.size() >= kMaxQueued) {
            // Three refused posts in a row log once; an accepted post clears the mark, so the next
            // refusal logs again.
            logDrop = !dropping_;
            dropping_ = true;
        } else {
            record->code = code;
            record->first = FNCString(first ? first : "");
            record->second = FNCString(second ? second : "");
            queue_.push_back(std::move(record));
            dropping_ = false;
        }
    }
    // Logging waits until the mutex is released, so a slow log holds up neither the worker nor
    // other producers.
    if (logDrop) {
        LogMessage(FNCString(kRequestFailed));
        return;
    }
    Wake();
}

// A request that Run has already taken is no longer counted, even while it is being sent.
std::size_t TrapGeneratorThread::QueuedCount()
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    return queue_.size();
}

std::uint32_t TrapGeneratorThread::Run(WaitableObject*)
{
    while (!IsStopRequested()) {
        std::unique_ptr<TrapTextRecord> request;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (!queue_.empty()) {
                // The request is moved out under the lock and processed after it, so producers can
                // post during a send.
                request = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        if (!request) {
            // There is no time limit, so an idle worker relies on being woken. Every wake leads
            // back to the queue check, which makes a wake without work harmless.
            WaitForWork(UINT64_MAX);
            continue;
        }
        // After a shutdown, requests are still taken and discarded, so the queue drains instead of
        // filling up.
        if (shutDown_)
            continue;
        try {
            Process(*request);
        } catch (...) {
            // One trap that could not be made is dropped; the next goes on.
        }
    }
    return 0;
}

void TrapGeneratorThread::Process(const TrapTextRecord& request)
{
    std::int32_t category = 0, severity = 0;
    const std::int32_t specific = TrapSpecificCode(request.code, category, severity);
    if (category == 0)
        return;

    std::uint32_t enterpriseArcs[kTrapMaxArcs];
    const std::uint32_t count = BuildTrapEnterpriseOid(enterpriseArcs, kTrapMaxArcs);
    if (count == 0) {
        // Identifiers are built from constants, so a failure here would recur for every trap; that
        // is why it ends generation for good, whereas a missing type text costs just the one trap.
        shutDown_ = true;
        LogMessage(FNCString(kShutDownEnterprise));
        return;
    }
    const TrapOid enterprise{enterpriseArcs, count, 4};

    TrapVarBindList list;
    if (!BuildTextVarBind(0, request.first.Data(), bindings_[0])) {
        shutDown_ = true;
        LogMessage(FNCString(kShutDownVariable));
        return;
    }
    AppendVarBind(list, bindings_[0].bind);
    // The text is written straight into the second binding, and the null passed below keeps it.
    if (!FormatTrapTypeAndSeverity(category, severity, bindings_[1].text)) {
        LogMessage(FNCString(kTypeAndSeverityFailed));
        return;
    }
    if (!BuildTextVarBind(1, nullptr, bindings_[1])) {
        shutDown_ = true;
        LogMessage(FNCString(kShutDownVariable));
        return;
    }
    AppendVarBind(list, bindings_[1].bind);
    if (!BuildTextVarBind(2, request.second.Data(), bindings_[2])) {
        shutDown_ = true;
        LogMessage(FNCString(kShutDownVariable));
        return;
    }
    AppendVarBind(list, bindings_[2].bind);
    SendTrap(specific, enterprise, list);
}

bool TrapGeneratorThread::SendTrap(std::int32_t specificTrap, const TrapOid& enterprise,
                                   const TrapVarBindList& bindings)
{
    std::int32_t detail = 0;
    const std::int32_t result =
        SnmpTrapSend(1, kTrapCommunity, static_cast<std::int32_t>(std::strlen(kTrapCommunity)), enterprise,
                     kTrapGenericEnterpriseSpecific, specificTrap, bindings, &detail);
    if (result == kSnmpTrapDone || result == kSnmpTrapSentTooLarge) {
        // The first trap that gets through after the sender was found not running announces the
        // recovery.
        if (!agentRunning_) {
            LogMessage(FNCString(kRestarted));
            agentRunning_ = true;
        }
        if (result == kSnmpTrapSentTooLarge)
            LogMessage(FNCString(kTooLarge));
        return true;
    }
    char text[128];
    const std::size_t prefix = std::strlen(kFailedPrefix);
    // The terminator is copied too, so the text is a valid string before the detail is added. The
    // prefix takes 28 bytes and leaves 100 for the detail.
    std::memcpy(text, kFailedPrefix, prefix + 1);
    SnmpTrapErrorText(detail, text + prefix, static_cast<std::int32_t>(sizeof text - prefix));
    // The first trap to find the sender not open replaces the whole message; later ones log the
    // ordinary failure text until a send succeeds.
    if (detail == kTrapDetailNotRunning && agentRunning_) {
        std::strcpy(text, kNoLongerRunning);
        agentRunning_ = false;
    }
    LogMessage(FNCString(text));
    return false;
}
