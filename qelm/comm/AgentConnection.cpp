/*
 * Exchanges text requests with an agent over TCP, serial or SCSI; the constructor creates one
 * channel, and the methods test which pointer is set to choose their path. On TCP,
 * OpenAgentConnection sets socket_, Authenticate logs in, and the request methods then send a
 * numbered, bar-separated text and read up to the kEom mark, an order RequestSubsystemStatus runs
 * through by itself. Serial and SCSI use their own open method and then Receive. In server mode
 * the object listens instead, and ReceiveServerMessage takes one message per accepted connection.
 * Failures are left in errorCode_ and errorText_, which success does not clear, so callers must go
 * by return values first.
 */
#include "qelm/comm/AgentConnection.h"

#include "keylib/KeyLib.h"
#include "platform/net/Winsock.h"
#include "platform/win32/Clock.h"
#include "qelm/comm/ScsiChannel.h"
#include "qelm/comm/SerialChannel.h"
#include "qelm/comm/TcpSocket.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace qelm::comm {

namespace {

using namespace agenttext;

constexpr const char* kNoNetConnection = "No Net Connection";
constexpr DWORD kExchangePauseMs = 500;
constexpr DWORD kClosePauseMs = 250;

// Guards g_noticeHook, the one hook shared by all connections of the process.
std::mutex g_hookMutex;
std::function<void(const std::string&)> g_noticeHook;

bool EqualNoCase(const std::string& a, const char* b)
{
    const std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Reads an optionally signed decimal number at `at` (blanks before it
// skipped); false when there is none or it leaves [min, max].
bool ReadNumber(const std::string& text, std::size_t& at, long long min, long long max, long long& value)
{
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    const std::size_t first = at;
    long long v = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        v = v * 10 + (text[at++] - '0');
        // Checked after every digit, so v cannot overflow however long the run of digits is.
        if (v > 0xFFFFFFFFLL)
            return false;
    }
    if (at == first)
        return false;
    value = negative ? -v : v;
    return value >= min && value <= max;
}

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

} // namespace

// Scrambles the password first and then mixes in the agent's challenge, so the answer differs from
// one challenge to another. A challenge of 0 gives an empty string.
std::string HashPassword(const std::string& password, std::uint32_t challenge)
{
    if (challenge == 0)
        return std::string();
    char name[17] = {};
    // Only the first 16 bytes count: a password of 20 characters gives the same key as its first
    // 16. The 17th byte of the zeroed array stays as the terminator.
    std::memcpy(name, password.data(), std::min<std::size_t>(password.size(), 16));
    char scrambled[17] = {};
    sp_passwd(name, scrambled);
    char passkey[33] = {};
    CreatePasskey(scrambled, challenge, passkey);
    return passkey;
}

// Takes "GENERAL:", a signed level and an unsigned 32-bit challenge: "GENERAL:3 12345" gives level
// 3 and challenge 12345. The outputs are written only when both numbers parse, and text after the
// challenge is ignored.
bool ParseAgentGreeting(const std::string& text, int& level, std::uint32_t& challenge)
{
    static constexpr const char* kHead = "GENERAL:";
    if (text.compare(0, std::strlen(kHead), kHead) != 0)
        return false;
    std::size_t at = std::strlen(kHead);
    long long l = 0, c = 0;
    if (!ReadNumber(text, at, -2147483647LL - 1, 2147483647LL, l) || !ReadNumber(text, at, 0, 0xFFFFFFFFLL, c))
        return false;
    level = static_cast<int>(l);
    challenge = static_cast<std::uint32_t>(c);
    return true;
}

// Expects a count, a blank, then entries of five comma-separated fields. The first four fields end
// at a comma and may hold blanks; the fifth ends at a blank. "1 a,b,c,, " gives the single name
// "a,b,c", its two empty last fields being dropped. A missing or non-positive count gives an empty
// list.
std::vector<std::string> ParseSubsystemNames(const std::string& reply)
{
    std::vector<std::string> names;
    const std::string text = reply.substr(0, reply.find(kEom));
    const auto blank = text.find(' ');
    long long count = 0;
    std::size_t at = 0;
    if (blank == std::string::npos || !ReadNumber(text.substr(0, blank), at, -2147483647LL - 1, 2147483647LL, count) ||
        count < 1)
        return names;
    std::size_t pos = blank + 1;
    // The count is only an upper limit: kMaxSubsystems caps it, and an entry with fewer than four
    // commas left ends the list without being added.
    while (names.size() < static_cast<std::size_t>(count) && names.size() < CAgentConnection::kMaxSubsystems) {
        std::vector<std::string> fields;
        bool whole = true;
        for (int i = 0; i < 4 && whole; ++i) {
            const auto comma = text.find(',', pos);
            if (comma == std::string::npos) {
                whole = false;
                break;
            }
            fields.push_back(text.substr(pos, comma - pos));
            pos = comma + 1;
        }
        if (!whole)
            break;
        auto end = text.find(' ', pos);
        if (end == std::string::npos)
            end = text.size();
        fields.push_back(text.substr(pos, end - pos));
        pos = std::min(end + 1, text.size());
        // Empty fields keep their place; only those at the end are dropped.
        while (!fields.empty() && Trim(fields.back()).empty())
            fields.pop_back();
        std::string entry;
        for (std::size_t i = 0; i < fields.size(); ++i)
            entry += (i ? "," : "") + fields[i];
        names.push_back(Trim(entry));
    }
    return names;
}

CAgentConnection::CAgentConnection(AgentTransport transport) : transport_(transport)
{
    switch (transport) {
    case AgentTransport::Serial:
        serial_ = std::make_unique<CSerialChannel>();
        break;
    case AgentTransport::Scsi:
        scsi_ = std::make_unique<CScsiChannel>();
        break;
    case AgentTransport::Tcp:
        tcp_ = std::make_unique<CTcpSocket>();
        break;
    }
}

// Keeps the pointer, not a copy, so the flag must outlive this connection or be replaced first;
// Close reads it, even from the destructor.
void CAgentConnection::SetAbortFlag(const std::atomic<bool>* flag)
{
    abort_ = flag;
    if (tcp_)
        tcp_->SetAbortFlag(flag);
}

CAgentConnection::~CAgentConnection()
{
    // Close may pause, so it is called only when a TCP socket is really open.
    if (tcp_ && socket_ > 0)
        Close();
}

void CAgentConnection::SetNoticeHook(std::function<void(const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_noticeHook = std::move(hook);
}

// Calls a copy of the hook after the lock is released, so a hook may itself call SetNoticeHook
// without deadlock. A hook just replaced can therefore still run once more.
void CAgentConnection::Notice(const std::string& text)
{
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_noticeHook;
    }
    if (hook)
        hook(text);
}

int CAgentConnection::GetLastError(std::string& text) const
{
    text = errorText_;
    return errorCode_;
}

void CAgentConnection::SetLastError(int code, const std::string& text)
{
    errorCode_ = code;
    errorText_ = text;
}

// Returns the socket, a value below 1 on failure, or -10 when the transport is not TCP. Mode
// "server" listens, "client" connects to the agent's usual service, and any other mode is itself
// taken as the service name.
int CAgentConnection::OpenAgentConnection(const std::string& host, const std::string& mode)
{
    if (!tcp_)
        return -10;
    const bool server = EqualNoCase(mode, "server");
    int result = 0;
    if (server) {
        result = tcp_->Listen(kEventService, "tcp");
    } else {
        // socket_ holds one connection, so the previous one is closed before its number is
        // overwritten.
        if (socket_ > 0)
            Close();
        const std::string service = EqualNoCase(mode, "client") ? kAgentService : mode;
        result = tcp_->Connect(host.c_str(), service.c_str());
    }
    if (result < 1) {
        SetLastError(WSAGetLastError(), tcp_->GetErrorText());
        // The error text tells that the service name could not be looked up; only then is the open
        // tried again with the fixed port number. If that works, the first error still stays
        // recorded.
        if (errorText_.find("servbyname()") != std::string::npos) {
            if (server) {
                std::uint32_t port = kEventServicePort;
                result = tcp_->ListenOnPort(port, "tcp");
            } else {
                result = tcp_->ConnectToPort(host.c_str(), kAgentServicePort);
            }
            if (result < 1)
                SetLastError(WSAGetLastError(), tcp_->GetErrorText());
        }
    }
    if (result >= 1)
        socket_ = result;
    return result;
}

int CAgentConnection::Close()
{
    if (serial_) {
        serial_->Close();
        return 0;
    }
    if (scsi_) {
        scsi_->Close();
        return 0;
    }
    if (socket_ > 0) {
        tcp_->Close(socket_);
        socket_ = 0;
    }
    // The pause follows even when no socket was open; a raised abort flag skips it so that
    // shutting down is not held up.
    if (!(abort_ && abort_->load()))
        Sleep(kClosePauseMs);
    return 0;
}

int CAgentConnection::CloseSocket(int socket)
{
    if (tcp_)
        tcp_->Close(socket);
    // Forgets the socket if it was this connection's own, so that later sends fail with
    // WSAENOTSOCK instead of using a closed number.
    if (socket == socket_)
        socket_ = 0;
    return 0;
}

void CAgentConnection::GetPeerNames(std::string& name, std::string& address) const
{
    name = tcp_ ? tcp_->GetPeerName() : std::string();
    address = tcp_ ? tcp_->GetPeerAddress() : std::string();
}

bool CAgentConnection::SendText(const std::string& text)
{
    // Also protects the use of tcp_ below: socket_ becomes positive only in OpenAgentConnection,
    // which requires the TCP channel.
    if (socket_ <= 0) {
        SetLastError(WSAENOTSOCK, kSendError);
        return false;
    }
    if (tcp_->SendAll(socket_, text.data(), static_cast<int>(text.size())) < 0) {
        SetLastError(WSAGetLastError(), kSendError);
        return false;
    }
    return true;
}

void CAgentConnection::ReceiveError()
{
    // A failure must not be recorded with code 0, so a missing Winsock code becomes WSAECONNRESET.
    const int code = WSAGetLastError();
    SetLastError(code ? code : WSAECONNRESET, kReceiveError);
}

// Returns the text before the mark and drops the mark and whatever arrived after it. On failure
// `text` is left as it was. The whole buffer is searched after each receive, since the mark may be
// split between two of them.
bool CAgentConnection::ReadUntilEom(std::size_t capacity, std::string& text)
{
    std::string buffer;
    std::vector<char> chunk(capacity);
    for (;;) {
        if (const auto mark = buffer.find(kEom); mark != std::string::npos) {
            text = buffer.substr(0, mark);
            return true;
        }
        const std::size_t space = capacity - 1 - buffer.size();
        if (space == 0) {
            SetLastError(WSAEMSGSIZE, kReceiveError);
            return false;
        }
        const int n = socket_ > 0 ? tcp_->Receive(socket_, chunk.data(), static_cast<int>(space + 1)) : -1;
        if (n <= 0) {
            // An orderly close by the peer sets no Winsock error, so one is set here for
            // ReceiveError to pick up.
            if (n == 0)
                WSASetLastError(WSAECONNRESET);
            else if (socket_ <= 0)
                WSASetLastError(WSAENOTSOCK);
            ReceiveError();
            return false;
        }
        buffer.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

// Unlike ReadUntilEom, keeps the mark and anything received behind it, which Authenticate and
// ParseSubsystemNames rely on or cut off themselves. On failure `text` holds what had arrived.
bool CAgentConnection::ReadGrowing(std::string& text)
{
    text.clear();
    char chunk[kReplyBuffer + 1];
    for (;;) {
        if (text.find(kEom) != std::string::npos)
            return true;
        if (text.size() >= kMaxGrowingReply) {
            SetLastError(WSAEMSGSIZE, kReceiveError);
            return false;
        }
        const int n = socket_ > 0 ? tcp_->Receive(socket_, chunk, sizeof chunk) : -1;
        if (n <= 0) {
            if (n == 0)
                WSASetLastError(WSAECONNRESET);
            else if (socket_ <= 0)
                WSASetLastError(WSAENOTSOCK);
            ReceiveError();
            return false;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

// Reads the greeting, answers it and reads the verdict; 0 means logged in, -1 not. The socket
// stays open after a failure, so closing it is up to the caller.
int CAgentConnection::Authenticate(const std::string& password, int level)
{
    std::string greeting;
    if (!ReadGrowing(greeting))
        return -1;
    int granted = 0;
    std::uint32_t challenge = 0;
    if (!ParseAgentGreeting(greeting, granted, challenge)) {
        SetLastError(0, greeting.rfind("Unauthorized", 0) == 0 ? kUnauthorized : kIncorrectType);
        return -1;
    }
    // The greeting names the highest level the agent grants; asking for more is refused here,
    // before anything is sent.
    if (level > granted) {
        SetLastError(0, kIncorrectLevel);
        return -1;
    }
    // Below level 2 the password is not used at all: level 0 sends just "0" and five blanks. From
    // level 2 on, the key made from password and challenge follows the level.
    const std::string answer = level < 2 ? std::to_string(level) + "     "
                                         : std::to_string(level) + " " + HashPassword(password, challenge) + " \n";
    if (!SendText(answer))
        return -1;
    std::string result;
    if (!ReadGrowing(result))
        return -1;
    if (result.substr(0, result.find(kEom)).find("failed") == std::string::npos)
        return 0;
    // The agent says why, then closes; that message only ends the exchange.
    const bool more = result.find(kEom) + kEomLength < result.size();
    // Bytes behind the first mark mean the closing message came along with the verdict. Otherwise
    // it is read now, and its outcome is ignored because the error is set to kUnauthorized below.
    if (!more) {
        std::string closing;
        ReadGrowing(closing);
    }
    SetLastError(0, kUnauthorized);
    return -1;
}

// Any failure closes the socket and returns an empty string, so the next request needs a new
// OpenAgentConnection. The socket is closed directly, without the pause of Close.
std::string CAgentConnection::SimpleRequest(const char* request)
{
    if (!tcp_)
        return std::string();
    std::string reply;
    if (!SendText(request) || !ReadUntilEom(kReplyBuffer, reply)) {
        const int code = errorCode_;
        if (socket_ > 0)
            tcp_->Close(socket_);
        socket_ = 0;
        errorCode_ = code;
        return std::string();
    }
    return reply;
}

std::string CAgentConnection::RequestAgentInfo() { return SimpleRequest("100||"); }

std::string CAgentConnection::RequestServerInfo() { return SimpleRequest("101||"); }

// No value means the exchange failed; an empty list means the agent answered without a usable
// entry. A failure here leaves the socket open.
std::optional<std::vector<std::string>> CAgentConnection::RequestSubsystemNames()
{
    if (!tcp_) {
        SetLastError(0, kNoNetConnection);
        Notice(kNoNetConnection);
        return std::nullopt;
    }
    std::string reply;
    if (!SendText("102||") || !ReadGrowing(reply))
        return std::nullopt;
    return ParseSubsystemNames(reply);
}

// Opens, logs in, asks and closes within one call, on this same object, so a connection already
// open is replaced and none remains afterwards. An empty string means that some step failed.
std::string CAgentConnection::RequestSubsystemStatus(const std::string& host, const std::string& subsystem,
                                                     const std::string& service)
{
    if (!tcp_)
        return std::string();
    if (OpenAgentConnection(host, service.empty() ? "client" : service) < 1) {
        SetLastError(errorCode_, kOpenPrefix + std::string(tcp_->GetErrorText()));
        return std::string();
    }
    // Each step waits for the agent's answer, not for a fixed pause: the
    // greeting, the login result and the reply all end in "<EoM>".
    std::string reply;
    // At level 0 Authenticate does not send this password.
    const bool loggedIn = Authenticate(kStatusPassword, 0) == 0;
    if (loggedIn && SendText("103|" + subsystem + "|") && !ReadUntilEom(kReplyBuffer, reply))
        reply.clear();
    const int code = errorCode_;
    if (socket_ > 0)
        tcp_->Close(socket_);
    socket_ = 0;
    errorCode_ = code;
    return reply;
}

// The second argument goes first on the wire: "dir" and "x" become "200|x|dir". A request that
// does not fit kCommandBuffer is refused unsent.
std::optional<std::string> CAgentConnection::RequestCommand(const std::string& first, const std::string& second)
{
    if (!tcp_) {
        Sleep(kExchangePauseMs);
        return std::nullopt;
    }
    const std::string request = "200|" + second + "|" + first;
    if (request.size() >= kCommandBuffer) {
        SetLastError(WSAEMSGSIZE, kSendError);
        return std::nullopt;
    }
    std::string reply;
    if (!SendText(request) || !ReadUntilEom(kCommandBuffer, reply))
        return std::nullopt;
    // The agent finds the end of a command by silence: the pause keeps the
    // next request of this connection apart from it.
    Sleep(kExchangePauseMs);
    // ReadUntilEom cut the mark off; callers get it back at the end of the reply.
    return reply + kEom;
}

// Needs a listening socket from OpenAgentConnection in "server" mode. The accepted socket is kept
// apart from socket_, serves for a single receive and is closed on both paths.
std::string CAgentConnection::ReceiveServerMessage()
{
    if (!tcp_)
        return std::string();
    std::string name, address;
    const int accepted = tcp_->Accept(name, address);
    if (accepted < 0) {
        SetLastError(WSAGetLastError(), tcp_->GetErrorText());
        return std::string();
    }
    char buffer[kReplyBuffer + 1];
    const int n = tcp_->Receive(accepted, buffer, sizeof buffer);
    if (n <= 0) {
        if (n == 0)
            WSASetLastError(WSAECONNRESET);
        // Must come before the close, which could change the Winsock error code.
        ReceiveError();
        tcp_->Close(accepted);
        return std::string();
    }
    tcp_->Close(accepted);
    return std::string(buffer, static_cast<std::size_t>(n));
}

// Returns 1 when open, -1 on an error and -10 when the transport is not serial. The line timeout
// is only stored here; Receive applies it to each line.
int CAgentConnection::OpenSerialConnection(const std::string& port, std::uint32_t baud, int byteSize, int parity,
                                           int stopBits, int lineTimeoutSeconds)
{
    if (!serial_)
        return -10;
    serial_->SetPortParameters(port, baud, byteSize, parity, stopBits);
    lineTimeout_ = lineTimeoutSeconds;
    if (const DWORD error = serial_->Open(); error != 0) {
        SetLastError(static_cast<int>(error), "Serial Open Error:");
        return -1;
    }
    return 1;
}

int CAgentConnection::OpenScsiConnection(const std::string& device)
{
    if (!scsi_)
        return -10;
    if (scsi_->Open(device) != 0) {
        SetLastError(scsi_->GetErrorCode(), scsi_->GetErrorText());
        return -1;
    }
    return 1;
}

// Serves serial and SCSI only; on TCP it returns an empty string and sets no error.
std::string CAgentConnection::Receive(const std::string& request)
{
    std::string reply;
    if (serial_) {
        if (const DWORD error = serial_->Write(request); error != 0) {
            SetLastError(static_cast<int>(error), "Serial Write Error:");
            return reply;
        }
        // The reply ends when NextLine has no further line to give, not at a mark.
        while (auto line = serial_->NextLine(lineTimeout_))
            reply += *line;
        return reply;
    }
    if (scsi_) {
        reply = scsi_->SendRequest(request);
        // For SCSI an empty reply counts as the failure sign.
        if (reply.empty())
            SetLastError(scsi_->GetErrorCode(), scsi_->GetErrorText());
    }
    return reply;
}

} // namespace qelm::comm
