#pragma once
// Windows Sockets over the BSD sockets of this system.
//
// The socket calls that the two share keep their BSD shape and are the BSD
// calls: socket, bind, listen, accept, connect, recv, recvfrom, select,
// setsockopt, getsockopt, getsockname, getpeername, shutdown, inet_addr,
// inet_ntoa, htons and friends. Their lengths are socklen_t, and select needs
// the highest descriptor + 1 as its first argument (Windows ignores it).
//
// This header adds what Windows Sockets has on top, and puts the Windows
// behaviour behind these names in every file that includes it:
//   send, sendto        never raise SIGPIPE (MSG_NOSIGNAL on every call)
//   gethostbyname,      IPv4 only, through the replaceable resolver of
//   gethostbyaddr,      platform/net/Resolver.h (so tests never depend on DNS)
//   gethostname
//   getservbyname,      the system's services file first, then the data root's
//   getservbyport       etc/services; a caller's fallback port stays the caller's
// The returned hostent and servent live until the next such call on the same thread.
//
// WSAGetLastError answers the Windows Sockets code of the calling thread's last
// failure: the errno of a BSD call mapped to its WSAE code, or the code that a
// call of this layer (or WSASetLastError) set. Like errno it is overwritten by
// later failing calls: take it right after the call that failed.
#include "platform/win32/WinTypes.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

using SOCKADDR = sockaddr;
using SOCKADDR_IN = sockaddr_in;
using PSOCKADDR = sockaddr*;
using LPSOCKADDR = sockaddr*;
using PSOCKADDR_IN = sockaddr_in*;
using LPSOCKADDR_IN = sockaddr_in*;
using IN_ADDR = in_addr;
using HOSTENT = hostent;
using LPHOSTENT = hostent*;
using PHOSTENT = hostent*;
using SERVENT = servent;
using LPSERVENT = servent*;

#ifndef MAKEWORD
#define MAKEWORD(low, high) (static_cast<WORD>((static_cast<BYTE>(low)) | (static_cast<WORD>(static_cast<BYTE>(high)) << 8)))
#endif

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
using LPWSADATA = WSADATA*;

constexpr int SD_RECEIVE = SHUT_RD;
constexpr int SD_SEND = SHUT_WR;
constexpr int SD_BOTH = SHUT_RDWR;

// ioctlsocket commands with their Windows values (the BSD FIONBIO and FIONREAD work too).
constexpr long WSA_FIONBIO = static_cast<long>(0x8004667Eu);
constexpr long WSA_FIONREAD = 0x4004667F;

// Windows Sockets error codes.
constexpr int WSABASEERR = 10000;
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAENOTEMPTY = 10066;
constexpr int WSAEPROCLIM = 10067;
constexpr int WSAEUSERS = 10068;
constexpr int WSAEDQUOT = 10069;
constexpr int WSAESTALE = 10070;
constexpr int WSAEREMOTE = 10071;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAEDISCON = 10101;
constexpr int WSASYSCALLFAILURE = 10107;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// The resolver codes under their Windows names and values (the BSD header
// gives them the h_errno values 1 to 4).
#undef HOST_NOT_FOUND
#undef TRY_AGAIN
#undef NO_RECOVERY
#undef NO_DATA
#undef NO_ADDRESS
#define HOST_NOT_FOUND WSAHOST_NOT_FOUND
#define TRY_AGAIN WSATRY_AGAIN
#define NO_RECOVERY WSANO_RECOVERY
#define NO_DATA WSANO_DATA
#define NO_ADDRESS WSANO_DATA

// Version 1.1 and 2.2 (and anything from 1.0 up) are served; 0.x is
// WSAVERNOTSUPPORTED. The sockets calls work without it too; WSACleanup
// without a matching WSAStartup fails with WSANOTINITIALISED.
int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

int closesocket(SOCKET s);
int ioctlsocket(SOCKET s, long cmd, unsigned long* argp);

// The calls behind the Windows names below; callers use the plain names.
int winsock_send(SOCKET s, const void* buf, int len, int flags);
int winsock_sendto(SOCKET s, const void* buf, int len, int flags, const sockaddr* to, int tolen);
hostent* winsock_gethostbyname(const char* name);
hostent* winsock_gethostbyaddr(const void* addr, int len, int type);
int winsock_gethostname(char* name, int namelen);
servent* winsock_getservbyname(const char* name, const char* proto);
servent* winsock_getservbyport(int port, const char* proto);

#define send winsock_send
#define sendto winsock_sendto
#define gethostbyname winsock_gethostbyname
#define gethostbyaddr winsock_gethostbyaddr
#define gethostname winsock_gethostname
#define getservbyname winsock_getservbyname
#define getservbyport winsock_getservbyport
