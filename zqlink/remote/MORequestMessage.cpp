/*
 * Builds, frames and parses protocol messages and runs one request and its reply over a socket. A
 * new request gets a length placeholder and a header, then its values; the length is filled in
 * just before sending. A received body goes through the parsing constructor, and AcceptReply
 * checks it and stores its challenge in the socket for the next login answer. The socket's lock
 * keeps exchanges of different threads in order, while a set of busy connections stops a second
 * exchange that gets past that lock.
 */
#include "zqlink/remote/MORequestMessage.h"

#include "platform/win32/Blocking.h"
#include "platform/win32/Clock.h"
#include "zqlink/model/MOObject.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <cstring>

namespace {

// This field is not part of the length it states: a 300-byte body makes a 304-byte frame.
constexpr std::size_t kLengthField = 4;
// How much of a body is received (and allocated) at a time.
constexpr std::size_t kReceivePiece = 64 * 1024;

MOObjectAddress AddressOf(const CMOObject* object)
{
    // A null object, or one without an address, yields the null address, so callers need no check
    // of their own.
    const MOObjectAddress* address = object ? object->GetAddress() : nullptr;
    return address ? *address : MOObjectAddress::Null();
}

void SetProtocolError(MOStatusHandle& status, int code)
{
    status.Set(new MOStatus(kMOStatusProtocol, code));
}

} // namespace

// Decides by method code alone, and a code not named here needs no login. A new operation that
// requires rights has to be added.
bool MethodNeedsLogin(std::uint32_t code)
{
    switch (code) {
    case kMOAgentVerifyPassword:
    case kMOAgentVerifyPassword2:
    case 216:
    case 217:
    case 222: // channel mode and channel parameter change the configuration
    case 223: // like every other code that needs the login
    case 224:
    case 225:
    case 226:
        return true;
    default:
        break;
    }
    // Both ends count: 214 needs the login, while 215 lies in neither range.
    if (code >= 201 && code <= 214)
        return true;
    return code >= 231 && code <= 235;
}

// ---- MOLoginAnswer ----

MOLoginAnswer MOLoginAnswer::FromPasskey(const char* passkey)
{
    MOLoginAnswer answer;
    // Five words of four bytes hold 20 characters; what follows in a longer passkey is left out.
    const std::size_t length = passkey ? strnlen(passkey, 20) : 0;
    // The first character goes into the lowest byte: "ABCDE" gives 0x44434241 in the first word
    // and 0x45 in the second. The cast to unsigned char keeps a character above 0x7F from
    // spreading sign bits over its neighbours.
    for (std::size_t i = 0; i < length; ++i)
        answer.words[i / 4] |= static_cast<std::uint32_t>(static_cast<unsigned char>(passkey[i])) << (8 * (i % 4));
    return answer;
}

// Compares the words only; a caller that cares about `kind` has to test it separately, as
// CheckLoginAnswer does.
bool MOLoginAnswer::Matches(const MOLoginAnswer& other) const
{
    for (int i = 0; i < 5; ++i) {
        if (words[i] != other.words[i])
            return false;
    }
    return true;
}

bool MOLoginAnswer::IsEmpty() const
{
    for (std::uint32_t w : words) {
        if (w != 0)
            return false;
    }
    return true;
}

PortableTextOutStream& MOLoginAnswer::Write(PortableTextOutStream& out) const
{
    out.Put(kind);
    for (std::uint32_t w : words)
        out.Put(w);
    return out;
}

PortableTextInStream& MOLoginAnswer::Read(PortableTextInStream& in)
{
    // Reads into a temporary in the order Write uses, so an answer that breaks off leaves this
    // object as it was.
    MOLoginAnswer read;
    in.Get(read.kind);
    for (std::uint32_t& w : read.words)
        in.Get(w);
    if (in.Good())
        *this = read;
    return in;
}

// ---- buffers ----

void MOOutBuffer::Truncate(std::size_t position)
{
    if (position < bytes_.size())
        bytes_.resize(position);
}

