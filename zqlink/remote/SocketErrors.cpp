/*
 * Turns Windows Sockets error codes into readable status messages and carries those statuses over
 * the wire. A status constructed with a code gets its message from FormatWinsockError, which takes
 * the text from the table below and adds the extra text. Save and Restore put that extra text
 * after the fields of the base class, in the same order. RegisterSocketStatusClass must have run
 * before a status is read, so ReadReplyError calls it first, and a constant at the end of the code
 * calls it while the program's static objects are built.
 */
#include "zqlink/remote/SocketErrors.h"

#include <cstdio>

namespace {

struct WinsockText {
    int code;
    const char* text;
};

// Some entries hold only the name of the code, and some texts end in a blank while others do not;
// the texts go into messages exactly as they stand here.
constexpr WinsockText kWinsockTexts[] = {
    {10004, "WSAEINTR : Interrupted function call. "},
    {10009, "WSAEBADF : "},
    {10013, "WSAEACCES : Permission denied. "},
    {10014, "WSAEFAULT : Bad address. "},
    {10022, "WSAEINVAL : Invalid argument. "},
    {10024, "WSAEMFILE : Too many open files. "},
    {10035, "WSAEWOULDBLOCK : Resource temporarily unavailable. "},
    {10036, "WSAEINPROGRESS : Operation now in progress. "},
    {10037, "WSAEALREADY : Operation already in progress. "},
    {10038, "WSAENOTSOCK : Socket operation on non-socket."},
    {10039, "WSAEDESTADDRREQ : Destination address required. "},
    {10040, "WSAEMSGSIZE : Message too long. "},
    {10041, "WSAEPROTOTYPE : Protocol wrong type for socket. "},
    {10042, "WSAENOPROTOOPT : Bad protocol option. "},
    {10043, "WSAEPROTONOSUPPORT : Protocol not supported. "},
    {10044, "WSAESOCKTNOSUPPORT : Socket type not supported. "},
    {10045, "WSAEOPNOTSUPP : Operation not supported. "},
    {10046, "WSAEPFNOSUPPORT : Protocol family not supported. "},
    {10047, "WSAEAFNOSUPPORT : Address family not supported by protocol family. "},
    {10048, "WSAEADDRINUSE : Address already in use. "},
    {10049, "WSAEADDRNOTAVAIL : Cannot assign requested address. "},
    {10050, "WSAENETDOWN : Network is down. "},
    {10051, "WSAENETUNREACH : Network is unreachable. "},
    {10052, "WSAENETRESET : Network dropped connection on reset. "},
    {10053, "WSAECONNABORTED : Software caused connection abort. "},
    {10054, "WSAECONNRESET : Connection reset by peer. "},
    {10055, "WSAENOBUFS : No buffer space available."},
    {10056, "WSAEISCONN : Socket is already connected. "},
    {10057, "WSAENOTCONN : Socket is not connected. "},
    {10058, "WSAESHUTDOWN : Cannot send after socket shutdown. "},
    {10059, "WSAETOOMANYREFS : "},
    {10060, "WSAETIMEDOUT : Connection timed out."},
    {10061, "WSAECONNREFUSED : Connection refused. "},
    {10062, "WSAELOOP : "},
    {10063, "WSAENAMETOOLONG : "},
    {10064, "WSAEHOSTDOWN : Host is down."},
    {10065, "WSAEHOSTUNREACH : No route to host. "},
    {10066, "WSAENOTEMPTY : "},
    {10067, "WSAEPROCLIM : Too many processes."},
    {10068, "WSAEUSERS : "},
    {10069, "WSAEDQUOT : "},
    {10070, "WSAESTALE : "},
    {10071, "WSAEREMOTE : "},
    {10091, "WSASYSNOTREADY : Network subsystem is unavailable. "},
    {10092, "WSAVERNOTSUPPORTED : WINSOCK.DLL version out of range."},
    {10093, "WSANOTINITIALISED : Successful WSAStartup not yet performed."},
    {10101, "WSAEDISCON : Graceful shutdown in progress."},
    {11001, "WSAHOST_NOT_FOUND : Host not found."},
    {11002, "WSATRY_AGAIN : Non-authoritative host not found."},
    {11003, "WSANO_RECOVERY : This is a non-recoverable error."},
    {11004, "WSANO_DATA : Valid name, no data record of requested type."},
};

} // namespace

