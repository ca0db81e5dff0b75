// The console's navigation tree, in three pairs (real times; "tree" is ours):
//  - Fill<tree>/flat|folders: FillTreeFromDatabase of 10,000 hosts with one
//    ZQ410 subsystem each, all in the root folder or 100 folders of 100 (the
//    items with their tools, the queued status requests and the monitor list
//    included), against Fill<base>: SQLite's C API running the same SELECT
//    statements and reading every column. Expected within 5x.
//  - Apply<tree>/poll|pipe: one poll result or one status-pipe report applied
//    to a tree of 10,000 subsystems, against Apply<base>: the same on a tree
//    of 100. Expected within 2x (the cost does not grow with the tree).
//  - Poll<tree>: one poll cycle of 1,000 subsystems against spagent (zqsim
//    behind it) on loopback, from the first request queued to the last
//    status shown, against Poll<base>: the same 1,000 RequestSubsystemStatus
//    calls in a bare loop. The clock runs 1000 times fast, so the protocol's
//    pauses are short. Expected within 1.25x.
#include "bench/BenchRatios.h"
#include "bench/BenchRig.h"

#include "qelm/AppletTypes.h"
#include "qelm/NavTree.h"
#include "qelm/comm/AgentConnection.h"
#include "qelm/db/ConsoleDb.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/ui/Afx.h"
#include "platform/win32/Clock.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The databases are made once in main, and the benchmarks that need one build their own TreeHost
// or SQLite connection on it. Filling a tree queues requests for its poll worker, so the fill and
// apply runs stop that worker, while PollTree starts a new one for each cycle. FillSqlite repeats
// the queries through SqliteWalk, and the poll pair talks to the programs that AgentPeers starts.
// Apply and PollLoop rely on the ids, names and addresses that MakeDatabase writes, so these must
// change together.
constexpr int kHosts = 10000;
constexpr int kFolders = 100;
constexpr int kPolled = 1000;

std::filesystem::path g_home;

LONG HostAddress(int i) { return static_cast<LONG>(0x0A000000u + static_cast<std::uint32_t>(i) + 1); }

// A database of `hosts` hosts with one ZQ410 subsystem each, in the root or spread over folders.
std::string MakeDatabase(const std::string& name, int hosts, int folders, LONG address = 0)
{
    const std::string path = (g_home / name).string();
    qelm::db::CreateConsoleDatabase(path);
    CDaoDatabase db;
    db.Open(path);
    db.Execute("BEGIN");
    for (int f = 2; f <= folders; ++f)
        db.Execute("INSERT INTO [Folders] ([Id], [Name], [Parent], [EventProcedureId]) VALUES (?, ?, 1, 1)",
                   {LONG(f), "Folder " + std::to_string(f)});
    for (int h = 0; h < hosts; ++h) {
        // A nonzero address puts all subsystems on one host, inserted on the first pass only; zero
        // gives each subsystem its own host. With several folders the root gets no hosts: for
        // folders = 101, host 0 goes to folder 2, host 99 to 101 and host 100 to 2 again.
        const LONG ip = address ? address : HostAddress(h);
        if (!address || h == 0)
            db.Execute("INSERT INTO [Host] ([IpAddress], [Alias], [LongName], [FolderId]) VALUES (?, ?, ?, ?)",
                       {ip, "host" + std::to_string(h), "host" + std::to_string(h) + ".example.org",
                        LONG(folders > 1 ? 2 + h % (folders - 1) : 1)});
        // At a fixed address every subsystem gets the same device name, the one PollLoop asks for.
        // Otherwise the name carries h, which the pipe texts in Apply repeat.
        db.Execute("INSERT INTO [Subsystem] ([HostIpAddress], [Name], [Type], [ProductId]) VALUES (?, ?, 'ZQ410', "
                   "'Dorvane')",
                   {ip, address ? std::string("\\\\.\\scsi0") : "Array " + std::to_string(h)});
    }
    db.Execute("COMMIT");
    return path;
}

