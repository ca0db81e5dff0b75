// The grid control: a widget that lays its cells out in twips and paints them
// itself, and the CMSFlexGrid calls on it.
#include "platform/ui/UiInternal.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QStyle>

#include <algorithm>
#include <strings.h>

using namespace hd::ui::detail;

namespace {

// Widths, heights and positions are kept in twips; dividing by this gives pixels.
constexpr long kTwips = CMSFlexGrid::kTwipsPerPixel;
constexpr long kMaxCells = 1L << 20; // rows x cols the grid agrees to hold
constexpr long kMaxSize = 1L << 22;  // the largest row height or column width in twips

struct Cell {
    std::string text;
    QPixmap picture;
    short pictureAlignment = flexAlignLeftTop;
};

// Holds the whole state of the grid; the CMSFlexGrid calls read and write these fields directly.
// Cells are stored row by row and number rows * cols, widths and fixedAlignment have one entry per
// column and heights one per row. Only Resize may change these sizes. Code that alters what is
// drawn must call Changed afterwards.
class GridWidget : public QWidget {
public:
    explicit GridWidget(QWidget* parent) : QWidget(parent)
    {
        setFocusPolicy(Qt::StrongFocus);
        // Goes with focusOutEvent, which sends WM_KILLFOCUS itself.
        setProperty("hd_ownKillFocus", true);
        // Without tracking, Qt reports moves only while a button is down, and FGN_MOUSEMOVE would
        // be missing the rest.
        setMouseTracking(true);
        setAutoFillBackground(false);
        // The field initializers have already run, so this yields a 2 by 2 grid with one fixed
        // row, one fixed column and the current cell at 1,1.
        Resize(2, 2);
    }

    long rows = 0, cols = 0;
    long paints = 0; // repaints asked for (each change with redraw on, and redraw on again after changes)
    long fixedRows = 1, fixedCols = 1;
    long topRow = 1, leftCol = 1;
    long row = 1, col = 1;
    bool redraw = true;
    bool changedWhileFrozen = false;
    short appearance = flex3D;
    std::vector<long> widths, heights; // twips
    std::vector<short> fixedAlignment;
    std::vector<Cell> cells;

    bool ValidRow(long r) const { return r >= 0 && r < rows; }
    bool ValidCol(long c) const { return c >= 0 && c < cols; }
    // Does no range check, so callers test ValidRow and ValidCol first. With 5 columns, row 2 and
    // column 3 give index 2 * 5 + 3 = 13.
    Cell& At(long r, long c) { return cells[static_cast<std::size_t>(r * cols + c)]; }
    const Cell& At(long r, long c) const { return cells[static_cast<std::size_t>(r * cols + c)]; }

    // Changes the number of rows and columns, keeping the cells, widths and heights that fit both
    // sizes. Returns false and changes nothing when the new size is negative or too large.
    bool Resize(long newRows, long newCols)
    {
        // Dividing the limit instead of multiplying the counts avoids overflow: 1024 columns allow
        // 1048576 / 1024 = 1024 rows. The separate limits on each count matter when the other is
        // zero, as the product is then zero too.
        if (newRows < 0 || newCols < 0 || (newCols > 0 && newRows > kMaxCells / newCols) || newRows > kMaxCells ||
            newCols > kMaxCells)
            return false;
        std::vector<Cell> next(static_cast<std::size_t>(newRows * newCols));
        // At computes its index from the old cols, so the cells must be moved before rows and cols
        // take their new values.
        for (long r = 0; r < std::min(rows, newRows); ++r)
            for (long c = 0; c < std::min(cols, newCols); ++c)
                next[static_cast<std::size_t>(r * newCols + c)] = std::move(At(r, c));
        cells = std::move(next);
        rows = newRows;
        cols = newCols;
        // Existing columns keep their width; only added ones get the default.
        widths.resize(static_cast<std::size_t>(cols), CMSFlexGrid::kDefaultColWidth);
        heights.resize(static_cast<std::size_t>(rows), CMSFlexGrid::kDefaultRowHeight);
        fixedAlignment.resize(static_cast<std::size_t>(cols), flexAlignGeneral);
        // Leaves at least one scrollable row while there are any rows: a single row means no fixed
        // rows. The count does not grow back by itself when rows are added later.
        fixedRows = std::min(fixedRows, std::max(0L, rows - 1));
        fixedCols = std::min(fixedCols, std::max(0L, cols - 1));
        // Must follow the new fixed counts, since they are the lower bounds used there.
        Clamp();
        Changed();
        return true;
    }

