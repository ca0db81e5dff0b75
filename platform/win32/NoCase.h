#pragma once
// Names of the platform's namespaces (devices, pipes, ports) compare without
// regard to case, as the ASCII letters go.
#include <string_view>

namespace hd::win32 {

// True when `text` begins with `prefix`, case ignored.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

} // namespace hd::win32
