#pragma once
// Helpers over the registry calls for our own tools (hdreg, the profile calls,
// tests): full key paths with their hive, whole-tree deletion, typed reads and
// the text format that hdreg imports and lists.
#include "platform/registry/Registry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hd::registry {

// The location of the registry file (<data root>/registry.db).
std::string DatabasePath();

// "HKLM\SOFTWARE\X", "HKEY_LOCAL_MACHINE\SOFTWARE\X", "HKCU\...", "HKCR\..." (the
// hive names compared without regard to case): the hive and the path below it.
// False for a text that does not start with a known hive.
bool SplitKeyPath(std::string_view full, HKEY& hive, std::string& subKey);
// A subkey path ("A\B\C", a trailing "\" allowed) split into its names under the
// rules of the registry calls: ERROR_BAD_PATHNAME for a leading "\" or an empty
// name inside it, ERROR_INVALID_PARAMETER for a name over HD_REG_MAX_KEY_NAME.
LONG SplitSubKeyPath(std::string_view path, std::vector<std::string>& parts);
// "HKEY_LOCAL_MACHINE" and so on; empty for another handle.
std::string HiveName(HKEY hive);

// Deletes a key with every key and value below it. ERROR_FILE_NOT_FOUND when it
// does not exist; a hive cannot be deleted (ERROR_ACCESS_DENIED).
LONG DeleteKeyTree(HKEY key, const std::string& subKey);

// One value as stored.
struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;
};

// Reads a whole value, whatever its size. Returns the error code.
LONG ReadValue(HKEY key, const std::string& name, Value& out);
// The text of a REG_SZ value (up to its first NUL), or nothing.
std::optional<std::string> ReadString(HKEY key, const std::string& subKey, const std::string& name);
std::optional<DWORD> ReadDword(HKEY key, const std::string& subKey, const std::string& name);
LONG WriteString(HKEY key, const std::string& subKey, const std::string& name, const std::string& text);
LONG WriteDword(HKEY key, const std::string& subKey, const std::string& name, DWORD value);

// All values of a key in their order, and the names of its subkeys in theirs.
LONG ListValues(HKEY key, std::vector<Value>& out);
LONG ListSubKeys(HKEY key, std::vector<std::string>& out);

// The text format of hdreg, a small relative of the .reg files an administrator
// may know:
//   ; comment (also #), blank lines, an optional "REGEDIT4" first line
//   [HKLM\SOFTWARE\Tavimor\Helmdeck\EVW]   create (or open) the key
//   [-HKLM\SOFTWARE\Old]                   delete the key with everything below it
//   "Monitor Rate"=dword:0000001e          REG_DWORD, hexadecimal
//   "PagerComPort"="COM2"                  REG_SZ; \\ and \" inside the quotes
//   @="text"                               the key's default value
//   "Name"=hex:01,02,ff  "Name"=hex(7):... other types as bytes (a trailing \ continues the line)
//   "Name"=-                               delete the value
struct TextOp {
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue } kind = CreateKey;
    std::string keyPath; // full path with the hive
    Value value;         // SetValue: name, type, data; DeleteValue: name
    int line = 0;
};

// Parses the whole text; on a fault returns false with "line N: reason" in error
// and nothing in ops. Key paths, names and data that the registry would refuse
// are faults of the text, so an import never stops halfway over them.
bool ParseRegText(std::string_view text, std::vector<TextOp>& ops, std::string& error);
// Carries the operations out in order; stops at the first failure (error says
// which line and why).
bool ApplyRegText(const std::vector<TextOp>& ops, std::string& error);
// The key, its values and every key below it, in the same format.
LONG ExportRegText(HKEY hive, const std::string& subKey, std::string& out);
// One value as it appears in the format ("name"=data).
std::string FormatValueLine(const Value& value);

} // namespace hd::registry