    // Keeps the current and first visible cells among the scrollable ones.
    void Clamp()
    {
        // In an empty grid the upper bound is -1 and lies below the lower one, which std::clamp
        // does not allow; the lower bound is taken instead. The current row is then 0 without
        // existing, which is why users of row and col still check them.
        auto clamp = [](long v, long lo, long hi) { return hi < lo ? lo : std::clamp(v, lo, hi); };
        topRow = clamp(topRow, fixedRows, rows - 1);
        leftCol = clamp(leftCol, fixedCols, cols - 1);
        row = clamp(row, fixedRows, rows - 1);
        col = clamp(col, fixedCols, cols - 1);
    }

    // Each change ends here. With redraw off it is only remembered, and SetRedraw makes up for it
    // with a single repaint.
    void Changed()
    {
        if (redraw)
            Repaint();
        else
            changedWhileFrozen = true;
    }

    void Repaint()
    {
        // Counts requests, not paint events: Qt may merge several update calls into one
        // paintEvent.
        ++paints;
        update();
    }

    // Left edge of a column in twips from the widget's left side, or 0 for an invalid column.
    // Fixed columns ignore scrolling, and the others follow them starting with leftCol. With
    // widths of 1000, one fixed column and leftCol 3, column 4 is at 2000, column 2 at 0 and
    // column 1 at -1000.
    long ColPos(long c) const
    {
        if (!ValidCol(c))
            return 0;
        long pos = 0;
        if (c < fixedCols) {
            for (long i = 0; i < c; ++i)
                pos += widths[static_cast<std::size_t>(i)];
            return pos;
        }
        for (long i = 0; i < fixedCols; ++i)
            pos += widths[static_cast<std::size_t>(i)];
        if (c >= leftCol) {
            for (long i = leftCol; i < c; ++i)
                pos += widths[static_cast<std::size_t>(i)];
        } else {
            // A column scrolled out to the left gets its place by stepping back from the end of
            // the fixed columns, so it may be negative or overlap them. Visible tells such columns
            // apart.
            for (long i = c; i < leftCol; ++i)
                pos -= widths[static_cast<std::size_t>(i)];
        }
        return pos;
    }

    // The same reckoning as ColPos, with heights and topRow.
    long RowPos(long r) const
    {
        if (!ValidRow(r))
            return 0;
        long pos = 0;
        if (r < fixedRows) {
            for (long i = 0; i < r; ++i)
                pos += heights[static_cast<std::size_t>(i)];
            return pos;
        }
        for (long i = 0; i < fixedRows; ++i)
            pos += heights[static_cast<std::size_t>(i)];
        if (r >= topRow) {
            for (long i = topRow; i < r; ++i)
                pos += heights[static_cast<std::size_t>(i)];
        } else {
            for (long i = r; i < topRow; ++i)
                pos -= heights[static_cast<std::size_t>(i)];
        }
        return pos;
    }

    // Looks at scrolling only. A cell past the right or bottom edge still counts as visible here,
    // so Draw compares its rectangle with the widget as well.
    bool Visible(long r, long c) const
    {
        return (r < fixedRows || r >= topRow) && (c < fixedCols || c >= leftCol);
    }

    // Position and size are each cut to whole pixels, so a width or height below one pixel gives
    // an empty rectangle, which Draw skips and CellAt cannot hit. The row and column must be
    // valid.
    QRect CellRect(long r, long c) const
    {
        return QRect(static_cast<int>(ColPos(c) / kTwips), static_cast<int>(RowPos(r) / kTwips),
                     static_cast<int>(widths[static_cast<std::size_t>(c)] / kTwips),
                     static_cast<int>(heights[static_cast<std::size_t>(r)] / kTwips));
    }

    // Searches row by row for the cell under a pixel position. On false, r and c are left as they
    // were.
    bool CellAt(QPoint p, long& r, long& c) const
    {
        for (long i = 0; i < rows; ++i) {
            for (long j = 0; j < cols; ++j) {
                if (Visible(i, j) && CellRect(i, j).contains(p)) {
                    r = i;
                    c = j;
                    return true;
                }
            }
        }
        return false;
    }

