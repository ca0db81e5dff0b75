#pragma once
// The controls: static texts, buttons, edits, the tree control, list boxes,
// combo boxes, list controls and progress bars.
#include "platform/ui/AfxWindow.h"

#include <cstdint>

// ---------------------------------------------------------------- controls

constexpr UINT STN_CLICKED = 0;
constexpr UINT STN_DBLCLK = 1;
constexpr UINT STM_SETICON = 0x0170;
constexpr UINT STM_GETICON = 0x0171;

// A scroll bar control (SBS_HORZ or SBS_VERT): its range, page and thumb
// position as the platform's are (the thumb goes from nMin to nMax - nPage +
// 1); a person's move of the thumb tells the parent by WM_HSCROLL or
// WM_VSCROLL with SB_THUMBPOSITION and the new position. Set positions tell
// no one.
class CScrollBar : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    BOOL SetScrollInfo(LPSCROLLINFO info, BOOL redraw = TRUE);
    int SetScrollPos(int pos, BOOL redraw = TRUE);
    int GetScrollPos() const;

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }
};

// A static text or picture. With SS_NOTIFY it takes the focus when clicked and
// tells its parent of clicks (STN_CLICKED, STN_DBLCLK). An icon static shows
// the icon given with STM_SETICON (SetIcon), which answers the one it replaces.
class CStatic : public CWnd {
public:
    HICON SetIcon(HICON icon);
    HICON GetIcon() const;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }
};

class CButton : public CWnd {
public:
    int GetCheck() const;
    void SetCheck(int check);

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }
};

constexpr UINT EN_SETFOCUS = 0x0100;
constexpr UINT EN_KILLFOCUS = 0x0200;
constexpr UINT EN_CHANGE = 0x0300;

class CEdit : public CWnd {
public:
    void SetSel(int start, int end);
    void LimitText(int max);
    // Sets or clears ES_READONLY on a made edit.
    BOOL SetReadOnly(BOOL readOnly = TRUE);
    BOOL IsReadOnly() const;

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }
};

// Tree control items and notifications.
#define TVI_ROOT (reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x10000)))
#define TVI_FIRST (reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFF)))
#define TVI_LAST (reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFE)))
#define TVI_SORT (reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFD)))
constexpr UINT TVIF_TEXT = 0x0001;
constexpr UINT TVIF_IMAGE = 0x0002;
constexpr UINT TVIF_PARAM = 0x0004;
constexpr UINT TVIF_STATE = 0x0008;
constexpr UINT TVIF_SELECTEDIMAGE = 0x0020;
constexpr UINT TVIS_SELECTED = 0x0002;
constexpr UINT TVIS_CUT = 0x0004;
constexpr UINT TVIS_DROPHILITED = 0x0008;
constexpr UINT TVIS_BOLD = 0x0010;
constexpr UINT TVIS_EXPANDED = 0x0020;
constexpr UINT TVIS_OVERLAYMASK = 0x0F00;
constexpr UINT INDEXTOOVERLAYMASK(UINT i) { return i << 8; }
constexpr UINT TVE_COLLAPSE = 0x0001;
constexpr UINT TVE_EXPAND = 0x0002;
constexpr UINT TVE_TOGGLE = 0x0003;
constexpr UINT TVGN_ROOT = 0x0000;
constexpr UINT TVGN_NEXT = 0x0001;
constexpr UINT TVGN_PREVIOUS = 0x0002;
constexpr UINT TVGN_PARENT = 0x0003;
constexpr UINT TVGN_CHILD = 0x0004;
constexpr UINT TVGN_CARET = 0x0009;
constexpr UINT TVSIL_NORMAL = 0;
constexpr UINT TVSIL_STATE = 2;
constexpr UINT TVHT_NOWHERE = 0x0001;
constexpr UINT TVHT_ONITEMICON = 0x0002;
constexpr UINT TVHT_ONITEMLABEL = 0x0004;
constexpr UINT TVHT_ONITEM = 0x0046;
constexpr UINT TVHT_ONITEMINDENT = 0x0008;
constexpr UINT TVHT_ONITEMRIGHT = 0x0020;
constexpr UINT TVN_BEGINDRAG = static_cast<UINT>(-401);
constexpr UINT TVN_SELCHANGED = static_cast<UINT>(-402);
constexpr UINT TVN_ITEMEXPANDING = static_cast<UINT>(-405);
constexpr UINT TVN_BEGINLABELEDIT = static_cast<UINT>(-410);
constexpr UINT TVN_ENDLABELEDIT = static_cast<UINT>(-411);
constexpr UINT TVN_KEYDOWN = static_cast<UINT>(-412);