void MOOutBuffer::Patch(std::size_t position, const void* bytes, std::size_t count)
{
    // Overwrites existing bytes and never grows the buffer. Testing the position first keeps the
    // subtraction from wrapping around.
    if (position > bytes_.size() || count > bytes_.size() - position)
        return;
    std::memcpy(bytes_.data() + position, bytes, count);
}

MOOutBuffer::int_type MOOutBuffer::overflow(int_type c)
{
    // An end-of-file value carries no character; not_eof reports success without appending one.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    bytes_.push_back(traits_type::to_char_type(c));
    return c;
}

std::streamsize MOOutBuffer::xsputn(const char* s, std::streamsize n)
{
    if (n > 0)
        bytes_.insert(bytes_.end(), s, s + n);
    return n;
}

MOInBuffer::MOInBuffer(const char* bytes, std::size_t count) : bytes_(bytes, bytes + count)
{
    // The read area points into this object's own copy, so the caller's bytes may go away, but
    // `bytes_` must not be resized afterwards.
    char* begin = bytes_.data();
    setg(begin, begin, begin + bytes_.size());
}

// ---- MORequestMessage ----

MORequestMessage::MORequestMessage(const MOObjectAddress& target, const MOObjectAddress& second,
                                   std::uint32_t methodCode)
    : target_(target), second_(second)
{
    RegisterSocketStatusClass();
    Init(methodCode);
}

// The owner's address goes first and the object's own second; an object without an owner sends the
// null address first.
MORequestMessage::MORequestMessage(const CMOObject& target, std::uint32_t methodCode)
    : MORequestMessage(AddressOf(target.GetOwner()), AddressOf(&target), methodCode)
{
}

MORequestMessage::MORequestMessage(const MORequestMessage& notice, const CMOObject& target, std::uint32_t methodCode)
    : MORequestMessage(notice, AddressOf(&target), methodCode)
{
}

MORequestMessage::MORequestMessage(const CMOObject& target) : MORequestMessage(AddressOf(&target)) {}

MORequestMessage::MORequestMessage(const MORequestMessage& notice, const MOObjectAddress& target,
                                   std::uint32_t methodCode)
    : target_(target)
{
    RegisterSocketStatusClass();
    if (notice.second_)
        second_ = *notice.second_;
    // Init has to come before the copy: it creates the output and writes the new header, behind
    // which the notice's values are appended. They are already encoded, so they go straight into
    // the buffer and not through `out_`.
    Init(methodCode);
    // Only the notice's values travel on: its length field and header (when it
    // has them) belong to the notice's own frame.
    if (notice.outBuffer_ && notice.outBuffer_->Size() > notice.valuesStart_) {
        outBuffer_->sputn(notice.outBuffer_->Data() + notice.valuesStart_,
                          static_cast<std::streamsize>(notice.outBuffer_->Size() - notice.valuesStart_));
    } else if (notice.inBuffer_ && notice.inBuffer_->Bytes().size() > notice.valuesStart_) {
        const std::vector<char>& bytes = notice.inBuffer_->Bytes();
        outBuffer_->sputn(bytes.data() + notice.valuesStart_,
                          static_cast<std::streamsize>(bytes.size() - notice.valuesStart_));
    }
}

MORequestMessage::MORequestMessage(const MOObjectAddress& self) : second_(self)
{
    RegisterSocketStatusClass();
    // No length field and no header are written here, so the values start at 0 and the whole
    // buffer is copied when another message is made from this notice.
    NewOutput(false);
    valuesStart_ = 0;
}

MORequestMessage::MORequestMessage(const char* body, std::size_t count, MOSocket* socket) : socket_(socket)
{
    RegisterSocketStatusClass();
    inBuffer_ = std::make_unique<MOInBuffer>(body, count);
    in_ = std::make_unique<PortableTextInStream>(inBuffer_.get());
    headerValid_ = ReadMessageHeader();
    // What the header used up is the difference: a 100-byte body with 70 bytes unread has its
    // values at 30. When the header was incomplete, only HeaderIsValid tells.
    valuesStart_ = count - inBuffer_->Unread();
}

MORequestMessage::~MORequestMessage() = default;

std::size_t MORequestMessage::GetUnreadCount() const
{
    return inBuffer_ ? inBuffer_->Unread() : 0;
}