// Builds a new list on each call, because SetAppletTypes takes ownership of it. The type name must
// equal the [Type] that MakeDatabase writes, and portName the entry AgentPeers puts in the
// services file.
std::unique_ptr<qelm::AppletTypeList> Types()
{
    std::vector<std::unique_ptr<qelm::AppletType>> types;
    auto type = std::make_unique<qelm::AppletType>();
    type->name = "ZQ410";
    auto tool = std::make_unique<qelm::AppletTool>();
    tool->flags = qelm::kToolDefault | qelm::kToolAgentPort | qelm::kToolMonitorTask | qelm::kToolConfigureTask;
    tool->treeName = "ZQ410 Storage";
    tool->progId = "Zq410.Document";
    tool->portName = "spagent";
    type->tools.push_back(std::move(tool));
    types.push_back(std::move(type));
    return std::make_unique<qelm::AppletTypeList>(std::move(types));
}

// A tree window of its own, as the console's view holds it.
struct TreeHost {
    CWnd parent;
    qelm::CNavTree tree;
    TreeHost()
    {
        hd::ui::EnsureApplication();
        parent.CreateEx(0, "HdBenchParent", "", WS_POPUP, 0, 0, 400, 600, nullptr, 0);
        tree.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 400, 600), &parent, 1000);
        tree.CreateImageLists();
        tree.SetAppletTypes(Types());
    }
    ~TreeHost()
    {
        // The worker stops first, so that it cannot use records while they are freed. The records
        // go before the items through which they are reached, and the child window before its
        // parent.
        tree.StopPollWorker();
        tree.ReleaseItemRecords(TVI_ROOT, TRUE);
        tree.DeleteAllItems();
        tree.DestroyWindow();
        parent.DestroyWindow();
    }
    void Clear()
    {
        tree.ReleaseItemRecords(TVI_ROOT, TRUE);
        tree.DeleteAllItems();
    }
};

// ------------------------------------------------------------ fill

void FillTree(benchmark::State& state, const std::string& path)
{
    TreeHost host;
    host.tree.OpenDatabase(path);
    host.tree.StopPollWorker(); // requests are queued, never asked
    for (auto _ : state) {
        host.tree.FillTreeFromDatabase(TVI_ROOT, -1);
        // The clearing stays out of the measured time and leaves each fill an empty tree to start
        // from.
        state.PauseTiming();
        host.tree.StopPollWorker();
        host.Clear();
        state.ResumeTiming();
    }
}

// The same statements through SQLite's C API, every column read.
void ReadAll(sqlite3_stmt* stmt, std::int64_t& sum)
{
    // Text counts its bytes plus one, so "ZQ410" adds 6; other types are read as integers, NULL
    // giving 0.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            if (sqlite3_column_type(stmt, c) == SQLITE_TEXT)
                sum += sqlite3_column_bytes(stmt, c) + (sqlite3_column_text(stmt, c) ? 1 : 0);
            else
                sum += sqlite3_column_int(stmt, c);
        }
    }
    // Without the reset the next sqlite3_bind_int on this statement would fail with SQLITE_MISUSE
    // and leave the old value bound.
    sqlite3_reset(stmt);
}

// All levels of the recursion share the three statements, so a level has to finish and reset its
// query before it goes deeper. FillSqlite prepares and releases the handles; the struct has no
// destructor to do it.
struct SqliteWalk {
    sqlite3* db = nullptr;
    sqlite3_stmt* folders = nullptr;
    sqlite3_stmt* hosts = nullptr;
    sqlite3_stmt* subsystems = nullptr;
    std::int64_t sum = 0;

    void Walk(int parent)
    {
        // The ids are collected first, since the recursive call binds and steps the same folders
        // statement.
        std::vector<int> children;
        sqlite3_bind_int(folders, 1, parent);
        while (sqlite3_step(folders) == SQLITE_ROW) {
            // For a number, sqlite3_column_bytes returns the length of its text: Id 2, Name
            // "Folder 2" and Parent 1 add 1 + 8 + 1.
            for (int c = 0; c < sqlite3_column_count(folders); ++c)
                sum += sqlite3_column_bytes(folders, c);
            children.push_back(sqlite3_column_int(folders, 2)); // [Id]
        }
        sqlite3_reset(folders);
        // The test keeps a folder that is its own parent from recursing for ever.
        for (int child : children)
            if (child != parent)
                Walk(child);
        if (parent == -1)
            return;
        std::vector<int> addresses;
        sqlite3_bind_int(hosts, 1, parent);
        while (sqlite3_step(hosts) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(hosts); ++c)
                sum += sqlite3_column_type(hosts, c) == SQLITE_TEXT ? sqlite3_column_bytes(hosts, c)
                                                                    : sqlite3_column_int(hosts, c);
            addresses.push_back(sqlite3_column_int(hosts, 4)); // [IpAddress]
        }
        sqlite3_reset(hosts);
        for (int address : addresses) {
            sqlite3_bind_int(subsystems, 1, address);
            ReadAll(subsystems, sum);
        }
    }
};