struct TVITEMA {
    UINT mask = 0;
    HTREEITEM hItem = nullptr;
    UINT state = 0;
    UINT stateMask = 0;
    LPSTR pszText = nullptr;
    int cchTextMax = 0;
    int iImage = 0;
    int iSelectedImage = 0;
    int cChildren = 0;
    LPARAM lParam = 0;
};
using TVITEM = TVITEMA;

struct NMTREEVIEWA {
    NMHDR hdr;
    UINT action = 0;
    TVITEMA itemOld;
    TVITEMA itemNew;
    POINT ptDrag;
};
using NMTREEVIEW = NMTREEVIEWA;

struct NMTVDISPINFOA {
    NMHDR hdr;
    TVITEMA item;
};
using TV_DISPINFO = NMTVDISPINFOA;

// A tree of labelled items with data, a normal and a selected image from the
// normal image list, an overlay image and the bold, expanded and cut states.
// Notifications (TVN_*, NM_*) go to the parent as WM_NOTIFY, offered to the
// tree's own OnChildNotify first.
class CTreeCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    CImageList* SetImageList(CImageList* images, int which);
    CImageList* GetImageList(int which) const;

    HTREEITEM InsertItem(LPCSTR text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
    HTREEITEM InsertItem(LPCSTR text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST);
    HTREEITEM InsertItem(UINT mask, LPCSTR text, int image, int selectedImage, UINT state, UINT stateMask,
                         LPARAM data, HTREEITEM parent, HTREEITEM after);
    BOOL DeleteItem(HTREEITEM item);
    BOOL DeleteAllItems();

    CString GetItemText(HTREEITEM item) const;
    BOOL SetItemText(HTREEITEM item, LPCSTR text);
    DWORD_PTR GetItemData(HTREEITEM item) const;
    BOOL SetItemData(HTREEITEM item, DWORD_PTR data);
    BOOL GetItemImage(HTREEITEM item, int& image, int& selectedImage) const;
    BOOL SetItemImage(HTREEITEM item, int image, int selectedImage);
    UINT GetItemState(HTREEITEM item, UINT mask) const;
    BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);
    BOOL GetItem(TVITEM* item) const;

    HTREEITEM GetRootItem() const;
    HTREEITEM GetChildItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    HTREEITEM GetPrevSiblingItem(HTREEITEM item) const;
    HTREEITEM GetParentItem(HTREEITEM item) const;
    HTREEITEM GetNextItem(HTREEITEM item, UINT code) const;
    HTREEITEM GetSelectedItem() const;
    BOOL ItemHasChildren(HTREEITEM item) const;
    // A hint that the item will be asked about soon: its values start coming
    // into the cache meanwhile. Nothing is checked or changed.
    void PrefetchItem(HTREEITEM item) const;
    UINT GetCount() const;

    BOOL SelectItem(HTREEITEM item);
    BOOL Expand(HTREEITEM item, UINT code);
    BOOL EnsureVisible(HTREEITEM item);
    BOOL SortChildren(HTREEITEM item);
    // Starts editing the label in place; the edit ends with TVN_ENDLABELEDIT,
    // whose answer TRUE keeps the new text.
    CEdit* EditLabel(HTREEITEM item);
    CEdit* GetEditControl() const;
    HTREEITEM HitTest(CPoint point, UINT* flags = nullptr) const;
    BOOL GetItemRect(HTREEITEM item, LPRECT rect, BOOL textOnly) const;

    // A left press on an item followed by moves of the held button beyond a
    // few pixels sends TVN_BEGINDRAG once (itemNew the item, ptDrag the press
    // point); the moves and the release then go on to the tree's handlers.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }

private:
    HTREEITEM m_pressedItem = nullptr;
    POINT m_pressPoint{0, 0};
    BOOL m_dragSent = FALSE;
};

// List boxes, combo boxes, list controls and progress bars.
constexpr int LB_ERR = -1;
constexpr int CB_ERR = -1;
constexpr DWORD LBS_NOTIFY = 0x0001;
constexpr DWORD LBS_SORT = 0x0002;
constexpr DWORD LBS_OWNERDRAWFIXED = 0x0010;
constexpr DWORD LBS_MULTIPLESEL = 0x0008;
constexpr DWORD LBS_EXTENDEDSEL = 0x0800;
constexpr DWORD CBS_SIMPLE = 0x0001;
constexpr DWORD CBS_DROPDOWN = 0x0002;
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr DWORD CBS_SORT = 0x0100;
constexpr UINT LBN_SELCHANGE = 1;
constexpr UINT LBN_DBLCLK = 2;
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT CBN_EDITCHANGE = 5;