std::size_t MORequestMessage::GetLength() const
{
    // Counts the length field and header too. A received message has no output, and so length 0,
    // until ResetRequestBuffer gives it one.
    return outBuffer_ ? outBuffer_->Size() : 0;
}

const char* MORequestMessage::GetBuffer() const
{
    return outBuffer_ ? outBuffer_->Data() : nullptr;
}

const MOObjectAddress* MORequestMessage::GetTargetAddress() const
{
    return target_ ? &*target_ : nullptr;
}

const MOObjectAddress* MORequestMessage::GetSecondAddress() const
{
    return second_ ? &*second_ : nullptr;
}

const std::vector<char>* MORequestMessage::GetReceivedBody() const
{
    return inBuffer_ ? &inBuffer_->Bytes() : nullptr;
}

void MORequestMessage::NewOutput(bool framed)
{
    // The stream holds a plain pointer to the buffer, so it goes before the buffer is replaced.
    out_.reset();
    outBuffer_ = std::make_unique<MOOutBuffer>();
    if (framed) {
        const char placeholder[kLengthField] = {0, 0, 0, 0};
        outBuffer_->sputn(placeholder, kLengthField);
    }
    out_ = std::make_unique<PortableTextOutStream>(outBuffer_.get());
}

void MORequestMessage::Init(std::uint32_t methodCode)
{
    methodCode_ = methodCode;
    kind_ = kMOMessageRequest;
    NewOutput(true);
    WriteMessageHeader();
    // Taken after the length field and header, so it counts both.
    valuesStart_ = outBuffer_->Size();
}

void MORequestMessage::WriteMessageHeader()
{
    // ReadMessageHeader reads these fields in this order and with these widths, so the two must
    // change together. A missing address is still written, as an empty string, to keep the strings
    // in place.
    out_->Put(static_cast<std::uint32_t>(0));
    out_->Put(methodCode_);
    out_->Put(static_cast<std::uint16_t>(0));
    out_->Put(static_cast<std::uint16_t>(1));
    out_->Put(kind_);
    WriteString(*out_, target_ ? target_->Text() : FNCString());
    WriteString(*out_, second_ ? second_->Text() : FNCString());
}

bool MORequestMessage::ReadMessageHeader()
{
    std::uint32_t zero = 0, code = 0, kind = 0;
    std::uint16_t zero16 = 0, one = 0;
    FNCString target, second;
    in_->Get(zero).Get(code).Get(zero16).Get(one).Get(kind);
    ReadString(*in_, target);
    ReadString(*in_, second);
    // One test covers all the reads, and the members are set only after it, so a broken header
    // leaves none of them half filled.
    if (in_->Fail())
        return false;
    methodCode_ = code;
    kind_ = kind;
    target_.emplace(target);
    second_.emplace(second);
    return true;
}

// Turns a received request into its reply: method code and addresses stay as read, and the code is
// what the client's AcceptReply compares.
void MORequestMessage::ResetRequestBuffer()
{
    kind_ = kMOMessageReply;
    NewOutput(true);
    WriteMessageHeader();
    // The challenge must directly follow the header, where AcceptReply and ParseReplyBody read it.
    // Its value is copied now, so a new one has to be in the socket before this call.
    out_->Put(static_cast<std::uint32_t>(socket_ ? socket_->GetChallenge() : 0));
}

void MORequestMessage::WriteLengthPrefix()
{
    if (!outBuffer_ || outBuffer_->Size() < kLengthField)
        return;
    // Lowest byte first: a body of 300 bytes (0x12C) is written as 2C 01 00 00. The output must
    // have been made with a placeholder, and a repeated call after a change just overwrites it.
    const std::uint32_t n = static_cast<std::uint32_t>(outBuffer_->Size() - kLengthField);
    const unsigned char bytes[kLengthField] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                               static_cast<unsigned char>(n >> 16),
                                               static_cast<unsigned char>(n >> 24)};
    outBuffer_->Patch(0, bytes, kLengthField);
}