    // Alignments run in threes: the quotient by 3 chooses left, centre or right and the remainder
    // top, middle or bottom. So 5 gives quotient 1 and remainder 2, centred at the bottom. The
    // general alignment puts text at the left middle and pictures at the top left; values out of
    // range fall back to left top.
    static Qt::Alignment Align(short a, bool text)
    {
        if (a == flexAlignGeneral)
            return text ? (Qt::AlignLeft | Qt::AlignVCenter) : (Qt::AlignLeft | Qt::AlignTop);
        if (a < 0 || a > flexAlignRightBottom)
            a = flexAlignLeftTop;
        const Qt::Alignment h = a / 3 == 0 ? Qt::AlignLeft : a / 3 == 1 ? Qt::AlignHCenter : Qt::AlignRight;
        const Qt::Alignment v = a % 3 == 0 ? Qt::AlignTop : a % 3 == 1 ? Qt::AlignVCenter : Qt::AlignBottom;
        return h | v;
    }

    // Paints the present state on whatever painter it is given, whether redraw is on or off.
    // paintEvent, Freeze and GetPicture share it, so screen, snapshot and exported picture agree.
    void Draw(QPainter& painter) const
    {
        const QColor face = palette().color(QPalette::Button);
        painter.fillRect(rect(), palette().color(QPalette::Base));
        painter.setFont(UiFont());
        for (long r = 0; r < rows; ++r) {
            for (long c = 0; c < cols; ++c) {
                if (!Visible(r, c))
                    continue;
                const QRect box = CellRect(r, c);
                if (!box.intersects(rect()) || box.isEmpty())
                    continue;
                const bool fixed = r < fixedRows || c < fixedCols;
                if (fixed)
                    painter.fillRect(box, face);
                painter.setPen(QColor(128, 128, 128));
                // A one-pixel outline reaches one pixel beyond the rectangle's size, so it is made
                // smaller by one: a box 10 wide is outlined on pixels 0 to 9.
                painter.drawRect(box.adjusted(0, 0, -1, -1));
                const Cell& cell = At(r, c);
                if (!cell.picture.isNull()) {
                    // A picture larger than its cell is cut, not scaled, and its top left part
                    // shows.
                    const QSize size = cell.picture.size().boundedTo(box.size());
                    const QRect place = QStyle::alignedRect(Qt::LeftToRight, Align(cell.pictureAlignment, false),
                                                            size, box);
                    painter.drawPixmap(place, cell.picture, QRect(QPoint(0, 0), size));
                }
                if (!cell.text.empty()) {
                    painter.setPen(palette().color(QPalette::Text));
                    // The column's fixed alignment applies to cells in fixed rows as well as fixed
                    // columns; the rest use the general one.
                    const short a = fixed ? fixedAlignment[static_cast<std::size_t>(c)] : flexAlignGeneral;
                    painter.drawText(box.adjusted(2, 0, -2, 0), Align(a, true), QString::fromLatin1(cell.text.c_str()));
                }
            }
        }
        // The dotted frame needs the focus and an existing current cell that is not scrolled away,
        // as SetRow and SetCol may choose one that is.
        if (hasFocus() && ValidRow(row) && ValidCol(col) && Visible(row, col)) {
            QPen pen(palette().color(QPalette::Highlight));
            pen.setStyle(Qt::DotLine);
            painter.setPen(pen);
            painter.drawRect(CellRect(row, col).adjusted(1, 1, -2, -2));
        }
    }

    // Reports a mouse event to the parent window, with the position in pixels of this widget. A
    // widget without a window reports nothing.
    void Notify(UINT code, QMouseEvent* e)
    {
        CWnd* self = WindowOfWidget(this);
        if (!self)
            return;
        NMFLEXGRIDMOUSE nm;
        if (e) {
            // On a release, buttons() no longer contains the button just let go, so button() is
            // added to name it.
            const Qt::MouseButtons buttons = e->buttons() | e->button();
            nm.button = static_cast<short>(((buttons & Qt::LeftButton) ? FG_LEFTBUTTON : 0) |
                                           ((buttons & Qt::RightButton) ? FG_RIGHTBUTTON : 0));
            nm.shift = static_cast<short>(((e->modifiers() & Qt::ShiftModifier) ? FG_SHIFTMASK : 0) |
                                          ((e->modifiers() & Qt::ControlModifier) ? FG_CTRLMASK : 0));
            nm.x = e->position().toPoint().x();
            nm.y = e->position().toPoint().y();
        }
        NotifyParent(self, code, &nm.hdr);
    }

