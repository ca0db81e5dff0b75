#pragma once
// Device contexts on windows, bitmaps and printers; bitmaps and image lists.
#include "platform/ui/AfxCommand.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------- drawing

class CBitmap;
class CImageList;

struct DOCINFOA {
    int cbSize = sizeof(DOCINFOA);
    LPCSTR lpszDocName = nullptr;
    LPCSTR lpszOutput = nullptr;
    LPCSTR lpszDatatype = nullptr;
    DWORD fwType = 0;
};
using DOCINFO = DOCINFOA;

struct TEXTMETRICA {
    LONG tmHeight = 0;
    LONG tmAscent = 0;
    LONG tmDescent = 0;
    LONG tmInternalLeading = 0;
    LONG tmExternalLeading = 0;
    LONG tmAveCharWidth = 0;
    LONG tmMaxCharWidth = 0;
};
using TEXTMETRIC = TEXTMETRICA;

constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int PHYSICALWIDTH = 110;
constexpr int PHYSICALHEIGHT = 111;
constexpr int SP_ERROR = -1;

// A pen for lines: PS_SOLID of a width in pixels and a colour.
constexpr int PS_SOLID = 0;
class CPen {
public:
    CPen() = default;
    CPen(int style, int width, COLORREF color) : m_style(style), m_width(width), m_color(color) {}
    BOOL CreatePen(int style, int width, COLORREF color)
    {
        m_style = style;
        m_width = width;
        m_color = color;
        return TRUE;
    }
    int m_style = PS_SOLID;
    int m_width = 1;
    COLORREF m_color = RGB(0, 0, 0);
};

class CBrush {
public:
    explicit CBrush(COLORREF color = RGB(255, 255, 255)) : m_color(color) {}
    COLORREF m_color;
};

// A device context: drawing on a window while it paints (CPaintDC), on a
// window's client area at any time (CClientDC, GetDC), or on a bitmap
// selected into a memory DC.
class CDC {
public:
    CDC();
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    BOOL CreateCompatibleDC(CDC* other);
    CBitmap* SelectObject(CBitmap* bitmap);
    // The pen of Polyline; returns the one it replaces (null: the default
    // black pen of one pixel, which selecting null puts back).
    CPen* SelectObject(CPen* pen);
    // A null without a type deselects the bitmap, as before pens were known.
    CBitmap* SelectObject(std::nullptr_t) { return SelectObject(static_cast<CBitmap*>(nullptr)); }
    // Lines through the points in order, with the selected pen.
    BOOL Polyline(const POINT* points, int count);

    void FillSolidRect(LPCRECT rect, COLORREF color);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
    void FrameRect(LPCRECT rect, COLORREF color);
    void Rectangle(int l, int t, int r, int b, COLORREF pen, COLORREF fill);
    void Ellipse(int l, int t, int r, int b, COLORREF pen, COLORREF fill);
    void Polygon(const POINT* points, int count, COLORREF pen, COLORREF fill);
    void Line(int x1, int y1, int x2, int y2, COLORREF pen, int width = 1);
    void SetPixel(int x, int y, COLORREF color);
    COLORREF SetTextColor(COLORREF color);
    COLORREF SetBkColor(COLORREF color);
    int SetBkMode(int mode);
    // Font for the following texts: point size, bold.
    void SetFont(int pointSize, BOOL bold = FALSE);
    BOOL TextOut(int x, int y, LPCSTR text);
    BOOL TextOut(int x, int y, const CString& text) { return TextOut(x, y, static_cast<LPCSTR>(text)); }
    CSize GetTextExtent(LPCSTR text) const;
    BOOL BitBlt(int x, int y, int cx, int cy, CDC* source, int sx, int sy, DWORD rop);

    // Printing (a printer DC from CPrintDialog or the UI service): documents of
    // pages; coordinates are device pixels of the page (GetDeviceCaps).
    int StartDoc(const DOCINFOA* info);
    int StartDoc(LPCSTR documentName);
    int StartPage();
    int EndPage();
    int EndDoc();
    int AbortDoc();
    int SaveDC();
    BOOL RestoreDC(int saved);
    int GetDeviceCaps(int index) const;
    BOOL GetTextMetrics(TEXTMETRICA* metrics) const;
    BOOL IsPrinting() const;

    // Coordinates: MM_TEXT only (a logical unit is a device pixel); the
    // viewport origin is where logical (0, 0) falls, in device units. With
    // TA_UPDATECP in the text alignment, TextOut draws at the current position
    // (set by MoveTo) and moves it on by the text's width.
    int SetMapMode(int mode);
    int GetMapMode() const;
    CPoint SetViewportOrg(int x, int y);
    CPoint GetViewportOrg() const;
    UINT SetTextAlign(UINT align);
    UINT GetTextAlign() const;
    CPoint MoveTo(int x, int y);
    CPoint GetCurrentPosition() const;

    // Shows the colour in every other pixel of the rectangle (those where x + y
    // is even, counted from the rectangle's top left): the look of a picture
    // selected by a checkerboard dither. FALSE when nothing can be drawn.
    BOOL DitherRect(LPCRECT rect, COLORREF color);
    HDC GetSafeHdc() const { return m_hDC; }
    static CDC* FromHandle(HDC dc) { return reinterpret_cast<CDC*>(dc); }

