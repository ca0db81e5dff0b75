// Dialog units from the dialog font's measured base units.
#include "platform/ui/Resources.h"
#include "platform/ui/UiInternal.h"

#include <QFontMetrics>
#include <QGuiApplication>

#include <algorithm>
#include <mutex>

namespace {

struct BaseUnits {
    int width = 6; // what an 8-point system font gives, until a font can be measured
    int height = 13;
};

BaseUnits Measure(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    BaseUnits units;
    units.width = std::max(1, (letters / 26 + 1) / 2);
    units.height = std::max(1, metrics.height());
    return units;
}

// Measured once the application (and with it the font database) is there.
BaseUnits DialogFontUnits()
{
    static std::mutex mutex;
    static BaseUnits measured;
    static bool done = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (!done && QGuiApplication::instance()) {
        measured = Measure(hd::ui::detail::UiFont());
        done = true;
    }
    return done ? measured : BaseUnits();
}

// units * base / divisor, rounded half away from zero.
int Scale(int units, int base, int divisor)
{
    const long long product = static_cast<long long>(units) * base;
    const long long half = divisor / 2;
    return static_cast<int>(product >= 0 ? (product + half) / divisor : -((-product + half) / divisor));
}

} // namespace

namespace hd::ui {

int DialogUnitsToPixelsX(int units) { return Scale(units, DialogFontUnits().width, 4); }

int DialogUnitsToPixelsY(int units) { return Scale(units, DialogFontUnits().height, 8); }

void GetDialogBaseUnits(int& averageWidth, int& height)
{
    const BaseUnits units = DialogFontUnits();
    averageWidth = units.width;
    height = units.height;
}

} // namespace hd::ui
