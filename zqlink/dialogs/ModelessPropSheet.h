#pragma once
// The common base of the storage window's property sheets: a modeless sheet
// whose buttons call back its owner (the sheet's presenter), which refills
// itself on WM_SHEET_REFRESH, and whose help goes to the library's help file.
// Also the page bases of the sheets: label and value statics kept as members,
// and a report list whose rows the page keeps under a caption.
#include "platform/ui/Afx.h"
#include "zqlink/applet/SheetPresenters.h"
#include "zqlink/dialogs/SheetResources.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <vector>

class CVWModelessPropSheet : public CPropertySheet {
public:
    CVWModelessPropSheet(UINT captionId, SheetObjectRef* owner, CWnd* parent, UINT startPage);
    CVWModelessPropSheet(const char* caption, SheetObjectRef* owner, CWnd* parent, UINT startPage);
    ~CVWModelessPropSheet() override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnClose() override;

    // The button handlers.
    virtual void OnOK();
    virtual void OnApplyNow();
    virtual void OnCancel();
    virtual void OnHelp();
    // WM_HELP: pop-up help for the control asked about; FALSE when none is shown.
    BOOL OnHelpInfo(HELPINFO* info);
    // WM_COMMANDHELP: the context given, or that of the sheet's help command.
    LRESULT OnCommandHelp(WPARAM wParam, LPARAM lParam);
    LRESULT OnRefreshRequest(WPARAM wParam, LPARAM lParam);

    // Lays out the button row: 4 shows OK, Apply, Cancel and Help; 2 shows
    // OK where Cancel was, and Help.
    void ArrangeButtons(int count);
    // Each sheet's help contexts of its buttons and of the help command.
    virtual DWORD GetHelpContext(UINT controlId);

    // Copies the members of the General page, and of the page shown, to their controls.
    void RefreshPageControls();

    void EnableOK(bool enable);
    void EnableApply(bool enable);
    bool IsOKEnabled() const;
    bool IsApplyEnabled() const;

    SheetObjectRef* GetOwner() const { return owner_; }
    CWnd* GetParentWindow() const { return parent_; }

protected:
    // Takes the pages out of the sheet and ends its window: the destructor of
    // a sheet that owns its pages calls it before they go.
    void ReleasePages();
    // Adds the pages in their tab order.
    void AddPages(std::initializer_list<CPropertyPage*> pages);
    // The sheet's window with the button row of ArrangeButtons(buttons), and
    // every page's window made by making the pages active in the order given:
    // the last one stays shown.
    void MakePageWindows(int buttons, std::initializer_list<CPropertyPage*> order);

    SheetObjectRef* owner_;
    CWnd* parent_;

private:
    void MapMessages();
    bool ButtonEnabled(int id) const;
    void EnableButton(int id, bool enable);
};

// Holds a sheet's presenter for a scope: a modal box shown from a sheet runs
// the loop in which the presenter could otherwise be ended under it.
class SheetOwnerUse {
public:
    explicit SheetOwnerUse(SheetObjectRef* owner) : owner_(owner)
    {
        if (owner_)
            owner_->AddUse();
    }
    ~SheetOwnerUse()
    {
        if (owner_)
            owner_->ReleaseUse();
    }
    SheetOwnerUse(const SheetOwnerUse&) = delete;
    SheetOwnerUse& operator=(const SheetOwnerUse&) = delete;

private:
    SheetObjectRef* owner_;
};

// A sheet page of label and value statics: the labels are loaded from the
// string table when the page is made, the values are members exchanged with
// their statics.
class CVWTextPropPage : public CPropertyPage {
public:
    // The page's label rows and any values of its own (their labels in its
    // template): constant tables that outlive the page.
    CVWTextPropPage(UINT templateId, std::span<const sheetres::TextRow> rows, std::span<const int> values = {});

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    // Read-only: leaving the page keeps the members as the sheet set them.
    BOOL OnKillActive() override { return TRUE; }

    void SetValue(int control, const CString& text);
    CString GetValue(int control) const;

protected:
    std::span<const sheetres::TextRow> rows_;
    std::map<int, CString> values_;
};

// A text page that is its template and its rows and nothing more: a page
// class derives from it and names both.
template <UINT TemplateId, const auto& Rows>
class CVWRowsPropPage : public CVWTextPropPage {
public:
    CVWRowsPropPage() : CVWTextPropPage(TemplateId, Rows) {}
};

// A report list of a page whose rows the page keeps, so that rows set before
// the page's window exists appear when it is made.
class SheetReportList {
public:
    struct Column {
        UINT string;
        const char* builtIn;
    };
    struct RowData {
        std::vector<std::string> texts;
        int image = -1;
    };

    void Attach(CWnd* page, int control, CImageList* images);
    void SetColumns(std::vector<Column> columns);
    void Clear();
    void AddRow(RowData row);
    int Count() const { return static_cast<int>(rows_.size()); }
    const std::vector<RowData>& Rows() const { return rows_; }
    CListCtrl* Control() { return list_.m_hWnd ? &list_ : nullptr; }
    // Rebuilds the control's columns and rows from the kept ones.
    void Render();

private:
    CListCtrl list_;
    CImageList* images_ = nullptr;
    std::vector<Column> columns_;
    std::vector<RowData> rows_;
};

// A page of one report list with a caption static above it: the Membership
// pages. The columns are set when the page is made, the images when its
// window is.
class CVWListPropPage : public CPropertyPage {
public:
    CVWListPropPage(UINT templateId, int listControl, int captionControl, std::vector<SheetReportList::Column> columns,
                    CImageList* (*images)());
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnKillActive() override { return TRUE; }

    SheetReportList list;
    CString caption;

private:
    int listControl_;
    int captionControl_;
    CImageList* (*images_)();
};

// Texts the sheets share.
namespace sheettext {
// "<Not available>".
CString NotAvailable();
// The text, or "<Not available>" when it is empty.
CString OrNotAvailable(const FNCString& text);
// A format of the string table (printf style) with the arguments.
CString Format(UINT id, const char* builtIn, ...);
// MB above 999: "%.2f GB" of MB / 1000; else "%.2f MB".
CString Megabytes(double mb);
// As Megabytes, but "<Not available>" for 0.
CString MegabytesOrNotAvailable(double mb);
// The number in decimal, as a signed int.
CString Number(std::uint32_t n);
} // namespace sheettext
