#pragma once
// The intrusive singly linked list of the foundation library: the elements
// carry their own link (derive from FNIsvLink). The list never allocates or
// frees; it only links and unlinks. The template lists (FNLists.h) are built
// on it.
#include "foundation/FNDefs.h"

#include <cstddef>

struct FNIsvLink {
    FNIsvLink* next = nullptr;
};

class FNIsvSlist {
public:
    FNIsvSlist() = default;
    FNIsvSlist(const FNIsvSlist&) = delete;
    FNIsvSlist& operator=(const FNIsvSlist&) = delete;
    FNIsvSlist(FNIsvSlist&& other) noexcept;
    FNIsvSlist& operator=(FNIsvSlist&& other) noexcept;

    FNSize Entries() const { return count_; }
    bool IsEmpty() const { return count_ == 0; }

    FNIsvLink* First() const { return head_; }
    FNIsvLink* Last() const { return tail_; }
    // The i-th link; raises "[INDEXERR]"/"[NPOSINDEX]" when out of range.
    FNIsvLink* At(std::size_t i) const;

    void Append(FNIsvLink* link);
    void Prepend(FNIsvLink* link);
    // Inserts so that the link becomes the i-th; i may equal Entries().
    void InsertAt(std::size_t i, FNIsvLink* link);

    // Unlinks and returns the first link, or null when empty.
    FNIsvLink* RemoveFirst();
    // Unlinks and returns the i-th link; raises when out of range.
    FNIsvLink* RemoveAt(std::size_t i);
    // Unlinks the given link when it is in the list; true when it was.
    bool Remove(FNIsvLink* link);

    // Forgets every link (they are not touched).
    void Clear();

private:
    FNIsvLink* head_ = nullptr;
    FNIsvLink* tail_ = nullptr;
    FNSize count_ = 0;
};
