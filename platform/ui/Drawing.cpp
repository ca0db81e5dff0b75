// Device contexts, bitmaps drawn from resources, image lists, icons and cursors.
#include "platform/ui/UiInternal.h"

#include "platform/win32/LastError.h"

#include <QFontMetrics>
#include <QPolygon>

#include <mutex>
#include <utility>
#include <vector>

using namespace hd::ui::detail;

namespace hd::ui::detail {

// Draws through a QPainter held by each context; without one, the shape calls do nothing. Begin
// makes a painter for a selected bitmap, a resource picture or a window's overlay, ending the
// earlier one first, and that device must outlive the painter; CPaintDC borrows its window's
// painter instead. Resource pictures are painted by their drawing functions into images, which
// CBitmap keeps, CImageList cuts into pictures with transparency and IconOf turns into icons. Icon
// handles are positions in one table guarded by a mutex, while cursor handles are the standard ids
// themselves.
void DcImpl::Begin(QPaintDevice* device)
{
    End();
    own = std::make_unique<QPainter>(device);
    painter = own.get();
    painter->setFont(font);
}

void DcImpl::End()
{
    // Only a painter made by Begin is ended here; a borrowed one is just let go, as its owner
    // still uses it.
    if (own) {
        own->end();
        own.reset();
    }
    painter = nullptr;
}

QPixmap Masked(const QImage& image, COLORREF mask)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    // COLORREF holds red in its low byte where QRgb holds blue, so the mask is rebuilt channel by
    // channel. The comparison leaves alpha out: with a mask of RGB(255, 0, 255) a pixel 0xFFFF00FF
    // becomes 0, fully transparent.
    const QRgb key = qRgb(GetRValue(mask), GetGValue(mask), GetBValue(mask));
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            if ((line[x] & 0x00FFFFFFu) == (key & 0x00FFFFFFu))
                line[x] = 0;
        }
    }
    return QPixmap::fromImage(out);
}

QImage DrawBitmapResource(HINSTANCE module, UINT id, bool icon)
{
    const ResourceModule* m = hd::ui::FindResources(module);
    if (!m)
        return {};
    const auto& table = icon ? m->icons : m->bitmaps;
    auto it = table.find(id);
    // Sizes from 1 to 4096 are drawn; others give a null image, which the callers test with
    // isNull.
    if (it == table.end() || it->second.cx <= 0 || it->second.cy <= 0 || it->second.cx > 4096 ||
        it->second.cy > 4096)
        return {};
    QImage image(it->second.cx, it->second.cy, QImage::Format_ARGB32);
    image.fill(icon ? QColor(Qt::transparent) : QColor(Qt::white));
    if (it->second.draw) {
        CDC dc;
        dc.Impl()->Begin(&image);
        dc.Impl()->painter->setRenderHint(QPainter::Antialiasing, false);
        it->second.draw(dc);
        dc.Impl()->End();
    }
    return image;
}

} // namespace hd::ui::detail

// ---------------------------------------------------------------- CDC

namespace {

// Whether the painter draws into a picture (a bitmap or an image list's
// pixmap) rather than onto a window or a page.
bool DrawsPicture(const QPainter& painter)
{
    const QPaintDevice* device = painter.device();
    return device && (device->devType() == QInternal::Image || device->devType() == QInternal::Pixmap);
}

} // namespace

CDC::CDC() : m_impl(std::make_unique<DcImpl>()) { m_impl->font = UiFont(); }

CDC::~CDC() { m_impl->End(); }

BOOL CDC::CreateCompatibleDC(CDC*) { return TRUE; }

CBitmap* CDC::SelectObject(CBitmap* bitmap)
{
    CBitmap* old = m_impl->selected;
    // The painter on the old bitmap ends before another begins. Selecting null or an unloaded
    // bitmap leaves no painter, so the context draws nothing until a loaded one is selected.
    m_impl->End();
    m_impl->selected = bitmap;
    if (bitmap && bitmap->IsLoaded())
        m_impl->Begin(&bitmap->Impl()->image);
    return old;
}

void CDC::FillSolidRect(LPCRECT r, COLORREF color)
{
    FillSolidRect(r->left, r->top, r->right - r->left, r->bottom - r->top, color);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color)
{
    // The fill colour stays as the background for later opaque text, even when nothing is filled.
    m_impl->back = color;
    if (m_impl->painter && cx > 0 && cy > 0)
        m_impl->painter->fillRect(QRect(x, y, cx, cy), Color(color));
}

