#pragma once
// The registry: keys and values under HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and
// HKEY_CLASSES_ROOT, kept in one SQLite file (registry.db in the data root) that
// every program of the system shares. Key and value names are compared without
// regard to case; subkeys enumerate by name (case-insensitive order) and values
// in the order they were first written. Calls return a system error code and
// leave the thread's last error alone, as the Windows registry calls do:
//   ERROR_FILE_NOT_FOUND   a key or value that does not exist
//   ERROR_MORE_DATA        the caller's buffer is too small; nothing is written into
//                          it and the size it needs is returned where the call says
//   ERROR_NO_MORE_ITEMS    an enumeration index past the last item
//   ERROR_ACCESS_DENIED    the handle was not opened with the right access, or a
//                          key with subkeys (or a hive) was asked to be deleted
//   ERROR_KEY_DELETED      the key behind an open handle has been deleted
//   ERROR_INVALID_HANDLE   a closed or unknown key handle
// REG_SZ data is stored with its terminating NUL (a missing one is added), and
// its length includes it. REG_DWORD data is exactly 4 bytes.
#include "platform/win32/WinTypes.h"

#include <cstdint>

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<LONG>(0x80000000u))))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<LONG>(0x80000001u))))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<LONG>(0x80000002u))))

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// Access rights of a key handle.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Limits: a key name (one path component) holds at most 255 characters, a value
// name at most 16383, a value's data at most 1 MiB; longer ones are refused
// with ERROR_INVALID_PARAMETER.
constexpr DWORD HD_REG_MAX_KEY_NAME = 255;
constexpr DWORD HD_REG_MAX_VALUE_NAME = 16383;
constexpr DWORD HD_REG_MAX_DATA = 1u << 20;

// Subkey paths are names joined with "\"; a null or empty path names the key itself.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
// Opens the key, creating it and any missing keys on its path. The class and
// security attributes are accepted and not kept; disposition may be null.
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                     LPVOID securityAttributes, PHKEY result, LPDWORD disposition);
LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG RegCloseKey(HKEY key);
LONG RegFlushKey(HKEY key);

// A null data pointer asks only for the size (into *dataSize) and the type.
// A buffer smaller than the data gives ERROR_MORE_DATA with the size needed in
// *dataSize; the buffer is left untouched. A null or empty name is the key's
// default value.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, BYTE* data, LPDWORD dataSize);
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LONG RegDeleteValueA(HKEY key, LPCSTR valueName);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise), with its values.
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);

// *nameChars is the name buffer's size in characters, NUL included; on success it
// receives the name's length without the NUL. A name that does not fit gives
// ERROR_MORE_DATA. The last-write time, when asked for, is 8 zero bytes.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD reserved, LPSTR keyClass,
                   LPDWORD classChars, LPVOID lastWriteTime);
LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameChars);
// As RegEnumKeyExA for the name; the data as RegQueryValueExA (when only the data
// does not fit, the name is still returned along with ERROR_MORE_DATA).
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameChars, LPDWORD reserved, LPDWORD type,
                   BYTE* data, LPDWORD dataSize);
LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classChars, LPDWORD reserved, LPDWORD subKeys,
                      LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                      LPDWORD maxValueLen, LPDWORD securityDescriptorSize, LPVOID lastWriteTime);

#define RegOpenKeyEx RegOpenKeyExA
#define RegOpenKey RegOpenKeyA
#define RegCreateKeyEx RegCreateKeyExA
#define RegCreateKey RegCreateKeyA
#define RegQueryValueEx RegQueryValueExA
#define RegSetValueEx RegSetValueExA
#define RegDeleteValue RegDeleteValueA
#define RegDeleteKey RegDeleteKeyA
#define RegEnumKeyEx RegEnumKeyExA
#define RegEnumKey RegEnumKeyA
#define RegEnumValue RegEnumValueA
#define RegQueryInfoKey RegQueryInfoKeyA