class CListBox : public CWnd {
public:
    int AddString(LPCSTR text);
    int InsertString(int index, LPCSTR text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    int GetText(int index, CString& text) const;
    int GetTextLen(int index) const;
    DWORD_PTR GetItemData(int index) const;
    int SetItemData(int index, DWORD_PTR data);
    int GetSel(int index) const;
    int SetSel(int index, BOOL select = TRUE);
    int GetSelCount() const;
    int GetSelItems(int max, LPINT items) const;
    int FindStringExact(int startAfter, LPCSTR text) const;
    // The item that has the focus rectangle (0 in an empty list).
    int GetCaretIndex() const;
    // The item nearest a client point; outside is TRUE when the point lies
    // on no item (past the last one, or in an empty list: 0 then).
    UINT ItemFromPoint(CPoint point, BOOL& outside) const;
    // An item's rectangle in client coordinates.
    int GetItemRect(int index, LPRECT rect) const;
    // Shows a box at the item's left edge, marked or empty (the list box of
    // check items); a click there does not mark it by itself.
    int SetItemBox(int index, BOOL marked);

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }
};

class CComboBox : public CWnd {
public:
    int AddString(LPCSTR text);
    int InsertString(int index, LPCSTR text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    void GetLBText(int index, CString& text) const;
    int GetLBTextLen(int index) const;
    DWORD_PTR GetItemData(int index) const;
    int SetItemData(int index, DWORD_PTR data);
    int FindStringExact(int startAfter, LPCSTR text) const;
    int SelectString(int startAfter, LPCSTR prefix);

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }
};

constexpr DWORD LVS_ICON = 0x0000;
constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_SMALLICON = 0x0002;
constexpr DWORD LVS_LIST = 0x0003;
constexpr DWORD LVS_SINGLESEL = 0x0004;
constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
constexpr DWORD LVS_SORTASCENDING = 0x0010;
constexpr DWORD LVS_SORTDESCENDING = 0x0020;
constexpr DWORD LVS_SHAREIMAGELISTS = 0x0040;
constexpr DWORD LVS_NOLABELWRAP = 0x0080;
constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
constexpr DWORD LVS_EX_GRIDLINES = 0x0001;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x0020;
constexpr int LVCFMT_LEFT = 0x0000;
constexpr int LVCFMT_RIGHT = 0x0001;
constexpr int LVCFMT_CENTER = 0x0002;
constexpr UINT LVIS_FOCUSED = 0x0001;
constexpr UINT LVIS_SELECTED = 0x0002;
constexpr UINT LVNI_ALL = 0x0000;
constexpr UINT LVNI_SELECTED = 0x0002;
constexpr DWORD LVS_TYPEMASK = 0x0003;
constexpr UINT LVIS_DROPHILITED = 0x0008;
constexpr UINT LVNI_FOCUSED = 0x0001;
constexpr int LVSIL_NORMAL = 0;
constexpr int LVSIL_SMALL = 1;
constexpr UINT LVN_ITEMCHANGED = static_cast<UINT>(-101);
constexpr UINT LVN_COLUMNCLICK = static_cast<UINT>(-108);
// A row is dragged with the left button (iItem, ptAction in the list's client coordinates).
constexpr UINT LVN_BEGINDRAG = static_cast<UINT>(-109);
constexpr UINT LVIF_TEXT = 0x0001;
constexpr UINT LVIF_IMAGE = 0x0002;
constexpr UINT LVIF_PARAM = 0x0004;
constexpr UINT LVIF_STATE = 0x0008;
constexpr UINT LVFI_PARAM = 0x0001;
constexpr UINT LVFI_STRING = 0x0002;
constexpr UINT LVFI_PARTIAL = 0x0008;
constexpr UINT LVHT_NOWHERE = 0x0001;
constexpr UINT LVHT_ONITEMICON = 0x0002;
constexpr UINT LVHT_ONITEMLABEL = 0x0004;
constexpr UINT LVHT_ONITEM = 0x000E;
constexpr int LVIR_BOUNDS = 0;
constexpr int LVIR_ICON = 1;
constexpr int LVIR_LABEL = 2;

struct LVITEMA {
    UINT mask = 0;
    int iItem = 0;
    int iSubItem = 0;
    UINT state = 0;
    UINT stateMask = 0;
    LPSTR pszText = nullptr;
    int cchTextMax = 0;
    int iImage = -1;
    LPARAM lParam = 0;
};
using LVITEM = LVITEMA;
// Orders two rows by their item data: negative, zero or positive.
using PFNLVCOMPARE = int (*)(LPARAM first, LPARAM second, LPARAM sortData);

