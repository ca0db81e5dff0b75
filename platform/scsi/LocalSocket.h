// Unix-domain sockets under the data root, shared by the port daemon's server
// and the host-disk publisher (not part of the layer's interface).
#pragma once

#include <filesystem>

#include <sys/un.h>

namespace hd::scsi {

// The address of a socket file; false when the path is empty or too long.
bool FillAddress(const std::filesystem::path& path, sockaddr_un& address);

// A listening socket on the path, replacing a socket file that a process
// which died left behind; -1 with the last error set when it cannot be made.
int ListenOnPath(const std::filesystem::path& path);

} // namespace hd::scsi
