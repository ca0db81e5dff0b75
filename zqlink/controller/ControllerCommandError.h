#pragma once
// A failed controller command, or the system's own refusal of a controller
// operation: a managed-object status (category 4) that also carries the
// controller's 16-bit status, the opcode and the command text chosen from the
// pair (see CommandStatusText.h). The text travels with the error when statuses
// are saved to and restored from the portable streams.
#include "zqlink/controller/ControllerTransport.h"
#include "zqlink/model/MOStatus.h"

#include <cstdint>

class ControllerCommandError : public MOStatus {
public:
    // Empty, to be filled by Restore.
    ControllerCommandError();
    // An empty message is built from the category, as for every status.
    ControllerCommandError(int category, int code, const FNCString& message, std::uint16_t controllerStatus,
                           std::uint32_t opcode);
    ControllerCommandError(int category, int code, const FNCString& message, std::uint16_t controllerStatus,
                           std::uint32_t opcode, const FNCString& detail);
    ~ControllerCommandError() override;

    bool IsCommandError() const override;
    // Stream form, both ways: category, code, message, controller status
    // (16-bit), opcode, command text, detail.
    PortableTextInStream& Restore(PortableTextInStream& in) override;
    PortableTextOutStream& Save(PortableTextOutStream& out) const override;

    std::uint16_t GetControllerStatus() const { return controllerStatus_; }
    std::uint32_t GetOpcode() const { return opcode_; }
    FNCString GetCommandText() const { return commandText_; }
    FNCString GetDetail() const { return detail_; }

    // A new error of category 4 with the status and a detail text (opcode 0),
    // the shape of the system's own refusals such as 0xF040; null when it
    // cannot be allocated.
    static ControllerCommandError* InitWithDetail(std::uint16_t controllerStatus, const FNCString& detail);

private:
    std::uint16_t controllerStatus_ = 0;
    std::uint32_t opcode_ = 0;
    FNCString detail_;
    FNCString commandText_;
};

// The configuration lock's refusals: nothing to unlock, and locked by the
// identity that the error's detail names.
constexpr std::uint16_t kConfigurationNotLocked = 0xF001;
constexpr std::uint16_t kConfigurationLockedByOther = 0xF003;

// Makes ControllerCommandError the class of category 4 on the wire (done once
// when this code is linked; calling it again does no harm).
void RegisterControllerCommandError();

// A new error of the shape every maker in the system uses: category 4, code 0,
// empty message, the status and opcode (and the detail for the texts with %s).
ControllerCommandError* NewControllerCommandError(std::uint16_t controllerStatus, std::uint32_t opcode,
                                                  const FNCString& detail = FNCString());

// Reports a command's outcome into the caller's status handle: a failed call
// as a system status (category 6, the last error, the call text), then a
// non-zero controller status as a ControllerCommandError. A command that went
// through with status 0 leaves the handle as it was.
void ReportCommandOutcome(const CommandOutcome& outcome, MOStatusHandle& status);

// True when the handle holds a command error (category 4) with that
// controller status.
bool IsCommandErrorWithStatus(const MOStatusHandle& status, std::uint16_t controllerStatus);
