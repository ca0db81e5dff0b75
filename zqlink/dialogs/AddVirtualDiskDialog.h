#pragma once
// "Add Virtual Disk On": the modal dialog through which a user creates one
// virtual disk. Basic mode offers the seven points of the characteristic
// triangle; advanced mode adds the storage lists, the RAID level and the
// options. Every list, proposal and RAID option comes from the creation
// model, which the presenter is and which owns this dialog.
#include "platform/ui/Afx.h"
#include "zqlink/applet/VirtualDiskConfigModel.h"

#include <cstdint>
#include <string>

class AddVirtualDiskDialog;

// Resource ids of the dialog and its controls.
namespace avd {
inline constexpr UINT IDD_ADD_VIRTUAL_DISK = 9006;
inline constexpr UINT IDB_STORAGE_IMAGES = 9007;
inline constexpr int IDC_MODE = 8500;
inline constexpr int IDC_HELP_BUTTON = 8501;
inline constexpr int IDC_CAPACITY_GROUP = 8507;
inline constexpr int IDC_MINIMUM = 8510;
inline constexpr int IDC_MINIMUM_UNIT = 8512;
inline constexpr int IDC_MAXIMUM = 8513;
inline constexpr int IDC_MAXIMUM_UNIT = 8514;
inline constexpr int IDC_VERTEX_FIRST = 8515; // 8515-8521
inline constexpr int IDC_CONTROLLER = 8522;
inline constexpr int IDC_DESCRIPTION = 8523;
inline constexpr int IDC_TARGET_LIST = 8524;
inline constexpr int IDC_TARGET_LABEL = 8525;
inline constexpr int IDC_ADD = 8526;
inline constexpr int IDC_REMOVE = 8527;
inline constexpr int IDC_OPTIONS = 8528;
inline constexpr int IDC_AVAILABLE_LIST = 8529;
inline constexpr int IDC_AVAILABLE_LABEL = 8530;
inline constexpr int IDC_RAID_LABEL = 8534;
inline constexpr int IDC_RAID_COMBO = 8535;
inline constexpr int IDC_SELECT_CONTROLLER = 8536;
inline constexpr int IDC_CAPACITY = 8537;
inline constexpr int IDC_MEMBERS = 8539;
inline constexpr int IDC_MEMBERS_LABEL = 8540;
inline constexpr int IDC_UNIT_MB = 8541;
inline constexpr int IDC_UNIT_GB = 8542;
inline constexpr int IDC_EDIT_UNIT = 8543;
inline constexpr int IDC_CHARACTERISTIC = 9494;
inline constexpr int IDC_MAXIMUM_LABEL = 9497;
inline constexpr int IDC_MINIMUM_LABEL = 9498;

// The button of a vertex (0-6), and the vertex of a button (-1 when none).
int VertexButton(int vertex);
int VertexOfButton(int id);

// Registers the templates, pictures, accelerators and texts of the Add
// Virtual Disk dialogs with the library's resources (once).
void RegisterResources();
// A text of the library's string table, or the built-in one when missing.
FNCString Text(UINT id, const char* builtIn);

// Parses a requested size typed in MB (unit 0) or GB (unit 1) into MB:
// GB as an exact decimal (at most three places count), MB saturating at the
// largest signed 32-bit value. False for an empty text or one that is not a
// number.
bool ParseCapacity(const std::string& text, int unit, std::int32_t& mb);
// A size as shown: "%u" in MB, "%1.3f" of MB/1000 in GB.
std::string FormatCapacity(std::int32_t mb, int unit);
} // namespace avd

// One row of a storage list.
struct StorageListItem {
    FNCString name;
    std::uint8_t channel = 255;
    std::uint8_t target = 255;
    std::uint32_t capacityMB = 0;
    int choice = -1; // the model's storage choice the row stands for, found by name
    int image = 4;
};

