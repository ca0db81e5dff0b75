#pragma once
// What an installed console needs in its data root's registry before its first
// window: the default applet type (ZQ410 subsystems through the agent text
// protocol, the text of DefaultAppletType.reg built into the program) when the
// registry has no type ZQ410, and the applet host's OLE class when no program
// that exists serves "Zq410.Document" and an applet host lies beside the
// console. Each registration is told in one line of the console's output.
#include <string>
#include <vector>

namespace qelm {

// The lines telling what was registered (empty when nothing was missing); a
// failure is told too and never stops the console.
std::vector<std::string> RegisterDefaults();

} // namespace qelm
