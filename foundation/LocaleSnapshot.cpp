#include "foundation/LocaleSnapshot.h"

#include <stdexcept>

namespace {
std::locale MakeLocale(const char* name)
{
    if (!name || !*name || std::string(name) == "C")
        return std::locale::classic();
    try {
        return std::locale(name);
    } catch (const std::runtime_error&) {
        // A locale the system does not have falls back to the classic one.
        return std::locale::classic();
    }
}
} // namespace

LocaleSnapshot::LocaleSnapshot(const char* name)
    : name_(name && *name ? name : "C"), locale_(MakeLocale(name))
{
}

const LocaleSnapshot& LocaleSnapshot::Default()
{
    static const LocaleSnapshot def("C");
    return def;
}
