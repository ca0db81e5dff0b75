// The event service's intake against a plain loop, on a console database of
// 1,000 hosts and 5,000 subsystems:
//  - Intake: four senders, one connection per message, each waiting for the
//    answer (the close) as the agent does, through the "vodiz"
//    listener, the main queue and the run loop with its record-set lookups
//    and event-log lines, against one loop that accepts the same messages,
//    runs the same queries as prepared sqlite3 statements and writes the
//    same event-log lines;
//  - Lookups: the procedure, host alias and host-by-name lookups alone,
//    record sets against prepared statements.
// Each look-up of the peer, as each of the service, ends its read of the
// database when it has its answer (its statements are reset then), so that
// the next one sees what the console has changed meanwhile.
// Within 2x of the peer is expected. Prints the ratios (real times) after the runs.
#include "bench/BenchRatios.h"
#include "bench/BenchRig.h"

#include "eventwarden/EventProcedures.h"
#include "eventwarden/EventJournal.h"
#include "eventwarden/EventWarden.h"
#include "eventwarden/VodizListener.h"
#include "eventwarden/WardenLookups.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/eventlog/EventLog.h"
#include "platform/win32/Handle.h"
#include "platform/win32/Sync.h"
#include "qelm/db/ConsoleDb.h"

#include <sqlite3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kHosts = 1000;
constexpr int kSubsystemsPerHost = 5;
constexpr int kMessages = 1000; // an iteration
constexpr int kSenders = 4;

std::filesystem::path g_home;
std::string g_db;

DWORD HostAddress(int h)
{
    // The senders' own address is one of the hosts: 127.0.0.1 is host 0.
    return h == 0 ? 0x7F000001u : 0x0A000000u + static_cast<DWORD>(h);
}

std::string SubsystemName(int s)
{
    return "ctl" + std::to_string(s);
}

void Populate()
{
    qelm::db::CreateConsoleDatabase(g_db);
    CDaoDatabase db;
    db.Open(g_db);
    db.Execute("BEGIN");
    for (int f = 2; f <= 20; ++f)
        db.Execute("INSERT INTO [Folders] ([Id], [Name], [Parent], [EventProcedureId]) VALUES (?, ?, ?, 0)",
                   {LONG(f), "Folder " + std::to_string(f), LONG(f == 2 ? 1 : f - 1)});
    db.Execute("INSERT INTO [Profiles] ([Id], [Name]) VALUES (1, 'Operators')");
    db.Execute("INSERT INTO [ProcedureProfile] ([EventProcedureId], [ProfileId]) VALUES (1, 1)");
    for (int h = 0; h < kHosts; ++h) {
        db.Execute("INSERT INTO [Host] ([IpAddress], [Alias], [LongName], [FolderId], [Number]) VALUES (?, ?, ?, ?, ?)",
                   {static_cast<LONG>(HostAddress(h)), "host" + std::to_string(h),
                    "host" + std::to_string(h) + ".example.org", LONG(2 + h % 19), LONG(h)});
        for (int s = 0; s < kSubsystemsPerHost; ++s)
            db.Execute("INSERT INTO [Subsystem] ([HostIpAddress], [Name], [Number]) VALUES (?, ?, ?)",
                       {static_cast<LONG>(HostAddress(h)), SubsystemName(s), LONG(h * kSubsystemsPerHost + s)});
    }
    db.Execute("COMMIT");
    db.Close();
}

// The messages of an iteration: host 0's subsystems (the senders' address),
// and names that are not in the database so that the host-name path runs too.
std::vector<std::string> Messages()
{
    std::vector<std::string> out;
    std::mt19937 random(26);
    for (int i = 0; i < kMessages; ++i) {
        const int s = static_cast<int>(random() % (kSubsystemsPerHost + 1));
        const std::string host = "host" + std::to_string(random() % kHosts);
        out.push_back(host + " " + (s < kSubsystemsPerHost ? SubsystemName(s) : "gone") + " 20000002000\n");
    }
    return out;
}

using hd::bench::Connect;

