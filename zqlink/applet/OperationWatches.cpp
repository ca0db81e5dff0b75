/*
 * Follows rebuilds, parity checks and initializations that were started on devices and virtual
 * disks, and decides when the user is told about them. Add and AddRebuild store a watch under a
 * token. OnUpdate matches an update to the watches by object name and posts a message with the
 * token to the form's window; OnWatchMessage then finds the watch again, advances or ends it and
 * returns the notices to show. ChooseOperationNotice turns a notice code into text ids. One mutex
 * guards the list, and it isn't held while messages are posted.
 */
#include "zqlink/applet/OperationWatches.h"

#include "platform/win32/Module.h"

#include <algorithm>
#include <atomic>

namespace {

// ChooseOperationNotice computes ids into this table. From 8343 to 8356 the plain text and its
// repair variant must alternate, and 8360 to 8363 must stay in their order.
const hd::win32::StringResource kStrings[] = {
    {8145, "Physical Device - Rebuild"},
    {8147, "Virtual Disk - Parity Check"},
    {8148, "Virtual Disk - Parity Check w/ Repair"},
    {8149, "Virtual Disk - Initialize"},
    {8343, "Parity Check started"},
    {8344, "Parity Check w/ Repair started"},
    {8345, "Parity Check terminated"},
    {8346, "Parity Check w/ Repair terminated"},
    {8347, "Parity Check completed"},
    {8348, "Parity Check w/ Repair completed"},
    {8349, "Parity Check completed with errors"},
    {8350, "Parity Check w/ Repair completed with errors"},
    {8351, "Parity Check failed due to a physical device failure"},
    {8352, "Parity Check w/ Repair failed due to a physical device failure"},
    {8353, "Parity Check failed due to a virtual disk failure"},
    {8354, "Parity Check w/ Repair failed due to a virtual disk failure"},
    {8355, "Parity Check failed"},
    {8356, "Parity Check w/ Repair failed"},
    {8357, "Rebuild started"},
    {8358, "Rebuild completed"},
    {8359, "Rebuild Failed"},
    {8360, "Initialize started"},
    {8361, "Initialize completed"},
    {8362, "Initialize terminated"},
    {8363, "Initialize failed"},
    {8386, "The Rebuild Operation completed with errors"},
    {8387, "The logical drive failed, causing the rebuild operation to fail"},
    {8407, "The new disk failed, causing rebuild operation to fail"},
    {8408, "The rebuild operation failed due to unknown reasons"},
    {8410, "The rebuild operation has been terminated"},
};
const hd::win32::StringTableRegistration g_registration("zqlink", kStrings);

std::atomic<std::uint32_t> g_nextToken{0};

} // namespace

std::uint32_t NextWatchToken()
{
    std::uint32_t token = ++g_nextToken;
    // Zero isn't given out as a token. When the counter wraps after 4294967295 it reaches 0, and
    // the loop moves on to 1.
    while (token == 0)
        token = ++g_nextToken;
    return token;
}

OperationWatchList::OperationWatchList(WindowSource currentWindow) : currentWindow_(std::move(currentWindow)) {}

std::uint32_t OperationWatchList::Add(const FNCString& objectName, std::uint32_t kind, std::uint8_t repair)
{
    OperationWatch watch;
    watch.objectName = objectName;
    watch.kind = kind;
    watch.repair = repair;
    watch.token = NextWatchToken();
    std::lock_guard<std::mutex> lock(mutex_);
    watches_.push_back(watch);
    return watch.token;
}

// A device that already has a rebuild watch gets the token of that watch back, so asking twice
// doesn't lead to two notices.
std::uint32_t OperationWatchList::AddRebuild(const FNCString& deviceName)
{
    {
        // The lock ends with this block because Add takes the same mutex, which isn't recursive.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const OperationWatch& w : watches_)
            if (w.kind == WatchDeviceRebuild && w.objectName == deviceName)
                return w.token;
    }
    return Add(deviceName, WatchDeviceRebuild, 1);
}

bool OperationWatchList::Remove(std::uint32_t token)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto before = watches_.size();
    watches_.erase(std::remove_if(watches_.begin(), watches_.end(),
                                  [token](const OperationWatch& w) { return w.token == token; }),
                   watches_.end());
    // False means that the token was not in the list, for instance because the watch had already
    // ended by itself.
    return watches_.size() != before;
}

std::vector<OperationWatch> OperationWatchList::Copy() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return watches_;
}

bool OperationWatchList::IsEmpty() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return watches_.empty();
}

