// The host's disks as a process sees them: its own table, then the disks that
// another program publishes on the data root's socket.
#include "platform/scsi/HostDisk.h"

#include "platform/win32/Clock.h"
#include "platform/win32/LastError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace hd::scsi;

namespace {

// The SCSI address that "\\.\PHYSICALDRIVEn" or a volume answers; Length 0
// when the name does not open.
SCSI_ADDRESS AddressOf(const std::string& name)
{
    // Zeroed first, so a name that does not open gives Length 0, a value no successful query
    // leaves behind.
    SCSI_ADDRESS address{};
    // Access 0 asks for neither reading nor writing, which is enough for an address query.
    HANDLE h = CreateFileA(name.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return address;
    DWORD returned = 0;
    // A failed query may have left part of an answer in the buffer; it is zeroed again so that
    // callers can tell failure by Length alone.
    if (!DeviceIoControl(h, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address, &returned, nullptr))
        address = SCSI_ADDRESS{};
    CloseHandle(h);
    return address;
}

// The number is the disk's place in the combined list, which starts at 0, and not its port.
std::string Disk(int n) { return "\\\\.\\PHYSICALDRIVE" + std::to_string(n); }

// One connection on the publisher's socket answered by `serve`.
class RawPublisher {
public:
    // Binding and listening happen here, before the thread starts, so a reader that connects right
    // after construction waits in the backlog instead of being refused. One connection is
    // accepted; the object cannot serve a second.
    explicit RawPublisher(std::function<void(int)> serve)
    {
        const auto path = HostDiskSocketPath();
        std::filesystem::create_directories(path.parent_path());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // Copying at most one byte less than the field holds keeps the last zero of the cleared
        // struct as the terminator.
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
        thread_ = std::thread([this, serve] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c >= 0) {
                serve(c);
                ::close(c);
            }
        });
    }
    // The shutdown wakes an accept that nobody has connected to, else the join would wait forever.
    // The descriptor is closed only after the join, since the thread still uses it. A connection
    // already taken is not cut: the join waits until `serve` returns. The socket file is removed
    // last, so the next publisher can bind the same path.
    ~RawPublisher()
    {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        ::unlink(HostDiskSocketPath().c_str());
    }

private:
    int fd_ = -1;
    std::thread thread_;
};

// The table of disks belongs to the whole process, so each test empties it on the way out and the
// next one numbers its disks from 0 again.
class HostDiskTest : public ::testing::Test {
protected:
    void TearDown() override { ClearHostDisks(); }
};

} // namespace

TEST(HostDiskList, ReadsOnlyAWholeWellFormedList)
{
    // The fields after "disk" are port, path, target, lun, sectors, fill percent and letters, with
    // "-" for no letters. The second line holds the largest values tried: port 255 and 4294967295
    // sectors, the top of 32 bits.
    const std::string good = "hostdisks 1\ndisk 0 0 1 0 4096 80 CE\ndisk 255 2 3 4 4294967295 0 -\nend\n";
    std::vector<HostDisk> disks;
    ASSERT_TRUE(ParseHostDiskList(good, disks));
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].port, 0);
    EXPECT_EQ(disks[0].targetId, 1);
    EXPECT_EQ(disks[0].sectors, 4096u);
    EXPECT_EQ(disks[0].letters, "CE");
    EXPECT_EQ(disks[0].fillPercent, 80);
    EXPECT_EQ(disks[1].port, 255);
    EXPECT_EQ(disks[1].pathId, 2);
    EXPECT_EQ(disks[1].lun, 4);
    EXPECT_EQ(disks[1].sectors, 0xFFFFFFFFu);
    EXPECT_EQ(disks[1].letters, "");
    // Formatting what was parsed must give the same text byte for byte, so "-" comes back for the
    // empty letters.
    EXPECT_EQ(FormatHostDiskList(disks), good);
    // A list without disks is valid, and parsing it replaces the two disks left from before.
    ASSERT_TRUE(ParseHostDiskList("hostdisks 1\nend\n", disks));
    EXPECT_TRUE(disks.empty());

    // 257 disk lines with a proper head and end, so the list is not refused for being cut short.
    std::string many = "hostdisks 1\n";
    for (int i = 0; i < 257; ++i)
        many += "disk 0 0 0 0 1 0 -\n";
    many += "end\n";
    const char* const bad[] = {
        "",
        "hostdisks 2\nend\n",
        "hostdisks 1\ndisk 0 0 0 0 1 0 C\n",                // cut short: no end
        "hostdisks 1\ndisk 0 0 0 0 1 0 C\nend",             // the last line unfinished
        "hostdisks 1\nend\ndisk 0 0 0 0 1 0 C\n",           // lines after the end
        "hostdisks 1\ndisk 256 0 0 0 1 0 C\nend\n",         // port
        "hostdisks 1\ndisk 0 0 256 0 1 0 C\nend\n",         // target
        "hostdisks 1\ndisk 0 0 0 0 4294967296 0 C\nend\n",  // sectors
        "hostdisks 1\ndisk 0 0 0 0 -1 0 C\nend\n",
        "hostdisks 1\ndisk 0 0 0 0 1 101 C\nend\n",         // fill
        "hostdisks 1\ndisk 0 0 0 0 1 0 c\nend\n",           // letters are capitals
        "hostdisks 1\ndisk 0 0 0 0 1 0 CC\nend\n",          // each once
        "hostdisks 1\ndisk 0 0 0 0 1 0 C:\nend\n",
        "hostdisks 1\ndisk 0 0 0 0 1 0\nend\n",             // a field missing
        "hostdisks 1\ndisk 0 0 0 0 1 0 C 7\nend\n",         // one too many
        "hostdisks 1\nvolume 0 0 0 0 1 0 C\nend\n",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // One disk is put in beforehand: the empty vector afterwards then shows that a refused
        // text clears the output and leaves no old entries.
        disks.assign(1, HostDisk{});
        EXPECT_FALSE(ParseHostDiskList(text, disks));
        EXPECT_TRUE(disks.empty());
    }
    EXPECT_FALSE(ParseHostDiskList(many, disks));
    EXPECT_FALSE(ParseHostDiskList(std::string(70000, 'x'), disks));
}

