#pragma once
// The virtual disk's property sheet: General (with a live progress line),
// Settings (the cache write mode, the one thing the sheets change) and
// Membership. It keeps Apply.
#include "zqlink/dialogs/ModelessPropSheet.h"

#include <memory>

class VirtDiskPropSheet;

// The owner of a virtual disk sheet: a virtual disk's presenter that also
// refills the sheet's state line alone (the progress timer's tick).
class VirtDiskSheetOwner : public VirtDiskObjectRef {
public:
    using VirtDiskObjectRef::VirtDiskObjectRef;
    virtual void RefreshState() = 0;
};

class CVWVirtDiskGeneralPropDlg : public CVWTextPropPage {
public:
    CVWVirtDiskGeneralPropDlg();
};

class CVWVirtDiskParamZuridPropDlg : public CPropertyPage {
public:
    explicit CVWVirtDiskParamZuridPropDlg(VirtDiskPropSheet& sheet);
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnKillActive() override { return TRUE; }

    // Stores the choice, checks its radio and enables or disables both radios.
    void SetWriteBackCache(bool writeBack, bool enabled);
    bool GetWriteBackCache() const { return writeBack_; }
    bool IsCacheChoiceEnabled() const { return enabled_; }
    // A click on one of the two radios.
    void OnCacheOption(int radio);

private:
    void ShowChoice(bool writeBack);

    VirtDiskPropSheet& sheet_;
    bool writeBack_ = false;
    bool enabled_ = true;
};

class CVWVirtDiskMemberPropDlg : public CVWListPropPage {
public:
    CVWVirtDiskMemberPropDlg();
};

class VirtDiskPropSheet : public CVWModelessPropSheet {
public:
    // The timer that refreshes the state line while an operation runs.
    static constexpr UINT_PTR kProgressTimer = 1;
    static constexpr UINT kProgressPeriodMs = 2000;

    VirtDiskPropSheet(UINT captionId, VirtDiskSheetOwner* owner, CWnd* parent, UINT startPage);
    ~VirtDiskPropSheet() override;

    BOOL OnInitDialog() override;
    DWORD GetHelpContext(UINT controlId) override;
    void OnOK() override;
    void OnApplyNow() override;
    void OnTimer(UINT_PTR id) override;

    void SetName(const FNCString& text);
    void SetSystemName(const FNCString& text);
    void SetControllerName(const FNCString& text);
    void SetState(const FNCString& text);
    void SetStateProgress(const FNCString& text, int percent);
    void SetRaidLevel(std::int32_t code);
    void SetStripSize(std::uint32_t kb);
    void SetCapacity(double bytes, double mb);
    void SetInitializedText(std::int32_t status);
    void SetInitializedIcon(std::int32_t status);
    void SetIcon(HICON icon);
    void ClearMembers();
    void AddMemberRow(const FNCString& name, const FNCString& state, std::uint32_t channel, std::uint32_t target,
                      double mb, int image);
    void SetMemberCaption();
    void SetWriteBackCache(bool writeBack, bool enabled);
    bool GetWriteBackCache() const;
    void ShowSettingsPage();
    bool IsProgressTimerRunning() const { return timerRunning_; }

    CVWVirtDiskGeneralPropDlg& General() { return *general_; }
    CVWVirtDiskParamZuridPropDlg& Settings() { return *settings_; }
    CVWVirtDiskMemberPropDlg& Members() { return *members_; }

private:
    void SendIcon(int control, HICON icon);

    VirtDiskSheetOwner* presenter_;
    std::unique_ptr<CVWVirtDiskGeneralPropDlg> general_;
    std::unique_ptr<CVWVirtDiskParamZuridPropDlg> settings_;
    std::unique_ptr<CVWVirtDiskMemberPropDlg> members_;
    bool timerRunning_ = false;
};
