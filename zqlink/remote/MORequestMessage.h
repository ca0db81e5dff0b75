#pragma once
// The request frame of the managed-object protocol and the message that
// builds and parses its body.
//
// Frame: the length of the body as 4 bytes, low byte first, then the body in
// the portable text form (each value on a line of its own). The body begins
// with the header record: 0, the method code, 0, 1, the message kind (1
// request, 2 reply), the target address and a second address (each one string,
// server-type\system\object). A request continues with the method's arguments
// and, for methods sent with a login, the login answer; a reply with the
// server's challenge, the request's status and the method's results.
#include "foundation/PortableStream.h"
#include "zqlink/model/MOObjectAddress.h"
#include "zqlink/model/MOStatus.h"
#include "zqlink/remote/MOSocket.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <streambuf>
#include <vector>

enum MOMessageKind : std::uint32_t {
    kMOMessageRequest = 1,
    kMOMessageReply = 2,
};

// The method codes.
enum MOMethodCode : std::uint32_t {
    kMOAgentOpenSystem = 100,
    kMOUpdaterOpenSession = 101,
    kMOAgentRegisterUpdater = 102,
    kMOUpdaterChangeNotice = 103,
    kMOAgentVerifyPassword = 104,
    kMOAgentVerifyPassword2 = 105,
    kMOAgentQuerySecurity = 106,
    kMOAgentUnregisterUpdater = 107,
    kMOControllerFirst = 201,
    kMOControllerLast = 224,
    kMOPhyDeviceFirst = 225,
    kMOPhyDeviceLast = 226,
    kMOLogDriveFirst = 227,
    kMOLogDriveLast = 240,
};

// True for the methods whose proxy sends a login answer and whose server checks it.
bool MethodNeedsLogin(std::uint32_t methodCode);

// The longest body a frame may announce; a longer one ends the connection.
inline constexpr std::uint32_t kMOMaxFrameLength = 16u * 1024u * 1024u;

// The login answer: kind 1 and the first 20 characters of the passkey, four to
// a word, the first character in the low byte.
struct MOLoginAnswer {
    static constexpr std::uint32_t kPasskeyAnswer = 1;

    std::uint32_t kind = kPasskeyAnswer;
    std::uint32_t words[5] = {0, 0, 0, 0, 0};

    // The answer for a passkey text.
    static MOLoginAnswer FromPasskey(const char* passkey);
    // Two answers match when their five words are equal (the kind is not compared).
    bool Matches(const MOLoginAnswer& other) const;
    bool IsEmpty() const;

    PortableTextOutStream& Write(PortableTextOutStream& out) const;
    PortableTextInStream& Read(PortableTextInStream& in);
};

// A growable byte buffer that a portable output stream writes into.
class MOOutBuffer : public std::streambuf {
public:
    const char* Data() const { return bytes_.data(); }
    std::size_t Size() const { return bytes_.size(); }
    // Drops everything from `position` on (nothing when it lies past the end).
    void Truncate(std::size_t position);
    // Overwrites bytes already written.
    void Patch(std::size_t position, const void* bytes, std::size_t count);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    std::vector<char> bytes_;
};

// A received body that a portable input stream reads from.
class MOInBuffer : public std::streambuf {
public:
    MOInBuffer(const char* bytes, std::size_t count);
    std::size_t Unread() const { return static_cast<std::size_t>(egptr() - gptr()); }
    const std::vector<char>& Bytes() const { return bytes_; }

private:
    std::vector<char> bytes_;
};

class CMOObject;

class MORequestMessage {
public:
    // A request about `target`, addressed to its owner (the agent or agent
    // proxy that serves it): target address = the owner's, second address =
    // the object's own. An object without an address stands as the null address.
    MORequestMessage(const CMOObject& target, std::uint32_t methodCode);
    // Forwarding to `target` (a session: the client's updater server).
    MORequestMessage(const MORequestMessage& notice, const CMOObject& target, std::uint32_t methodCode);
    // A plain value list about `target`.
    explicit MORequestMessage(const CMOObject& target);
    // A request to `target` about `second` (both copied).
    MORequestMessage(const MOObjectAddress& target, const MOObjectAddress& second, std::uint32_t methodCode);
    // Forwarding: a request to `target` about the notice's second address, whose
    // body carries the notice's values after its own header.
    MORequestMessage(const MORequestMessage& notice, const MOObjectAddress& target, std::uint32_t methodCode);
    // A plain value list about `self`: neither length field nor header.
    explicit MORequestMessage(const MOObjectAddress& self);
    // Parses a received body; `socket` (or null) is where the reply goes.
    MORequestMessage(const char* body, std::size_t count, MOSocket* socket = nullptr);
    virtual ~MORequestMessage();
    MORequestMessage(const MORequestMessage&) = delete;
    MORequestMessage& operator=(const MORequestMessage&) = delete;

