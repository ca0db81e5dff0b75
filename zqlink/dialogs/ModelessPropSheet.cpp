/*
 * The common base of the modeless sheets, with the text pages, report lists and shared texts they
 * use. The sheet saves nothing itself: OK, Apply, Cancel and refresh requests go to the owner,
 * which is told whether the sheet closes and whether to save. Text pages keep their values by
 * control and move them to the screen in the data exchange. Report lists keep their own rows and
 * columns, so they can be filled before their window exists and drawn when it is attached.
 */
#include "zqlink/dialogs/ModelessPropSheet.h"

#include "zqlink/applet/AppletContext.h"
#include "zqlink/dialogs/SheetResources.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

// ------------------------------------------------------------ the sheet

CVWModelessPropSheet::CVWModelessPropSheet(UINT captionId, SheetObjectRef* owner, CWnd* parent, UINT startPage)
    : CVWModelessPropSheet(SheetText(captionId, "Properties").Data(), owner, parent, startPage)
{
}

CVWModelessPropSheet::CVWModelessPropSheet(const char* caption, SheetObjectRef* owner, CWnd* parent,
                                           UINT startPage)
    : CPropertySheet(caption, parent, startPage), owner_(owner), parent_(parent)
{
    // Set before the window is created, because the sheet decides on its Help button then.
    m_psh.dwFlags |= PSH_HASHELP;
    MapMessages();
}

// A derived class that owns its pages as members has to call ReleasePages in its own destructor,
// since those members are gone by now. The second call then finds nothing to do.
CVWModelessPropSheet::~CVWModelessPropSheet() { ReleasePages(); }

void CVWModelessPropSheet::ReleasePages()
{
    // Page 0 is removed until none is left, as the others move down each time. The window goes
    // after the pages.
    while (GetPageCount() > 0)
        RemovePage(0);
    if (m_hWnd)
        DestroyWindow();
}

void CVWModelessPropSheet::AddPages(std::initializer_list<CPropertyPage*> pages)
{
    for (CPropertyPage* page : pages)
        AddPage(page);
}

// Stands in for OnInitDialog of this class in sheets that need every page window at once. A
// property sheet creates a page's window when the page is first activated, so each is activated in
// turn and the last one stays in front.
void CVWModelessPropSheet::MakePageWindows(int buttons, std::initializer_list<CPropertyPage*> order)
{
    CPropertySheet::OnInitDialog();
    ArrangeButtons(buttons);
    for (CPropertyPage* page : order)
        SetActivePage(page);
}

// A refresh arrives as a window message and is passed on to the owner by OnRefreshRequest.
void CVWModelessPropSheet::MapMessages()
{
    MapMessage(WM_SHEET_REFRESH, [this](WPARAM w, LPARAM l) { return OnRefreshRequest(w, l); });
    MapMessage(WM_HELP, [this](WPARAM, LPARAM l) -> LRESULT { return OnHelpInfo(reinterpret_cast<HELPINFO*>(l)); });
    MapMessage(WM_COMMANDHELP, [this](WPARAM w, LPARAM l) { return OnCommandHelp(w, l); });
}

BOOL CVWModelessPropSheet::OnInitDialog()
{
    CPropertySheet::OnInitDialog();
    ArrangeButtons(4);
    return TRUE;
}

BOOL CVWModelessPropSheet::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // A high word of 0 is a button click, as BN_CLICKED is 0. The four buttons are handled here
    // and return TRUE, so the property sheet's own handling of them never runs; everything else
    // goes on to it.
    if (HIWORD(wParam) == 0) {
        switch (LOWORD(wParam)) {
        case IDOK: OnOK(); return TRUE;
        case ID_APPLY_NOW: OnApplyNow(); return TRUE;
        case IDCANCEL: OnCancel(); return TRUE;
        case IDHELP: OnHelp(); return TRUE;
        default: break;
        }
    }
    return CPropertySheet::OnCommand(wParam, lParam);
}

// The close box counts as Cancel: nothing is saved.
void CVWModelessPropSheet::OnClose() { OnCancel(); }

void CVWModelessPropSheet::OnOK()
{
    CWaitCursor wait;
    // Hidden first, so that a slow save never leaves a sheet on the screen.
    ShowWindow(SW_HIDE);
    // The first flag says that the sheet closes, the second that its values are to be saved. OK
    // passes true and true, Apply false and true, Cancel true and false.
    owner_->OnSheetClosed(true, true);
    // The last step on purpose: no member is used after the owner has been told to destroy the
    // sheet.
    owner_->Destroy();
}

