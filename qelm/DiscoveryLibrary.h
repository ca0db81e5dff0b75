#pragma once
// The exports of a discovery and status library: a shared library named in
// the registry ("DiscoveryDll") and loaded from the program's folder. Both the
// libraries and their callers include this header.
//
// Strings are BSTRs. Every string a library returns is allocated by the
// library and freed by the caller with the library's own FreeBSTR; the
// caller's arguments belong to the caller. A result of 0 is success; after a
// failure GetLstError tells the code and its text.
//
// The callers bind the exports by their decorated names below; the loader
// finds them under the plain C names the libraries export.
#include "platform/com/Bstr.h"

#include <cstdint>

// The exports are visible from a library built with hidden symbols.
#define DISCOVERY_EXPORT __attribute__((visibility("default")))

extern "C" {

// The status of a subsystem: eleven digits.
DISCOVERY_EXPORT std::uint32_t GetSubsystemStatus(BSTR host, BSTR subsystem, BSTR* status);
// The version text of the host's agent.
DISCOVERY_EXPORT std::uint32_t GetAgentVersion(BSTR host, BSTR* text);
// The server information of the host.
DISCOVERY_EXPORT std::uint32_t GetServerInfo(BSTR host, BSTR* text);
// Subsystem *index of the host: its product identification, a further field,
// its applet type and its name. Past the last one the call fails and sets
// *index to -1.
DISCOVERY_EXPORT std::uint32_t GetSubsystems(std::int32_t* index, BSTR host, BSTR* productId, BSTR* field, BSTR* type, BSTR* name);
// The code and text of the library's last failure on this thread.
DISCOVERY_EXPORT std::uint32_t GetLstError(BSTR* text);
// Frees a string that the library returned.
DISCOVERY_EXPORT void FreeBSTR(BSTR text);
}

namespace qelm::discovery {

using GetSubsystemStatusProc = decltype(&GetSubsystemStatus);
using GetAgentVersionProc = decltype(&GetAgentVersion);
using GetServerInfoProc = decltype(&GetServerInfo);
using GetSubsystemsProc = decltype(&GetSubsystems);
using GetLstErrorProc = decltype(&GetLstError);
using FreeBSTRProc = decltype(&FreeBSTR);

inline constexpr const char* kGetSubsystemStatusName = "?GetSubsystemStatus@@YAKQAG0AAPAG@Z";
inline constexpr const char* kGetAgentVersionName = "?GetAgentVersion@@YAKQAGAAPAG@Z";
inline constexpr const char* kGetServerInfoName = "?GetServerInfo@@YAKQAGAAPAG@Z";
inline constexpr const char* kGetSubsystemsName = "?GetSubsystems@@YAKPAJQAGAAPAG222@Z";
inline constexpr const char* kGetLstErrorName = "?GetLstError@@YAKAAPAG@Z";
inline constexpr const char* kFreeBSTRName = "?FreeBSTR@@YAXPAG@Z";

} // namespace qelm::discovery
