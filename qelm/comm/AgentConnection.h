#pragma once
// The agent text protocol's client: one connection to a host's agent over TCP
// (service "spagent"), a serial line or the SCSI bus.
//
// The agent greets every connection with "GENERAL: <level> <challenge><EoM>";
// the client answers "<level>" and five blanks for levels 0 and 1, or
// "<level> <passkey> \n" for 2 and above, and reads the login result (text
// ending in "<EoM>" that holds "failed" when the login is refused). Requests
// are "100||" (agent identification), "101||" (server information), "102||"
// (subsystem names), "103|<name>|" (subsystem status) and "200|<a>|<b>"; each
// reply ends in "<EoM>".
//
// Every failure leaves a text and a code (a Windows Sockets code, a channel's
// code, or 0 for a refusal by the protocol) that GetLastError gives back.
// A connection belongs to the thread that made it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qelm::comm {

class CTcpSocket;
class CScsiChannel;
class CSerialChannel;

enum class AgentTransport : int { Serial = 0, Scsi = 1, Tcp = 2 };

inline constexpr const char* kAgentService = "spagent";
inline constexpr std::uint32_t kAgentServicePort = 4999;
inline constexpr const char* kEventService = "vodiz";
inline constexpr std::uint32_t kEventServicePort = 4998;
// The password and level with which the console and the event service log in.
inline constexpr const char* kStatusPassword = "plod";

// The end mark of every reply and the texts a failed exchange leaves, the same
// for the one-at-a-time client and the exchange pool.
namespace agenttext {
inline constexpr const char* kEom = "<EoM>";
inline constexpr std::size_t kEomLength = 5;
inline constexpr const char* kSendError = "Socket send error";
inline constexpr const char* kReceiveError = "Socket receive error";
inline constexpr const char* kUnauthorized = "Unauthorized client, connection refused";
inline constexpr const char* kIncorrectType = "Socket message is incorrect type";
inline constexpr const char* kIncorrectLevel = "Incorrect access level";
inline constexpr const char* kOpenPrefix = "Socket Open: ";
} // namespace agenttext

// The 32-digit passkey of a password for a challenge: the password scrambled
// with the fixed key, then turned into the passkey. Empty for a challenge of 0.
std::string HashPassword(const std::string& password, std::uint32_t challenge);

class CAgentConnection {
public:
    // The largest reply to "102||" or the login that is read (1 MiB).
    static constexpr std::size_t kMaxGrowingReply = 1u << 20;
    // Entries of "102||" taken at most.
    static constexpr std::size_t kMaxSubsystems = 1024;
    static constexpr std::size_t kReplyBuffer = 1024;
    static constexpr std::size_t kCommandBuffer = 30000;

    explicit CAgentConnection(AgentTransport transport);
    ~CAgentConnection();
    CAgentConnection(const CAgentConnection&) = delete;
    CAgentConnection& operator=(const CAgentConnection&) = delete;

    AgentTransport GetTransport() const { return transport_; }

    // TCP only (else -10). Mode "server" listens on "vodiz" (port 4998 when the
    // service is unknown); "client" connects to "spagent" (port 4999 when
    // unknown); any other mode is the service name. The socket (1 or more), or
    // a negative result.
    int OpenAgentConnection(const std::string& host, const std::string& mode);
    // Closes the channel, or the connection socket (then pauses 250 ms, unless
    // the exchange was aborted). 0.
    int Close();
    // Closes one socket of the wrapper. 0.
    int CloseSocket(int socket);
    void GetPeerNames(std::string& name, std::string& address) const;
    int GetSocket() const { return socket_; }

    // Reads the greeting and logs in. 0 when logged in, -1 on any failure.
    int Authenticate(const std::string& password, int level);

    // Replies to "100||" and "101||" (the text before "<EoM>"); empty on failure.
    std::string RequestAgentInfo();
    std::string RequestServerInfo();
    // The entries of "102||", each its fields joined by ","; none on failure.
    std::optional<std::vector<std::string>> RequestSubsystemNames();
    // Opens, logs in with kStatusPassword at level 0, asks "103|<name>|" and
    // closes: the status text, or empty on failure.
    std::string RequestSubsystemStatus(const std::string& host, const std::string& subsystem,
                                       const std::string& service);
    // Sends "200|<second>|<first>": the whole reply with its end mark (at most
    // 30000 bytes), or none.
    std::optional<std::string> RequestCommand(const std::string& first, const std::string& second);

    // Server mode: accepts one connection and reads one message (up to 1024
    // bytes); empty on failure.
    std::string ReceiveServerMessage();

    // The serial and SCSI transports. Open: 1, -1 on failure, -10 on the wrong transport.
    int OpenSerialConnection(const std::string& port, std::uint32_t baud, int byteSize, int parity, int stopBits,
                             int lineTimeoutSeconds);
    int OpenScsiConnection(const std::string& device);
    // Sends the request over the channel and gathers its reply; empty on failure.
    std::string Receive(const std::string& request);

    // TCP: a flag that another thread sets to end the exchange in progress
    // (its connect or receive fails at once with WSAEINTR); null for none.
    void SetAbortFlag(const std::atomic<bool>* flag);

    // The last error: its text into `text`, the code as the result.
    int GetLastError(std::string& text) const;
    void SetLastError(int code, const std::string& text);

    // Where texts for the user go ("No Net Connection"); the console sets it.
    // Without a hook they are only kept as the last error.
    static void SetNoticeHook(std::function<void(const std::string&)> hook);

private:
    bool SendText(const std::string& text);
    // Reads into a buffer of `capacity` bytes until "<EoM>" is in it; the text
    // before the first mark. False on a receive failure or a full buffer.
    bool ReadUntilEom(std::size_t capacity, std::string& text);
    // Reads pieces appended to a growing text until "<EoM>" is in it.
    bool ReadGrowing(std::string& text);
    std::string SimpleRequest(const char* request);
    void ReceiveError();
    void Notice(const std::string& text);

    std::unique_ptr<CTcpSocket> tcp_;
    std::unique_ptr<CSerialChannel> serial_;
    std::unique_ptr<CScsiChannel> scsi_;
    AgentTransport transport_;
    std::string errorText_;
    int errorCode_ = 0;
    int lineTimeout_ = 0;
    int socket_ = 0;
    const std::atomic<bool>* abort_ = nullptr;
};

// The parsers of the client, on their own for tests and fuzzing.
// "GENERAL: <level> <challenge>": false when either number is missing or the
// challenge lies beyond 32 bits.
bool ParseAgentGreeting(const std::string& text, int& level, std::uint32_t& challenge);
// A "102||" reply (before or with its end mark) into its entries.
std::vector<std::string> ParseSubsystemNames(const std::string& reply);

} // namespace qelm::comm