// The capacity edit: refuses what is not a digit or a point (a point only in
// GB) and more than three decimals.
class CapacityEdit : public CEdit {
public:
    int unit = 0;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// Both storage lists: they remember their last selected row.
class StorageList : public CListCtrl {
public:
    explicit StorageList(int source) : source(source) {}
    const int source; // 1 available, 2 storage to be used
    int lastSelected = -1;
    AddVirtualDiskDialog* dialog = nullptr;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// The characteristic frame: focused while no vertex is checked, it clicks the
// first enabled one.
class CharacteristicFrame : public CButton {
public:
    AddVirtualDiskDialog* dialog = nullptr;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class AddVirtualDiskDialog : public CDialog {
public:
    // The mode switches of the presenter that owns the dialog.
    struct ModeSwitch {
        virtual ~ModeSwitch() = default;
        virtual void EnterBasicMode() = 0;
        virtual void EnterAdvancedMode() = 0;
    };

    AddVirtualDiskDialog(VirtualDiskConfigModel* model, ModeSwitch* modes, CWnd* parent);
    ~AddVirtualDiskDialog() override;

    std::intptr_t DoModal() override;
    std::int32_t GetCapacityMB() const { return requested_; }
    void SwitchToBasicMode();
    // Gives the client area this size, the frame added around it.
    void SizeClientArea(int cx, int cy);
    void SwitchToAdvancedMode();
    virtual bool DrawTriangle(CDC* dc);

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    // Rows still in the lists (a dialog ended otherwise) take their records along.
    void OnDestroy() override;
    BOOL PreTranslateMessage(MSG* msg) override;

    // Handlers (public for the list subclasses and tests).
    void OnAdd();
    void OnRemove();
    void OnToggleMode();
    void OnOptions();
    void OnVertexButton(int vertex);
    void OnUnitChange(int unit);
    void OnCapacityChange();
    void OnRaidLevelChange();
    void OnListFocus(StorageList& list);
    void OnCharacteristicFocus();

    // State for tests.
    int SelectedVertex() const { return vertex_; }
    bool AdvancedChanges() const { return advancedChanges_; }
    bool IsBasicMode() const { return basicMode_ != 0; }
    int Unit() const { return unit_; }
    std::int32_t Minimum() const { return minimum_; }
    std::int32_t Maximum() const { return maximum_; }
    int DragSource() const { return dragSource_; }
    StorageList& AvailableList() { return available_; }
    StorageList& TargetList() { return target_; }
    CComboBox& RaidCombo() { return raid_; }
    const std::string& MemberText() const { return members_; }
    const std::string& DescriptionText() const { return description_; }
    StorageListItem* Item(StorageList& list, int row) const;

private:
    void SetSizeLimits(std::int32_t minimum, std::int32_t maximum);
    void SetRequestedSize(std::int32_t size);
    void EnableCapacityControls(bool on);
    void Refresh();
    void ApplyVertex(int vertex);
    void DeselectVertex();
    bool ReadCapacity(bool report);

    void FillAvailableList();
    void InsertChoiceRows(StorageChoice* choice, StorageList& list);
    int InsertRow(StorageList& list, StorageListItem* item);
    void SetRowTexts(StorageList& list, int row);
    void DeleteRow(StorageList& list, int row);
    void ClearList(StorageList& list);
    void RemoveBestChoiceRows(VertexCandidate* candidate);
    void FillTargetList(VertexCandidate* candidate);
    void FillRaidCombo(const RaidOptionList& options);
    void FillRaidLevels(bool select, VertexCandidate* candidate);
    void RefreshRaidLevels(bool selectFirst);
    int MoveSelectedRows(StorageList& from, StorageList& to, bool adding);
    void ShowGroupMembers(CMODriveGroup* group);
    void ClearGroupMembers();
    void OnRowChanged(StorageList& list, int row);
    void FocusList(StorageList& list);
    void OnColumnClick(StorageList& list, int column);
    void OnBeginDrag(StorageList& list, int row, POINT at);
    void OnDragMove(POINT client);
    void OnDrop(POINT client);
    void ShowHelp(std::uintptr_t topic, UINT command);
    void CapacityText(std::int32_t mb, CString& out) const;
    std::string RowCapacityText(std::uint32_t mb) const;

    VirtualDiskConfigModel* model_;
    ModeSwitch* modes_;
    CapacityEdit capacity_;
    StorageList available_{1};
    StorageList target_{2};
    CharacteristicFrame frame_;
    CComboBox raid_;
    CImageList images_;
    CImageList* dragImage_ = nullptr;
    HACCEL accelerators_ = nullptr;
    FNCString raidNames_[5];
    std::string title_;
    std::string description_;
    std::string members_;
    int vertex_ = -1;
    std::int32_t maximum_ = 1;
    std::int32_t minimum_ = 1;
    std::int32_t requested_ = 1;
    int unit_ = 0;
    bool advancedChanges_ = false;
    int basicMode_ = 1;
    int writeBack_ = 0;
    int initialize_ = 0;
    int dragSource_ = 0;
    int fullWidth_ = 0;
    int basicHeight_ = 0;
    int advancedHeight_ = 0;
    bool ending_ = false;
};
