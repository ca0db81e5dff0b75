#pragma once
// The grid control: rows and columns of cells with a text and a picture each,
// fixed header rows and columns, sizes and positions in twips, a current cell,
// a redraw switch. Its window class name is "MSFlexGrid", so a template can
// hold one.
//
// Mouse events reach the parent as WM_NOTIFY with an NMFLEXGRIDMOUSE header
// (codes FGN_*); focus gained and lost and key presses and releases arrive at
// the grid's own window as WM_SETFOCUS, WM_KILLFOCUS, WM_KEYDOWN and WM_KEYUP,
// so a class derived from the grid can pass them on.
#include "platform/ui/AfxWindow.h"

constexpr UINT FGN_MOUSEDOWN = static_cast<UINT>(-1601);
constexpr UINT FGN_MOUSEUP = static_cast<UINT>(-1602);
constexpr UINT FGN_MOUSEMOVE = static_cast<UINT>(-1603);
constexpr UINT FGN_CLICK = static_cast<UINT>(-1604);
constexpr UINT FGN_DBLCLICK = static_cast<UINT>(-1605);

// Buttons and shift state of a grid mouse event.
constexpr short FG_LEFTBUTTON = 1;
constexpr short FG_RIGHTBUTTON = 2;
constexpr short FG_SHIFTMASK = 1;
constexpr short FG_CTRLMASK = 2;

struct NMFLEXGRIDMOUSE {
    NMHDR hdr;
    short button = 0; // FG_*BUTTON bits
    short shift = 0;  // FG_*MASK bits
    int x = 0;        // the point in the grid's client pixels
    int y = 0;
};

// Alignments of texts and pictures in a cell.
constexpr short flexAlignLeftTop = 0;
constexpr short flexAlignLeftCenter = 1;
constexpr short flexAlignLeftBottom = 2;
constexpr short flexAlignCenterTop = 3;
constexpr short flexAlignCenterCenter = 4;
constexpr short flexAlignCenterBottom = 5;
constexpr short flexAlignRightTop = 6;
constexpr short flexAlignRightCenter = 7;
constexpr short flexAlignRightBottom = 8;
constexpr short flexAlignGeneral = 9;

constexpr short flexFlat = 0;
constexpr short flex3D = 1;

class CMSFlexGrid : public CWnd {
public:
    // The grid measures in twips: 1440 to the inch, on a screen of 96 pixels
    // to the inch.
    static constexpr long kTwipsPerPixel = 15;
    static constexpr long kDefaultColWidth = 960;
    static constexpr long kDefaultRowHeight = 240;

    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    // Rows and columns, the fixed ones (headers) included. Shrinking drops the
    // cells beyond; the fixed counts stay below the counts.
    long GetRows() const;
    BOOL SetRows(long rows);
    long GetCols() const;
    BOOL SetCols(long cols);
    long GetFixedRows() const;
    BOOL SetFixedRows(long rows);
    long GetFixedCols() const;
    BOOL SetFixedCols(long cols);

    // The first scrollable row and column on view.
    long GetTopRow() const;
    BOOL SetTopRow(long row);
    long GetLeftCol() const;
    BOOL SetLeftCol(long col);

    // The current cell, which the cell operations below act on. A value
    // outside the grid is refused with FALSE and changes nothing.
    long GetRow() const;
    BOOL SetRow(long row);
    long GetCol() const;
    BOOL SetCol(long col);

    CString GetText() const;
    BOOL SetText(LPCSTR text);
    CString GetTextMatrix(long row, long col) const;
    BOOL SetTextMatrix(long row, long col, LPCSTR text);

    // Alignment of the fixed cells' texts in a column (flexAlign*).
    short GetFixedAlignment(long col) const;
    BOOL SetFixedAlignment(long col, short alignment);

    // Sizes in twips; positions in twips from the client's top left, as the
    // cells are laid out now (fixed ones first, then from TopRow and LeftCol).
    long GetColWidth(long col) const;
    BOOL SetColWidth(long col, long twips);
    long GetRowHeight(long row) const;
    BOOL SetRowHeight(long row, long twips);
    long GetColPos(long col) const;
    long GetRowPos(long row) const;

    // The current cell's picture: from a bitmap (copied), an image of an image
    // list, or none (null bitmap). An image index without a picture is refused.
    short GetCellPictureAlignment() const;
    BOOL SetCellPictureAlignment(short alignment);
    BOOL SetCellPicture(const CBitmap* picture);
    BOOL SetCellPicture(const CImageList* images, int index);
    BOOL HasCellPicture() const;
    // A copy of the current cell's picture; FALSE when it has none.
    BOOL GetCellPicture(CBitmap& picture) const;
    // Draws the whole grid into a new bitmap; FALSE when it cannot be drawn.
    BOOL GetPicture(CBitmap& picture) const;

    // While redraw is off the grid keeps its picture; on again, it repaints
    // once when anything changed meanwhile.
    BOOL GetRedraw() const;
    void SetRedraw(BOOL redraw);
    // How many repaints the grid asked for: one for each change while redraw
    // is on, one when redraw comes on again after changes (for tests).
    long GetPaintCount() const;
    short GetAppearance() const;
    void SetAppearance(short appearance);

    // The cell under a client point in pixels; FALSE when there is none.
    BOOL CellFromPoint(POINT point, long& row, long& col) const;

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }
};