void CVWModelessPropSheet::OnApplyNow()
{
    CWaitCursor wait;
    owner_->OnSheetClosed(false, true);
    // Disabled only after the owner has saved; the sheet stays open.
    EnableApply(false);
}

void CVWModelessPropSheet::OnCancel()
{
    ShowWindow(SW_HIDE);
    owner_->OnSheetClosed(true, false);
    owner_->Destroy();
}

void CVWModelessPropSheet::OnHelp() { GetAppletContext().ShowHelp(GetHelpContext(ID_HELP), HELP_CONTEXT); }

// Handles help on windows only, not on menus. OK and Cancel are looked up through GetHelpContext,
// while any other control's id serves as its help context. The Help button has no popup of its own
// and is left unhandled.
BOOL CVWModelessPropSheet::OnHelpInfo(HELPINFO* info)
{
    AppletContextLock lock;
    if (!info || info->iContextType != HELPINFO_WINDOW)
        return FALSE;
    DWORD context = 0;
    if (CWnd* item = CWnd::FromHandle(static_cast<HWND>(info->hItemHandle))) {
        const int id = item->GetDlgCtrlID();
        if (id == IDHELP)
            return FALSE;
        context = (id == IDOK || id == IDCANCEL) ? GetHelpContext(static_cast<UINT>(id)) : static_cast<DWORD>(id);
    } else {
        // Without a window for the item, the context sent along is used, or the sheet's own
        // control id if that is 0.
        context = info->dwContextId ? static_cast<DWORD>(info->dwContextId) : static_cast<DWORD>(GetDlgCtrlID());
    }
    GetAppletContext().ShowHelp(context, HELP_CONTEXTPOPUP);
    return TRUE;
}

LRESULT CVWModelessPropSheet::OnCommandHelp(WPARAM, LPARAM lParam)
{
    // A context sent with the message wins; 0 means help on the sheet as a whole.
    const DWORD context = lParam ? static_cast<DWORD>(lParam) : GetHelpContext(ID_HELP);
    GetAppletContext().ShowHelp(context, HELP_CONTEXT);
    return TRUE;
}

LRESULT CVWModelessPropSheet::OnRefreshRequest(WPARAM, LPARAM)
{
    owner_->Refresh();
    return 1;
}

// The default for sheets without help topics. Derived sheets override it to map ID_HELP, OK and
// Cancel.
DWORD CVWModelessPropSheet::GetHelpContext(UINT) { return 0; }

