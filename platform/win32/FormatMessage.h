#pragma once
// The system's message table: FormatMessageA with FORMAT_MESSAGE_FROM_SYSTEM
// gives the text of a system error code, as Windows words it.
#include "platform/win32/WinTypes.h"

#include <string>

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100u;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200u;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400u;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800u;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000u;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FFu;

constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr DWORD MAKELANGID(WORD primary, WORD sub) { return (static_cast<DWORD>(sub) << 10) | primary; }

constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

// Only FORMAT_MESSAGE_FROM_SYSTEM (with or without IGNORE_INSERTS) is served:
// the text of `messageId` with its "\r\n" ending, cut to size - 1 characters and
// NUL-terminated. Returns the characters stored, or 0 with the last error set
// (ERROR_MR_MID_NOT_FOUND for a code without text, ERROR_INSUFFICIENT_BUFFER
// for a buffer of size 0, ERROR_INVALID_PARAMETER for other sources).
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     void* arguments);

namespace hd::win32 {
// The system text of an error code without its line ending; empty when none.
const char* SystemMessageText(DWORD code);
// What an error code means on this system, in Linux's words (the errno text
// of the code that stands for it, or what the service manager's codes mean
// under systemd); "error N" for a code without a text.
std::string LinuxErrorText(DWORD code);
} // namespace hd::win32