void FillSqlite(benchmark::State& state, const std::string& path)
{
    SqliteWalk walk;
    sqlite3_open_v2(path.c_str(), &walk.db, SQLITE_OPEN_READONLY, nullptr);
    // Walk reads [Id] as column 2 here and [IpAddress] as column 4 of the host query by position,
    // so the order of both column lists matters.
    sqlite3_prepare_v2(walk.db,
                       "SELECT [Description], [EventProcedureId], [Id], [Name], [Parent] FROM [Folders] WHERE "
                       "[Parent] = ?",
                       -1, &walk.folders, nullptr);
    sqlite3_prepare_v2(walk.db,
                       "SELECT [Alias], [Description], [EventProcedureId], [FolderId], [IpAddress], [LongName], "
                       "[Number] FROM [Host] WHERE [FolderId] = ?",
                       -1, &walk.hosts, nullptr);
    sqlite3_prepare_v2(walk.db, "SELECT * FROM [Subsystem] WHERE [HostIpAddress] = ?", -1, &walk.subsystems, nullptr);
    for (auto _ : state) {
        walk.Walk(-1);
        benchmark::DoNotOptimize(walk.sum);
    }
    // sqlite3_close refuses with SQLITE_BUSY while a prepared statement is left, so the three go
    // first.
    sqlite3_finalize(walk.folders);
    sqlite3_finalize(walk.hosts);
    sqlite3_finalize(walk.subsystems);
    sqlite3_close(walk.db);
}

// ------------------------------------------------------------ results applied

void Apply(benchmark::State& state, const std::string& path, int subsystems, bool pipe)
{
    TreeHost host;
    host.tree.OpenDatabase(path);
    host.tree.StopPollWorker();
    host.tree.FillTreeFromDatabase(TVI_ROOT, -1);
    host.tree.StopPollWorker();
    qelm::StatusRequest request;
    const char* texts[] = {"Array %d 00000000000", "Array %d 10000002000"};
    int i = 0;
    for (auto _ : state) {
        // 7919 shares no factor with 10,000 or 100, so the first round visits each subsystem once:
        // 0, 7919, 5838 in the large tree and 0, 19, 38 in the small one.
        const int n = (i * 7919) % subsystems; // spread over the tree
        if (pipe) {
            // A pipe report names its subsystem by host address and name, so both are built from
            // the same n; a poll result carries the record id instead.
            char text[64];
            std::snprintf(text, sizeof text, texts[i & 1], n);
            host.tree.OnPipeEvent(static_cast<DWORD>(HostAddress(n)), text);
        } else {
            request.subsystemId = static_cast<DWORD>(n + 1); // [Id] counts from 1
            request.status = (i & 1) ? qelm::kStatusFailed : qelm::kStatusGood;
            host.tree.OnPollResult(request);
        }
        ++i;
    }
}

// ------------------------------------------------------------ the poll cycle

// zqsim and spagent on a free loopback port; spagent stops first.
struct AgentPeers {
    hd::bench::Child zqsim;
    hd::bench::Child spagent;
    AgentPeers()
    {
        // Both files must be complete before the programs start, and each temporary stream closes
        // at the end of its statement. The probe below finds the free port through the service
        // name alone.
        std::ofstream(hd::DataPath("zqclient.ini")) << "localhost|0|2\n127.0.0.1|0|2\n";
        std::ofstream(hd::ServicesFile(), std::ios::trunc) << "spagent\t" << hd::bench::FreePort() << "/tcp\n";
        zqsim = hd::bench::StartZqsim(ZQSIM_PROGRAM);
        spagent = hd::bench::Spawn({SPAGENT_PROGRAM, "--bind", "127.0.0.1"});
        qelm::comm::CAgentConnection probe(qelm::comm::AgentTransport::Tcp);
        // A started program is not yet a listening one, so connections are tried until one opens,
        // before any timing begins.
        hd::bench::Await([&] { return probe.OpenAgentConnection("127.0.0.1", "spagent") >= 1; });
        probe.Close();
    }
};

