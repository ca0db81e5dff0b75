#pragma once
// Named pipes "\\.\PIPE\NAME" in message mode. Each pipe is a local socket of
// type SOCK_SEQPACKET under <data root>/run/pipe/ (names ignore case), so
// every message a writer sends with one WriteFile is one ReadFile on the other
// side. The server end is made by CreateNamedPipeA and waits for a client with
// ConnectNamedPipe; a client opens the pipe with CreateFileA. ReadFile,
// WriteFile, CancelIoEx and CloseHandle (platform/win32) work on both ends.
//
// A client that opens the pipe while the server serves another client waits
// in line rather than being refused, so no writer loses its message because
// another one was quicker. CancelIoEx on a server or client handle makes its
// blocking calls (connect, read) fail with ERROR_OPERATION_ABORTED at once and
// from then on, which is how a listener thread is stopped while a writer still
// holds its connection open.
#include "platform/win32/FileIo.h"

#include <filesystem>
#include <string_view>

constexpr DWORD PIPE_ACCESS_INBOUND = 0x00000001u;
constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x00000002u;
constexpr DWORD PIPE_ACCESS_DUPLEX = 0x00000003u;
constexpr DWORD PIPE_TYPE_BYTE = 0x00000000u;
constexpr DWORD PIPE_TYPE_MESSAGE = 0x00000004u;
constexpr DWORD PIPE_READMODE_BYTE = 0x00000000u;
constexpr DWORD PIPE_READMODE_MESSAGE = 0x00000002u;
constexpr DWORD PIPE_WAIT = 0x00000000u;
constexpr DWORD PIPE_NOWAIT = 0x00000001u;
constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;
constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0;
constexpr DWORD NMPWAIT_WAIT_FOREVER = 0xFFFFFFFFu;

constexpr DWORD ERROR_PIPE_LISTENING = 536;

// The server end of a pipe. openMode's access bits are kept only for the
// record (every end can read and write); pipeMode must ask for message type.
// Fails with ERROR_INVALID_NAME for a name outside "\\.\PIPE\", ERROR_PIPE_BUSY
// when maxInstances server ends of the name exist already (in this or another
// process), ERROR_INVALID_PARAMETER for byte-type pipes or 0 instances.
HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeout, LPSECURITY_ATTRIBUTES security);

// Waits for the next client. FALSE with ERROR_PIPE_CONNECTED when the end is
// connected already; ERROR_OPERATION_ABORTED when the handle was cancelled.
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);

// Drops the current client (unread messages are lost); the end can then
// connect to the next one.
BOOL DisconnectNamedPipe(HANDLE pipe);

namespace hd::pipe {

// The socket file that stands for a pipe name ("\\.\PIPE\QELM_EVW"), or an
// empty path when the name is not a valid pipe name.
std::filesystem::path SocketPath(std::string_view pipeName);

// A client end for a writer that must not hang on a server that stops
// taking clients: the open waits in line at most waitMs of the process clock
// and fails then with ERROR_SEM_TIMEOUT, and each WriteFile on the handle
// waits for room at most waitMs too (ERROR_SEM_TIMEOUT). Otherwise as
// CreateFileA's open of the pipe: ERROR_FILE_NOT_FOUND when no server end
// listens. INVALID_HANDLE_VALUE on failure.
HANDLE OpenBoundedClient(std::string_view pipeName, DWORD waitMs);

} // namespace hd::pipe