struct LVFINDINFOA {
    UINT flags = LVFI_STRING;
    LPCSTR psz = nullptr;
    LPARAM lParam = 0;
};
using LVFINDINFO = LVFINDINFOA;

// NM_CLICK, NM_DBLCLK and NM_RCLICK of a list control: the item under the
// point (-1 for none) and the point in the control's client pixels.
struct NMITEMACTIVATE {
    NMHDR hdr;
    int iItem = -1;
    int iSubItem = 0;
    UINT uNewState = 0;
    UINT uOldState = 0;
    UINT uChanged = 0;
    POINT ptAction;
    LPARAM lParam = 0;
    UINT uKeyFlags = 0;
};

struct NMLISTVIEW {
    NMHDR hdr;
    int iItem = -1;
    int iSubItem = 0;
    UINT uNewState = 0;
    UINT uOldState = 0;
    UINT uChanged = 0;
    POINT ptAction;
    LPARAM lParam = 0;
};

// Rows of texts in columns (LVS_REPORT), or labelled pictures laid out in
// rows (LVS_ICON, the style's default), with item data, an image of the
// control's image list, and the selected and focused states. Notifications go
// to the parent as WM_NOTIFY: LVN_ITEMCHANGED for every item whose state
// changed (old and new state), NM_CLICK, NM_RCLICK and NM_DBLCLK with the
// item under the point, NM_SETFOCUS and NM_KILLFOCUS.
class CListCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int InsertColumn(int column, LPCSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
    BOOL DeleteColumn(int column);
    int GetColumnCount() const;
    BOOL SetColumnWidth(int column, int width);
    int GetColumnWidth(int column) const;
    // Inserts a row; in a list of style LVS_SORTASCENDING the row goes where
    // its text sorts (ignoring case, after equal texts). Answers the row's
    // index, -1 on failure.
    int InsertItem(int index, LPCSTR text, int image = -1);
    int InsertItem(const LVITEM* item);
    int InsertItem(UINT mask, int index, LPCSTR text, UINT state, UINT stateMask, int image, LPARAM data);
    // An item's picture index in the normal image list; -1 or an index past
    // the list's pictures shows no picture. GetItemImage answers -1 for no item.
    BOOL SetItemImage(int item, int image);
    int GetItemImage(int item) const;
    // Room for rows about to be inserted (a hint).
    void SetItemCount(int count);
    // Sorts the rows of a report view by the comparison of their item data (a
    // stable sort).
    BOOL SortItems(PFNLVCOMPARE compare, DWORD_PTR sortData);
    // The picture of a report row (its image and text) as a one-image list the
    // caller deletes; the row's top-left corner in client coordinates into *origin.
    CImageList* CreateDragImage(int item, LPPOINT origin);
    BOOL SetItemText(int item, int subItem, LPCSTR text);
    CString GetItemText(int item, int subItem) const;
    BOOL DeleteItem(int item);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    BOOL SetItemData(int item, DWORD_PTR data);
    DWORD_PTR GetItemData(int item) const;
    BOOL SetItemState(int item, UINT state, UINT mask);
    UINT GetItemState(int item, UINT mask) const;
    int GetNextItem(int start, UINT flags) const;
    UINT GetSelectedCount() const;
    BOOL EnsureVisible(int item, BOOL partialOk);
    CImageList* SetImageList(CImageList* images, int which);
    CImageList* GetImageList(int which) const;
    DWORD SetExtendedStyle(DWORD style);
    // The item under a client point, -1 (flags LVHT_NOWHERE) for none.
    int HitTest(CPoint point, UINT* flags = nullptr) const;

    // The fields of the item that the mask names (LVIF_TEXT copies at most
    // cchTextMax - 1 characters into pszText).
    BOOL GetItem(LVITEM* item) const;
    BOOL SetItem(const LVITEM* item);
    // The first item after `start` whose text equals psz (case-insensitive, or
    // beginning with it for LVFI_PARTIAL) or whose data equals lParam (LVFI_PARAM).
    int FindItem(const LVFINDINFO* find, int start = -1) const;
    // Redraws the item.
    BOOL Update(int item);
    BOOL GetItemRect(int item, LPRECT rect, int code) const;
    BOOL IsIconView() const;

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }
};

class CProgressCtrl : public CWnd {
public:
    void SetRange(short lower, short upper);
    void SetRange32(int lower, int upper);
    int SetPos(int pos);
    int GetPos() const;
    int OffsetPos(int delta);
    int SetStep(int step);
    int StepIt();

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }

private:
    int m_step = 10;
};
