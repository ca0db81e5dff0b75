/*
 * Presents disks to Win32-style callers on a POSIX host. The disks come from a table filled in
 * this process, followed by a list that a HostDiskPublisher sends as text over a local socket.
 * Openers registered at start-up turn drive and volume names into a DiskObject, which answers
 * address queries and passes SCSI commands on to the disk's port. The free space and drive type
 * calls look up drive letters in the same list, and the space calls ask the file system about
 * other paths.
 */
#include "platform/scsi/HostDisk.h"
#include "platform/scsi/LocalSocket.h"
#include "platform/scsi/PassThrough.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/win32/Clock.h"
#include "platform/win32/LastError.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/statvfs.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace hd::scsi {

namespace {

// Both the socket reader and the parser keep this limit. The longest line FormatHostDiskList
// writes for fields in range has 63 bytes, so 256 disks take about 16 KB and fit easily.
constexpr std::size_t kMaxListText = 64 * 1024;
constexpr std::size_t kMaxDisks = 256;
// The whole list comes within this time (process clock milliseconds).
constexpr std::uint64_t kListMs = 5000;

struct DiskTable {
    std::mutex mutex;
    std::vector<HostDisk> disks;
};

// The table is built at the first call, so code that runs during static initialisation can use it
// as well.
DiskTable& Disks()
{
    static DiskTable table;
    return table;
}

// The published list; empty when nothing is published or the answer is not good.
std::vector<HostDisk> PublishedDisks()
{
    std::vector<HostDisk> disks;
    sockaddr_un address;
    try {
        if (!FillAddress(HostDiskSocketPath(), address))
            return disks;
    } catch (const std::exception&) {
        return disks;
    }
    // The close-on-exec flag keeps the socket out of programs started from this process.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return disks;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return disks;
    }
    std::string text;
    // Set only when the sender closes in good order. A timeout, an error or too much text leaves
    // it false, and the list is dropped.
    bool whole = false;
    const std::uint64_t deadline = win32::ClockNow() + kListMs;
    for (;;) {
        const auto wait = win32::RealTimeUntil(deadline);
        if (wait.count() <= 0)
            break;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
        pollfd p{fd, POLLIN, 0};
        // Waits at most a second at a time and then takes the remaining time anew. With 5000 ms
        // left it polls for 1000, and a rest below one millisecond becomes 1, so that the loop
        // does not spin.
        const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(ms, 1, 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char buffer[4096];
        // Must not block even if poll woke for nothing, or the deadline would not be looked at.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            whole = n == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxListText)
            break;
    }
    ::close(fd);
    // A list is used whole or not at all, so callers never see the first half of one.
    if (!whole || !ParseHostDiskList(text, disks))
        disks.clear();
    return disks;
}

// A disk or volume handle: it answers the address query with the disk's address.
class DiskObject : public win32::DeviceIoObject {
public:
    // The object keeps its own copy, so an open handle goes on working with the same disk after
    // the list changes.
    explicit DiskObject(const HostDisk& disk) : disk_(disk) {}

    BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned) override
    {
        if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT)
            return PassThrough(in, inSize, out, outSize, returned);
        if (code != IOCTL_SCSI_GET_ADDRESS) {
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
        if (!out || outSize < sizeof(SCSI_ADDRESS)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        SCSI_ADDRESS address{};
        address.Length = sizeof address;
        address.PortNumber = static_cast<UCHAR>(disk_.port);
        address.PathId = disk_.pathId;
        address.TargetId = disk_.targetId;
        address.Lun = disk_.lun;
        std::memcpy(out, &address, sizeof address);
        if (returned)
            *returned = sizeof address;
        return TRUE;
    }

private:
    // A command for the disk goes to its port, addressed to the disk whatever
    // address the caller's header holds.
    BOOL PassThrough(LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned)
    {
        if (!in || inSize < sizeof(SCSI_PASS_THROUGH_DIRECT)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        auto* header = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
        // The address is written into the caller's own buffer, which therefore holds the disk's
        // address after the call.
        header->PathId = disk_.pathId;
        header->TargetId = disk_.targetId;
        header->Lun = disk_.lun;
        // Port 2 gives the name \\.\scsi2: here.
        const std::string port = "\\\\.\\scsi" + std::to_string(disk_.port) + ":";
        HANDLE h = CreateFileA(port.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return FALSE;
        const BOOL ok = DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, in, inSize, out, outSize, returned, nullptr);
        // Taken before the handle is closed, since CloseHandle may set an error of its own and
        // hide why the command failed.
        const DWORD error = GetLastError();
        CloseHandle(h);
        if (!ok)
            SetLastError(error);
        return ok;
    }

    HostDisk disk_;
};

constexpr std::string_view kDiskPrefix = "\\\\.\\PHYSICALDRIVE";

// The number after the prefix is a place in HostDisks(), counted from 0, so "12" opens the
// thirteenth disk. At most six digits are taken, which keeps n from overflowing.
std::shared_ptr<win32::IoObject> OpenDisk(std::string_view name, DWORD, DWORD)
{
    const std::string_view digits = name.substr(kDiskPrefix.size());
    std::size_t n = 0;
    bool ok = !digits.empty() && digits.size() <= 6;
    for (char c : digits) {
        ok = ok && std::isdigit(static_cast<unsigned char>(c));
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    // The list is fetched only for a well-formed number, because fetching it can mean waiting on
    // the socket.
    const std::vector<HostDisk> disks = ok ? HostDisks() : std::vector<HostDisk>();
    if (!ok || n >= disks.size()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return std::make_shared<DiskObject>(disks[n]);
}

// The disk that holds the volume of a letter, if any.
bool FindVolume(char letter, HostDisk& found)
{
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const HostDisk& disk : HostDisks())
        for (char l : disk.letters)
            if (std::toupper(static_cast<unsigned char>(l)) == letter) {
                found = disk;
                return true;
            }
    return false;
}

std::shared_ptr<win32::IoObject> OpenVolume(std::string_view name, DWORD, DWORD)
{
    // "\\.\C:" exactly.
    HostDisk disk;
    // Four characters of prefix, the letter at index 4 and the colon make 6. The length is tested
    // first, so the index is valid, and a longer path on the volume is refused.
    if (name.size() != 6 || !FindVolume(name[4], disk)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return std::make_shared<DiskObject>(disk);
}

// The variable exists so that its initialiser runs at start-up. All 26 letters are registered
// whether or not a disk has them, and OpenVolume decides at each open, so disks can be added
// later.
const bool g_registered = [] {
    win32::RegisterOpener(std::string(kDiskPrefix), OpenDisk);
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        win32::RegisterOpener(std::string("\\\\.\\") + letter + ":", OpenVolume);
    return true;
}();

// A decimal number of the list within max.
bool ListNumber(const std::string& word, std::uint64_t max, std::uint64_t& value)
{
    // Ten digits at most keep stoull from overflowing. A number above max, such as 300 for a limit
    // of 255, is still stored in value, so callers must look at the result.
    if (word.empty() || word.size() > 10 || word.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoull(word);
    return value <= max;
}

// A dash stands for no letters. Otherwise only A to Z are taken, each once, and after a failure
// letters may hold the part read so far.
bool ListLetters(const std::string& word, std::string& letters)
{
    letters.clear();
    if (word == "-")
        return true;
    if (word.empty() || word.size() > 26)
        return false;
    for (char c : word) {
        if (c < 'A' || c > 'Z' || letters.find(c) != std::string::npos)
            return false;
        letters += c;
    }
    return true;
}

} // namespace

// The result is also the number to open the disk by, because disks of this process are listed
// first.
int AddHostDisk(const HostDisk& disk)
{
    std::lock_guard<std::mutex> lock(Disks().mutex);
    Disks().disks.push_back(disk);
    return static_cast<int>(Disks().disks.size() - 1);
}

// Published disks are not touched and still show up in HostDisks().
void ClearHostDisks()
{
    std::lock_guard<std::mutex> lock(Disks().mutex);
    Disks().disks.clear();
}

std::vector<HostDisk> HostDisks()
{
    std::vector<HostDisk> disks;
    {
        // The lock covers the copy alone. Reading the published list can take seconds and must not
        // hold up other users of the table.
        std::lock_guard<std::mutex> lock(Disks().mutex);
        disks = Disks().disks;
    }
    const std::vector<HostDisk> published = PublishedDisks();
    disks.insert(disks.end(), published.begin(), published.end());
    return disks;
}

std::filesystem::path HostDiskSocketPath() { return DataPath("dev") / "hostdisks"; }

// Writes a header, a line per disk and an end line, for example "disk 2 0 1 0 2048 50 C". The dash
// keeps the last field filled for a disk without letters, and the fill is held to 100 because the
// parser refuses more.
std::string FormatHostDiskList(const std::vector<HostDisk>& disks)
{
    std::string text = "hostdisks 1\n";
    for (const HostDisk& d : disks) {
        text += "disk " + std::to_string(d.port) + " " + std::to_string(d.pathId) + " " + std::to_string(d.targetId) +
                " " + std::to_string(d.lun) + " " + std::to_string(d.sectors) + " " +
                std::to_string(std::min<int>(d.fillPercent, 100)) + " " + (d.letters.empty() ? std::string("-") : d.letters) + "\n";
    }
    return text + "end\n";
}

bool ParseHostDiskList(std::string_view text, std::vector<HostDisk>& disks)
{
    disks.clear();
    if (text.size() > kMaxListText)
        return false;
    std::istringstream in{std::string(text)};
    std::string line;
    if (!std::getline(in, line) || line != "hostdisks 1")
        return false;
    bool ended = false;
    while (std::getline(in, line)) {
        // Even an empty line after the end line makes the list bad.
        if (ended)
            return disks.clear(), false;
        if (line == "end") {
            ended = true;
            continue;
        }
        std::istringstream words(line);
        std::string tag, port, path, target, lun, sectors, fill, letters, extra;
        // Words missing from a short line stay empty, and the checks below refuse an empty word.
        words >> tag >> port >> path >> target >> lun >> sectors >> fill >> letters;
        std::uint64_t v[6] = {};
        HostDisk disk;
        // The count is tested before the disk is added, so 256 disks pass and one more fails the
        // whole list. The limits here also ensure that the casts below lose nothing.
        if (tag != "disk" || (words >> extra) || disks.size() >= kMaxDisks || !ListNumber(port, 255, v[0]) ||
            !ListNumber(path, 255, v[1]) || !ListNumber(target, 255, v[2]) || !ListNumber(lun, 255, v[3]) ||
            !ListNumber(sectors, 0xFFFFFFFFu, v[4]) || !ListNumber(fill, 100, v[5]) ||
            !ListLetters(letters, disk.letters))
            return disks.clear(), false;
        disk.port = static_cast<int>(v[0]);
        disk.pathId = static_cast<std::uint8_t>(v[1]);
        disk.targetId = static_cast<std::uint8_t>(v[2]);
        disk.lun = static_cast<std::uint8_t>(v[3]);
        disk.sectors = static_cast<std::uint32_t>(v[4]);
        disk.fillPercent = static_cast<std::uint8_t>(v[5]);
        disks.push_back(disk);
    }
    // A list without its end line was cut short.
    if (!ended || text.empty() || text.back() != '\n')
        return disks.clear(), false;
    return true;
}

// ---------------------------------------------------------------------------

struct HostDiskPublisher::Impl {
    // Called on the publisher's thread, once for each reader, so it must be fit to run beside the
    // thread that owns the publisher.
    Source source;
    std::filesystem::path path;
    // Is -1 while stopped, and Start and Stop go by that. It is set before the thread begins and
    // reset after it has ended, so Run reads it without a lock.
    int listenFd = -1;
    std::thread thread;

    // Serves one reader at a time and builds the list afresh for each. Closing the connection
    // tells the reader that the text is complete.
    void Run()
    {
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                // Stopped (the socket was shut down), or out of descriptors for a moment.
                if (errno == EINVAL || errno == EBADF)
                    return;
                // Keeps the loop from spinning while the cause lasts.
                Sleep(50);
                continue;
            }
            std::string text;
            try {
                // Without a source the reader gets a valid list of no disks, header and end line
                // included.
                text = FormatHostDiskList(source ? source() : std::vector<HostDisk>());
            } catch (const std::exception&) {
                text.clear(); // the reader takes a list cut short as none
            }
            // A reader that does not read holds the thread for a second at most.
            timeval limit{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            std::size_t done = 0;
            while (done < text.size()) {
                // The flag turns a reader that has gone into an error instead of a SIGPIPE that
                // would end the process. One call may send only a part, hence the loop.
                const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        }
    }
};

HostDiskPublisher::HostDiskPublisher(Source source) : HostDiskPublisher(std::move(source), HostDiskSocketPath()) {}

HostDiskPublisher::HostDiskPublisher(Source source, std::filesystem::path path) : impl_(std::make_unique<Impl>())
{
    impl_->source = std::move(source);
    impl_->path = std::move(path);
}

// The thread must be joined first, since destroying a std::thread that is still joinable ends the
// program.
HostDiskPublisher::~HostDiskPublisher() { Stop(); }

const std::filesystem::path& HostDiskPublisher::Path() const { return impl_->path; }

// Calling it again while running changes nothing and returns true. Start and Stop share no lock,
// so they must not run at the same time.
bool HostDiskPublisher::Start()
{
    if (impl_->listenFd >= 0)
        return true;
    const int fd = ListenOnPath(impl_->path);
    if (fd < 0)
        return false;
    impl_->listenFd = fd;
    impl_->thread = std::thread([this] { impl_->Run(); });
    return true;
}

// The order matters. The shutdown wakes accept4 with an error that ends Run, the join waits for a
// reader still being served, and only then is the descriptor closed, so its number cannot be
// reused under the thread.
void HostDiskPublisher::Stop()
{
    if (impl_->listenFd < 0)
        return;
    ::shutdown(impl_->listenFd, SHUT_RDWR);
    if (impl_->thread.joinable())
        impl_->thread.join();
    ::close(impl_->listenFd);
    impl_->listenFd = -1;
    ::unlink(impl_->path.c_str());
}

} // namespace hd::scsi

namespace {

struct Space {
    std::uint64_t bytesPerCluster = 512;
    std::uint64_t totalClusters = 0;
    std::uint64_t freeClusters = 0; // free to the caller
    std::uint64_t allFreeClusters = 0;
};

// The space of the volume or file system that holds `path`; false with the
// last error set.
bool SpaceOf(LPCSTR path, Space& space)
{
    const std::string text = path && *path ? path : ".";
    const bool letter = text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0])) &&
                        (text.size() == 2 || text[2] == '\\');
    if (letter) {
        hd::scsi::HostDisk disk;
        if (!hd::scsi::FindVolume(text[0], disk)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
        // The sectors are shared evenly among the disk's letters and the used part is rounded up.
        // With 203 sectors, two letters and a fill of 50, each volume has 101 sectors, 51 used and
        // 50 free.
        const std::uint64_t volumes = std::max<std::size_t>(disk.letters.size(), 1);
        const std::uint64_t sectors = disk.sectors / volumes;
        const std::uint64_t used = (sectors * std::min<int>(disk.fillPercent, 100) + 99) / 100;
        space.bytesPerCluster = 512;
        space.totalClusters = sectors;
        space.freeClusters = space.allFreeClusters = sectors - used;
        return true;
    }
    struct statvfs fs{};
    if (::statvfs(text.c_str(), &fs) != 0) {
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : hd::win32::ErrorFromErrno(errno));
        return false;
    }
    const std::uint64_t block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    // Small blocks are merged into clusters of 512 bytes, so 1000 blocks of 256 become 500
    // clusters. Blocks of 4096 keep their size and count.
    space.bytesPerCluster = std::max<std::uint64_t>(block, 512);
    // Blocks of the file system in its own unit, counted in clusters of at least a sector.
    const auto clusters = [&](std::uint64_t blocks) { return blocks * block / space.bytesPerCluster; };
    space.totalClusters = clusters(fs.f_blocks);
    // Blocks kept back for privileged users are missing from f_bavail but counted in f_bfree.
    space.freeClusters = clusters(fs.f_bavail);
    space.allFreeClusters = clusters(fs.f_bfree);
    return true;
}

} // namespace

