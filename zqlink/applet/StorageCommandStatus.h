#pragma once
// The state of the storage window's commands: the popup menus' flags and the
// host menu's status, from what is known of the selected object. A start and
// a stop command share one host menu entry, which shows the one that fits.
#include "foundation/FNCString.h"
#include "platform/win32/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace storageview {

// The selection contexts (the form's current selection).
inline constexpr int kContextDevice = 0;
inline constexpr int kContextVirtualDisk = 1;
inline constexpr int kContextController = 3;
inline constexpr int kContextNone = 4;

// Popup menu flags.
inline constexpr int kPopupEnabled = 0;
inline constexpr int kPopupRemove = 2;
inline constexpr int kPopupGrayed = 3;
inline constexpr int kPopupGrayedBit = 1;

// Host menu status.
inline constexpr int kHostEnabled = 1;
inline constexpr int kHostDisabled = 2;
inline constexpr int kHostChecked = 3;

struct DeviceFacts {
    bool found = false;
    std::int32_t state = 0;
    std::vector<std::int32_t> allowed; // the device's allowed command codes
};

struct VirtualDiskFacts {
    bool found = false;
    std::int32_t state = 0;
    std::int32_t parityMode = 0; // 0 none, 1 without repair, 2 with repair running
    std::vector<std::int32_t> allowed;
};

// The popup flags of a command for the selection context; configuration
// changes are greyed while the agent access value is 1, and the commands
// that need the agent (NeedsAgent) while its connection has gone.
int PopupCommandStatus(int context, DWORD command, const DeviceFacts& device, const VirtualDiskFacts& disk,
                       std::uint32_t accessValue, bool agentGone = false);

// The commands that ask the agent for a change or for what only it holds
// (the configuration changes, the bad block tables, the saved configuration).
bool NeedsAgent(DWORD command);

struct HostCommandAnswer {
    int status = kHostDisabled;
    // The entry's command after a swap to the other of its start and stop
    // pair, with that command's text; -1 and empty without a swap.
    LONG newCommand = -1;
    FNCString text;
};

struct HostCommandContext {
    bool formExists = false;
    int context = kContextNone;
    bool legendShown = false;
    bool changesEnabled = false;
    std::uint32_t accessValue = 0;
    // The agent's connection has gone: what needs the agent is not offered,
    // and Make Changes, which reaches the agent again, is.
    bool agentGone = false;
};

HostCommandAnswer HostCommandStatus(DWORD command, const HostCommandContext& where, const DeviceFacts& device,
                                    const VirtualDiskFacts& disk);

// Copies the text into the caller's buffer of that capacity (the NUL
// included), cut to fit; nothing without room.
void CopyCommandText(const FNCString& text, char* buffer, std::size_t capacity);

} // namespace storageview
