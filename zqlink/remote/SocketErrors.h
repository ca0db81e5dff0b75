#pragma once
// The texts of Windows Sockets error codes, as socket statuses show them.
#include "foundation/FNCString.h"

// "WSAECONNREFUSED : Connection refused. " and so on; null for a code that the
// table does not hold.
const char* WinsockErrorText(int code);

// The table text of the code (or "Unknown error, value is %d (0x%X)."), followed
// by " (", the extra text and ") " when there is an extra text.
FNCString WinsockErrorMessage(int code, const FNCString& extra = FNCString());

#include "zqlink/model/MOStatus.h"

class PortableTextInStream;

// Protocol errors (category 8) of the request frame.
inline constexpr int kMOProtocolFrameTooLong = 1;    // a length above the frame limit
inline constexpr int kMOProtocolUnexpectedReply = 2; // a reply of another kind or method code

// A socket or object-server failure: category 5, the Windows Sockets code, and
// the code's text (with the caller's extra text) as its message. On the wire
// it carries the extra text after the three fields of every status.
class MOSocketStatus : public MOStatus {
public:
    // Empty, to be filled by Restore.
    MOSocketStatus();
    MOSocketStatus(int category, int code);
    MOSocketStatus(int category, int code, const FNCString& extra);

    // The status type test: true, as for the controller's command errors.
    bool IsCommandError() const override;

    PortableTextInStream& Restore(PortableTextInStream& in) override;
    PortableTextOutStream& Save(PortableTextOutStream& out) const override;

    FNCString GetExtraText() const { return extra_; }

private:
    FNCString extra_;
};

// Appends the text of the status's code (and its extra text) to its message.
void FormatWinsockError(MOSocketStatus& status);

// A status handle that reports socket statuses; adds nothing to the handle.
class MOSocketStatusHandle : public MOStatusHandle {
public:
    MOSocketStatusHandle() = default;
    explicit MOSocketStatusHandle(int category) : MOStatusHandle(category) {}
    explicit MOSocketStatusHandle(MOStatus* status) : MOStatusHandle(status) {}
};

// Makes socket statuses the class of category 5 on the wire (idempotent; every
// part of the remote layer calls it before it reads or writes a status).
void RegisterSocketStatusClass();

// Reads the error record of a reply into `holder`. False when the record says
// "no error" (the holder is then left as it was) or when there is no stream.
// A reply that ends or breaks where the record is due gives a protocol error
// (category 8), and the answer is true.
bool ReadReplyError(PortableTextInStream* in, MOStatusHandle& holder);
