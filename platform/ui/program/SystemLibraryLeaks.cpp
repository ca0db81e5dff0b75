// Linked into each program with windows. Under the leak checker of a
// sanitizer build, what the system libraries below Qt keep until the process
// ends (font configuration, the desktop bus) is theirs, not a leak of ours:
// it is neither reported nor listed when the program ends. Every other leak
// still is.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libdbus\nleak:libglib\n";
}

extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}

// The X keyboard library copies atom names that the server sends without an
// ending zero with strndup; under strict string checks that reads as past its
// buffer. Nothing of ours is behind it.
extern "C" const char* __asan_default_suppressions() { return "interceptor_via_lib:libxkbcommon-x11\n"; }
