/*
 * Keeps a chain of caller-owned links with a head, a tail and a count, which every change must
 * update together. In an empty list both pointers are null and the count is 0; otherwise the
 * tail's next is null, which ends every walk. Indexes are checked before anything is relinked, so
 * a raised error leaves the list unchanged.
 */
#include "foundation/FNIntrusiveList.h"

#include "foundation/FNxmsg.h"

#include <utility>

namespace {
void CheckIndex(std::size_t i, FNSize count)
{
    // An index too wide for FNSize is reported as FN_NPOS rather than truncated: 0x100000005 would
    // otherwise appear as 5.
    if (i >= count)
        FNThrowIndexError(i >= FN_NPOS ? FN_NPOS : FNSize(i), count);
}
} // namespace

FNIsvSlist::FNIsvSlist(FNIsvSlist&& other) noexcept
    : head_(std::exchange(other.head_, nullptr)),
      tail_(std::exchange(other.tail_, nullptr)),
      count_(std::exchange(other.count_, 0))
{
}

FNIsvSlist& FNIsvSlist::operator=(FNIsvSlist&& other) noexcept
{
    if (this != &other) {
        // The links held before are dropped without being freed, so an owner must empty the list
        // first, as LinkedValues does with Clear.
        head_ = std::exchange(other.head_, nullptr);
        tail_ = std::exchange(other.tail_, nullptr);
        count_ = std::exchange(other.count_, 0);
    }
    return *this;
}

FNIsvLink* FNIsvSlist::At(std::size_t i) const
{
    CheckIndex(i, count_);
    // The check above guarantees count_ is at least 1, so the subtraction cannot wrap. The last
    // link is then found without a walk.
    if (i == count_ - 1u)
        return tail_;
    FNIsvLink* p = head_;
    while (i--)
        p = p->next;
    return p;
}

void FNIsvSlist::Append(FNIsvLink* link)
{
    if (count_ >= FN_MAX_LENGTH)
        FNThrowIndexError(FN_NPOS, count_);
    link->next = nullptr;
    if (tail_)
        tail_->next = link;
    else
        head_ = link;
    tail_ = link;
    ++count_;
}

void FNIsvSlist::Prepend(FNIsvLink* link)
{
    if (count_ >= FN_MAX_LENGTH)
        FNThrowIndexError(FN_NPOS, count_);
    link->next = head_;
    head_ = link;
    if (!tail_)
        tail_ = link;
    ++count_;
}

void FNIsvSlist::InsertAt(std::size_t i, FNIsvLink* link)
{
    if (i == 0)
        return Prepend(link);
    if (i == count_)
        return Append(link);
    // Only positions past the end are rejected here; 0 and count_ were handled above, so a link
    // exists on both sides of the gap.
    CheckIndex(i, count_);
    FNIsvLink* before = At(i - 1);
    link->next = before->next;
    before->next = link;
    ++count_;
}

FNIsvLink* FNIsvSlist::RemoveFirst()
{
    FNIsvLink* p = head_;
    if (!p)
        return nullptr;
    head_ = p->next;
    // When the only link leaves, the tail must go too, or the next Append would write through a
    // link no longer in the list.
    if (!head_)
        tail_ = nullptr;
    --count_;
    p->next = nullptr;
    return p;
}

FNIsvLink* FNIsvSlist::RemoveAt(std::size_t i)
{
    CheckIndex(i, count_);
    if (i == 0)
        return RemoveFirst();
    FNIsvLink* before = At(i - 1);
    FNIsvLink* p = before->next;
    before->next = p->next;
    if (tail_ == p)
        tail_ = before;
    --count_;
    p->next = nullptr;
    return p;
}

bool FNIsvSlist::Remove(FNIsvLink* link)
{
    FNIsvLink* before = nullptr;
    for (FNIsvLink* p = head_; p; before = p, p = p->next) {
        if (p != link)
            continue;
        if (before)
            before->next = p->next;
        else
            head_ = p->next;
        // For a sole link `before` is still null, so head and tail both become null.
        if (tail_ == p)
            tail_ = before;
        --count_;
        p->next = nullptr;
        return true;
    }
    return false;
}

void FNIsvSlist::Clear()
{
    head_ = tail_ = nullptr;
    count_ = 0;
}
