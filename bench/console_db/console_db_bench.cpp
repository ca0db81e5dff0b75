// The console database against the sqlite3 command line, on 100 folders,
// 10,000 hosts and 20,000 subsystems:
//  - the tree-load walk: the folders of each folder from the root down, the
//    hosts of each folder and the subsystems of each host, through the record
//    sets with every field read, against the same statements run as a script
//    by sqlite3 (its start included);
//  - WriteMonitorList against a sqlite3 printf join that gives the same bytes.
// Within 5x of the peer is expected. Prints the ratios of the real times
// (the peer runs in a process of its own) after the runs.
#include "bench/BenchRatios.h"
#include "bench/BenchRig.h"

#include "qelm/MonitorList.h"
#include "qelm/db/ConsoleDb.h"

#include "platform/dataroot/DataRoot.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Both sides read one generated SQLite file, g_db. The setup in main has a fixed order: the paths
// come first, then Populate fills the database, the two script writers turn the same constants
// into SQL, and g_types is built to match the rows. Walk and WriteMonitorList then do the
// library's work in this process, while RunSqlite feeds a script to a shell command. No benchmark
// starts until both sides have written a monitor list and the bytes agree.
constexpr int kFolders = 100;  // the root and 99 below it
constexpr int kHosts = 10000;  // 100 a folder
constexpr int kSubsystems = 2; // a host

std::filesystem::path g_home;
std::string g_db;
std::filesystem::path g_walkScript;
std::filesystem::path g_listScript;
std::unique_ptr<qelm::AppletTypeList> g_types;

LONG HostAddress(int i)
{
    return static_cast<LONG>(0x0A000000u + static_cast<std::uint32_t>(i) + 1);
}

void Populate()
{
    qelm::db::CreateConsoleDatabase(g_db);
    CDaoDatabase db;
    db.Open(g_db);
    // One transaction holds the 30,099 inserts; without it SQLite would commit each on its own.
    // The walk and sqlite3 use other connections, which see the rows only after the COMMIT.
    db.Execute("BEGIN");
    for (int f = 2; f <= kFolders; ++f)
        db.Execute("INSERT INTO [Folders] ([Id], [Name], [Parent], [EventProcedureId]) VALUES (?, ?, 1, 1)",
                   {LONG(f), "Folder " + std::to_string(f)});
    for (int h = 0; h < kHosts; ++h) {
        const LONG address = HostAddress(h);
        // Host 0 goes to folder 1, host 99 to folder 100 and host 100 to folder 1 again.
        // WriteWalkScript inverts this rule, so the two must change together.
        db.Execute("INSERT INTO [Host] ([IpAddress], [Alias], [LongName], [FolderId]) VALUES (?, ?, ?, ?)",
                   {address, "host" + std::to_string(h), "host" + std::to_string(h) + ".example.org",
                    LONG(1 + h % kFolders)});
        for (int s = 0; s < kSubsystems; ++s)
            db.Execute("INSERT INTO [Subsystem] ([HostIpAddress], [Name], [Type], [ProductId]) VALUES (?, ?, "
                       "'ZQ410', 'Dorvane')",
                       {address, "Array " + std::to_string(s)});
    }
    db.Execute("COMMIT");
}

// The walk's statements with their values, as the record sets run them.
void WriteWalkScript()
{
    std::ofstream out(g_walkScript);
    out << "SELECT * FROM [Folders] WHERE [Parent] = -1;\n";
    // Folder f holds hosts f - 1, f + 99, f + 199 and so on. With the root query this makes 10,201
    // statements, as many as Walk opens, though Walk reads a folder's hosts before its subfolders.
    for (int f = 1; f <= kFolders; ++f) {
        out << "SELECT * FROM [Folders] WHERE [Parent] = " << f << ";\n";
        out << "SELECT * FROM [Host] WHERE [FolderId] = " << f << ";\n";
        for (int h = f - 1; h < kHosts; h += kFolders)
            out << "SELECT * FROM [Subsystem] WHERE [HostIpAddress] = " << HostAddress(h) << ";\n";
    }
}

void WriteListScript(const std::filesystem::path& output)
{
    std::ofstream out(g_listScript);
    out << ".output " << output.string() << "\n"
        << "SELECT 'V2.2';\n"
        << "SELECT printf('%d.%d.%d.%d, %s, %s, PORT, spagent', (h.IpAddress >> 24) & 255, (h.IpAddress >> 16) & 255,"
           " (h.IpAddress >> 8) & 255, h.IpAddress & 255, s.Name, h.Alias) FROM [Host] h JOIN [Subsystem] s"
           " ON s.HostIpAddress = h.IpAddress ORDER BY h.rowid, s.rowid;\n";
}