TEST_F(HostDiskTest, PublishedDisksFollowTheProcesssOwnAndTheirPublisher)
{
    // The process's own disk takes number 0, so the two published ones follow as 1 and 2 and
    // number 3 is the first that does not exist.
    AddHostDisk({3, 0, 0, 0, "D", 100, 0});
    std::mutex mutex;
    std::vector<HostDisk> published = {{0, 0, 0, 0, "C", 2000, 0}, {0, 0, 1, 0, "", 3000, 0}};
    std::atomic<int> asked{0};
    {
        // The callback reads `published` while the test body changes it later, so both take the
        // mutex.
        HostDiskPublisher publisher([&] {
            ++asked;
            std::lock_guard<std::mutex> lock(mutex);
            return published;
        });
        ASSERT_TRUE(publisher.Start());
        EXPECT_EQ(publisher.Path(), HostDiskSocketPath());

        EXPECT_EQ(AddressOf(Disk(0)).PortNumber, 3);
        EXPECT_EQ(AddressOf(Disk(1)).Length, sizeof(SCSI_ADDRESS));
        EXPECT_EQ(AddressOf(Disk(1)).PortNumber, 0);
        EXPECT_EQ(AddressOf(Disk(2)).TargetId, 1);
        EXPECT_EQ(AddressOf(Disk(3)).Length, 0u);
        // AddressOf returns straight after the failed open, so this is still the error that
        // CreateFileA set.
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(AddressOf("\\\\.\\C:").TargetId, 0);
        EXPECT_EQ(AddressOf("\\\\.\\c:").PortNumber, 0);
        EXPECT_EQ(GetDriveTypeA("C:\\"), DRIVE_FIXED);
        EXPECT_EQ(GetDriveTypeA("D:\\"), DRIVE_FIXED);
        EXPECT_EQ(GetDriveTypeA("E:\\"), DRIVE_NO_ROOT_DIR);
        ASSERT_EQ(HostDisks().size(), 3u);
        EXPECT_EQ(HostDisks()[2].sectors, 3000u);

        // Asked afresh: a drive that goes is gone at the next open.
        {
            // The lock ends with this block. Held across the lookups below, it would block the
            // callback that they wait for.
            std::lock_guard<std::mutex> lock(mutex);
            published.erase(published.begin());
        }
        // With the first published disk gone, the one with target 1 moves up from number 2 to
        // number 1.
        EXPECT_EQ(AddressOf(Disk(1)).TargetId, 1);
        EXPECT_EQ(GetDriveTypeA("C:\\"), DRIVE_NO_ROOT_DIR);
        // A lower bound: fourteen lookups were made above, and the test leaves open how many of
        // them reach the publisher.
        EXPECT_GE(asked.load(), 8);
    }
    // With the publisher its disks went.
    EXPECT_FALSE(std::filesystem::exists(HostDiskSocketPath()));
    ASSERT_EQ(HostDisks().size(), 1u);
    EXPECT_EQ(AddressOf(Disk(1)).Length, 0u);
}

TEST_F(HostDiskTest, ABadOrStalledPublisherGivesNoDisks)
{
    // This disk has to survive each bad publisher, which shows that only the published part is
    // dropped.
    AddHostDisk({1, 0, 0, 0, "F", 100, 0});
    struct Case {
        const char* name;
        std::function<void(int)> serve;
        double scale; // only the stalled one waits out the list time
    };
    // The lengths given to send leave out the terminating zero. MSG_NOSIGNAL makes a send to a
    // reader that has gone fail instead of ending the test with SIGPIPE.
    const Case cases[] = {
        {"malformed", [](int fd) { ::send(fd, "hostdisks 1\ndisk x\nend\n", 23, MSG_NOSIGNAL); }, 1},
        {"cut short", [](int fd) { ::send(fd, "hostdisks 1\ndisk 0 0 0 0 1 0 C\n", 31, MSG_NOSIGNAL); }, 1},
        {"stalled",
         [](int fd) {
             ::send(fd, "hostdisks 1\n", 12, MSG_NOSIGNAL);
             char b;
             ::recv(fd, &b, 1, 0); // until the reader gives up and closes
         },
         100}, // 5 s of the process clock take 50 ms

    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hd::win32::SetTimeScale(c.scale);
        // A new publisher for each case; its destructor joins and unlinks at the end of the pass,
        // before the next one binds.
        RawPublisher publisher(c.serve);
        // The stalled one is given up at the list time; the call returns.
        const std::vector<HostDisk> disks = HostDisks();
        ASSERT_EQ(disks.size(), 1u);
        EXPECT_EQ(disks[0].port, 1);
    }
    // The scale holds for the whole process, so later tests need it back at real time.
    hd::win32::SetTimeScale(1);
}

