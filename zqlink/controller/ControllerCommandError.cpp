/*
 * Builds the command-error statuses, makes their class known for category 4, and turns a command's
 * outcome into statuses in the caller's handle. The command text is chosen once, while the object
 * is constructed, from the opcode, the controller status and the detail; Restore takes the text
 * from the stream and does not choose it again. Registration runs during static initialisation,
 * before main.
 */
#include "zqlink/controller/ControllerCommandError.h"

#include "foundation/PortableStream.h"
#include "zqlink/controller/CommandStatusText.h"

#include <new>
#include <string>

namespace {

// Both conversions pass the length along with the data, so neither depends on a terminating zero.
FNCString CommandTextFor(std::uint32_t opcode, std::uint16_t status, const FNCString& detail)
{
    const std::string text =
        ControllerCommandText(opcode, status, std::string(detail.Data(), static_cast<std::size_t>(detail.Length())));
    return FNCString(text.data(), text.size());
}

MOStatus* CreateCommandError() { return new ControllerCommandError(); }

bool IsCommandErrorClass(const MOStatus& status) { return dynamic_cast<const ControllerCommandError*>(&status); }

const bool g_registered = [] {
    RegisterControllerCommandError();
    return true;
}();

} // namespace

ControllerCommandError::ControllerCommandError() = default;

ControllerCommandError::ControllerCommandError(int category, int code, const FNCString& message,
                                               std::uint16_t controllerStatus, std::uint32_t opcode)
    : ControllerCommandError(category, code, message, controllerStatus, opcode, FNCString())
{
}

// The text is chosen from the constructor's parameters, not from the members, so the order in
// which the members are declared does not matter.
ControllerCommandError::ControllerCommandError(int category, int code, const FNCString& message,
                                               std::uint16_t controllerStatus, std::uint32_t opcode,
                                               const FNCString& detail)
    : MOStatus(category, code, message), controllerStatus_(controllerStatus), opcode_(opcode), detail_(detail),
      commandText_(CommandTextFor(opcode, controllerStatus, detail))
{
    BuildMessage();
}

ControllerCommandError::~ControllerCommandError() = default;

bool ControllerCommandError::IsCommandError() const { return true; }

PortableTextInStream& ControllerCommandError::Restore(PortableTextInStream& in)
{
    // Everything is read into locals first and assigned only if the stream is still good, so a
    // truncated stream leaves the object as it was. Category and code travel unsigned and are cast
    // back: 0xFFFFFFFF becomes -1.
    std::uint32_t category = 0, code = 0, opcode = 0;
    std::uint16_t status = 0;
    FNCString message, text, detail;
    in.Get(category).Get(code);
    ReadString(in, message);
    in.Get(status).Get(opcode);
    ReadString(in, text);
    ReadString(in, detail);
    if (in.Good()) {
        SetCategory(static_cast<int>(category));
        SetCode(static_cast<int>(code));
        SetMessage(message);
        controllerStatus_ = status;
        opcode_ = opcode;
        commandText_ = text;
        detail_ = detail;
    }
    return in;
}

PortableTextOutStream& ControllerCommandError::Save(PortableTextOutStream& out) const
{
    // The base class writes the first three fields; the order here has to match the reads in
    // Restore.
    MOStatus::Save(out);
    out.Put(controllerStatus_).Put(opcode_);
    WriteString(out, commandText_);
    return WriteString(out, detail_);
}

void RegisterControllerCommandError()
{
    RegisterStatusClass(kMOStatusManagedObject, CreateCommandError, IsCommandErrorClass);
}

ControllerCommandError* NewControllerCommandError(std::uint16_t controllerStatus, std::uint32_t opcode,
                                                  const FNCString& detail)
{
    return new (std::nothrow)
        ControllerCommandError(kMOStatusManagedObject, 0, FNCString(), controllerStatus, opcode, detail);
}

ControllerCommandError* ControllerCommandError::InitWithDetail(std::uint16_t controllerStatus, const FNCString& detail)
{
    return NewControllerCommandError(controllerStatus, 0, detail);
}

void ReportCommandOutcome(const CommandOutcome& outcome, MOStatusHandle& status)
{
    // The two tests are independent: a failed call that also brought a controller status sets the
    // handle twice, the command error last. When an allocation fails, that status is left out.
    if (outcome.callFailed) {
        const FNCString message(outcome.callMessage.data(), outcome.callMessage.size());
        if (MOStatus* s = new (std::nothrow) MOStatus(kMOStatusSystem, static_cast<int>(outcome.lastError), message))
            status.Set(s);
    }
    if (outcome.controllerStatus != 0) {
        if (MOStatus* s = NewControllerCommandError(outcome.controllerStatus, outcome.opcode))
            status.Set(s);
    }
}

bool IsCommandErrorWithStatus(const MOStatusHandle& status, std::uint16_t controllerStatus)
{
    // The type test also answers true for the socket statuses: only a
    // category-4 status is a command error.
    const MOStatus* s = status.Get();
    if (!s || s->GetCategory() != kMOStatusManagedObject || !s->IsCommandError())
        return false;
    return static_cast<const ControllerCommandError*>(s)->GetControllerStatus() == controllerStatus;
}
