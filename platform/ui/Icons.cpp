// Icons made from image lists, masked image lists, the icon of a static
// control (STM_SETICON) and extended window styles.
#include "platform/ui/UiInternal.h"

#include <QLabel>
#include <QVariant>

#include <mutex>

using namespace hd::ui::detail;

namespace {

// Made icons have handles from this value up, apart from those of resource icons.
constexpr std::uintptr_t kMadeIconBase = 0x40000000u;

// Pictures of made icons by handle. An entry lasts until DestroyIcon removes it, and its number is
// not given out again.
struct MadeIcons {
    std::mutex mutex;
    std::map<std::uintptr_t, QPixmap> icons;
    std::uintptr_t next = kMadeIconBase;
};

MadeIcons& Made()
{
    static MadeIcons table;
    return table;
}

} // namespace

namespace hd::ui::detail {

// The return value tells which range the handle belongs to, not whether the icon still exists: a
// destroyed made icon gives true with an empty icon. For a handle below the base, out is left
// untouched.
bool MadeIconOf(HICON icon, QIcon& out)
{
    const auto n = reinterpret_cast<std::uintptr_t>(icon);
    if (n < kMadeIconBase)
        return false;
    auto& t = Made();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.icons.find(n);
    out = it == t.icons.end() ? QIcon() : QIcon(it->second);
    return true;
}

// Keeps the icon handle as a property of the label and returns the handle set before, or 0.
// STM_GETICON stops there; other messages take wParam as the new icon. The previous icon is not
// destroyed, so that stays with the caller.
LRESULT StaticIconMessage(CWnd* window, UINT message, WPARAM wParam)
{
    auto* label = qobject_cast<QLabel*>(window->Widget());
    if (!label)
        return 0;
    const QVariant before = label->property("hd_icon");
    const auto previous = static_cast<LRESULT>(before.isValid() ? before.value<qulonglong>() : 0);
    if (message == STM_GETICON)
        return previous;
    auto icon = reinterpret_cast<HICON>(wParam);
    label->setProperty("hd_icon", QVariant::fromValue(static_cast<qulonglong>(wParam)));
    const QIcon picture = IconOf(icon);
    // A handle without a picture, such as null, clears the label.
    if (picture.isNull()) {
        label->setPixmap(QPixmap());
    } else {
        const QList<QSize> sizes = picture.availableSizes();
        // The first size the icon offers is used, or 32 by 32 when it lists none.
        const QSize size = sizes.isEmpty() ? QSize(32, 32) : sizes.first();
        label->setPixmap(picture.pixmap(size));
    }
    return previous;
}

} // namespace hd::ui::detail

// Only made icons are really removed, so destroying one a second time returns FALSE. For handles
// below the base nothing is freed and a non-null handle counts as success.
BOOL DestroyIcon(HICON icon)
{
    const auto n = reinterpret_cast<std::uintptr_t>(icon);
    if (n < kMadeIconBase)
        return icon != nullptr;
    auto& t = Made();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.icons.erase(n) ? TRUE : FALSE;
}

// Cuts a strip into images of the list's size and returns the index of the first one added, or -1
// when there is no bitmap or the list has no size.
int CImageList::Add(CBitmap* bitmap, CBitmap& mask)
{
    if (!bitmap || !bitmap->IsLoaded() || Impl()->cx <= 0 || Impl()->cy <= 0)
        return -1;
    const QImage& image = bitmap->Impl()->image;
    const QImage* maskImage = mask.IsLoaded() ? &mask.Impl()->image : nullptr;
    const int cx = Impl()->cx;
    const int cy = Impl()->cy;
    // With cx 16, a strip 70 wide gives 70 / 16 = 4 images and its last 6 columns are left out. A
    // strip 10 wide still gives one image, whose columns 10 to 15 stay transparent.
    const int count = std::max(1, image.width() / cx);
    const int first = GetImageCount();
    for (int i = 0; i < count; ++i) {
        QImage part(cx, cy, QImage::Format_ARGB32);
        part.fill(Qt::transparent);
        for (int y = 0; y < cy && y < image.height(); ++y) {
            for (int x = 0; x < cx && i * cx + x < image.width(); ++x) {
                const int sx = i * cx + x;
                // A white mask pixel lets the background through; a pixel
                // outside the mask counts as part of the picture.
                const bool clear = maskImage && sx < maskImage->width() && y < maskImage->height() &&
                                   (maskImage->pixel(sx, y) & 0xFFFFFFu) == 0xFFFFFFu;
                // Alpha is forced to opaque, so the mask alone decides what is see-through,
                // whatever alpha the source pixel has.
                if (!clear)
                    part.setPixel(x, y, image.pixel(sx, y) | 0xFF000000u);
            }
        }
        Impl()->images.push_back(QPixmap::fromImage(part));
    }
    return first;
}

HICON CImageList::ExtractIcon(int image)
{
    if (image < 0 || image >= GetImageCount())
        return nullptr;
    auto& t = Made();
    std::lock_guard<std::mutex> lock(t.mutex);
    const std::uintptr_t handle = t.next++;
    // The icon gets its own copy of the pixmap, so later changes to the list do not reach it.
    t.icons[handle] = Impl()->images[static_cast<std::size_t>(image)];
    return reinterpret_cast<HICON>(handle);
}

DWORD CWnd::GetExStyle() const
{
    QWidget* widget = Widget();
    if (!widget)
        return 0;
    const QVariant v = widget->property("hd_exstyle");
    return v.isValid() ? static_cast<DWORD>(v.toUInt()) : 0;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add)
{
    QWidget* widget = Widget();
    if (!widget)
        return FALSE;
    // Bits are removed first and then added, so a bit named in both ends up set. Style 5 with
    // remove 1 and add 2 becomes 6.
    const DWORD style = (GetExStyle() & ~remove) | add;
    widget->setProperty("hd_exstyle", static_cast<uint>(style));
    if (widget->isWindow()) {
        // Read before the flag is changed, since the change itself can hide the window.
        const bool visible = widget->isVisible();
        widget->setWindowFlag(Qt::WindowContextHelpButtonHint, (style & WS_EX_CONTEXTHELP) != 0);
        // Changing a window's flags hides it; it stays as it was.
        if (visible && !widget->isVisible())
            widget->show();
    }
    return TRUE;
}
