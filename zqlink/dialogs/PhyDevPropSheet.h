/*
 * Gives the code that shows a physical device one object to fill, without knowledge of control ids
 * or wording. The sheet creates and owns four pages; its setters format values and pass them on to
 * the page concerned. Membership is a list and takes several calls in order: clear, add each row,
 * then set the caption.
 */
#pragma once
// The physical device's property sheet: General, Membership, Errors and
// Support Information, all read-only.
#include "zqlink/dialogs/ModelessPropSheet.h"

#include <memory>

class CVWPhyDevGeneralPropDlg
    : public CVWRowsPropPage<sheetres::IDD_PHYDEV_GENERAL, sheetres::kPhysicalGeneralRows> {};

class CVWPhyDevMemberPropDlg : public CVWListPropPage {
public:
    CVWPhyDevMemberPropDlg();
};

// Has its own OnInitDialog to put a placeholder in counters that are still empty when the window
// is made.
class CVWPhyDevErrorsZuridPropDlg : public CVWTextPropPage {
public:
    CVWPhyDevErrorsZuridPropDlg();
    BOOL OnInitDialog() override;
};

class CVWPhyDevSupportPropDlg
    : public CVWRowsPropPage<sheetres::IDD_PHYDEV_SUPPORT, sheetres::kPhysicalSupportRows> {};

class PhyDevPropSheet : public CVWModelessPropSheet {
public:
    PhyDevPropSheet(UINT captionId, SheetObjectRef* owner, CWnd* parent, UINT startPage);
    ~PhyDevPropSheet() override;

    BOOL OnInitDialog() override;
    DWORD GetHelpContext(UINT controlId) override;

    void SetName(const FNCString& text);
    void SetState(const FNCString& text);
    // mb chooses the unit and decides whether a capacity is shown at all; bytes is only printed.
    void SetCapacity(double bytes, double mb);
    void SetBytesPerSector(std::uint32_t n);
    void SetSystemName(const FNCString& text);
    void SetControllerName(const FNCString& text);
    void SetChannel(std::uint32_t n);
    void SetTargetId(std::uint32_t n);
    void SetLun();
    void SetDeviceType(std::uint32_t code);
    void SetRemovable(bool removable);
    void SetAnsiVersion(std::int32_t version);
    void SetIcon(HICON icon);
    void SetHardErrors(std::uint32_t n);
    void SetSoftErrors(std::uint32_t n);
    void SetMiscErrors(std::uint32_t n);
    void SetParityErrors(std::uint32_t n);
    void SetVendorId(const FNCString& text);
    void SetProductId(const FNCString& text);
    void SetRevision(const FNCString& text);
    void SetRelativeAddressing(bool flag);
    void SetWide32(bool flag);
    void SetWide16(bool flag);
    void SetSyncTransfer(bool flag);
    void SetLinkedCommands(bool flag);
    void SetTaggedQueuing(bool flag);
    void SetSoftReset(bool flag);
    // Drops the rows only: the caption keeps its old count until SetMembershipText is called.
    void ClearMembership();
    void AddMembershipRow(const FNCString& name, const FNCString& state, const FNCString& raid, double mb, int image);
    void SetMembershipText();

    // The pages exist from construction to destruction of the sheet, so these references hold for
    // its whole life, whether or not a window has been made.
    CVWPhyDevGeneralPropDlg& General() { return *general_; }
    CVWPhyDevMemberPropDlg& Membership() { return *membership_; }
    CVWPhyDevErrorsZuridPropDlg& Errors() { return *errors_; }
    CVWPhyDevSupportPropDlg& Support() { return *support_; }

private:
    // The base sheet is given the raw pointers of these four, so the destructor has to take the
    // pages out before they are deleted.
    std::unique_ptr<CVWPhyDevGeneralPropDlg> general_;
    std::unique_ptr<CVWPhyDevMemberPropDlg> membership_;
    std::unique_ptr<CVWPhyDevErrorsZuridPropDlg> errors_;
    std::unique_ptr<CVWPhyDevSupportPropDlg> support_;
    HICON icon_ = nullptr;
};