// One message as the agent's forwarder sends it: the service's orderly
// close is its answer; a reset (or an error) is "not delivered".
bool SendOne(std::uint16_t port, const std::string& text)
{
    const int fd = Connect(port);
    if (fd < 0)
        return false;
    const bool taken = hd::bench::SendLine(fd, text) && hd::bench::AwaitOrderlyClose(fd);
    ::close(fd);
    return taken;
}

// Each message is sent until it is answered, as the agent does (a few tries).
void Send(std::uint16_t port, const std::vector<std::string>& messages, int sender)
{
    for (std::size_t i = static_cast<std::size_t>(sender); i < messages.size(); i += kSenders)
        for (int attempt = 0; attempt < 5 && !SendOne(port, messages[i]); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Each iteration: the four senders send every message, and the case waits
// until its loop has handled them all.
void SendAll(benchmark::State& state, std::uint16_t port, const std::vector<std::string>& messages,
             const std::atomic<int>& handled)
{
    for (auto _ : state) {
        const int target = handled + kMessages;
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s)
            senders.emplace_back(Send, port, std::cref(messages), s);
        for (auto& s : senders)
            s.join();
        // Nothing handled for ten seconds: what is missing will not come.
        int seen = handled;
        for (auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             handled < target && std::chrono::steady_clock::now() < quiet;) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (handled != seen) {
                seen = handled;
                quiet = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            }
        }
        if (handled < target) {
            state.SkipWithError(("only " + std::to_string(kMessages - (target - handled)) + " of " +
                                 std::to_string(kMessages) + " messages were handled")
                                    .c_str());
            break;
        }
    }
}

void SetVodizPort(std::uint16_t port)
{
    std::ofstream(hd::ServicesFile(), std::ios::trunc) << "vodiz\t" << port << "/tcp\n";
}

