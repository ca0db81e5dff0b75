#pragma once
// The Storage Page's menu and toolbar as the host reads them: 25 menu records
// in five chains with their texts from the library's string table, the start
// and stop variants that re-key a record for a busy object, and the one-button
// toolbar.
#include "foundation/FNCString.h"
#include "zqlink/applet/AppletInterfaces.h"

#include <array>
#include <cstdint>
#include <deque>

// The commands of the Storage Page.
namespace storagecmd {
inline constexpr DWORD kProperties2 = 4052;
inline constexpr DWORD kStorage = 9027;
inline constexpr DWORD kLegend = 9028;
inline constexpr DWORD kWhatsThis = 9029;
inline constexpr DWORD kViewOnly = 9030;
inline constexpr DWORD kMakeChanges = 9031;
inline constexpr DWORD kBadBlockTables = 9032;
inline constexpr DWORD kRebuildBadBlocks = 9033;
inline constexpr DWORD kWriteBackBadBlocks = 9034;
inline constexpr DWORD kProperties = 9037;
inline constexpr DWORD kAddVirtualDisk = 9118;
inline constexpr DWORD kInitialize = 9132;
inline constexpr DWORD kParityWithRepair = 9133;
inline constexpr DWORD kParityWithoutRepair = 9134;
inline constexpr DWORD kVirtualDiskCommand9135 = 9135;
inline constexpr DWORD kVirtualDiskProperties = 9136;
inline constexpr DWORD kVirtualDiskMenu = 9138;
inline constexpr DWORD kStopInitialize = 9141;
inline constexpr DWORD kStopParityWithRepair = 9142;
inline constexpr DWORD kStopParityWithoutRepair = 9143;
inline constexpr DWORD kControllerAddVirtualDisk = 9201;
inline constexpr DWORD kControllerProperties = 9202;
inline constexpr DWORD kMakeAvailable = 9301;
inline constexpr DWORD kMakeGood = 9302;
inline constexpr DWORD kMakeSpare = 9303;
inline constexpr DWORD kStartReconstruct = 9304;
inline constexpr DWORD kMakeFailed = 9305;
inline constexpr DWORD kDeviceProperties = 9307;
inline constexpr DWORD kDeviceMenu = 9309;
inline constexpr DWORD kPrint = 9310;
inline constexpr DWORD kStopReconstruct = 9311;
inline constexpr DWORD kClear = 9312;
inline constexpr DWORD kSave = 9313;
} // namespace storagecmd

// True for the commands that change the controller's configuration.
bool IsConfigChangeCommand(DWORD command);

class StorageMenuTable {
public:
    static constexpr int kRecords = 25;

    // Builds the records with the texts of the library's string table.
    StorageMenuTable();
    StorageMenuTable(const StorageMenuTable&) = delete;
    StorageMenuTable& operator=(const StorageMenuTable&) = delete;

    // Record 1, where the host starts.
    const AppletMenuRecord* First() const { return &records_[0]; }
    // Record n (1 to 25).
    const AppletMenuRecord& Record(int n) const { return records_[static_cast<std::size_t>(n - 1)]; }
    const AppletToolbarDescriptor* Toolbar() const { return &toolbar_; }

    // Re-keys the record of a start or stop command to that command with its
    // status text, keeping the record's text; false (nothing changed) for any
    // other command.
    bool SwitchCommand(DWORD command);

private:
    const char* Keep(const FNCString& text);

    std::array<AppletMenuRecord, kRecords> records_{};
    std::deque<FNCString> texts_; // what the records point at
    std::array<const char*, 8> variantTexts_{}; // the status texts of the start and stop variants
    AppletToolbarButton button_{};
    AppletToolbarDescriptor toolbar_{};
};