    hd::ui::detail::DcImpl* Impl() const { return m_impl.get(); }
    HDC m_hDC = nullptr;

protected:
    std::unique_ptr<hd::ui::detail::DcImpl> m_impl;
};

constexpr int MM_TEXT = 1;
constexpr UINT TA_NOUPDATECP = 0;
constexpr UINT TA_UPDATECP = 1;
constexpr UINT TA_LEFT = 0;
constexpr UINT TA_TOP = 0;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr DWORD SRCCOPY = 0x00CC0020u;

class CWnd;

class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override;
};

class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* window);
    ~CClientDC() override;
};

class CBitmap : public CObject {
public:
    CBitmap();
    ~CBitmap() override;
    // Draws the bitmap resource of the current module; FALSE when there is none.
    BOOL LoadBitmap(UINT id);
    BOOL CreateBitmap(int cx, int cy);
    CSize GetSize() const;
    BOOL IsLoaded() const;
    // The colour of a pixel (a transparent one reads as white); CLR_INVALID outside.
    COLORREF GetPixel(int x, int y) const;
    hd::ui::detail::BitmapImpl* Impl() const { return m_impl.get(); }

private:
    std::unique_ptr<hd::ui::detail::BitmapImpl> m_impl;
};

constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

constexpr UINT ILC_MASK = 0x0001;
constexpr UINT ILC_COLOR = 0x0000;
constexpr UINT ILC_COLOR8 = 0x0008;
constexpr UINT ILC_COLOR24 = 0x0018;
constexpr UINT ILD_NORMAL = 0x0000;
constexpr UINT ILD_TRANSPARENT = 0x0001;
constexpr UINT ILD_SELECTED = 0x0004;

// Images of one size; a bitmap added with a mask colour is cut into images of
// that width and the mask colour becomes transparent.
class CImageList : public CObject {
public:
    CImageList();
    ~CImageList() override;
    BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
    BOOL Create(UINT bitmapId, int cx, int grow, COLORREF mask);
    // Index of the first image added, -1 on failure.
    int Add(CBitmap* bitmap, COLORREF mask);
    // The same with a mask bitmap: its black pixels keep the bitmap's, the
    // rest (and all of them without a mask) are transparent.
    int Add(CBitmap* bitmap, CBitmap* mask);
    BOOL Remove(int image);
    // An icon of the image, for the caller to destroy (DestroyIcon); null when there is none.
    HICON ExtractIcon(int image);
    int GetImageCount() const;
    CSize GetImageSize() const;
    BOOL SetOverlayImage(int image, int overlay);
    int GetOverlayImage(int overlay) const;
    // Draws an image; ILD_SELECTED blends it with the highlight colour.
    BOOL Draw(CDC* dc, int image, POINT at, UINT style);
    // Dragging an image of this list over the screen (one drag at a time):
    // BeginDrag with the hot spot inside the image, DragEnter to show it at a
    // point of a window (or of the screen with null), DragMove to screen
    // points, DragLeave to hide it and EndDrag to end the drag.
    BOOL BeginDrag(int image, CPoint hotSpot);
    static BOOL DragEnter(CWnd* lock, CPoint point);
    static BOOL DragMove(CPoint point);
    static BOOL DragLeave(CWnd* lock);
    static void EndDrag();
    void DeleteImageList();
    hd::ui::detail::ImageListImpl* Impl() const { return m_impl.get(); }

private:
    std::unique_ptr<hd::ui::detail::ImageListImpl> m_impl;
};

// Destroys an icon taken out of an image list; FALSE for any other handle.
BOOL DestroyIcon(HICON icon);

// Deletes a printer DC (ending an open document).
BOOL DeleteDC(HDC dc);

namespace hd::ui {

// What was printed on a recording printer DC (made by MakeRecordingPrinterDC),
// at device coordinates.
struct PrintedText {
    int x = 0, y = 0;
    std::string text;
};
struct PrintRecording {
    int documents = 0; // StartDoc calls
    std::string documentName;
    bool ended = false; // EndDoc after the last StartDoc
    std::vector<std::vector<PrintedText>> pages;
};
// A printer DC of a page of width x height device pixels that keeps what is
// printed; the caller deletes it with DeleteDC.
HDC MakeRecordingPrinterDC(int width = 2480, int height = 3508, int dpi = 300);
// The record of a recording printer DC, or null for other DCs.
const PrintRecording* PrintRecordingOf(HDC dc);
// The same record, kept alive after the DC is deleted.
std::shared_ptr<const PrintRecording> SharePrintRecording(HDC dc);
// Makes a printer DC's calls fail, for tests: the n-th StartPage, EndPage or
// TextOut of a document (counted from 1; 0 never fails) answers an error.
struct PrinterFault {
    int startPage = 0;
    int endPage = 0;
    int textOut = 0;
};
void SetPrinterFault(HDC dc, const PrinterFault& fault);
// A printer DC that writes the document as PDF into a file.
HDC MakePdfPrinterDC(const std::string& path);

} // namespace hd::ui
