#pragma once
// The sockets of the managed-object protocol: MOSocket is one connected TCP
// stream with its own lock and the login state of its connection;
// MOListenSocket is an object server's listening socket; MOClientSocket the
// socket with which proxies and sessions connect to a host by name and port.
//
// Every failure is reported into the caller's status handle as a socket status
// (category 5, the Windows Sockets code); an operation called with a handle
// that already holds an error does nothing. Nothing throws.
#include "foundation/FNCString.h"
#include "foundation/Threads.h"
#include "platform/net/Winsock.h"
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/SocketErrors.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// A login challenge. A connection starts with 0 on both ends; a passkey over
// 0 never matches, so a first login is refused and retried over the challenge
// of the refusal's reply.
using MOChallenge = std::uint32_t;

class MOSocketServer;

class MOSocket {
public:
    MOSocket();
    // An accepted connection of `listening`: its port and challenges, a handle
    // of its own (owned), no host name, no peer entry, a lock of its own.
    MOSocket(const MOSocket& listening, SOCKET accepted);
    virtual ~MOSocket();
    MOSocket(const MOSocket&) = delete;
    MOSocket& operator=(const MOSocket&) = delete;

    // Under the lock: closes the handle when owned. May be called again.
    virtual void Close();
    // Whether the connection has gone: closed here, or found gone by an
    // exchange (the peer refused, reset or closed it, or never answered).
    // A gone connection carries no further exchange.
    bool IsGone() const { return gone_.load(); }
    void MarkGone() { gone_ = true; }
    MutexObject* GetLock() const { return lock_; }

    // Sends the whole buffer, as many send calls as it takes. Returns the
    // length, or -1 with a socket status.
    int SocketSend(const void* buffer, int length, MOStatusHandle& status);
    // Receives exactly `length` bytes. Returns the length; 0 when the peer
    // closed before the first byte (no status); -1 with a socket status on an
    // error, on a peer that closed part-way (10054) or when the receive
    // time-out ran out (10060). A short piece is read together with what has
    // come after it, which the next receives take first: a frame's length and
    // body cost one system call when they came together.
    int SocketReceiveAll(void* buffer, int length, MOStatusHandle& status);

    // The byte traces of sends and receives ("Number of bytes sent N",
    // "Receiving N bytes at ADDRESS") on standard output: a debugging aid,
    // off unless HELMDECK_SOCKET_TRACE is set (to anything but 0) or a
    // caller turns them on.
    static void SetByteTrace(bool on);
    static bool ByteTrace();

    // The peer's host name (the dotted address when it has none); empty when
    // there is no peer.
    FNCString GetPeerHostName() const;
    // The peer's address in dotted form; empty when there is no peer. An
    // accepted connection keeps the address it was accepted from, also once
    // the peer has reset it.
    FNCString GetPeerAddress() const;
    // The address an accepted connection came from (the listener sets it).
    void SetAcceptedPeer(const sockaddr_in& peer);
    // The peer's name as the resolver gives it for its address, when that
    // name resolves back to the address; false when it has none.
    bool LookupPeerHostName(FNCString& name) const;

    MOChallenge GetChallenge() const { return challenge_; }
    void SetChallenge(MOChallenge challenge) { challenge_ = challenge; }
    MOChallenge GetReceivedChallenge() const { return receivedChallenge_; }
    MOChallenge SetReceivedChallenge(MOChallenge challenge) { return receivedChallenge_ = challenge; }

    // The client-list entry that admitted the connection (a copy).
    bool HasPeerEntry() const { return peer_.has_value(); }
    const ClientHostEntry* GetPeerEntry() const { return peer_ ? &*peer_ : nullptr; }
    void SetPeerEntry(const ClientHostEntry& entry) { peer_ = entry; }

    // Milliseconds of the process clock that a receive may wait for each
    // piece of data; 0 waits for ever.
    void SetReceiveTimeout(DWORD milliseconds) { receiveTimeout_ = milliseconds; }
    DWORD GetReceiveTimeout() const { return receiveTimeout_; }
    // Milliseconds within which the whole of a frame must come once its
    // first byte has (0: each piece within the receive time-out).
    void SetFrameTimeout(DWORD milliseconds) { frameTimeout_ = milliseconds; }
    DWORD GetFrameTimeout() const { return frameTimeout_; }
    // A point of the process clock (milliseconds) by which every receive must
    // be done, whatever the receive time-out; 0: none.
    void SetReceiveDeadline(std::uint64_t clockMilliseconds) { receiveDeadline_ = clockMilliseconds; }
    std::uint64_t GetReceiveDeadline() const { return receiveDeadline_; }

    // Ends both directions without closing the handle: a thread blocked in a
    // receive on this socket returns.
    void Shutdown();

    // The object server that accepted the connection (null elsewhere): the
    // gate of its login answers.
    void SetServer(MOSocketServer* server) { server_ = server; }
    MOSocketServer* GetServer() const { return server_; }
    // Set while the request being served has waited for the login brake and
    // its answer is not yet checked.
    void SetLoginTurn(bool taken) { loginTurn_ = taken; }
    bool HasLoginTurn() const { return loginTurn_; }