// Standard output goes nowhere while a case runs (the service prints a few
// lines for every event).
class Quiet {
public:
    Quiet()
    {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~Quiet()
    {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }

private:
    int saved_;
};

// ---------------------------------------------------------------- ours

void IntakeWarden(benchmark::State& state)
{
    const std::vector<std::string> messages = Messages();
    const std::uint16_t port = hd::bench::FreePort();
    SetVodizPort(port);
    warden::WardenApp().DatabasePath() = g_db;
    qelm::db::SetDatabasePath(g_db);
    // The journal as the service keeps it: each accepted event is written
    // (and synced) before its sender's connection closes, and let go once
    // its procedure ran.
    CEventQueue& queue = warden::WardenApp().MainQueue();
    queue.Open();
    std::vector<std::unique_ptr<EventRecord>> unfinished;
    std::error_code ignored;
    std::filesystem::remove(hd::DataPath(warden::kEventJournalFile), ignored);
    warden::WardenJournal().Open(hd::DataPath(warden::kEventJournalFile), unfinished);
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    warden::VodizListener listener;
    HANDLE thread = listener.Start(stop);
    std::atomic<int> handled{0};
    std::thread runLoop([&] {
        while (EventRecord* event = queue.Get()) {
            warden::HandleEvent(*event, nullptr, queue);
            delete event;
            ++handled;
        }
    });
    // The listener is up when a connection goes through; one that cannot
    // bind its port ends the case.
    const bool up = thread && hd::bench::Await([&] { return hd::bench::Accepts(port); });
    if (up) {
        hd::bench::Await([&] { return handled >= 1; }); // the probe's event, where it makes one
        Quiet quiet;
        SendAll(state, port, messages, handled);
        state.SetItemsProcessed(state.iterations() * kMessages);
    } else {
        state.SkipWithError("the vodiz listener did not start (its port could not be bound)");
    }
    SetEvent(stop);
    listener.Stop();
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    queue.Put(nullptr);
    runLoop.join();
    CloseHandle(stop);
    warden::WardenJournal().Close();
    warden::WardenApp().Database().Close();
}

// ---------------------------------------------------------------- the peer

class Statements {
public:
    explicit Statements(const std::string& path)
    {
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
        Prepare(subsystem_, "SELECT EventProcedureId, HostIpAddress FROM [Subsystem] WHERE [Name] = ? AND [HostIpAddress] = ?");
        Prepare(host_, "SELECT EventProcedureId, FolderId, Alias FROM [Host] WHERE [IpAddress] = ?");
        Prepare(folder_, "SELECT EventProcedureId, Parent FROM [Folders] WHERE [Id] = ?");
        Prepare(alias_, "SELECT IpAddress FROM [Host] WHERE [Alias] = ?");
        Prepare(longName_, "SELECT IpAddress FROM [Host] WHERE [LongName] = ?");
        Prepare(profiles_, "SELECT ProfileId FROM [ProcedureProfile] WHERE [EventProcedureId] = ?");
        Prepare(profile_, "SELECT Name FROM [Profiles] WHERE [Id] = ?");
    }
    ~Statements()
    {
        for (sqlite3_stmt* s : {subsystem_, host_, folder_, alias_, longName_, profiles_, profile_})
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    int Procedure(const std::string& name, DWORD address)
    {
        const Used subsystemRead(subsystem_);
        sqlite3_bind_text(subsystem_, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(subsystem_, 2, static_cast<int>(address));
        if (sqlite3_step(subsystem_) != SQLITE_ROW)
            return 0;
        if (int id = sqlite3_column_int(subsystem_, 0))
            return id;
        const Used hostRead(host_);
        sqlite3_bind_int(host_, 1, sqlite3_column_int(subsystem_, 1));
        if (sqlite3_step(host_) != SQLITE_ROW)
            return 0;
        if (int id = sqlite3_column_int(host_, 0))
            return id;
        int folder = sqlite3_column_int(host_, 1);
        std::set<int> seen;
        while (folder != -1 && seen.insert(folder).second) {
            const Used folderRead(folder_);
            sqlite3_bind_int(folder_, 1, folder);
            if (sqlite3_step(folder_) != SQLITE_ROW)
                return 0;
            if (int id = sqlite3_column_int(folder_, 0))
                return id;
            folder = sqlite3_column_int(folder_, 1);
        }
        return 0;
    }
    std::string Alias(DWORD address)
    {
        const Used hostRead(host_);
        sqlite3_bind_int(host_, 1, static_cast<int>(address));
        if (sqlite3_step(host_) != SQLITE_ROW)
            return "None";
        return reinterpret_cast<const char*>(sqlite3_column_text(host_, 2));
    }
    DWORD AddressByName(const std::string& name)
    {
        sqlite3_stmt* s = name.find('.') == std::string::npos ? alias_ : longName_;
        const Used nameRead(s);
        sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        return sqlite3_step(s) == SQLITE_ROW ? static_cast<DWORD>(sqlite3_column_int(s, 0)) : 0;
    }
    std::vector<std::string> Profiles(int procedure)
    {
        std::vector<int> ids;
        const Used profilesRead(profiles_);
        sqlite3_bind_int(profiles_, 1, procedure);
        while (sqlite3_step(profiles_) == SQLITE_ROW)
            ids.push_back(sqlite3_column_int(profiles_, 0));
        std::vector<std::string> names;
        for (int id : ids) {
            const Used profileRead(profile_);
            sqlite3_bind_int(profile_, 1, id);
            while (sqlite3_step(profile_) == SQLITE_ROW)
                names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(profile_, 0)));
        }
        return names;
    }

private:
    void Prepare(sqlite3_stmt*& s, const char* sql) { sqlite3_prepare_v2(db_, sql, -1, &s, nullptr); }
    // A statement in use until the scope ends, then reset: its read of the
    // database ends there, as the service's does after each look-up, so
    // that the next one sees what the console has changed meanwhile.
    class Used {
    public:
        explicit Used(sqlite3_stmt* s) : s_(s) {}
        ~Used()
        {
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
        Used(const Used&) = delete;
        Used& operator=(const Used&) = delete;

    private:
        sqlite3_stmt* s_;
    };
    sqlite3* db_ = nullptr;
    sqlite3_stmt *subsystem_ = nullptr, *host_ = nullptr, *folder_ = nullptr, *alias_ = nullptr,
                 *longName_ = nullptr, *profiles_ = nullptr, *profile_ = nullptr;
};

// The peer's handling of one message: the same lookups and event-log lines.
void PlainHandle(Statements& st, HANDLE source, const std::string& text, DWORD address)
{
    const warden::VodizMessage m = warden::SplitVodizMessage(text);
    EventRecord event(EventRecord::kStatusEvent);
    event.m_HostName = m.host;
    event.m_SubsystemName = m.subsystem;
    event.m_StatusString = m.status;
    DWORD ids[warden::kMaxStatusEntries];
    std::string texts[warden::kMaxStatusEntries];
    const int n = warden::FormatStatusTrapText(event, ids, texts);
    for (int i = 0; i < n; ++i) {
        LPCSTR strings[2] = {texts[i].c_str(), " "};
        ReportEventA(source, ids[i] == kEventIdError ? EVENTLOG_ERROR_TYPE : EVENTLOG_WARNING_TYPE, 0, ids[i], nullptr,
                     2, static_cast<DWORD>(m.status.size()), strings, const_cast<char*>(m.status.data()));
    }
    int procedure = st.Procedure(m.subsystem, address);
    if (procedure == 0) {
        const DWORD other = st.AddressByName(m.host);
        if (other != 0)
            procedure = st.Procedure(m.subsystem, other);
    }
    if (procedure != 0)
        benchmark::DoNotOptimize(st.Profiles(procedure));
}

void IntakePlain(benchmark::State& state)
{
    const std::vector<std::string> messages = Messages();
    std::uint16_t port = 0;
    const int listening = hd::bench::BindLoopback(SOCK_STREAM, port);
    std::atomic<int> handled{0};
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        Statements st(g_db);
        HANDLE source = RegisterEventSourceA(nullptr, "PlainIntake");
        while (!stop) {
            pollfd p{listening, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            const int fd = ::accept(listening, reinterpret_cast<sockaddr*>(&peer), &size);
            if (fd < 0)
                continue;
            char buffer[1024];
            std::size_t got = 0;
            for (;;) {
                const ssize_t n = ::recv(fd, buffer + got, 1023 - got, 0);
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
                if (std::memchr(buffer, '\n', got) || got == 1023)
                    break;
            }
            ::close(fd);
            PlainHandle(st, source, std::string(buffer, got), ntohl(peer.sin_addr.s_addr));
            ++handled;
        }
        DeregisterEventSource(source);
    });
    SendAll(state, port, messages, handled);
    state.SetItemsProcessed(state.iterations() * kMessages);
    stop = true;
    loop.join();
    ::close(listening);
}

// ---------------------------------------------------------------- lookups alone

void LookupsDao(benchmark::State& state)
{
    CDaoDatabase db;
    db.Open(g_db);
    std::mt19937 random(5);
    Quiet quiet;
    for (auto _ : state) {
        const int h = static_cast<int>(random() % kHosts);
        EventRecord event(EventRecord::kStatusEvent);
        event.m_HostAddress = HostAddress(h);
        event.m_SubsystemName = SubsystemName(static_cast<int>(random() % kSubsystemsPerHost));
        benchmark::DoNotOptimize(event.FindEventProcedure(&db));
        benchmark::DoNotOptimize(warden::LookupHostAlias(&db, event.m_HostAddress));
        benchmark::DoNotOptimize(warden::LookupHostAddressByName(&db, "host" + std::to_string(h)));
    }
    db.Close();
}

void LookupsPlain(benchmark::State& state)
{
    Statements st(g_db);
    std::mt19937 random(5);
    for (auto _ : state) {
        const int h = static_cast<int>(random() % kHosts);
        const DWORD address = HostAddress(h);
        benchmark::DoNotOptimize(st.Procedure(SubsystemName(static_cast<int>(random() % kSubsystemsPerHost)), address));
        benchmark::DoNotOptimize(st.Alias(address));
        benchmark::DoNotOptimize(st.AddressByName("host" + std::to_string(h)));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const hd::bench::TempDataRoot home("vodiz");
    g_home = home.Path();
    g_db = (g_home / "qelm2.mdb").string();
    Populate();

    benchmark::RegisterBenchmark("Intake<EventWarden>", IntakeWarden)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Intake<sqlite3>", IntakePlain)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Lookups<EventWarden>", LookupsDao)->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark("Lookups<sqlite3>", LookupsPlain)->Unit(benchmark::kMicrosecond)->UseRealTime();
    return hd::bench::RunWithRatios(argc, argv, "EventWarden", "sqlite3", true);
}
