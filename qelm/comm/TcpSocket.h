#pragma once
// A thin wrapper over Windows Sockets for the agent text protocol: connect to a
// host by service or port, listen by service or port, accept, send whole
// buffers and receive with a NUL after the bytes. The last failure is kept as
// one fixed text; callers take WSAGetLastError() themselves, which the wrapper
// leaves as the failing call set it (closing a half-made socket keeps it).
//
// Sockets never take descriptors 0 to 2, so 0 always means "no socket".
// A connect gives up after 20 s and a receive after 30 s of the process clock,
// both with WSAETIMEDOUT.
#include <atomic>
#include <cstdint>
#include <string>

namespace qelm::comm {

class CTcpSocket {
public:
    static constexpr std::uint64_t kConnectTimeoutMs = 20000;
    static constexpr std::uint64_t kReceiveTimeoutMs = 30000;

    CTcpSocket();
    ~CTcpSocket();
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    // Listening socket on the service's port (any address), or -1.
    int Listen(const char* service, const char* protocol);
    // Listening socket on `port`; port 0 takes the first free one of 1025..4999
    // and stores it back. -1 on failure.
    int ListenOnPort(std::uint32_t& port, const char* protocol);
    // Connected socket, or -1 (no service, socket or option), -2 (unknown host),
    // -3 (connect failed).
    int Connect(const char* host, const char* service);
    int ConnectToPort(const char* host, std::uint32_t port);
    // Accepts on the listening socket: the new socket, or -1.
    int Accept(std::string& hostName, std::string& dottedAddress);
    // closesocket's result; 0 for socket 0. Forgets the member when it is that socket.
    int Close(int socket);

    // One receive of at most size - 1 bytes, with a NUL after them (also after
    // none). Bytes received, 0 when the peer closed, negative on failure.
    int Receive(int socket, char* buffer, int size);
    // Sends every byte: the count, or the negative send result.
    int SendAll(int socket, const char* buffer, int length);

    const char* GetErrorText() const { return error_.c_str(); }
    const std::string& GetPeerAddress() const { return peerAddress_; }
    const std::string& GetPeerName() const { return peerName_; }
    int GetSocket() const { return socket_; }
    // A flag that another thread may set to end a connect or receive within
    // a tenth of a second (they then fail with WSAEINTR); null for none.
    void SetAbortFlag(const std::atomic<bool>* flag) { abort_ = flag; }

private:
    int Fail(const char* text, int result);
    int ListenOn(std::uint32_t port, bool searchFree, std::uint32_t& bound, bool tcp, bool byService);
    int ConnectAddress(std::uint32_t address, std::uint16_t port);
    void NamePeer(std::uint32_t address);

    std::string peerAddress_;
    std::string peerName_;
    int socket_ = 0;
    std::string error_;
    const std::atomic<bool>* abort_ = nullptr;
};

// A socket descriptor moved to 3 or above (the lower one closed); -1 stays -1.
int LiftDescriptor(int fd);

} // namespace qelm::comm
