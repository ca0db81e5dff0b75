#pragma once
// The data root: one folder that holds everything a Windows install spread over
// its directories (registry, event log, services file, pipes and locks, device
// sockets, the Windows directory, the database and the agent's files).
#include <filesystem>
#include <string_view>

namespace hd {

// $HELMDECK_HOME, or ~/.local/share/helmdeck when it is unset or empty. The
// folder and its subfolders are created on first use (0700; a data root of
// ours that others could enter is closed to them), and a fresh data root gets
// the system's services file. Throws std::filesystem::filesystem_error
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

// The data root is private to its owner, whatever the umask: its folders are
// 0700 and its files (databases and their journals, logs, sockets, spool,
// lists) 0600. What a program makes in it goes through these:
//
// Makes the folder and every missing parent, each new one 0700.
bool MakePrivateFolders(const std::filesystem::path& folder);
// open(2) of `path` with `flags`; a file it creates is made 0600. The parent
// folder is not made. The descriptor, or -1 with errno.
int OpenPrivateFile(const std::filesystem::path& path, int flags);
// Makes the file 0600 when it is missing (empty), so that a later open of
// any kind (a stream, a database) keeps that mode; false when it cannot.
bool PreparePrivateFile(const std::filesystem::path& path);
// Takes the group's and others' rights off an existing file, socket or folder.
void MakePrivate(const std::filesystem::path& path);

// An exclusive lock on a file below the data root ("run/zqagent.lock"), made
// when missing: one program of a kind per data root. The lock is held while
// the descriptor answered stays open (it closes on exec); -1 when another
// holds it or the file cannot be opened.
int LockDataFile(std::string_view relative);

} // namespace hd