    // The window of this widget, when it still has one.
    LRESULT Send(UINT message, WPARAM wParam)
    {
        CWnd* self = WindowOfWidget(this);
        // The extra test makes sure that the window found has this very widget and not another
        // one.
        return self && self->Widget() == this ? self->WindowProc(message, wParam, 0) : 0;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // While redraw is off, exposed areas are filled from the snapshot, so changes made
        // meanwhile stay unseen.
        if (!redraw) {
            QPainter painter(this);
            painter.drawPixmap(0, 0, m_frozen);
            return;
        }
        QPainter painter(this);
        Draw(painter);
    }

    // A left press on a scrollable cell makes it the current one before the parent is told, so its
    // handler already reads the new row and column. A press on a fixed cell is reported without
    // moving the current cell.
    void mousePressEvent(QMouseEvent* e) override
    {
        long r = 0, c = 0;
        if (e->button() == Qt::LeftButton && CellAt(e->position().toPoint(), r, c) && r >= fixedRows &&
            c >= fixedCols) {
            row = r;
            col = c;
            Changed();
        }
        Notify(FGN_MOUSEDOWN, e);
    }

    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // The handler for the release may destroy the grid, so the click is sent only if the
        // widget still exists.
        QPointer<GridWidget> alive(this);
        Notify(FGN_MOUSEUP, e);
        if (alive && e->button() == Qt::LeftButton)
            Notify(FGN_CLICK, e);
    }

    void mouseDoubleClickEvent(QMouseEvent* e) override { Notify(FGN_DBLCLICK, e); }
    void mouseMoveEvent(QMouseEvent* e) override { Notify(FGN_MOUSEMOVE, e); }

    void keyPressEvent(QKeyEvent* e) override
    {
        // The arrows move the current cell among the scrollable ones.
        long r = row, c = col;
        switch (e->key()) {
        case Qt::Key_Left: --c; break;
        case Qt::Key_Right: ++c; break;
        case Qt::Key_Up: --r; break;
        case Qt::Key_Down: ++r; break;
        default: QWidget::keyPressEvent(e); return;
        }
        // A step past an edge or into the fixed cells is ignored, and the current cell stays.
        if (r >= fixedRows && r < rows && c >= fixedCols && c < cols) {
            row = r;
            col = c;
            Changed();
        }
    }

    void keyReleaseEvent(QKeyEvent* e) override
    {
        // A held key produces repeated releases in Qt; skipping them gives one WM_KEYUP for each
        // real release.
        if (!e->isAutoRepeat())
            Send(WM_KEYUP, KeyCode(e->key()));
    }

    void focusInEvent(QFocusEvent* e) override
    {
        QWidget::focusInEvent(e);
        // The dotted frame around the current cell depends on the focus, so gaining or losing it
        // needs a repaint.
        Changed();
    }

    void focusOutEvent(QFocusEvent* e) override
    {
        QWidget::focusOutEvent(e);
        Changed();
        // Comes last because the handler may destroy the grid; no member is used after it.
        Send(WM_KILLFOCUS, 0);
    }

public:
    QPixmap m_frozen; // what shows while redraw is off

    void Freeze()
    {
        // A widget without area would give a null pixmap, on which no painter can work, hence at
        // least 1 by 1.
        m_frozen = QPixmap(size().expandedTo(QSize(1, 1)));
        QPainter painter(&m_frozen);
        Draw(painter);
    }

private:
    // Maps Qt keys to Windows virtual key codes, which for letters and digits equal the ASCII
    // characters: Qt::Key_C gives 'A' + 2, that is 'C'. Other keys that are not listed give 0.
    static WPARAM KeyCode(int key)
    {
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return static_cast<WPARAM>('A' + (key - Qt::Key_A));
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return static_cast<WPARAM>('0' + (key - Qt::Key_0));
        switch (key) {
        case Qt::Key_Left: return 0x25;
        case Qt::Key_Up: return 0x26;
        case Qt::Key_Right: return 0x27;
        case Qt::Key_Down: return 0x28;
        case Qt::Key_Return:
        case Qt::Key_Enter: return VK_RETURN;
        case Qt::Key_Escape: return VK_ESCAPE;
        case Qt::Key_Space: return 0x20;
        case Qt::Key_Tab: return 0x09;
        default: return 0;
        }
    }
};

