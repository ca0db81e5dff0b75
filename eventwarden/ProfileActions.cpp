#include "eventwarden/EventProcedures.h"

namespace warden {

// Pages, mails and scripts are not built yet: a profile is only printed.
void RunProfileActions(CDbProfile&, EventRecord*, CPagerService*) {}

} // namespace warden
