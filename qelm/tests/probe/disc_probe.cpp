// A discovery library for the console's tests. Host "good" answers; any other
// host but "stuck" is unknown (404). Subsystems 0 and 1 of "good" are "Array A" of type
// ZQ410 and "Other" of type OTHER; past them the index becomes -1. Built twice:
// with FreeBSTR (discprobe) and without (discnofree).
#include "qelm/DiscoveryLibrary.h"

#include <cstdio>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::atomic<int> g_calls[6];
std::atomic<int> g_allocated{0};
std::atomic<int> g_freed{0};
thread_local std::uint32_t t_code = 0;
// Plain storage: a thread-local with a destructor in a library that is
// unloaded before the process ends trips the leak checker's thread scan.
thread_local char t_text[256];

enum { kStatus, kVersion, kInfo, kSubsystems, kError, kFree };

#ifdef DISC_PROBE_NO_FREE
// Without FreeBSTR nobody frees the strings; they are kept here so that the
// leak checker sees them held.
std::mutex g_keptLock;
std::vector<BSTR>* g_kept = new std::vector<BSTR>; // never destroyed
#endif

BSTR Make(const std::string& text)
{
    ++g_allocated;
    BSTR s = hd::com::BstrFromUtf8(text);
#ifdef DISC_PROBE_NO_FREE
    std::lock_guard<std::mutex> hold(g_keptLock);
    g_kept->push_back(s);
#endif
    return s;
}

std::uint32_t Fail(std::uint32_t code, const std::string& text)
{
    t_code = code;
    std::snprintf(t_text, sizeof t_text, "%s", text.c_str());
    return code;
}

// "stuck" answers too, but its subsystems fail without ending the list.
bool Good(BSTR host)
{
    const std::string name = hd::com::Utf8FromBstr(host);
    return name == "good" || name == "stuck";
}

} // namespace

extern "C" {

std::uint32_t GetSubsystemStatus(BSTR host, BSTR subsystem, BSTR* status)
{
    ++g_calls[kStatus];
    if (!Good(host))
        return Fail(404, "Host " + hd::com::Utf8FromBstr(host) + " not found");
    *status = Make(hd::com::Utf8FromBstr(subsystem) == "Array A" ? "00000000000" : "10000002000");
    return 0;
}

std::uint32_t GetAgentVersion(BSTR host, BSTR* text)
{
    ++g_calls[kVersion];
    if (!Good(host))
        return Fail(404, "Host " + hd::com::Utf8FromBstr(host) + " not found");
    *text = Make("Probe 1.0");
    return 0;
}

std::uint32_t GetServerInfo(BSTR host, BSTR* text)
{
    ++g_calls[kInfo];
    if (!Good(host))
        return Fail(404, "Host " + hd::com::Utf8FromBstr(host) + " not found");
    *text = Make("  alpha   Linux  6.1 ");
    return 0;
}

std::uint32_t GetSubsystems(std::int32_t* index, BSTR host, BSTR* productId,
                                                                 BSTR* field, BSTR* type, BSTR* name)
{
    ++g_calls[kSubsystems];
    if (!Good(host))
        return Fail(404, "Host " + hd::com::Utf8FromBstr(host) + " not found");
    if (hd::com::Utf8FromBstr(host) == "stuck")
        return Fail(7, "Stuck");
    if (*index == 0 || *index == 1) {
        *productId = Make(*index == 0 ? "Dorvane" : "Other product");
        *field = Make("\\\\.\\scsi" + std::to_string(*index));
        *type = Make(*index == 0 ? "ZQ410" : "OTHER");
        *name = Make(*index == 0 ? "Array A" : "Other");
        return 0;
    }
    *index = -1;
    return Fail(1, "No more subsystems");
}

std::uint32_t GetLstError(BSTR* text)
{
    ++g_calls[kError];
    *text = Make(t_text);
    return t_code;
}

#ifndef DISC_PROBE_NO_FREE
void FreeBSTR(BSTR text)
{
    ++g_calls[kFree];
    ++g_freed;
    SysFreeString(text);
}
#endif

// Counters for the tests: calls of each export (in the order above), strings
// made and strings freed.
DISCOVERY_EXPORT int ProbeCount(int which)
{
    if (which >= 0 && which < 6)
        return g_calls[which];
    return which == 6 ? g_allocated.load() : g_freed.load();
}
}