void MORequestMessage::WriteLoginAnswerAt(const MOLoginAnswer& answer, std::size_t position)
{
    if (!outBuffer_)
        return;
    // Removes an earlier attempt's answer, so a resent request ends with exactly one.
    outBuffer_->Truncate(position);
    answer.Write(*out_);
}

// ---- exchanges ----

int ReceiveFrame(MOSocket& socket, std::vector<char>& body, MOStatusHandle& status)
{
    unsigned char prefix[kLengthField];
    // The wait for a frame is the receive time-out; once it has begun, all of
    // it must come within the frame time-out (0: each piece within the receive
    // time-out).
    int n = socket.SocketReceiveAll(prefix, 1, status);
    // A 0 before the first byte is passed on as 0, no frame; a 0 later, inside a frame, becomes -1
    // with a reset status.
    if (n <= 0)
        return n;
    // Runs on every return from here on: the earlier receive time-out comes back, while the
    // deadline is cleared, even one set before the call.
    struct FrameScope {
        MOSocket& socket;
        DWORD idle;
        ~FrameScope()
        {
            socket.SetReceiveTimeout(idle);
            socket.SetReceiveDeadline(0);
        }
    } scope{socket, socket.GetReceiveTimeout()};
    if (socket.GetFrameTimeout() != 0) {
        // A deadline already set (a connection's first frame) stays when it is earlier.
        const std::uint64_t own = hd::win32::ClockNow() + socket.GetFrameTimeout();
        const std::uint64_t set = socket.GetReceiveDeadline();
        socket.SetReceiveTimeout(0);
        // With the clock at 1000 and a frame time-out of 5000, a deadline of 4000 stays, while
        // 9000 or none becomes 6000.
        socket.SetReceiveDeadline(set != 0 && set < own ? set : own);
    }
    n = socket.SocketReceiveAll(prefix + 1, kLengthField - 1, status);
    if (n == 0) {
        status.Set(new MOSocketStatus(kMOStatusSocket, WSAECONNRESET));
        return -1;
    }
    if (n < 0)
        return -1;
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would reach the sign bit.
    const std::uint32_t length = static_cast<std::uint32_t>(prefix[0]) | static_cast<std::uint32_t>(prefix[1]) << 8 |
                                 static_cast<std::uint32_t>(prefix[2]) << 16 |
                                 static_cast<std::uint32_t>(prefix[3]) << 24;
    if (length > kMOMaxFrameLength) {
        SetProtocolError(status, kMOProtocolFrameTooLong);
        return -1;
    }
    // The body grows as its bytes come: a length alone reserves no memory.
    body.clear();
    // A length of 150000 comes in pieces of 65536, 65536 and 18928. A length of 0 skips the loop
    // and returns 1 with an empty body.
    while (body.size() < length) {
        const std::size_t at = body.size();
        const std::size_t piece = std::min<std::size_t>(kReceivePiece, length - at);
        body.resize(at + piece);
        n = socket.SocketReceiveAll(body.data() + at, static_cast<int>(piece), status);
        if (n == 0) {
            // The length arrived, the body did not: the frame was cut short.
            status.Set(new MOSocketStatus(kMOStatusSocket, WSAECONNRESET));
            return -1;
        }
        if (n < 0)
            return -1;
    }
    return 1;
}

bool AcceptReply(MOSocket& socket, MORequestMessage& reply, std::uint32_t methodCode, MOStatusHandle& status)
{
    if (!reply.HeaderIsValid()) {
        SetProtocolError(status, kMOProtocolMalformed);
        return false;
    }
    if (reply.GetKind() != kMOMessageReply || reply.GetMethodCode() != methodCode) {
        SetProtocolError(status, kMOProtocolUnexpectedReply);
        return false;
    }
    std::uint32_t challenge = 0;
    if (!reply.GetInStream()->Get(challenge)) {
        SetProtocolError(status, kMOProtocolMalformed);
        return false;
    }
    // Stored only after every check, so a reply that is turned down leaves the previous challenge
    // in place. A refusal from the agent passes these checks and does bring a new one.
    socket.SetReceivedChallenge(challenge);
    return true;
}

