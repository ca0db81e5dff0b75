#pragma once
// The data root: one folder that holds everything a Windows install spread over
// its directories (registry, event log, services file, pipes and locks, device
// sockets, the Windows directory, the database and the agent's files).
#include <filesystem>
#include <string_view>

namespace hd {

// $HELMDECK_HOME, or ~/.local/share/helmdeck when it is unset or empty. The
// folder and its subfolders are created on first use, and a fresh data root
// gets the system's services file. Throws std::filesystem::filesystem_error
// when the folder cannot be made.
std::filesystem::path HelmdeckHome();

// Where the data root is, without creating anything.
std::filesystem::path HelmdeckHomePath();

// A path below the data root ("run/lock", "dev/scsi0", "qelm2.mdb").
std::filesystem::path DataPath(std::string_view relative);

// The folder that stands for the Windows directory: <data root>/windows.
std::filesystem::path WindowsDirectory();

// The system's services file inside the data root (<data root>/etc/services).
std::filesystem::path ServicesFile();

// An exclusive lock on a file below the data root ("run/zqagent.lock"), made
// when missing: one program of a kind per data root. The lock is held while
// the descriptor answered stays open (it closes on exec); -1 when another
// holds it or the file cannot be opened.
int LockDataFile(std::string_view relative);

} // namespace hd
