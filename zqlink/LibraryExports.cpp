// libzqlink.so: its two exports, DllGetClassObject and DllCanUnloadNow, are
// the applet core's (zqlink/applet/AppletEntry.h); the link keeps them and
// makes every other symbol local.
#include "zqlink/applet/AppletEntry.h"