void CDC::FrameRect(LPCRECT r, COLORREF color)
{
    if (!m_impl->painter)
        return;
    m_impl->painter->setPen(Color(color));
    m_impl->painter->setBrush(Qt::NoBrush);
    // Qt's one-pixel outline covers one pixel more than the width it is given. For left 0 and
    // right 10 the width passed is 9, so the edges fall on columns 0 and 9 and column 10 stays
    // outside, as Windows has it.
    m_impl->painter->drawRect(QRect(r->left, r->top, r->right - r->left - 1, r->bottom - r->top - 1));
}

void CDC::Rectangle(int l, int t, int r, int b, COLORREF pen, COLORREF fill)
{
    if (!m_impl->painter)
        return;
    m_impl->painter->setPen(Color(pen));
    m_impl->painter->setBrush(Color(fill));
    m_impl->painter->drawRect(QRect(l, t, r - l - 1, b - t - 1));
}

void CDC::Ellipse(int l, int t, int r, int b, COLORREF pen, COLORREF fill)
{
    if (!m_impl->painter)
        return;
    // On a window the edge is smoothed. A picture is drawn pixel for pixel, as
    // its colours are read back: smoothing would blend the edge with the
    // picture's transparent colour, which no mask then takes out.
    m_impl->painter->setRenderHint(QPainter::Antialiasing, !DrawsPicture(*m_impl->painter));
    m_impl->painter->setPen(Color(pen));
    m_impl->painter->setBrush(Color(fill));
    m_impl->painter->drawEllipse(QRectF(l + 0.5, t + 0.5, r - l - 1, b - t - 1));
    m_impl->painter->setRenderHint(QPainter::Antialiasing, false);
}

void CDC::Polygon(const POINT* points, int count, COLORREF pen, COLORREF fill)
{
    if (!m_impl->painter || !points || count < 2)
        return;
    QPolygon polygon;
    for (int i = 0; i < count; ++i)
        polygon << QPoint(points[i].x, points[i].y);
    m_impl->painter->setPen(Color(pen));
    m_impl->painter->setBrush(Color(fill));
    m_impl->painter->drawPolygon(polygon);
}

void CDC::Line(int x1, int y1, int x2, int y2, COLORREF pen, int width)
{
    if (!m_impl->painter)
        return;
    m_impl->painter->setPen(QPen(Color(pen), width));
    m_impl->painter->drawLine(x1, y1, x2, y2);
}

void CDC::SetPixel(int x, int y, COLORREF color)
{
    if (!m_impl->painter)
        return;
    m_impl->painter->setPen(Color(color));
    m_impl->painter->drawPoint(x, y);
}

COLORREF CDC::SetTextColor(COLORREF color)
{
    const COLORREF old = m_impl->text;
    m_impl->text = color;
    return old;
}

COLORREF CDC::SetBkColor(COLORREF color)
{
    const COLORREF old = m_impl->back;
    m_impl->back = color;
    return old;
}

int CDC::SetBkMode(int mode)
{
    const int old = m_impl->bkMode;
    m_impl->bkMode = mode;
    return old;
}

void CDC::SetFont(int pointSize, BOOL bold)
{
    m_impl->font = UiFont();
    // Points become pixels at 96 to the inch: 9 points give 12 pixels, 10 give 13. Zero or less is
    // raised to 1, since Qt refuses a pixel size below that.
    m_impl->font.setPixelSize(std::max(1, pointSize * 4 / 3));
    m_impl->font.setBold(bold != FALSE);
    if (m_impl->painter)
        m_impl->painter->setFont(m_impl->font);
}

