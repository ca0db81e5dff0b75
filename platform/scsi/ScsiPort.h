#pragma once
// The host's SCSI ports "\\.\scsiN:" (N in decimal). CreateFileA opens a port,
// DeviceIoControl with IOCTL_SCSI_MINIPORT carries a miniport request buffer to
// the controller behind it, CloseHandle closes it.
//
// A port is either a target registered in this process under its number (unit
// tests put a controller emulator there) or the daemon socket
// $HELMDECK_HOME/dev/scsiN. A port that is neither does not exist: CreateFileA
// fails with ERROR_FILE_NOT_FOUND.
//
// A port handle also answers the address query and SCSI pass-through itself
// (platform/scsi/PassThrough.h): a target sees only IOCTL_SCSI_MINIPORT and the
// buffered IOCTL_SCSI_PASS_THROUGH.
//
// Socket framing, all numbers u32 little-endian, one exchange at a time:
//   request: control code, size, then `size` bytes (the request buffer as the
//            caller passed it)
//   reply:   ok (0 or 1), last error (when ok is 0), size, then `size` bytes
//            (the buffer as the controller left it; copied back to the caller)
// Only IOCTL_SCSI_MINIPORT and IOCTL_SCSI_PASS_THROUGH travel over the socket:
// any other control code fails with ERROR_INVALID_FUNCTION.
// A reply that has not come whole within 120 s of the process clock fails the
// call with ERROR_GEN_FAILURE and drops the connection (the next call connects
// again).
#include "platform/scsi/HostDisk.h"
#include "platform/scsi/PassThrough.h"
#include "platform/win32/DeviceIo.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

constexpr DWORD IOCTL_SCSI_MINIPORT = 0x0004D008u;

namespace hd::scsi {

// Largest request or reply buffer carried over a socket.
constexpr DWORD kMaxFrame = 64 * 1024;

// What stands behind a port: DeviceIoControl's shape with the last error returned.
class MiniportTarget {
public:
    virtual ~MiniportTarget() = default;
    virtual BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                           DWORD* lastError) = 0;
};

// Puts a target in this process under port n (replacing any earlier one);
// handles opened before stay with the target they opened.
void RegisterPort(int port, std::shared_ptr<MiniportTarget> target);
void UnregisterPort(int port);

// The port number of "\\.\scsiN:" (case ignored), or -1 for any other name.
int ParsePortName(std::string_view name);

// $HELMDECK_HOME/dev/scsiN.
std::filesystem::path PortSocketPath(int port);

// Serves framed requests on a connected socket until the peer closes it, the
// socket fails, a frame is larger than kMaxFrame, or a frame that has begun is
// not whole within 120 s of the process clock. Each request is handed to
// target with IOCTL_SCSI_MINIPORT and input and output sizes equal to its size.
void ServeConnection(int fd, MiniportTarget& target);

// How the accept thread takes a connection from the listening socket: a new
// descriptor, or -1 with errno set (accept4 with SOCK_CLOEXEC by default).
using PortAcceptFunction = std::function<int(int listenFd)>;

// A listening socket at PortSocketPath(port) (or a given path) with a thread
// that accepts connections and serves each on a thread of its own. Stop (or the
// destructor) closes the socket, ends every connection and joins the threads.
// An accept that fails for a while (out of descriptors or memory) never ends
// the thread: it tries again after kAcceptRetryMs of the process clock.
class PortServer {
public:
    static constexpr DWORD kAcceptRetryMs = 100;

    PortServer(std::shared_ptr<MiniportTarget> target, std::filesystem::path path);
    PortServer(std::shared_ptr<MiniportTarget> target, int port);
    ~PortServer();
    PortServer(const PortServer&) = delete;
    PortServer& operator=(const PortServer&) = delete;

    // False (with errno-based last error set) when the socket cannot be made.
    bool Start();
    void Stop();
    // Replaces the accept call; takes effect at the next Start.
    void SetAcceptFunction(PortAcceptFunction accept);
    const std::filesystem::path& Path() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace hd::scsi
