// The dialogs library has no state of its own: its dialogs register their
// presenters from their own files (see PresenterRegistration.h).
#include "zqlink/dialogs/PresenterRegistration.h"