TEST_F(HostDiskTest, FreeSpaceOfTheHostsVolumesFollowsTheirFillLevel)
{
    struct Case {
        const char* root;
        std::uint8_t fill;
        DWORD total; // clusters of one sector
        DWORD free;
    };
    // Disk 0: 10000 sectors, one volume; disk 1: 10001 sectors over two volumes.
    const Case cases[] = {
        {"C:\\", 0, 10000, 10000},   {"C:", 80, 10000, 2000},   {"c:\\any\\folder", 95, 10000, 500},
        {"C:\\", 100, 10000, 0},     {"D:\\", 33, 5000, 3350}, {"E:\\", 33, 5000, 3350},
        {"D:\\", 1, 5000, 4950},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " at " + std::to_string(c.fill));
        // The fill level is part of the disk entry, so each case builds the table anew.
        ClearHostDisks();
        AddHostDisk({0, 0, 0, 0, "C", 10000, c.fill});
        // Two letters share the disk evenly and the odd sector is dropped: 10001 / 2 gives 5000
        // each. At 33 percent full, 67 percent of 5000 leaves 3350 free.
        AddHostDisk({0, 0, 1, 0, "DE", 10001, c.fill});
        DWORD perCluster = 0, sector = 0, freeClusters = 0, total = 0;
        ASSERT_TRUE(GetDiskFreeSpaceA(c.root, &perCluster, &sector, &freeClusters, &total));
        EXPECT_EQ(perCluster, 1u);
        EXPECT_EQ(sector, 512u);
        EXPECT_EQ(total, c.total);
        EXPECT_EQ(freeClusters, c.free);
        ULARGE_INTEGER available{}, bytes{}, allFree{};
        ASSERT_TRUE(GetDiskFreeSpaceExA(c.root, &available, &bytes, &allFree));
        EXPECT_EQ(bytes.QuadPart, std::uint64_t(c.total) * 512);
        EXPECT_EQ(available.QuadPart, std::uint64_t(c.free) * 512);
        // These volumes hold nothing back from the caller, so both free figures agree.
        EXPECT_EQ(allFree.QuadPart, available.QuadPart);
    }
    // Two letters without a disk and one root that is no letter at all. The outputs are null, as
    // the refusal is all that matters.
    for (const char* unknown : {"F:\\", "Q:", "1:\\"}) {
        SetLastError(0);
        EXPECT_FALSE(GetDiskFreeSpaceA(unknown, nullptr, nullptr, nullptr, nullptr)) << unknown;
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << unknown;
    }
}

TEST(HostDiskSpace, ARealPathAnswersFromItsFileSystem)
{
    // The run must have HELMDECK_HOME set, since a string cannot be built from a null pointer.
    const std::string home = std::getenv("HELMDECK_HOME");
    DWORD perCluster = 0, sector = 0, freeClusters = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA(home.c_str(), &perCluster, &sector, &freeClusters, &total));
    ULARGE_INTEGER available{}, bytes{}, allFree{};
    ASSERT_TRUE(GetDiskFreeSpaceExA(home.c_str(), &available, &bytes, &allFree));
    const std::filesystem::space_info info = std::filesystem::space(home);
    EXPECT_EQ(sector, 512u);
    EXPECT_GE(perCluster, 1u);
    EXPECT_EQ(bytes.QuadPart, info.capacity);
    // A file system may reserve blocks for the superuser, so the caller's share can be smaller
    // than all free space.
    EXPECT_LE(available.QuadPart, allFree.QuadPart);
    EXPECT_LE(freeClusters, total);
    // The clusters cover the file system (within one cluster's rounding).
    EXPECT_LE(std::uint64_t(total) * perCluster * 512, info.capacity);
    // For example, 10000 bytes in clusters of 8 sectors (4096 bytes) give a total of 2: 8192 is
    // within the capacity and 12288 is beyond it.
    EXPECT_GT(std::uint64_t(total + 1) * perCluster * 512, info.capacity);
    EXPECT_TRUE(GetDiskFreeSpaceA(nullptr, &perCluster, &sector, &freeClusters, &total)) << "the current directory";

    SetLastError(0);
    EXPECT_FALSE(GetDiskFreeSpaceA((home + "/no/such/folder").c_str(), &perCluster, &sector, &freeClusters, &total));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}
