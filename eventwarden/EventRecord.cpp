#include "eventwarden/EventRecord.h"

#include "eventwarden/WardenLookups.h"
#include "qelm/db/ConsoleDb.h"

#include <algorithm>
#include <iterator>
#include <set>

DWORD EventRecord::GetEventLogId() const
{
    switch (m_Severity) {
    case kSeverityMinor: return kEventIdWarning;
    case kSeverityMajor:
    case kSeverityFatal: return kEventIdError;
    default: return kEventIdInformation;
    }
}

LONG EventRecord::FindEventProcedure(CDaoDatabase* database) const
{
    if (!database || !database->IsOpen())
        return 0;
    try {
        // One read of the database for the whole walk.
        CDaoReadScope walk(database);
        CDbSubsystems subsystems(database);
        subsystems.Open(dbOpenDynaset, "SELECT * FROM [Subsystem] WHERE [Name] = ? And [HostIpAddress] = ?", 0,
                        {m_SubsystemName, warden::AddressKey(m_HostAddress)});
        if (subsystems.IsEOF())
            return 0;
        if (subsystems.m_EventProcedureId != 0)
            return subsystems.m_EventProcedureId;
        const LONG hostAddress = subsystems.m_HostIpAddress;
        subsystems.Close();

        CDbHosts hosts(database);
        hosts.Open(dbOpenDynaset, "SELECT * FROM [Host] WHERE [IpAddress] = ?", 0, {hostAddress});
        if (hosts.IsEOF())
            return 0;
        if (hosts.m_EventProcedureId != 0)
            return hosts.m_EventProcedureId;
        LONG folder = hosts.m_FolderId;
        hosts.Close();

        // Up the folders; a missing folder, the top (-1) or a folder met
        // twice (a loop in the parents) ends the walk.
        // One record set for the whole walk, opened again at each level.
        // The folders met so far: the first few in a plain array (most trees
        // are shallow), the rest in a set.
        LONG near[16];
        std::size_t nearCount = 0;
        std::set<LONG> far;
        const auto firstVisit = [&](LONG id) {
            if (std::find(near, near + nearCount, id) != near + nearCount)
                return false;
            if (nearCount < std::size(near)) {
                near[nearCount++] = id;
                return true;
            }
            return far.insert(id).second;
        };
        CDbFolders folders(database);
        while (folder != -1 && firstVisit(folder)) {
            folders.Open(dbOpenDynaset, "SELECT * FROM [Folders] WHERE [Id] = ?", 0, {folder});
            if (folders.IsEOF())
                return 0;
            if (folders.m_EventProcedureId != 0)
                return folders.m_EventProcedureId;
            folder = folders.m_Parent;
        }
        return 0;
    } catch (const CDaoException& e) {
        warden::PrintDatabaseFailure(e);
        return 0;
    }
}