    virtual std::uint32_t GetMethodCode() const { return methodCode_; }
    virtual std::uint32_t GetKind() const { return kind_; }
    // Bytes of the received body not yet read.
    virtual std::size_t GetUnreadCount() const;
    // Bytes written so far, the length field included.
    virtual std::size_t GetLength() const;
    // The written bytes, length field first.
    virtual const char* GetBuffer() const;
    virtual const MOObjectAddress* GetTargetAddress() const;
    virtual const MOObjectAddress* GetSecondAddress() const;
    virtual PortableTextInStream* GetInStream() { return in_.get(); }
    virtual PortableTextOutStream* GetOutStream() { return out_.get(); }
    virtual MOSocket* GetSocket() const { return socket_; }

    // True when a received body's header was read whole.
    bool HeaderIsValid() const { return headerValid_; }

    // A new body: header (method code, kind 1) after the length placeholder.
    void Init(std::uint32_t methodCode);
    // Server side: turns the received request into its reply: kind 2, a new
    // body with the header and the socket's current challenge.
    void ResetRequestBuffer();
    // Puts the body's length into the length field.
    void WriteLengthPrefix();
    // Writes the answer at `position` (a length as GetLength gave it); the body
    // then ends after the answer.
    void WriteLoginAnswerAt(const MOLoginAnswer& answer, std::size_t position);

    // The received body, whole.
    const std::vector<char>* GetReceivedBody() const;

private:
    void NewOutput(bool framed);
    void WriteMessageHeader();
    bool ReadMessageHeader();

    std::unique_ptr<MOInBuffer> inBuffer_;
    std::unique_ptr<MOOutBuffer> outBuffer_;
    std::unique_ptr<PortableTextInStream> in_;
    std::unique_ptr<PortableTextOutStream> out_;
    MOSocket* socket_ = nullptr;
    std::uint32_t methodCode_ = 0;
    std::uint32_t kind_ = kMOMessageRequest;
    std::optional<MOObjectAddress> target_;
    std::optional<MOObjectAddress> second_;
    bool headerValid_ = false;
    // Where the values after the header begin in the written bytes.
    std::size_t valuesStart_ = 0;
};

// Receives one frame: 1 with the body, 0 when the peer closed between frames
// (no status), -1 with a status (socket failure, the peer closing part-way, a
// length above the limit: protocol error).
int ReceiveFrame(MOSocket& socket, std::vector<char>& body, MOStatusHandle& status);

// The plain exchange on a client socket, under the socket's lock: sends the
// request, receives the reply, replaces the message with the reply (its header
// read) and reads the reply's challenge into the socket. Returns the reply
// body's length, or -1 with a status (the request message then stays).
int ExchangeMessage(MOSocket& socket, MORequestMessage*& message, MOStatusHandle& status);

// Sends the request, its length put in first, and receives the reply's body;
// the caller holds the socket's lock. Returns the body's length, or -1 with a
// status (after a protocol error the socket is closed: what follows on the
// stream cannot be trusted).
int SendAndReceiveFrame(MOSocket& socket, MORequestMessage& message, std::vector<char>& body, MOStatusHandle& status);

// Parses `body` as the reply to a request with `methodCode` and, when
// AcceptReply takes it, replaces `message` with it. Returns the body's length,
// or -1 with a status (the request then stays).
int TakeReply(MOSocket& socket, MORequestMessage*& message, const std::vector<char>& body, std::uint32_t methodCode,
              MOStatusHandle& status);

// Checks a received reply against its request and reads its challenge into the
// socket: kind 2, the request's method code, a challenge present. False with a
// protocol error otherwise.
bool AcceptReply(MOSocket& socket, MORequestMessage& reply, std::uint32_t methodCode, MOStatusHandle& status);
