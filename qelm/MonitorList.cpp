/*
 * Writes the monitor list, a text file with one line for each subsystem whose type has an access
 * tool, from the console database. MonitorListText reads the database into one string, and
 * WriteMonitorList puts that string on the disk under a named mutex. The database is read in full
 * before a file is touched, so a read error leaves the old list in place. New content goes to a
 * ".new" file and is then renamed, so a reader finds either the old list or the new one, not a
 * half-written one.
 */
#include "qelm/MonitorList.h"

#include "qelm/db/ConsoleDb.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/win32/Handle.h"
#include "platform/win32/Sync.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelm {

namespace {

// True when the text can stand as a field of a line.
bool Writable(const std::string& text)
{
    // A comma would shift the fields and a line break would split the line. The unsigned type
    // matters: as signed values, bytes from 0x80 up would be negative, fall below 0x20 and be
    // refused.
    for (unsigned char c : text)
        if (c == ',' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

std::string Dotted(LONG address)
{
    // Unsigned before shifting: a first part of 192 sets the top bit of the LONG, and a signed
    // shift would then give -64.
    const auto a = static_cast<std::uint32_t>(address);
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

// The kind and target of a type's line, or false when it has none.
bool Access(const AppletTypeList& types, const std::string& typeName, std::string& kind, std::string& target)
{
    const AppletTool* tool = types.AccessTool(typeName);
    if (!tool)
        return false;
    // The flag decides which of the tool's two names becomes the target: its port name or its
    // discovery library.
    const bool port = (tool->flags & kToolAgentPort) != 0;
    kind = port ? "PORT" : "DLL";
    target = port ? tool->portName : tool->discoveryDll;
    return true;
}

// The named mutex, held while the object lives.
class MutexHold {
public:
    MutexHold() : m_mutex(CreateMutexA(nullptr, FALSE, kMonitorListMutex))
    {
        if (m_mutex) {
            const DWORD rc = WaitForSingleObject(m_mutex, INFINITE);
            // An abandoned mutex, whose last owner ended without releasing it, also belongs to
            // this thread now and must be released like any other.
            m_held = rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED;
        }
    }
    ~MutexHold()
    {
        if (m_held)
            ReleaseMutex(m_mutex);
        if (m_mutex)
            CloseHandle(m_mutex);
    }
    // A copy would release and close the same handle a second time.
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    HANDLE m_mutex;
    bool m_held = false;
};

// Writes `text` to a new file at `path` and flushes it to the disk.
bool WriteFile(const std::filesystem::path& path, const std::string& text, std::string& error)
{
    // The owner's alone (0600), whatever the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    // write may take only part of the data: of 10000 bytes it might accept 4096, and the next
    // round goes on from there. An interrupted call is repeated, and a result of zero is reported
    // as a full disk so that the loop can't spin.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = std::strerror(n < 0 ? errno : ENOSPC);
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data is flushed before the caller renames the file, so the final name doesn't come to
    // stand for content that is not yet on the disk.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

std::string MonitorListText(const std::string& databasePath, const AppletTypeList& types)
{
    std::string text = "V2.2\n";
    CDaoDatabase db;
    db.Open(databasePath);
    // One read of the file for the whole list: one state of it, and its
    // locks taken once rather than at every host's subsystems.
    CDaoReadScope read(&db);
    CDbHosts hosts(&db);
    hosts.Open(dbOpenDynaset, "SELECT * FROM [Host]");
    for (; !hosts.IsEOF(); hosts.MoveNext()) {
        CDbSubsystems subsystems(&db);
        // The host's address is bound to the question mark. A host without subsystems adds no
        // line.
        subsystems.Open(dbOpenDynaset, "SELECT * FROM [Subsystem] WHERE [HostIPAddress] = ?", 0,
                        {hosts.m_IpAddress});
        for (; !subsystems.IsEOF(); subsystems.MoveNext()) {
            std::string kind, target;
            if (!Access(types, subsystems.m_Type, kind, target))
                continue;
            const std::string address = Dotted(hosts.m_IpAddress);
            // Only these three can hold free text; the address is digits and dots, and the kind is
            // one of two fixed words. One bad name costs its own line, not the whole list.
            if (!Writable(subsystems.m_Name) || !Writable(hosts.m_Alias) || !Writable(target)) {
                std::cerr << "monitor.lis: subsystem " << subsystems.m_Id << " of host " << address
                          << " is left out: a name holds a comma or a control character\n";
                continue;
            }
            text += address + ", " + subsystems.m_Name + ", " + hosts.m_Alias + ", " + kind + ", " + target + "\n";
        }
    }
    return text;
}

bool WriteMonitorList(const std::string& databasePath, const AppletTypeList& types)
{
    std::string text;
    try {
        text = MonitorListText(databasePath, types);
    } catch (const CDaoException& e) {
        std::cerr << "Error reading the database for monitor.lis: " << e.GetDescription() << "\n";
        return false;
    }

    const std::filesystem::path list = hd::DataPath(kMonitorListFile);
    const std::filesystem::path backup = hd::DataPath(kMonitorBackupFile);
    // The ".new" files lie beside their targets, since a rename replaces a file in one step only
    // within one file system.
    const std::filesystem::path fresh = hd::DataPath(std::string(kMonitorListFile) + ".new");
    const std::filesystem::path older = hd::DataPath(std::string(kMonitorBackupFile) + ".new");

    // Held until the function returns, so two writers can't mix their ".new" files or their
    // renames.
    MutexHold hold;
    std::string error;
    if (!WriteFile(fresh, text, error)) {
        std::cerr << "Error creating monitor.lis: " << error << "\n";
        std::error_code ec;
        std::filesystem::remove(fresh, ec);
        return false;
    }
    // The list before this one becomes the backup; a missing list is no error.
    std::error_code ec;
    // The list is copied, not moved, so its name stays present throughout. The copy too goes
    // through a ".new" file, which keeps the former backup whole if copying fails. Trouble here is
    // only reported: the new list matters more than its backup.
    if (std::filesystem::exists(list, ec)) {
        std::filesystem::copy_file(list, older, std::filesystem::copy_options::overwrite_existing, ec);
        if (!ec)
            std::filesystem::rename(older, backup, ec);
        if (ec)
            std::cerr << "Error keeping monitor.old: " << ec.message() << "\n";
    }
    std::filesystem::rename(fresh, list, ec);
    if (ec) {
        // The message is printed first because remove overwrites ec.
        std::cerr << "Error creating monitor.lis: " << ec.message() << "\n";
        std::filesystem::remove(fresh, ec);
        return false;
    }
    return true;
}

} // namespace qelm
