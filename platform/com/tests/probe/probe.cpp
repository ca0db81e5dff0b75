// A library for the loading tests: two plain C exports and a counter that
// shows it is one copy however it was named.
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
unsigned long g_calls = 0;
}

PROBE_EXPORT unsigned long GetAgentVersion(unsigned short* /*host*/, unsigned short** /*version*/)
{
    return ++g_calls;
}

PROBE_EXPORT long DllGetClassObject(const void*, const void*, void** out)
{
    if (out)
        *out = nullptr;
    return 0x40000 + static_cast<long>(++g_calls);
}