const char* WinsockErrorText(int code)
{
    // The first match wins, and the order of the table does not matter. The result points to a
    // string literal, so it stays valid and must not be freed.
    for (const WinsockText& entry : kWinsockTexts) {
        if (entry.code == code)
            return entry.text;
    }
    return nullptr;
}

FNCString WinsockErrorMessage(int code, const FNCString& extra)
{
    FNCString message;
    if (const char* text = WinsockErrorText(code)) {
        message = text;
    } else {
        // The longest result, with an eleven-character negative number and eight hex digits, is 49
        // characters, so 80 bytes suffice. Code 10000 gives "Unknown error, value is 10000
        // (0x2710).".
        char buffer[80];
        std::snprintf(buffer, sizeof buffer, "Unknown error, value is %d (0x%X).", code, static_cast<unsigned>(code));
        message = buffer;
    }
    // With code 10061 and the extra text "host" the message is "WSAECONNREFUSED : Connection
    // refused.  (host) ", with two blanks before the bracket because the table text ends in one.
    if (!extra.IsNull()) {
        message.Append(" (");
        message.Append(extra);
        message.Append(") ");
    }
    return message;
}

#include "foundation/PortableStream.h"

#include <mutex>

MOSocketStatus::MOSocketStatus() = default;

MOSocketStatus::MOSocketStatus(int category, int code) : MOStatus(category, code)
{
    FormatWinsockError(*this);
}

MOSocketStatus::MOSocketStatus(int category, int code, const FNCString& extra) : MOStatus(category, code), extra_(extra)
{
    // The initializer list has set the category, the code and extra_ by now; the formatting reads
    // all three through the getters.
    FormatWinsockError(*this);
}

bool MOSocketStatus::IsCommandError() const { return true; }

PortableTextInStream& MOSocketStatus::Restore(PortableTextInStream& in)
{
    MOStatus::Restore(in);
    FNCString extra;
    // When the string cannot be read, extra_ keeps its old value. The message is not formatted
    // again here, because FormatWinsockError appends to what is there.
    if (ReadString(in, extra))
        extra_ = extra;
    return in;
}

PortableTextOutStream& MOSocketStatus::Save(PortableTextOutStream& out) const
{
    MOStatus::Save(out);
    return WriteString(out, extra_);
}

void FormatWinsockError(MOSocketStatus& status)
{
    // What the message already holds stays in front of the new text, so a second call on the same
    // status would append the text twice.
    FNCString message = status.GetMessage();
    message.Append(WinsockErrorMessage(status.GetCode(), status.GetExtraText()));
    status.SetMessage(message);
}

void RegisterSocketStatusClass()
{
    static std::once_flag once;
    // Callers on several threads, and the static initialisation, may all get here; only one of
    // them registers. The flag needs no constructor run at start-up, so even a very early call
    // finds it ready.
    std::call_once(once, [] {
        RegisterStatusClass(
            kMOStatusSocket, []() -> MOStatus* { return new MOSocketStatus(); },
            [](const MOStatus& s) { return dynamic_cast<const MOSocketStatus*>(&s) != nullptr; });
    });
}

bool ReadReplyError(PortableTextInStream* in, MOStatusHandle& holder)
{
    RegisterSocketStatusClass();
    // Here the holder is emptied, unlike the "no error" answer further down, which does not touch
    // it.
    if (!in) {
        holder.Clear();
        return false;
    }
    if (in->Fail() || in->Eof()) {
        holder.Set(new MOStatus(kMOStatusProtocol, kMOProtocolMalformed));
        return true;
    }
    char flag = 0;
    if (!in->GetChar(flag)) {
        holder.Set(new MOStatus(kMOStatusProtocol, kMOProtocolMalformed));
        return true;
    }
    // Zero alone means "no error"; after any other value a status record follows in the stream.
    if (flag == 0)
        return false;
    holder.Set(ReadStatus(*in));
    return true;
}

namespace {
// Any program that links the remote layer reads and writes socket statuses in
// their own form from the start.
const bool gSocketStatusRegistered = (RegisterSocketStatusClass(), true);
} // namespace
