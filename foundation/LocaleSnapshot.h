#pragma once
// Locale formatting of the foundation library. The process-wide default
// locale is the one every stream of the library reports.
#include <locale>
#include <string>

class LocaleSnapshot {
public:
    // A snapshot of the named locale ("C" is the classic one).
    explicit LocaleSnapshot(const char* name = "C");

    // The process-wide default locale: the classic "C" locale.
    static const LocaleSnapshot& Default();

    const std::string& Name() const { return name_; }
    const std::locale& Locale() const { return locale_; }

private:
    std::string name_;
    std::locale locale_;
};