BOOL CDC::TextOut(int x, int y, LPCSTR text)
{
    if (!text)
        return FALSE;
    // With TA_UPDATECP the passed x and y are ignored: the text starts at the current position,
    // which then moves right by its width. The move is made before the viewport origin is added,
    // so the origin never builds up in it, and before printing can fail.
    const bool updateCp = (m_impl->textAlign & TA_UPDATECP) != 0;
    if (updateCp) {
        x = m_impl->position.x();
        y = m_impl->position.y();
    }
    const QString t = QString::fromLatin1(text);
    if (updateCp) {
        const QFontMetrics advance = m_impl->painter ? QFontMetrics(m_impl->font, m_impl->painter->device())
                                                     : QFontMetrics(m_impl->font);
        int width = advance.horizontalAdvance(t);
        // Printing without a painter advances by the average character width: 10 characters at 7
        // units move 70, whatever the letters.
        if (m_impl->printer && !m_impl->painter) {
            TEXTMETRICA metrics;
            GetTextMetrics(&metrics);
            width = metrics.tmAveCharWidth * static_cast<int>(t.size());
        }
        m_impl->position.rx() += width;
    }
    x += m_impl->viewportOrg.x();
    y += m_impl->viewportOrg.y();
    if (m_impl->printer) {
        if (!m_impl->inPage)
            return FALSE;
        // Each text sent within a page is counted, and the one whose number equals fault.textOut
        // fails before it reaches the printer; those after it go through again.
        if (++m_impl->textOuts == m_impl->fault.textOut)
            return FALSE;
        m_impl->printer->Text(x, y, text);
    }
    if (!m_impl->painter)
        return m_impl->printer != nullptr;
    const QFontMetrics fm(m_impl->font, m_impl->painter->device());
    if (m_impl->bkMode == OPAQUE)
        m_impl->painter->fillRect(QRect(x, y, fm.horizontalAdvance(t), fm.height()), Color(m_impl->back));
    m_impl->painter->setFont(m_impl->font);
    m_impl->painter->setPen(Color(m_impl->text));
    // Qt's drawText wants the baseline, while y is the top of the text, so the ascent is added.
    m_impl->painter->drawText(x, y + fm.ascent(), t);
    return TRUE;
}

BOOL CDC::DitherRect(LPCRECT rect, COLORREF color)
{
    if (!rect || !m_impl->painter)
        return FALSE;
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return FALSE;
    QImage pattern(width, height, QImage::Format_ARGB32);
    pattern.fill(Qt::transparent);
    const QRgb shade = Color(color).rgb();
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(pattern.scanLine(y));
        // Even rows start at column 0 and odd rows at column 1, and every second pixel is set. The
        // gaps of this checkerboard stay transparent and let the picture below show through.
        for (int x = (y & 1); x < width; x += 2)
            line[x] = shade;
    }
    m_impl->painter->save();
    m_impl->painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_impl->painter->drawImage(rect->left, rect->top, pattern);
    m_impl->painter->restore();
    return TRUE;
}

CSize CDC::GetTextExtent(LPCSTR text) const
{
    const QFontMetrics fm(m_impl->font);
    return CSize(fm.horizontalAdvance(QString::fromLatin1(text ? text : "")), fm.height());
}

BOOL CDC::BitBlt(int x, int y, int cx, int cy, CDC* source, int sx, int sy, DWORD)
{
    if (!m_impl->painter || !source || !source->m_impl->selected || !source->m_impl->selected->IsLoaded())
        return FALSE;
    const QImage& image = source->m_impl->selected->Impl()->image;
    m_impl->painter->drawImage(QRect(x, y, cx, cy), image, QRect(sx, sy, cx, cy));
    return TRUE;
}

CPaintDC::CPaintDC(CWnd* window)
{
    m_impl->window = window;
    if (window && window->Impl()->painter) {
        // The painter is the window's own. If the window has none at the moment, this context
        // draws nothing.
        m_impl->painter = window->Impl()->painter;
        m_impl->painter->setFont(m_impl->font);
    }
}

CPaintDC::~CPaintDC() { m_impl->painter = nullptr; }

CClientDC::CClientDC(CWnd* window)
{
    m_impl->window = window;
    QWidget* widget = window ? window->Widget() : nullptr;
    if (!widget)
        return;
    std::unique_ptr<QPixmap>& overlay = window->Impl()->overlay;
    // Client drawing goes to a transparent overlay that the window keeps, so later client contexts
    // add to it. A change of the widget's size starts an empty one and drops what was drawn. A
    // widget of no size gets one pixel, as a QPainter cannot begin on a null pixmap.
    if (!overlay || overlay->size() != widget->size()) {
        overlay = std::make_unique<QPixmap>(widget->size().expandedTo(QSize(1, 1)));
        overlay->fill(Qt::transparent);
    }
    m_impl->Begin(overlay.get());
}

CClientDC::~CClientDC()
{
    // The painter ends before a repaint is asked for. A window whose handle is gone, or which has
    // a painter of its own just then, is not asked, but the CWnd object itself must outlive this
    // context.
    m_impl->End();
    CWnd* window = m_impl->window;
    if (window && window->m_hWnd && window->Widget() && !window->Impl()->painter)
        window->Widget()->update();
}