BOOL GetDiskFreeSpaceA(LPCSTR rootPath, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters)
{
    Space space;
    if (!SpaceOf(rootPath, space))
        return FALSE;
    std::uint64_t perCluster = std::max<std::uint64_t>(space.bytesPerCluster / 512, 1);
    std::uint64_t total = space.totalClusters;
    std::uint64_t available = space.freeClusters;
    // The counts must fit in 32 bits, so the cluster doubles while they halve. A total of
    // 0x180000000 with 8 sectors per cluster becomes 0xC0000000 with 16, which is the same space.
    while (total > 0xFFFFFFFFu) {
        perCluster *= 2;
        total /= 2;
        available /= 2;
    }
    if (sectorsPerCluster)
        *sectorsPerCluster = static_cast<DWORD>(std::min<std::uint64_t>(perCluster, 0xFFFFFFFFu));
    if (bytesPerSector)
        *bytesPerSector = 512;
    if (numberOfFreeClusters)
        *numberOfFreeClusters = static_cast<DWORD>(std::min(available, total));
    if (totalNumberOfClusters)
        *totalNumberOfClusters = static_cast<DWORD>(total);
    return TRUE;
}

// The results have 64 bits, so the cluster counts are multiplied out without the scaling
// GetDiskFreeSpaceA needs. For a drive letter both free amounts are equal.
BOOL GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes)
{
    Space space;
    if (!SpaceOf(directoryName, space))
        return FALSE;
    if (freeBytesAvailableToCaller)
        freeBytesAvailableToCaller->QuadPart = space.freeClusters * space.bytesPerCluster;
    if (totalNumberOfBytes)
        totalNumberOfBytes->QuadPart = space.totalClusters * space.bytesPerCluster;
    if (totalNumberOfFreeBytes)
        totalNumberOfFreeBytes->QuadPart = space.allFreeClusters * space.bytesPerCluster;
    return TRUE;
}

UINT GetDriveTypeA(LPCSTR rootPath)
{
    hd::scsi::HostDisk disk;
    // Only the exact form "C:\" counts, so "C:", a longer path and null all report no root
    // directory. The length is checked before the characters are read.
    if (rootPath && std::strlen(rootPath) == 3 && rootPath[1] == ':' && rootPath[2] == '\\' &&
        hd::scsi::FindVolume(rootPath[0], disk))
        return DRIVE_FIXED;
    return DRIVE_NO_ROOT_DIR;
}