namespace {

// The connections with an exchange (a request and its reply) under way.
std::mutex g_exchangingLock;
// Callers must hold g_exchangingLock while they use the set.
std::set<const MOSocket*>& Exchanging()
{
    static std::set<const MOSocket*> sockets;
    return sockets;
}

// Marks an exchange of the connection under way; false when one already is.
bool BeginExchange(const MOSocket& socket)
{
    std::lock_guard<std::mutex> lock(g_exchangingLock);
    return Exchanging().insert(&socket).second;
}

void EndExchange(const MOSocket& socket)
{
    std::lock_guard<std::mutex> lock(g_exchangingLock);
    Exchanging().erase(&socket);
}

} // namespace

int SendAndReceiveFrame(MOSocket& socket, MORequestMessage& message, std::vector<char>& body, MOStatusHandle& status)
{
    // Done at each send, since a login retry may have changed the request's length.
    message.WriteLengthPrefix();
    if (status.HasError())
        return -1;
    // A connection found gone carries nothing more: its peer is not asked
    // again (nor waited for) until a new connection replaces it.
    if (socket.IsGone()) {
        status.Set(new MOSocketStatus(kMOStatusSocket, WSAENOTCONN));
        return -1;
    }
    // One exchange at a time on a connection: a thread that goes on with its
    // events while its exchange waits (the window's) cannot start another.
    if (!BeginExchange(socket)) {
        status.Set(new MOSocketStatus(kMOStatusSocket, WSAEINPROGRESS));
        return -1;
    }
    // These tell apart work that never started, a send that failed and a reply that did not come.
    bool ran = false;
    bool sent = false;
    int n = -1;
    const bool finished = hd::win32::RunBlocking(
        [&] {
            ran = true;
            if (socket.SocketSend(message.GetBuffer(), static_cast<int>(message.GetLength()), status) < 0 ||
                status.HasError())
                return;
            sent = true;
            n = ReceiveFrame(socket, body, status);
        },
        [&socket] { socket.Shutdown(); });
    // Comes before the outcome is looked at, so no return below leaves the connection marked busy.
    EndExchange(socket);
    if (!finished) {
        // Left for a close of the waiting window, or not awaited at all while
        // it closes (the request still goes: a disconnection still reaches
        // the peer). The connection cannot be trusted any more.
        if (!ran)
            socket.SocketSend(message.GetBuffer(), static_cast<int>(message.GetLength()), status);
        status.Set(new MOSocketStatus(kMOStatusSocket, WSAEINTR));
        socket.Close();
        return -1;
    }
    if (n == 0) {
        status.Set(new MOSocketStatus(kMOStatusSocket, WSAECONNRESET));
        socket.MarkGone();
        return -1;
    }
    if (!sent || n < 0) {
        if (status.GetCategory() == kMOStatusProtocol)
            socket.Close(); // what follows on the stream cannot be trusted
        else if (status.GetCategory() == kMOStatusSocket)
            socket.MarkGone(); // refused, reset, closed or never answered
        return -1;
    }
    // May be 0 for an empty body, so callers must test for a negative result; AcceptReply then
    // finds the header missing.
    return static_cast<int>(body.size());
}

int TakeReply(MOSocket& socket, MORequestMessage*& message, const std::vector<char>& body, std::uint32_t methodCode,
              MOStatusHandle& status)
{
    auto* reply = new MORequestMessage(body.data(), body.size());
    if (!AcceptReply(socket, *reply, methodCode, status)) {
        delete reply;
        return -1;
    }
    // The old message is deleted only once the reply is accepted; on -1 the caller keeps its
    // request.
    delete message;
    message = reply;
    return static_cast<int>(body.size());
}

int ExchangeMessage(MOSocket& socket, MORequestMessage*& message, MOStatusHandle& status)
{
    if (!message || status.HasError())
        return -1;
    MutexObject* lock = socket.GetLock();
    // The same lock as in ExchangeLoginAttempt, held until TakeReply has stored the challenge, so
    // no other locked exchange reads an outdated one.
    LockGuard guard(*lock);
    std::vector<char> body;
    if (SendAndReceiveFrame(socket, *message, body, status) < 0)
        return -1;
    return TakeReply(socket, message, body, message->GetMethodCode(), status);
}