// ---------------------------------------------------------------- CBitmap

CBitmap::CBitmap() : m_impl(std::make_unique<BitmapImpl>()) {}
CBitmap::~CBitmap() = default;

BOOL CBitmap::LoadBitmap(UINT id)
{
    m_impl->image = DrawBitmapResource(AfxGetResourceHandle(), id, false);
    return !m_impl->image.isNull();
}

BOOL CBitmap::CreateBitmap(int cx, int cy)
{
    if (cx <= 0 || cy <= 0)
        return FALSE;
    m_impl->image = QImage(cx, cy, QImage::Format_ARGB32);
    m_impl->image.fill(Qt::white);
    return TRUE;
}

CSize CBitmap::GetSize() const { return CSize(m_impl->image.width(), m_impl->image.height()); }

BOOL CBitmap::IsLoaded() const { return !m_impl->image.isNull(); }

// Outside the picture, or with none loaded, the answer is CLR_INVALID. A fully transparent pixel
// reads as white; a partly transparent one gives its colour without its alpha.
COLORREF CBitmap::GetPixel(int x, int y) const
{
    if (!m_impl->image.valid(x, y))
        return CLR_INVALID;
    const QRgb p = m_impl->image.pixel(x, y);
    if (qAlpha(p) == 0)
        return RGB(255, 255, 255);
    return RGB(qRed(p), qGreen(p), qBlue(p));
}

// ---------------------------------------------------------------- CImageList

CImageList::CImageList() : m_impl(std::make_unique<ImageListImpl>()) {}
CImageList::~CImageList() = default;

BOOL CImageList::Create(int cx, int cy, UINT, int, int)
{
    if (cx <= 0 || cy <= 0)
        return FALSE;
    m_impl->cx = cx;
    m_impl->cy = cy;
    // The overlay numbers go together with the pictures, as they refer to positions in the old
    // list.
    m_impl->images.clear();
    m_impl->overlays.clear();
    return TRUE;
}

BOOL CImageList::Create(UINT bitmapId, int cx, int grow, COLORREF mask)
{
    CBitmap bitmap;
    if (!bitmap.LoadBitmap(bitmapId))
        return FALSE;
    if (!Create(cx, bitmap.GetSize().cy, ILC_MASK, 0, grow))
        return FALSE;
    return Add(&bitmap, mask) >= 0;
}

int CImageList::Add(CBitmap* bitmap, COLORREF mask)
{
    if (!bitmap || !bitmap->IsLoaded() || m_impl->cx <= 0)
        return -1;
    const QImage& image = bitmap->Impl()->image;
    // The bitmap is a strip: 70 pixels at a cx of 16 give 4 pictures, and the last 6 columns are
    // left out. A strip narrower than cx still gives one picture.
    const int count = std::max(1, image.width() / m_impl->cx);
    const int first = static_cast<int>(m_impl->images.size());
    for (int i = 0; i < count; ++i) {
        QImage part(m_impl->cx, m_impl->cy, QImage::Format_ARGB32);
        // Filled with the mask colour first, so that whatever the bitmap does not cover turns
        // transparent in Masked.
        part.fill(QColor(GetRValue(mask), GetGValue(mask), GetBValue(mask)));
        QPainter p(&part);
        p.drawImage(0, 0, image, i * m_impl->cx, 0, m_impl->cx, std::min(m_impl->cy, image.height()));
        p.end();
        m_impl->images.push_back(Masked(part, mask));
    }
    return first;
}

int CImageList::Add(CBitmap* bitmap, CBitmap* mask)
{
    if (!bitmap || !bitmap->IsLoaded() || m_impl->cx <= 0)
        return -1;
    const QImage& image = bitmap->Impl()->image;
    const QImage* bits = mask && mask->IsLoaded() ? &mask->Impl()->image : nullptr;
    const int count = std::max(1, image.width() / m_impl->cx);
    const int first = static_cast<int>(m_impl->images.size());
    for (int i = 0; i < count; ++i) {
        QImage part(m_impl->cx, m_impl->cy, QImage::Format_ARGB32);
        part.fill(Qt::transparent);
        for (int y = 0; y < m_impl->cy; ++y) {
            auto* line = reinterpret_cast<QRgb*>(part.scanLine(y));
            for (int x = 0; x < m_impl->cx; ++x) {
                const int sx = i * m_impl->cx + x;
                if (sx >= image.width() || y >= image.height())
                    continue;
                // The mask's white pixels (and those past its edge) are transparent.
                const bool opaque =
                    bits && sx < bits->width() && y < bits->height() && qGray(bits->pixel(sx, y)) < 128;
                // Alpha is forced to full, since the mask alone decides what shows.
                if (opaque)
                    line[x] = image.pixel(sx, y) | 0xFF000000u;
            }
        }
        m_impl->images.push_back(QPixmap::fromImage(part));
    }
    return first;
}

