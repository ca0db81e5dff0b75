// The reference handle: what it takes, adopts and gives back.
#include "foundation/FNRef.h"

#include <gtest/gtest.h>

namespace {

// Counts as a managed object does: created with no reference, deleted by the
// Release that takes the last.
struct Counted {
    explicit Counted(int& deleted) : deleted_(deleted) {}
    int AddRef() { return ++refs; }
    int Release()
    {
        const int left = --refs;
        if (left == 0)
            delete this;
        return left;
    }
    ~Counted() { ++deleted_; }
    int refs = 0;
    int& deleted_;
};

struct Derived : Counted {
    using Counted::Counted;
};

TEST(FNRef, TakesCopiesMovesAndGivesBack)
{
    int deleted = 0;
    auto* object = new Counted(deleted);
    {
        FNRef<Counted> first(object); // the keeper's first reference
        EXPECT_EQ(object->refs, 1);
        FNRef<Counted> copy = first;
        EXPECT_EQ(object->refs, 2);
        FNRef<Counted> moved = std::move(copy);
        EXPECT_EQ(object->refs, 2);
        EXPECT_EQ(copy, nullptr);
        EXPECT_EQ(moved, object);
        first = moved; // the same object: no change in the count
        EXPECT_EQ(object->refs, 2);
        moved.Reset();
        EXPECT_EQ(object->refs, 1);
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1);
}

TEST(FNRef, AdoptsAndDetachesWithoutCounting)
{
    int deleted = 0;
    auto* object = new Counted(deleted);
    object->AddRef(); // a reference that a find handed out
    FNRef<Counted> adopted = FNRef<Counted>::Adopt(object);
    EXPECT_EQ(object->refs, 1);
    Counted* raw = adopted.Detach();
    EXPECT_EQ(raw, object);
    EXPECT_FALSE(adopted);
    EXPECT_EQ(object->refs, 1);
    raw->Release();
    EXPECT_EQ(deleted, 1);
}

TEST(FNRef, ABaseHandleTakesADerivedOne)
{
    int deleted = 0;
    FNRef<Derived> derived(new Derived(deleted));
    FNRef<Counted> copied = derived;
    EXPECT_EQ(copied->refs, 2);
    FNRef<Counted> moved = std::move(derived);
    EXPECT_EQ(moved->refs, 2);
    copied = nullptr;
    EXPECT_EQ(moved->refs, 1);
    moved = FNRef<Counted>();
    EXPECT_EQ(deleted, 1);
}

} // namespace
