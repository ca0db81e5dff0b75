#pragma once
// The two small dialogs of Add Virtual Disk: the confirmation with the
// summary of the disk about to be created, and the cache and initialisation
// options.
#include "platform/ui/Afx.h"
#include "zqlink/applet/VirtualDiskConfigModel.h"

#include <string>
#include <vector>

namespace avd {
inline constexpr UINT IDD_CONFIRM = 8326;
inline constexpr UINT IDD_OPTIONS = 8553;
inline constexpr UINT IDB_CONFIRM_IMAGE = 9473;
inline constexpr UINT IDB_CONFIRM_MASK = 8328;
inline constexpr UINT IDB_VIRTUAL_DISK_IMAGES = 8563;
inline constexpr UINT IDB_VIRTUAL_DISK_MASK = 8298;
inline constexpr int IDC_GO_BACK = 9508;
inline constexpr int IDC_SUMMARY_NAME = 9500;
inline constexpr int IDC_SUMMARY_STATE = 9501;
inline constexpr int IDC_SUMMARY_RAID = 9502;
inline constexpr int IDC_SUMMARY_CAPACITY = 9503;
inline constexpr int IDC_SUMMARY_STRIPE = 9504;
inline constexpr int IDC_SUMMARY_CACHE = 9505;
inline constexpr int IDC_SUMMARY_MEMBERS = 9506;
inline constexpr int IDC_SUMMARY_GROUP = 9507;
inline constexpr int IDC_SUMMARY_DISK_ICON = 9520;
inline constexpr int IDC_SUMMARY_ICON = 9521;
inline constexpr int IDC_INITIALIZE = 8578;
inline constexpr int IDC_WRITE_BACK = 9422;
inline constexpr int IDC_WRITE_THROUGH = 9423;
inline constexpr int IDC_CACHE_GROUP = 9424;
inline constexpr int IDC_OPTIONS_HELP = 9499;

// The picture of the virtual disk in the summary: plain ones from 0,
// initialising ones from 20, by RAID code (1 -> 1, 0+1 -> 2, 5 -> 3, JBOD -> 4,
// else 0).
int SummaryImageIndex(std::uint32_t raidCode, std::uint32_t initialize);
// The RAID level text of the summary by RAID code; empty for others.
FNCString SummaryRaidText(std::uint32_t raidCode);
} // namespace avd

class AddVirtualDiskConfirmDialog : public CDialog {
public:
    AddVirtualDiskConfirmDialog(VirtualDiskConfigModel* model, int unit, CWnd* parent);
    ~AddVirtualDiskConfirmDialog() override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    // 1 when the user cancelled (or closed), 0 for "&Go Back".
    int LeaveReason() const { return leaveReason_; }

    std::string name, state, raid, capacity, stripe, cache, group;
    std::vector<std::string> members;
    int diskImage = 0;

private:
    BOOL OnHelpRequest(HELPINFO* info);
    VirtualDiskConfigModel* model_;
    int unit_;
    int leaveReason_ = 1;
    CImageList images_;
    HICON icons_[2] = {nullptr, nullptr}; // the summary's picture, the virtual disk's
};

class VirtualDiskOptionsDialog : public CDialog {
public:
    explicit VirtualDiskOptionsDialog(CWnd* parent);
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;

    int initialize = 0;
    int writeBack = 0;

private:
    void OnCacheChoice(int id);
};

// Help of a control or of the dialog, as both small dialogs and the Add
// Virtual Disk dialog give it.
void ShowAvdHelp(std::uintptr_t topic, UINT command);