BOOL CImageList::Remove(int image)
{
    if (image < 0 || image >= GetImageCount())
        return FALSE;
    m_impl->images.erase(m_impl->images.begin() + image);
    // Overlays refer to pictures by index and must follow the removal: taking out picture 1 turns
    // an overlay on 3 into one on 2, and drops an overlay on 1 itself. Otherwise they would show
    // the wrong picture or point past the end.
    for (auto it = m_impl->overlays.begin(); it != m_impl->overlays.end();) {
        if (it->second == image) {
            it = m_impl->overlays.erase(it);
            continue;
        }
        if (it->second > image)
            --it->second;
        ++it;
    }
    return TRUE;
}

int CImageList::GetImageCount() const { return static_cast<int>(m_impl->images.size()); }

CSize CImageList::GetImageSize() const { return CSize(m_impl->cx, m_impl->cy); }

BOOL CImageList::SetOverlayImage(int image, int overlay)
{
    // Overlay numbers run from 1 to 15 because Draw reads them from four bits of the style, where
    // 0 means no overlay. Setting a number again replaces its picture.
    if (image < 0 || image >= GetImageCount() || overlay < 1 || overlay > 15)
        return FALSE;
    m_impl->overlays[overlay] = image;
    return TRUE;
}

int CImageList::GetOverlayImage(int overlay) const
{
    auto it = m_impl->overlays.find(overlay);
    return it == m_impl->overlays.end() ? -1 : it->second;
}

namespace {

// The picture blended half and half with the highlight colour where it is not transparent.
QImage Selected(const QPixmap& picture)
{
    // In ARGB32 the colours are not multiplied by alpha, so they can be averaged directly: a red
    // of 200 with a highlight red of 0 gives 100, and alpha stays as it was.
    QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    const COLORREF h = GetSysColor(COLOR_HIGHLIGHT);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            line[x] = qRgba((qRed(line[x]) + GetRValue(h)) / 2, (qGreen(line[x]) + GetGValue(h)) / 2,
                            (qBlue(line[x]) + GetBValue(h)) / 2, qAlpha(line[x]));
        }
    }
    return image;
}

} // namespace

BOOL CImageList::Draw(CDC* dc, int image, POINT at, UINT style)
{
    if (!dc || image < 0 || image >= GetImageCount() || !dc->Impl()->painter)
        return FALSE;
    const QPixmap& picture = m_impl->images[static_cast<std::size_t>(image)];
    if (style & ILD_SELECTED)
        dc->Impl()->painter->drawImage(at.x, at.y, Selected(picture));
    else
        dc->Impl()->painter->drawPixmap(at.x, at.y, picture);
    // Bits 8 to 11 of the style hold the overlay number, so 0x0200 asks for overlay 2. It goes on
    // top at the same point and is not tinted, even with ILD_SELECTED.
    const int overlay = static_cast<int>((style >> 8) & 0xF);
    const int overlayImage = overlay ? GetOverlayImage(overlay) : -1;
    if (overlayImage >= 0)
        dc->Impl()->painter->drawPixmap(at.x, at.y, m_impl->images[static_cast<std::size_t>(overlayImage)]);
    return TRUE;
}

void CImageList::DeleteImageList()
{
    // The cell size is kept, so Add still works after this without another Create.
    m_impl->images.clear();
    m_impl->overlays.clear();
}

// ---------------------------------------------------------------- icons and cursors