// Null when the window is null, has no widget yet or has one of another kind. The CMSFlexGrid
// calls rely on this to return FALSE, zero or a default instead of failing before creation.
GridWidget* Grid(const CWnd* w) { return w ? dynamic_cast<GridWidget*>(w->Widget()) : nullptr; }

} // namespace

namespace hd::ui::detail {

// Window class names do not depend on case, so neither does this comparison.
bool IsGridClass(const std::string& className) { return ::strcasecmp(className.c_str(), "MSFlexGrid") == 0; }

QWidget* MakeGridWidget(QWidget* parent) { return new GridWidget(parent); }

} // namespace hd::ui::detail

BOOL CMSFlexGrid::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create("MSFlexGrid", "", style | WS_CHILD, rect, parent, id);
}

QWidget* CMSFlexGrid::CreateWidget(const CREATESTRUCT&, QWidget* parent) { return new GridWidget(parent); }

long CMSFlexGrid::GetRows() const { return Grid(this) ? Grid(this)->rows : 0; }
long CMSFlexGrid::GetCols() const { return Grid(this) ? Grid(this)->cols : 0; }
long CMSFlexGrid::GetFixedRows() const { return Grid(this) ? Grid(this)->fixedRows : 0; }
long CMSFlexGrid::GetFixedCols() const { return Grid(this) ? Grid(this)->fixedCols : 0; }

// Passes the present column count along, so Resize applies the limit to the product of both.
BOOL CMSFlexGrid::SetRows(long rows)
{
    GridWidget* g = Grid(this);
    return g && g->Resize(rows, g->cols);
}

BOOL CMSFlexGrid::SetCols(long cols)
{
    GridWidget* g = Grid(this);
    return g && g->Resize(g->rows, cols);
}

BOOL CMSFlexGrid::SetFixedRows(long rows)
{
    GridWidget* g = Grid(this);
    // Keeps one row scrollable: 3 rows allow 0 to 2 fixed ones. The maximum with 1 lets an empty
    // grid accept 0.
    if (!g || rows < 0 || rows >= std::max(1L, g->rows))
        return FALSE;
    g->fixedRows = rows;
    // Raising the fixed count can overtake the first visible or the current row. Going from 1 to 3
    // with topRow 1 moves topRow to 3.
    g->Clamp();
    g->Changed();
    return TRUE;
}

BOOL CMSFlexGrid::SetFixedCols(long cols)
{
    GridWidget* g = Grid(this);
    if (!g || cols < 0 || cols >= std::max(1L, g->cols))
        return FALSE;
    // Clamp has to follow for the same reason as with rows: leftCol and col may now lie among the
    // fixed columns.
    g->fixedCols = cols;
    g->Clamp();
    g->Changed();
    return TRUE;
}

long CMSFlexGrid::GetTopRow() const { return Grid(this) ? Grid(this)->topRow : 0; }
long CMSFlexGrid::GetLeftCol() const { return Grid(this) ? Grid(this)->leftCol : 0; }
long CMSFlexGrid::GetRow() const { return Grid(this) ? Grid(this)->row : 0; }
long CMSFlexGrid::GetCol() const { return Grid(this) ? Grid(this)->col : 0; }

BOOL CMSFlexGrid::SetTopRow(long row)
{
    GridWidget* g = Grid(this);
    // Fixed rows cannot be scrolled to: with 1 fixed row out of 10, rows 1 to 9 are accepted.
    if (!g || row < g->fixedRows || row >= g->rows)
        return FALSE;
    g->topRow = row;
    g->Changed();
    return TRUE;
}

BOOL CMSFlexGrid::SetLeftCol(long col)
{
    GridWidget* g = Grid(this);
    if (!g || col < g->fixedCols || col >= g->cols)
        return FALSE;
    g->leftCol = col;
    g->Changed();
    return TRUE;
}

// Accepts fixed rows too, unlike the mouse and arrow keys, so a program can fill header cells
// through the calls on the current cell. The next Clamp moves the current row back among the
// scrollable ones.
BOOL CMSFlexGrid::SetRow(long row)
{
    GridWidget* g = Grid(this);
    if (!g || !g->ValidRow(row))
        return FALSE;
    g->row = row;
    g->Changed();
    return TRUE;
}