// A count of 2 leaves OK and Help; any other count shows all four buttons. Shown buttons are also
// enabled, so a sheet that wants Apply disabled must do that after this call.
void CVWModelessPropSheet::ArrangeButtons(int count)
{
    // The button row stays where the sheet put it; only which buttons show,
    // and where OK stands, change.
    CWnd* ok = GetDlgItem(IDOK);
    CWnd* cancel = GetDlgItem(IDCANCEL);
    CWnd* apply = GetDlgItem(static_cast<int>(ID_APPLY_NOW));
    CWnd* help = GetDlgItem(IDHELP);
    auto show = [](CWnd* button, bool visible) {
        if (!button)
            return;
        button->ShowWindow(visible ? SW_SHOW : SW_HIDE);
        button->EnableWindow(visible ? TRUE : FALSE);
    };
    if (count == 2) {
        if (ok && cancel) {
            CRect okRect;
            CRect cancelRect;
            ok->GetWindowRect(&okRect);
            cancel->GetWindowRect(&cancelRect);
            POINT okAt{okRect.left, okRect.top};
            POINT cancelAt{cancelRect.left, cancelRect.top};
            // GetWindowRect gives screen coordinates, but SetWindowPos wants a child's position in
            // its parent's client area.
            ScreenToClient(&okAt);
            ScreenToClient(&cancelAt);
            // OK takes Cancel's left edge and keeps its own top and size. With OK at 100 and
            // Cancel at 180, OK moves to 180, where Cancel is then hidden.
            ok->SetWindowPos(nullptr, cancelAt.x, okAt.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        show(ok, true);
        show(help, true);
        show(cancel, false);
        show(apply, false);
    } else {
        show(ok, true);
        show(apply, true);
        show(cancel, true);
        show(help, true);
    }
    CenterWindow(parent_);
    ModifyStyleEx(0, WS_EX_CONTEXTHELP);
}

// Sends stored values to the first page and the active page, once if they are the same. Pages
// without a window are passed over, as there are no controls to fill.
void CVWModelessPropSheet::RefreshPageControls()
{
    CPropertyPage* first = GetPage(0);
    if (first && first->m_hWnd)
        first->UpdateData(FALSE);
    CPropertyPage* active = GetActivePage();
    if (active && active != first && active->m_hWnd)
        active->UpdateData(FALSE);
}

// Without a window or without such a button the answer is false.
bool CVWModelessPropSheet::ButtonEnabled(int id) const
{
    CWnd* button = m_hWnd ? GetDlgItem(id) : nullptr;
    return button && button->IsWindowEnabled();
}

// Has no effect before the window exists, and the wish is not remembered.
void CVWModelessPropSheet::EnableButton(int id, bool enable)
{
    if (CWnd* button = m_hWnd ? GetDlgItem(id) : nullptr)
        button->EnableWindow(enable ? TRUE : FALSE);
}

void CVWModelessPropSheet::EnableOK(bool enable) { EnableButton(IDOK, enable); }
void CVWModelessPropSheet::EnableApply(bool enable) { EnableButton(static_cast<int>(ID_APPLY_NOW), enable); }
bool CVWModelessPropSheet::IsOKEnabled() const { return ButtonEnabled(IDOK); }
bool CVWModelessPropSheet::IsApplyEnabled() const { return ButtonEnabled(static_cast<int>(ID_APPLY_NOW)); }

// ------------------------------------------------------------ text pages

CVWTextPropPage::CVWTextPropPage(UINT templateId, std::span<const sheetres::TextRow> rows, std::span<const int> values)
    : CPropertyPage(templateId), rows_(rows)
{
    // Indexing alone creates an empty entry for each value control, so the data exchange covers
    // controls that are never given a text and shows them blank.
    for (const sheetres::TextRow& row : rows_)
        values_[row.value];
    for (int control : values)
        values_[control];
}

BOOL CVWTextPropPage::OnInitDialog()
{
    // The label's control id is also the id of its text in the string table; row.text is used when
    // the table has none. The labels are set before the base class runs its first data exchange.
    for (const sheetres::TextRow& row : rows_)
        SetDlgItemText(row.label, SheetText(static_cast<UINT>(row.label), row.text).Data());
    return CPropertyPage::OnInitDialog();
}

void CVWTextPropPage::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    for (auto& [control, value] : values_)
        DDX_Text(dx, control, value);
}

// Changes only the stored text; the control follows at the next UpdateData(FALSE). A new id adds
// an entry that is exchanged from then on, so it must belong to a control of this page.
void CVWTextPropPage::SetValue(int control, const CString& text) { values_[control] = text; }

CString CVWTextPropPage::GetValue(int control) const
{
    auto it = values_.find(control);
    return it == values_.end() ? CString() : it->second;
}

// ------------------------------------------------------------ report lists

CVWListPropPage::CVWListPropPage(UINT templateId, int listControl, int captionControl,
                                 std::vector<SheetReportList::Column> columns, CImageList* (*images)())
    : CPropertyPage(templateId), listControl_(listControl), captionControl_(captionControl), images_(images)
{
    // There is no window yet, so the columns are only stored. Attach in OnInitDialog creates them.
    list.SetColumns(std::move(columns));
}

BOOL CVWListPropPage::OnInitDialog()
{
    // The image list is asked for only now, through the function pointer, and not when the page is
    // constructed.
    list.Attach(this, listControl_, images_());
    return CPropertyPage::OnInitDialog();
}

void CVWListPropPage::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Text(dx, captionControl_, caption);
}

void SheetReportList::Attach(CWnd* page, int control, CImageList* images)
{
    images_ = images;
    // The control is taken over only once. Later calls just change the pictures and draw again,
    // and without a page window the rows wait for a later call.
    if (!list_.m_hWnd && page && page->m_hWnd)
        list_.SubclassDlgItem(static_cast<UINT>(control), page);
    Render();
}

