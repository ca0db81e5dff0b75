#pragma once
// What every program an operator runs has in common: --help and --version,
// the one line and exit status of an error before it starts, the time stamp
// on each line it writes, and the signals of a daemon (SIGTERM and SIGINT
// end it, SIGHUP makes it read its settings again) with the readiness
// notices of systemd's sd_notify protocol.
#include <functional>
#include <string>

namespace hd::program {

// The release every program's --version tells.
const char* Release();

// "--help" or "--version" as the first argument: prints `help` (on standard
// output, as asked) or "<program> (Helmdeck) <release>" followed by
// `versionDetail` when it is not empty, and answers 0, the exit status. -1
// when the first argument is neither.
int AnswerHelpOrVersion(int argc, char** argv, const char* program, const std::string& help,
                        const std::string& versionDetail = {});

// The start of a program with windows: --help and --version answered, an
// option of two dashes (its own switches take one dash or a slash) told the
// usage (the first paragraph of `help`), a data root that cannot be used told
// in one line; then its standard output stamped. The exit status when the
// program ends here, -1 when it goes on.
int StartWindowProgram(int argc, char** argv, const char* program, const std::string& help);

// Prints `usage` on standard error and answers 2, the exit status of a
// command line that is not understood.
int UsageError(const std::string& usage);

// Whether the data root can be used (made, entered, written): the one line
// that says why not, else empty.
std::string DataRootProblem();

// From now on every line the program writes on standard output and standard
// error (stdio and the standard streams) starts with the local date and time
// to the millisecond, unless the stream goes to the journal, which stamps it
// itself (JOURNAL_STREAM names the stream). Once, before any thread starts.
// Without `errorsToo` standard error stays as it is (a program with windows
// tells its message boxes there when it has no screen).
void StampOutput(bool errorsToo = true);
// Whether StampOutput stamps `fd` (1 or 2): false when it goes to the journal.
bool StampsDescriptor(int fd);

// A daemon's signals: blocks SIGTERM, SIGINT and SIGHUP in the calling thread
// (and so in every thread it starts later). Call first thing, before any
// thread starts.
void BlockDaemonSignals();
// Waits for SIGTERM or SIGINT and answers it; each SIGHUP meanwhile runs
// `reload` (between the notices RELOADING=1 and READY=1 to systemd).
int WaitForStop(const std::function<void()>& reload);

// The sd_notify notices (sent only when NOTIFY_SOCKET is set).
void NotifyReady(const std::string& status = {});
void NotifyStopping();

} // namespace hd::program