BOOL CMSFlexGrid::SetCol(long col)
{
    GridWidget* g = Grid(this);
    if (!g || !g->ValidCol(col))
        return FALSE;
    g->col = col;
    g->Changed();
    return TRUE;
}

// Works on the current cell, so SetRow and SetCol come first; an empty grid gives an empty string.
CString CMSFlexGrid::GetText() const { return GetTextMatrix(GetRow(), GetCol()); }
BOOL CMSFlexGrid::SetText(LPCSTR text) { return SetTextMatrix(GetRow(), GetCol(), text); }

CString CMSFlexGrid::GetTextMatrix(long row, long col) const
{
    const GridWidget* g = Grid(this);
    if (!g || !g->ValidRow(row) || !g->ValidCol(col))
        return CString();
    return CString(g->At(row, col).text.c_str());
}

BOOL CMSFlexGrid::SetTextMatrix(long row, long col, LPCSTR text)
{
    GridWidget* g = Grid(this);
    if (!g || !g->ValidRow(row) || !g->ValidCol(col))
        return FALSE;
    // A null text empties the cell.
    g->At(row, col).text = text ? text : "";
    g->Changed();
    return TRUE;
}

short CMSFlexGrid::GetFixedAlignment(long col) const
{
    const GridWidget* g = Grid(this);
    return g && g->ValidCol(col) ? g->fixedAlignment[static_cast<std::size_t>(col)] : flexAlignGeneral;
}

BOOL CMSFlexGrid::SetFixedAlignment(long col, short alignment)
{
    GridWidget* g = Grid(this);
    // General is the highest value accepted, beyond the nine fixed placements; the array can thus
    // hold only values that Align knows.
    if (!g || !g->ValidCol(col) || alignment < flexAlignLeftTop || alignment > flexAlignGeneral)
        return FALSE;
    g->fixedAlignment[static_cast<std::size_t>(col)] = alignment;
    g->Changed();
    return TRUE;
}

long CMSFlexGrid::GetColWidth(long col) const
{
    const GridWidget* g = Grid(this);
    return g && g->ValidCol(col) ? g->widths[static_cast<std::size_t>(col)] : 0;
}

BOOL CMSFlexGrid::SetColWidth(long col, long twips)
{
    GridWidget* g = Grid(this);
    // Zero is allowed and hides the column, as its rectangle becomes empty. Its cells keep their
    // content, and columns to its right move up.
    if (!g || !g->ValidCol(col) || twips < 0 || twips > kMaxSize)
        return FALSE;
    g->widths[static_cast<std::size_t>(col)] = twips;
    g->Changed();
    return TRUE;
}

long CMSFlexGrid::GetRowHeight(long row) const
{
    const GridWidget* g = Grid(this);
    return g && g->ValidRow(row) ? g->heights[static_cast<std::size_t>(row)] : 0;
}

BOOL CMSFlexGrid::SetRowHeight(long row, long twips)
{
    GridWidget* g = Grid(this);
    // A height of zero hides the row in the same way.
    if (!g || !g->ValidRow(row) || twips < 0 || twips > kMaxSize)
        return FALSE;
    g->heights[static_cast<std::size_t>(row)] = twips;
    g->Changed();
    return TRUE;
}

long CMSFlexGrid::GetColPos(long col) const { return Grid(this) ? Grid(this)->ColPos(col) : 0; }
long CMSFlexGrid::GetRowPos(long row) const { return Grid(this) ? Grid(this)->RowPos(row) : 0; }

short CMSFlexGrid::GetCellPictureAlignment() const
{
    const GridWidget* g = Grid(this);
    return g && g->ValidRow(g->row) && g->ValidCol(g->col) ? g->At(g->row, g->col).pictureAlignment
                                                            : flexAlignLeftTop;
}

BOOL CMSFlexGrid::SetCellPictureAlignment(short alignment)
{
    GridWidget* g = Grid(this);
    // General is accepted here as well; for pictures Align draws it at the top left.
    if (!g || !g->ValidRow(g->row) || !g->ValidCol(g->col) || alignment < flexAlignLeftTop ||
        alignment > flexAlignGeneral)
        return FALSE;
    g->At(g->row, g->col).pictureAlignment = alignment;
    g->Changed();
    return TRUE;
}