void SheetReportList::SetColumns(std::vector<Column> columns)
{
    columns_ = std::move(columns);
    if (!list_.m_hWnd)
        return;
    // Old columns are deleted from the front until none is left, so a list can change between
    // views with different columns.
    while (list_.GetColumnCount() > 0)
        list_.DeleteColumn(0);
    // The columns share out the list's width, each within it: the room a
    // vertical scroll bar and the list's border take is left over. The first
    // column (the name, after its picture) takes three shares, the others two.
    constexpr int kScrollBarRoom = 24;
    CRect client;
    list_.GetClientRect(&client);
    const int count = static_cast<int>(columns_.size());
    // Two shares for each column and one more for the first. Four columns make 9 shares: a client
    // width of 384 less 24 gives 40 a share, so the first column is 120 wide and the others 80,
    // 360 together.
    const int shares = count > 0 ? 2 * count + 1 : 1;
    // At least 1, so a very narrow list never gets zero or negative widths.
    const int share = std::max(1, (client.Width() - kScrollBarRoom) / shares);
    for (int i = 0; i < count; ++i) {
        const Column& column = columns_[static_cast<std::size_t>(i)];
        list_.InsertColumn(i, SheetText(column.string, column.builtIn).Data(), LVCFMT_LEFT,
                           (i == 0 ? 3 : 2) * share);
    }
}

void SheetReportList::Clear()
{
    rows_.clear();
    if (list_.m_hWnd)
        list_.DeleteAllItems();
}

// The row is always stored and goes to the control only if there is one. That is how rows added
// before Attach appear later.
void SheetReportList::AddRow(RowData row)
{
    rows_.push_back(std::move(row));
    if (!list_.m_hWnd)
        return;
    const RowData& r = rows_.back();
    // The first text becomes the item itself and the rest its subitems, so the order of the texts
    // has to match the columns.
    const int item = list_.InsertItem(list_.GetItemCount(), r.texts.empty() ? "" : r.texts[0].c_str(), r.image);
    for (std::size_t i = 1; i < r.texts.size(); ++i)
        list_.SetItemText(item, static_cast<int>(i), r.texts[i].c_str());
}

void SheetReportList::Render()
{
    if (!list_.m_hWnd)
        return;
    list_.DeleteAllItems();
    if (images_)
        list_.SetImageList(images_, LVSIL_SMALL);
    // SetColumns takes its argument by value, so passing columns_ hands it a copy that it can move
    // back into the member.
    SetColumns(columns_);
    std::vector<RowData> rows;
    // AddRow stores each row again, so the rows are first swapped out. Looping over rows_ itself
    // would append to the vector being walked and double the rows.
    rows.swap(rows_);
    for (RowData& row : rows)
        AddRow(std::move(row));
}

// ------------------------------------------------------------ shared texts

namespace sheettext {

CString NotAvailable() { return CString(SheetText(sheetres::IDS_NOT_AVAILABLE, "<Not available>").Data()); }

CString OrNotAvailable(const FNCString& text)
{
    // The length is tested first, so the first character is read only if there is one. A text that
    // starts with a terminator also counts as empty.
    return text.Length() == 0 || text.Data()[0] == '\0' ? NotAvailable() : CString(text.Data());
}

// The arguments must match the conversions of the string table's text as well as those of builtIn,
// because either may be used. The result is cut to 511 characters.
CString Format(UINT id, const char* builtIn, ...)
{
    const FNCString format = SheetText(id, builtIn);
    char buffer[512];
    va_list args;
    va_start(args, builtIn);
    std::vsnprintf(buffer, sizeof buffer, format.Data(), args);
    va_end(args);
    return CString(buffer);
}

CString Megabytes(double mb)
{
    // The unit changes above 999 and the step is 1000: 999 stays "999.00 MB", and 1500 becomes
    // "1.50 GB".
    return mb > 999 ? Format(8186, "%.2f GB", mb / 1000) : Format(8285, "%.2f MB", mb);
}

// Only an exact 0 counts as unknown; a tiny size still prints as a number.
CString MegabytesOrNotAvailable(double mb) { return mb == 0 ? NotAvailable() : Megabytes(mb); }

CString Number(std::uint32_t n)
{
    CString text;
    // Printed as a signed int, so it suits values up to 2147483647.
    text.Format("%d", static_cast<int>(n));
    return text;
}

} // namespace sheettext
