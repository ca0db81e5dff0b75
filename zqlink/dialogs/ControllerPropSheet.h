/*
 * Declares the sheet and its three page classes. ControllerPropSheet owns the pages and is the way
 * in for callers: they push in values one by one, then have the pages redrawn. General and
 * Settings hold plain texts for their controls, while Details holds a controller pointer and a
 * list whose contents depend on the chosen view.
 */
#pragma once
// The controller's property sheet: General, Details (its virtual disks or
// its devices) and Settings, all read-only.
#include "zqlink/dialogs/ModelessPropSheet.h"

#include <memory>

class CMOController;

class CVWControllerGeneralPropDlg
    : public CVWRowsPropPage<sheetres::IDD_CTL_GENERAL, sheetres::kControllerGeneralRows> {};

// One list serves both views, so a switch replaces its columns, pictures and rows together.
class CVWControllerDetailsPropDlg : public CPropertyPage {
public:
    CVWControllerDetailsPropDlg();
    BOOL OnInitDialog() override;
    // Allows leaving the page without going through the base class, so no data exchange or
    // validation takes place.
    BOOL OnKillActive() override { return TRUE; }

    void OnViewVirtualDisks();
    void OnViewDevices();
    // Rebuilds the list that is shown.
    void Refresh();
    void ShowVirtualDisks();
    void ShowDevices();
    void AddVirtualDiskRow(const FNCString& name, const FNCString& state, const FNCString& raid, double mb,
                           int image);
    void AddDeviceRow(const FNCString& name, const FNCString& state, std::uint32_t channel, std::uint32_t target,
                      double mb, const FNCString& vendor, const FNCString& product, int image);
    void SetRadioCaption(int radio, UINT format, const char* builtIn, int count);

    // Not owned. Null is allowed and gives an empty list.
    CMOController* controller = nullptr;
    // Tells which view the list holds. It has to match the checked radio button, because the click
    // handlers compare against it.
    bool showVirtualDisks = true;
    SheetReportList list;
};

class CVWControllerParamZuridPropDlg : public CVWTextPropPage {
public:
    CVWControllerParamZuridPropDlg();
};

// The setters may be called in any order, but the caption and icon updates need the page windows,
// which OnInitDialog creates.
class ControllerPropSheet : public CVWModelessPropSheet {
public:
    ControllerPropSheet(UINT captionId, SheetObjectRef* owner, CWnd* parent, UINT startPage);
    ~ControllerPropSheet() override;

    BOOL OnInitDialog() override;
    DWORD GetHelpContext(UINT controlId) override;

    void SetName(const FNCString& text);
    void SetControllerType(const FNCString& text);
    void SetBusType(std::uint32_t code);
    void SetChannelCount(std::uint32_t n);
    void SetSystemName(const FNCString& text);
    void SetStripSize(std::uint32_t kb);
    void SetCacheSize(std::uint32_t mb);
    void SetCacheType(std::uint32_t code);
    void SetActiveNegation(std::uint32_t code);
    void SetVendorId(const FNCString& text);
    void SetFirmwareRevision(const FNCString& text);
    void SetIcon();
    void SetRebuildRate(std::uint32_t n);
    void SetSettingsStripSize(std::uint32_t kb);
    void SetSpinUpText(std::uint32_t mode, std::uint32_t count, std::uint32_t seconds);
    void SetCommandTagging(std::uint32_t channel, std::uint32_t flag);
    void SetTransferRate(std::uint32_t channel, std::uint32_t code);
    void ClearDetails();
    void SetDetailsController(CMOController* controller);
    void SetDetailsCounts(int virtualDisks, int devices);
    void RefreshDetails();
    void ShowSettingsPage();

    // References to pages the sheet owns, valid only as long as the sheet is.
    CVWControllerGeneralPropDlg& General() { return *general_; }
    CVWControllerDetailsPropDlg& Details() { return *details_; }
    CVWControllerParamZuridPropDlg& Settings() { return *settings_; }

private:
    // The sheet's page list holds plain pointers to these three, so the destructor empties that
    // list before they are destroyed.
    std::unique_ptr<CVWControllerGeneralPropDlg> general_;
    std::unique_ptr<CVWControllerDetailsPropDlg> details_;
    std::unique_ptr<CVWControllerParamZuridPropDlg> settings_;
    int virtualDiskCount_ = 0;
    int deviceCount_ = 0;
};