void OperationWatchList::OnUpdate(const FNCString& objectName, std::uint32_t updateIndex)
{
    if (updateIndex == 1)
        return;
    // Tokens are gathered first and posted after the lock is let go, so the window source isn't
    // called with the list locked. A token also stays meaningful if its watch is removed before
    // the message arrives.
    std::vector<std::uint32_t> tokens; // messages to post, in list order
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = watches_.begin(); it != watches_.end(); ++it) {
            if (!(it->objectName == objectName))
                continue;
            // Parity and initialize watches pass on whatever index arrives for their object;
            // OnWatchMessage decides what it means for them.
            if (it->kind != WatchDeviceRebuild) {
                tokens.push_back(it->token);
                continue;
            }
            if (updateIndex < 3 || updateIndex > 8)
                continue;
            // The first rebuild watch of the device ends the walk.
            if (updateIndex == 4)
                watches_.erase(it); // completed successfully: ends without a word
            else
                tokens.push_back(it->token);
            // The break is also needed after the erase, which leaves the iterator unusable for
            // another step.
            break;
        }
    }
    if (tokens.empty())
        return;
    // The window of the form as it is now: a form hidden and shown again is a new window.
    const HWND window = currentWindow_ ? currentWindow_() : nullptr;
    // Without a window nothing is posted and the remaining watches stay in the list. A rebuild
    // that completed has already been taken off above.
    if (!window)
        return;
    for (std::uint32_t token : tokens)
        PostMessageA(window, WM_STORAGE_OBJECT_UPDATE, token, updateIndex);
}

// A token that is no longer in the list gives an empty reaction, so a message that arrives after
// Remove does no harm.
OperationWatchList::Reaction OperationWatchList::OnWatchMessage(std::uint32_t token, std::uint32_t updateIndex)
{
    Reaction reaction;
    const HWND owner = currentWindow_ ? currentWindow_() : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (it->token != token) {
            ++it;
            continue;
        }
        bool notify = false;
        bool remove = false;
        switch (it->kind) {
        case WatchDeviceRebuild:
            if (updateIndex == 3 || updateIndex == 5) {
                notify = remove = true;
            } else if (updateIndex >= 6 && updateIndex <= 8) {
                notify = remove = true;
                // Indexes 6 to 8 set this besides ending the watch, while 3 and 5 end it with a
                // notice alone.
                reaction.reconstructFailed = true;
            }
            break;
        case WatchParityAsked:
        case WatchInitializeAsked: {
            // The value of an asked kind is at the same time the update index that reports its
            // start, so the enumerators and the indexes must be changed together. A different
            // index ends the watch with a notice.
            const bool started = updateIndex == it->kind;
            if (started)
                it->kind = it->kind == WatchParityAsked ? WatchParityRunning : WatchInitializeRunning;
            else
                notify = remove = true;
            break;
        }
        case WatchParityRunning:
        case WatchInitializeRunning:
            remove = true;
            // The value of a running kind equals the index of its completion in the same way.
            // Another index ends the watch too, but with a notice.
            notify = updateIndex != it->kind; // completion ends silently
            break;
        default: break;
        }
        // Stored before the notice is built, because the notice copies the state. A watch that has
        // just gone from asked to running is recorded here as well, although neither flag is set.
        if (notify || remove || it->kind == WatchParityRunning || it->kind == WatchInitializeRunning)
            it->state = updateIndex;
        if (notify)
            reaction.notices.push_back({it->objectName, it->state, it->repair, owner});
        if (remove)
            it = watches_.erase(it);
        else
            ++it;
    }
    return reaction;
}

// Returns false and leaves the texts as they were for a code that has no notice, such as 4.
bool ChooseOperationNotice(std::uint32_t code, std::uint8_t repair, NoticeTexts& texts)
{
    const UINT r = repair ? 1 : 0;
    switch (code) {
    case 3: texts = {8410, 8145, false}; return true;
    case 5: texts = {8386, 8145, true}; return true;
    case 6: texts = {8407, 8145, true}; return true;
    case 7: texts = {8387, 8145, true}; return true;
    case 8: texts = {8408, 8145, true}; return true;
    case 16: texts = {8357, 8145, false}; return true;
    case 17: texts = {8358, 8145, false}; return true;
    case 18: texts = {8359, 8145, true}; return true;
    case 19:
    case 20:
    case 21:
    // The four codes follow the table order: code 20 gives 8361, "Initialize completed".
    case 22: texts = {8360 + (code - 19), 8149, false}; return true;
    default: break;
    }
    if (code >= 9 && code <= 15) {
        // Two ids belong to a code, and r picks the repair one. Code 11 with repair gives 8343 + 4
        // + 1 = 8348, "Parity Check w/ Repair completed", under the title 8148.
        texts = {8343 + 2 * (code - 9) + r, 8147 + r, code == 15};
        return true;
    }
    return false;
}