int RunSqlite(const std::filesystem::path& script)
{
    const std::string command = "sqlite3 '" + g_db + "' < '" + script.string() + "' > /dev/null";
    const int status = std::system(command.c_str());
    // system() returns a wait status, not an exit code. A shell that cannot find sqlite3 exits
    // with 127 and an end by signal becomes -1, so callers need only test for zero.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Goes depth first from the parent given, -1 selecting the root. The record sets of a level stay
// open while deeper levels open their own on the same database, and the recursion ends at a folder
// that no row names as its parent.
long long Walk(CDaoDatabase& db, LONG parent)
{
    long long sum = 0;
    CDbFolders folders(&db);
    folders.Open(dbOpenDynaset, "SELECT * FROM [Folders] WHERE [Parent] = ?", 0, {parent});
    for (; !folders.IsEOF(); folders.MoveNext()) {
        sum += static_cast<long long>(folders.m_Name.size() + folders.m_Description.size()) + folders.m_Id +
               folders.m_EventProcedureId + folders.m_Parent;
        CDbHosts hosts(&db);
        hosts.Open(dbOpenDynaset, "SELECT * FROM [Host] WHERE [FolderId] = ?", 0, {folders.m_Id});
        for (; !hosts.IsEOF(); hosts.MoveNext()) {
            sum += static_cast<long long>(hosts.m_Alias.size() + hosts.m_Description.size() + hosts.m_LongName.size()) +
                   hosts.m_EventProcedureId + hosts.m_FolderId + hosts.m_IpAddress + hosts.m_Number;
            CDbSubsystems subsystems(&db);
            subsystems.Open(dbOpenDynaset, "SELECT * FROM [Subsystem] WHERE [HostIpAddress] = ?", 0,
                            {hosts.m_IpAddress});
            for (; !subsystems.IsEOF(); subsystems.MoveNext())
                sum += static_cast<long long>(subsystems.m_Description.size() + subsystems.m_Name.size() +
                                              subsystems.m_Type.size() + subsystems.m_View.size() +
                                              subsystems.m_ProductId.size()) +
                       subsystems.m_EventProcedureId + subsystems.m_Flags + subsystems.m_HostIpAddress +
                       subsystems.m_Id + subsystems.m_Number;
        }
        sum += Walk(db, folders.m_Id);
    }
    return sum;
}

void TreeWalkDao(benchmark::State& state)
{
    for (auto _ : state) {
        CDaoDatabase db;
        // Opening is part of the timed loop, as each sqlite3 run on the other side opens the file
        // too.
        db.Open(g_db);
        benchmark::DoNotOptimize(Walk(db, -1));
    }
}

void TreeWalkSqlite(benchmark::State& state)
{
    for (auto _ : state)
        if (RunSqlite(g_walkScript) != 0)
            state.SkipWithError("sqlite3 failed");
}

void MonitorListDao(benchmark::State& state)
{
    for (auto _ : state)
        if (!qelm::WriteMonitorList(g_db, *g_types))
            state.SkipWithError("WriteMonitorList failed");
}

void MonitorListSqlite(benchmark::State& state)
{
    for (auto _ : state)
        if (RunSqlite(g_listScript) != 0)
            state.SkipWithError("sqlite3 failed");
}

std::string Read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

int main(int argc, char** argv)
{
    hd::bench::TempDataRoot home("console_db");
    g_home = home.Path();
    g_db = (g_home / "qelm2.mdb").string();
    g_walkScript = g_home / "walk.sql";
    g_listScript = g_home / "list.sql";
    Populate();
    WriteWalkScript();
    const auto peerList = g_home / "peer.lis";
    WriteListScript(peerList);

    std::vector<std::unique_ptr<qelm::AppletType>> types;
    types.push_back(std::make_unique<qelm::AppletType>());
    // The name has to equal the [Type] of the inserted subsystems, and portName below the last
    // word of each row in the list script, for the two lists to agree.
    types.back()->name = "ZQ410";
    auto tool = std::make_unique<qelm::AppletTool>();
    tool->flags = qelm::kToolAgentPort | qelm::kToolMonitorTask;
    tool->portName = "spagent";
    types.back()->tools.push_back(std::move(tool));
    g_types = std::make_unique<qelm::AppletTypeList>(std::move(types));

    // Both sides must give the same list.
    qelm::WriteMonitorList(g_db, *g_types);
    // sqlite3 has to run before the comparison, since it writes the peer's file; the || keeps that
    // order and skips the reading when the run fails.
    if (RunSqlite(g_listScript) != 0 || Read(peerList) != Read(hd::DataPath("monitor.lis"))) {
        std::fprintf(stderr, "bench_console_db: the two monitor lists differ (%s)\n", g_home.c_str());
        home.Keep();
        return 1;
    }

    // By default the library would choose the iteration count from this process's CPU time, which
    // hardly moves while it waits for sqlite3. The names in a pair differ only in the words handed
    // to RunWithRatios.
    benchmark::RegisterBenchmark("TreeWalk<Dao>", TreeWalkDao)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("TreeWalk<sqlite3>", TreeWalkSqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("MonitorList<Dao>", MonitorListDao)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("MonitorList<sqlite3>", MonitorListSqlite)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return hd::bench::RunWithRatios(argc, argv, "Dao", "sqlite3", true);
}