// Puts the picture in the current cell. A null or empty bitmap removes the one there and still
// returns TRUE.
BOOL CMSFlexGrid::SetCellPicture(const CBitmap* picture)
{
    GridWidget* g = Grid(this);
    if (!g || !g->ValidRow(g->row) || !g->ValidCol(g->col))
        return FALSE;
    QPixmap pixmap;
    if (picture && picture->Impl() && !picture->Impl()->image.isNull())
        pixmap = QPixmap::fromImage(picture->Impl()->image);
    g->At(g->row, g->col).picture = pixmap;
    g->Changed();
    return TRUE;
}

BOOL CMSFlexGrid::SetCellPicture(const CImageList* images, int index)
{
    GridWidget* g = Grid(this);
    // Unlike the overload for bitmaps, a missing list or an index out of range is refused and the
    // old picture stays.
    if (!g || !g->ValidRow(g->row) || !g->ValidCol(g->col) || !images || !images->Impl() || index < 0 ||
        static_cast<std::size_t>(index) >= images->Impl()->images.size())
        return FALSE;
    g->At(g->row, g->col).picture = images->Impl()->images[static_cast<std::size_t>(index)];
    g->Changed();
    return TRUE;
}

BOOL CMSFlexGrid::HasCellPicture() const
{
    const GridWidget* g = Grid(this);
    return g && g->ValidRow(g->row) && g->ValidCol(g->col) && !g->At(g->row, g->col).picture.isNull();
}

BOOL CMSFlexGrid::GetCellPicture(CBitmap& picture) const
{
    const GridWidget* g = Grid(this);
    // Fails when the cell has no picture, leaving the caller's bitmap unchanged.
    if (!g || !g->ValidRow(g->row) || !g->ValidCol(g->col) || g->At(g->row, g->col).picture.isNull() ||
        !picture.Impl())
        return FALSE;
    picture.Impl()->image = g->At(g->row, g->col).picture.toImage().convertToFormat(QImage::Format_ARGB32);
    return TRUE;
}

// Renders the grid at its present size into a bitmap. It calls Draw directly, so with redraw off
// it shows the current cells and not the snapshot.
BOOL CMSFlexGrid::GetPicture(CBitmap& picture) const
{
    const GridWidget* g = Grid(this);
    if (!g || g->width() < 1 || g->height() < 1 || !picture.Impl())
        return FALSE;
    // The new image has undefined pixels; Draw begins by filling the whole area, so none of them
    // remain.
    QImage image(g->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    g->Draw(painter);
    // Ends the painting before the image is handed over, so that no painter is still active on it.
    painter.end();
    picture.Impl()->image = image;
    return TRUE;
}

long CMSFlexGrid::GetPaintCount() const { return Grid(this) ? Grid(this)->paints : 0; }

BOOL CMSFlexGrid::GetRedraw() const { return Grid(this) && Grid(this)->redraw; }

void CMSFlexGrid::SetRedraw(BOOL redraw)
{
    GridWidget* g = Grid(this);
    // Setting the same state again does nothing. A second switch-off therefore neither replaces
    // the snapshot nor forgets changes already noted.
    if (!g || g->redraw == (redraw != FALSE))
        return;
    if (!redraw) {
        // Taken while the grid still shows its state from before the changes; this is what
        // paintEvent displays until redraw is on again.
        g->Freeze();
        g->changedWhileFrozen = false;
    }
    g->redraw = redraw != FALSE;
    if (g->redraw) {
        // Frees the snapshot, which is no longer shown. Three texts set with redraw off raise the
        // paint count by one in all, and by none if nothing changed.
        g->m_frozen = QPixmap();
        // Repaints once, when anything changed meanwhile.
        if (g->changedWhileFrozen)
            g->Repaint();
        g->changedWhileFrozen = false;
    }
}

short CMSFlexGrid::GetAppearance() const { return Grid(this) ? Grid(this)->appearance : flexFlat; }

void CMSFlexGrid::SetAppearance(short appearance)
{
    if (GridWidget* g = Grid(this)) {
        // Any value other than flat is stored as 3D, so GetAppearance returns one of the two.
        g->appearance = appearance == flexFlat ? flexFlat : flex3D;
        g->Changed();
    }
}

// The point is in pixels relative to the grid widget. On FALSE, row and col keep the caller's
// values.
BOOL CMSFlexGrid::CellFromPoint(POINT point, long& row, long& col) const
{
    const GridWidget* g = Grid(this);
    return g && g->CellAt(QPoint(point.x, point.y), row, col);
}