    // A number the served side keeps with the connection (0 until it sets
    // one): the agent marks what a client's read of its tree has seen.
    void SetServedMark(std::uint64_t mark) { servedMark_ = mark; }
    std::uint64_t GetServedMark() const { return servedMark_; }

    SOCKET GetHandle() const { return handle_; }
    std::uint32_t GetPort() const { return port_; }
    FNCString GetHostName() const { return hostName_; }
    bool IsOwned() const { return owned_; }

protected:
    // Waits until data can be read or the time-out runs out; false on time-out.
    bool WaitReadable();

    SOCKET handle_ = INVALID_SOCKET;
    bool owned_ = false;
    FNCString hostName_;
    std::uint32_t port_ = 0;
    MOChallenge receivedChallenge_ = 0;
    MOChallenge challenge_ = 0;
    std::optional<ClientHostEntry> peer_;
    std::string acceptedPeer_;
    MOSocketServer* server_ = nullptr;
    bool loginTurn_ = false;
    MutexObject* lock_ = nullptr;
    DWORD receiveTimeout_ = 0;
    DWORD frameTimeout_ = 0;
    std::uint64_t receiveDeadline_ = 0;
    std::uint64_t servedMark_ = 0;
    std::atomic<bool> gone_{false};

private:
    // One receive of at most `room` bytes into `into`: at once when data is
    // there, else after waiting within the time limits. What recv answers;
    // -1 with errno ETIMEDOUT when the wait ran out.
    int ReceiveSome(char* into, std::size_t room);

    static constexpr std::size_t kReadAhead = 4096;
    std::unique_ptr<char[]> ahead_;
    std::size_t aheadBegin_ = 0;
    std::size_t aheadEnd_ = 0;
};

// A fresh challenge from a strong random source (never 0 or 1), kept as the
// socket's current challenge and returned.
MOChallenge MakeChallenge(MOSocket& socket);

// The listening socket of an object server.
class MOListenSocket : public MOSocket {
public:
    // Creates, binds (to the host's first address, every address when that is
    // a loopback one, or to `bindAddress` when given: a dotted address or a
    // host name) and listens; port 0 lets the system choose, and GetPort then
    // answers the chosen port.
    MOListenSocket(std::uint32_t port, MOStatusHandle& status, const char* bindAddress = nullptr);
    ~MOListenSocket() override;

    void CreateSocket(MOStatusHandle& status);
    void BindListenSocket(MOStatusHandle& status, const char* bindAddress = nullptr);
    void Listen(MOStatusHandle& status);
    // A new connection (the caller owns it), or null with a socket status.
    MOSocket* Accept(MOStatusHandle& status);
    // Ends the listening handle: a thread blocked in Accept returns (the
    // destructor closes it).
    void CloseListener();

    SOCKET GetListenHandle() const { return listenHandle_; }

private:
    SOCKET listenHandle_ = INVALID_SOCKET;
};

// An end for connects under way: once cancelled it stays so, and every
// connect it covers (its name look-up included) ends at once with 10004.
class MOConnectCancel {
public:
    MOConnectCancel();
    ~MOConnectCancel();
    MOConnectCancel(const MOConnectCancel&) = delete;
    MOConnectCancel& operator=(const MOConnectCancel&) = delete;

    void Cancel();
    bool Cancelled() const { return cancelled_.load(); }
    // Readable once cancelled (-1 when no handle could be made: the waits
    // then look at Cancelled now and then).
    int WaitHandle() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
    std::atomic<bool> cancelled_{false};
};

// While it lives, the connects of the calling thread are covered by `cancel`
// as well (a thread that connects for an owner who may end them: the
// connection manager's).
class MOConnectCancelScope {
public:
    explicit MOConnectCancelScope(std::shared_ptr<MOConnectCancel> cancel);
    ~MOConnectCancelScope();
    MOConnectCancelScope(const MOConnectCancelScope&) = delete;
    MOConnectCancelScope& operator=(const MOConnectCancelScope&) = delete;
    // The innermost scope's cancel of the calling thread; null outside any.
    static std::shared_ptr<MOConnectCancel> Current();

private:
    std::shared_ptr<MOConnectCancel> previous_;
};

// A socket that connects to a host by name and port.
class MOClientSocket : public MOSocket {
public:
    MOClientSocket(const char* hostName, std::uint32_t port, MOStatusHandle& status);
    // Resolves the host name and connects to its first address, from the
    // process's client address when one is set. The wait for the host (the
    // look-up and the connect: a host that is off answers neither) goes
    // through the thread's blocking hook, so a window's thread goes on
    // meanwhile and a close of the window ends it at once; so does the
    // thread's MOConnectCancelScope. An ended connect reports 10004.
    virtual int Connect(MOStatusHandle& status);
};

// The local address (dotted) that the process's client sockets connect from,
// so that a client of a host with several addresses speaks from the one its
// peers know it by; null or empty lets the system choose (the default).
void SetClientSocketBindAddress(const char* address);