void PollTree(benchmark::State& state, const std::string& path)
{
    // Made before the tree and therefore destroyed after it, so the agent is still there while the
    // tree stops its worker.
    AgentPeers peers;
    TreeHost host;
    host.tree.OpenDatabase(path);
    host.tree.StopPollWorker();
    host.tree.FillTreeFromDatabase(TVI_ROOT, -1);
    host.tree.StopPollWorker();
    std::vector<qelm::SubsystemRecord*> records;
    // The polled database has one host directly in the root, so the root's first child is the
    // machine and the items below it are the 1,000 subsystems.
    HTREEITEM machine = host.tree.GetChildItem(host.tree.GetRootItem());
    for (HTREEITEM s = host.tree.GetChildItem(machine); s; s = host.tree.GetNextSiblingItem(s))
        records.push_back(dynamic_cast<qelm::SubsystemRecord*>(host.tree.Record(s)));
    for (auto _ : state) {
        state.PauseTiming();
        host.tree.SetAppletTypes(Types()); // a new worker
        // Zero marks a record as unanswered; statuses left from the previous cycle would make
        // done() true at once.
        for (auto* r : records)
            r->status = 0;
        state.ResumeTiming();
        for (auto* r : records)
            host.tree.QueueStatusRequest(*r);
        auto done = [&] {
            for (auto* r : records)
                if (r->status == 0)
                    return false;
            return true;
        };
        // The wait runs the window's events on this thread. done() returns at the first record
        // still at zero, so it scans the whole list only when the earlier ones are answered.
        while (!done())
            hd::ui::ProcessEvents(1);
        state.PauseTiming();
        host.tree.StopPollWorker();
        state.ResumeTiming();
    }
    // Any nonzero status ends the wait, so this count is what tells good answers from others;
    // 1,000 means that all were good in the last cycle.
    int good = 0;
    for (auto* r : records)
        good += r->status == qelm::kStatusGood;
    state.counters["good"] = good;
}

void PollLoop(benchmark::State& state)
{
    AgentPeers peers;
    qelm::comm::CAgentConnection agent(qelm::comm::AgentTransport::Tcp);
    for (auto _ : state) {
        int good = 0;
        for (int i = 0; i < kPolled; ++i)
            good += agent.RequestSubsystemStatus("127.0.0.1", "\\\\.\\scsi0", "spagent") == "00000000000";
        state.counters["good"] = good;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const hd::bench::TempDataRoot home("tree");
    g_home = home.Path();
    // The final 0 keeps a platform already set in the environment. Qt reads the variable when the
    // application is created, so this comes before EnsureApplication.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    hd::ui::EnsureApplication();

    const std::string flat = MakeDatabase("flat.mdb", kHosts, 1);
    const std::string folders = MakeDatabase("folders.mdb", kHosts, kFolders + 1);
    const std::string small = MakeDatabase("small.mdb", 100, 1);
    const std::string polled = MakeDatabase("polled.mdb", kPolled, 1, 0x7F000001);

    benchmark::RegisterBenchmark("Fill<tree>/flat", FillTree, flat)->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("Fill<base>/flat", FillSqlite, flat)->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("Fill<tree>/folders", FillTree, folders)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("Fill<base>/folders", FillSqlite, folders)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("Apply<tree>/poll", Apply, flat, kHosts, false);
    benchmark::RegisterBenchmark("Apply<base>/poll", Apply, small, 100, false);
    benchmark::RegisterBenchmark("Apply<tree>/pipe", Apply, flat, kHosts, true);
    benchmark::RegisterBenchmark("Apply<base>/pipe", Apply, small, 100, true);
    // Registering runs nothing, so this scale is in force for all the benchmarks once
    // RunWithRatios starts them, not only for the two below.
    hd::win32::SetTimeScale(1000);
    benchmark::RegisterBenchmark("Poll<tree>", PollTree, polled)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("Poll<base>", PollLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

    return hd::bench::RunWithRatios(argc, argv, "tree", "base", true);
}
