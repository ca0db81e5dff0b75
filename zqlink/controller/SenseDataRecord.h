#pragma once
// Sense-data records: one entry of the controller's event log turned into the
// text report that the event logs keep. The report names the controller, the
// physical disk that reported and the logical drives over it, then either
// decodes the SCSI sense data or, for the controller's own drive-killed
// entries (sense key 9, ASC 0x80, ASCQ 0-12), says why the drive was killed.
//
// RetrieveErrorLogEntries is one pass of the error-log poller: it reads the
// entries that came since the last pass and logs a report for each.
#include "foundation/FNCString.h"
#include "zqlink/controller/ControllerRecords.h"
#include "zqlink/model/MOStatus.h"

#include <cstdint>

class CMOController;
class ControllerDevice;

class SenseDataRecord {
public:
    SenseDataRecord();
    virtual ~SenseDataRecord();
    SenseDataRecord(const SenseDataRecord&) = delete;
    SenseDataRecord& operator=(const SenseDataRecord&) = delete;

    void SetController(CMOController* controller) { controller_ = controller; }
    // Copies the entry; the record is then valid until it has been logged.
    void SetEntry(const ControllerEventLogEntry& entry);
    bool IsValid() const { return valid_ != 0; }

    // Formats the report under the controller's access lock and hands it to
    // LogSenseEvent. Nothing is logged when a call into the controller or a
    // device fails: the status then says why and the record stays valid.
    void Log(MOStatusHandle& status);
    // The report; after a failed call the report made so far.
    FNCString FormatSenseDataRecord(MOStatusHandle& status);

    // True for the controller's drive-killed entries.
    bool IsDriveKilled() const;

private:
    ControllerEventLogEntry entry_;
    CMOController* controller_ = nullptr;
    std::uint8_t valid_ = 0;
};

// "NO SENSE" ... "RESERVED" for keys 0-15; empty beyond.
FNCString SenseKeyName(std::uint8_t key);
// The description of an ASC/ASCQ pair; empty when the pair is not known.
FNCString AscAscqText(std::uint8_t asc, std::uint8_t ascq);
// The reason text of a drive-killed entry's ASCQ (0-12); empty beyond.
FNCString DriveKilledText(std::uint8_t ascq);

// One error-log pass over the controller: every new entry of its event log is
// reported. Failures are left for the next pass.
void RetrieveErrorLogEntries(CMOController& controller, ControllerDevice& device);
