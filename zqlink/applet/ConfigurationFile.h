#pragma once
// The controller configuration backup file that the stand-alone configuration
// utility (XTQ) restores: the two configuration images one after the other,
// under a name in the 8.3 form.
#include <string>
#include <string_view>

// The 8.3 rule for a file name without its folder: at most 12 characters, no
// blank; without a dot at most 8 characters; with one, 1 to 8 characters
// before the first dot and at most 3 after it, with no further dot.
bool IsXtqFileName(std::string_view name);

// Writes first then second to path, nothing else. The bytes go to a new file
// in the same folder, every write and the close are checked, and only then
// does it take the path's place, so a failure leaves an earlier file as it
// was and no partial file behind. The file keeps an earlier file's mode; a
// new one is made as open makes it (0666 less the file mode mask), the mask
// left as it is. False on any failure.
bool WriteConfigurationFile(const std::string& path, std::string_view first, std::string_view second);