namespace {

// Icon handles: one per icon of a resource module, made when first loaded,
// and one per picture taken out of an image list, until it is destroyed.
struct IconEntry {
    HINSTANCE module = nullptr;
    UINT id = 0;
    QImage image;         // a picture of its own (module and id unused)
    bool picture = false;
    bool destroyed = false;
};
struct IconTable {
    std::mutex mutex;
    // Entries are never erased, as that would shift the handles of the later ones; 0 stays free as
    // the null handle.
    std::vector<IconEntry> icons; // handle n is icons[n - 1]
};

IconTable& Icons()
{
    static IconTable table;
    return table;
}

struct StandardCursor {
    UINT id;
    Qt::CursorShape shape;
};
constexpr StandardCursor kCursors[] = {{32512, Qt::ArrowCursor},   {32513, Qt::IBeamCursor},
                                       {32514, Qt::WaitCursor},    {32515, Qt::CrossCursor},
                                       {32646, Qt::SizeAllCursor}, {32648, Qt::ForbiddenCursor},
                                       {32651, Qt::WhatsThisCursor}};

UINT ResourceId(LPCSTR name) { return static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name)); }

} // namespace

namespace hd::ui::detail {

QIcon IconOf(HICON icon)
{
    // The entry is copied under the lock and drawn after its release. A resource's drawing
    // function may itself load an icon, and locking the same std::mutex again in one thread would
    // deadlock.
    IconEntry entry;
    {
        auto& t = Icons();
        std::lock_guard<std::mutex> lock(t.mutex);
        const std::uintptr_t n = reinterpret_cast<std::uintptr_t>(icon);
        if (n == 0 || n > t.icons.size() || t.icons[n - 1].destroyed)
            return {};
        entry = t.icons[n - 1];
    }
    if (entry.picture)
        return entry.image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(entry.image));
    const QImage image = DrawBitmapResource(entry.module, entry.id, true);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

// A cursor outside the table, the null one included, gives false and leaves shape as it was.
bool CursorShapeOf(HCURSOR cursor, Qt::CursorShape& shape)
{
    for (const StandardCursor& c : kCursors) {
        if (reinterpret_cast<std::uintptr_t>(cursor) == c.id) {
            shape = c.shape;
            return true;
        }
    }
    return false;
}

} // namespace hd::ui::detail

HICON LoadIconA(HINSTANCE module, LPCSTR name)
{
    const UINT id = ResourceId(name);
    const hd::ui::ResourceModule* m = hd::ui::FindResources(module);
    // An id above 0xFFFF cannot be a number made by MAKEINTRESOURCE, so it is not looked up.
    if (!m || id > 0xFFFF || !m->icons.count(id)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    auto& t = Icons();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (std::size_t i = 0; i < t.icons.size(); ++i) {
        // The same module and id give the same handle on each load, so loading again does not grow
        // the table. Extracted pictures are passed over, as their module and id mean nothing.
        if (!t.icons[i].picture && t.icons[i].module == module && t.icons[i].id == id)
            return reinterpret_cast<HICON>(i + 1);
    }
    IconEntry entry;
    entry.module = module;
    entry.id = id;
    t.icons.push_back(entry);
    return reinterpret_cast<HICON>(t.icons.size());
}

HICON CImageList::ExtractIcon(int image)
{
    if (image < 0 || image >= GetImageCount())
        return nullptr;
    IconEntry entry;
    entry.picture = true;
    // The icon gets its own picture, so later changes to the list do not touch it. Each call makes
    // a new handle, even for the same picture.
    entry.image = m_impl->images[static_cast<std::size_t>(image)].toImage();
    auto& t = Icons();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.icons.push_back(std::move(entry));
    return reinterpret_cast<HICON>(t.icons.size());
}

BOOL DestroyIcon(HICON icon)
{
    auto& t = Icons();
    std::lock_guard<std::mutex> lock(t.mutex);
    const std::uintptr_t n = reinterpret_cast<std::uintptr_t>(icon);
    // A module's icon is shared by all who loaded it, so it is not destroyed and gives FALSE, as
    // does a second call for an extracted picture.
    if (n == 0 || n > t.icons.size() || !t.icons[n - 1].picture || t.icons[n - 1].destroyed)
        return FALSE;
    // The handle's number is never given again; its picture goes.
    t.icons[n - 1].destroyed = true;
    t.icons[n - 1].image = QImage();
    return TRUE;
}

HCURSOR LoadCursorA(HINSTANCE module, LPCSTR name)
{
    // Only the standard cursors are known; their handles are their ids.
    const UINT id = ResourceId(name);
    for (const StandardCursor& c : kCursors) {
        // A standard cursor is asked for with a null module; the same id with a module is an
        // error.
        if (!module && c.id == id)
            return reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(id));
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}
