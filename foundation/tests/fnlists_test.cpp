/*
 * The tests pin down who owns what in the list classes and what happens at their edges. FNIsvSlist
 * chains link objects that the caller supplies, FNPtrList holds pointers to items it does not own,
 * and FNValList and FNCStringList hold values. Most checks run in sequence on one list, so an
 * expectation depends on the calls above it. ErrorText and Values turn an error or a list into
 * something that can be compared directly.
 */
#include "foundation/FNLists.h"
#include "foundation/FNxmsg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Item {
    explicit Item(int v) : v(v) {}
    int v;
};

// Another exception type passes through and fails the test, while a call that does not throw
// yields the marker text.
template <class F>
std::string ErrorText(F&& f)
{
    try {
        f();
    } catch (const FNBoundsErr& e) {
        return e.Text();
    }
    return "(no error)";
}

std::vector<int> Values(const FNPtrList<Item>& l)
{
    std::vector<int> out;
    for (Item* p : l)
        out.push_back(p->v);
    return out;
}

TEST(FNIsvSlist, LinksAndUnlinksWithoutOwning)
{
    FNIsvLink a, b, c, d;
    FNIsvSlist l;
    EXPECT_EQ(l.RemoveFirst(), nullptr);
    l.Append(&a);
    l.Append(&c);
    // Inserts before the element now at index 1, giving a, b, c; index 3 then equals the count and
    // puts d at the end.
    l.InsertAt(1, &b);
    l.InsertAt(3, &d);
    EXPECT_EQ(l.Entries(), 4u);
    EXPECT_EQ(l.At(1), &b);
    EXPECT_EQ(l.Last(), &d);
    // Taking out the tail must move Last back to c, or a later append would hang on an unlinked
    // node.
    EXPECT_TRUE(l.Remove(&d));
    EXPECT_EQ(l.Last(), &c);
    EXPECT_FALSE(l.Remove(&d));
    EXPECT_EQ(l.RemoveAt(2), &c);
    EXPECT_EQ(l.Last(), &b);
    EXPECT_EQ(l.RemoveFirst(), &a);
    EXPECT_EQ(l.RemoveFirst(), &b);
    EXPECT_TRUE(l.IsEmpty());
    EXPECT_EQ(l.Last(), nullptr);
    EXPECT_THROW(l.InsertAt(1, &a), FNBoundsErr);
}

TEST(FNPtrList, IndexErrorsHaveTheLibraryTexts)
{
    Item a(1), b(2), c(3);
    FNPtrList<Item> l{&a, &b, &c};
    EXPECT_EQ(ErrorText([&] { l.At(5); }),
              "[INDEXERR] Illegal Index (5) for collection or string with 3 elements");
    EXPECT_EQ(ErrorText([&] { l.At(FN_NPOS); }), "[NPOSINDEX] The value FN_NPOS cannot be used as an index.");
    EXPECT_EQ(ErrorText([&] { l.RemoveAt(3); }),
              "[INDEXERR] Illegal Index (3) for collection or string with 3 elements");
    FNPtrList<Item> empty;
    EXPECT_EQ(ErrorText([&] { empty.At(0); }),
              "[INDEXERR] Illegal Index (0) for collection or string with 0 elements");
}

TEST(FNPtrList, OrderRemovalAndCopies)
{
    Item a(1), b(2), c(3), d(4);
    FNPtrList<Item> l;
    EXPECT_TRUE(l.IsEmpty());
    EXPECT_EQ(l.Get(), nullptr);
    l.Append(&a);
    // Insert adds at the end, so the steps give 1,3 then 1,2,3 then 4,1,2,3.
    l.Insert(&c);
    l.InsertAt(1, &b);
    l.Prepend(&d);
    EXPECT_EQ(Values(l), (std::vector<int>{4, 1, 2, 3}));
    EXPECT_EQ(l.At(2), &b);

    FNPtrList<Item> copy(l);
    EXPECT_EQ(l.RemoveSame(&b), &b);
    EXPECT_EQ(l.RemoveSame(&b), nullptr);
    // Get takes the first element out of the list; 4,1,3 becomes 1,3, which makes index 1 the item
    // c.
    EXPECT_EQ(l.Get(), &d);
    EXPECT_EQ(l.RemoveAt(1), &c);
    EXPECT_EQ(Values(l), (std::vector<int>{1}));
    EXPECT_EQ(Values(copy), (std::vector<int>{4, 1, 2, 3}));  // the copy has its own links
    EXPECT_EQ(copy.IndexOfSame(&c), 3u);
    EXPECT_FALSE(l.ContainsSame(&d));

    l = copy;
    EXPECT_EQ(l.Entries(), 4u);
    // At gives access to the stored pointer itself, so this replaces the entry in l and leaves the
    // item d alone.
    l.At(0) = &a;
    EXPECT_EQ(copy.At(0), &d);
}

TEST(FNPtrList, DestroyingTheListLeavesTheElementsAndClearAndDestroyDeletesThem)
{
    auto owned = std::make_unique<Item>(7);
    {
        FNPtrList<Item> l;
        l.Append(owned.get());
    }
    EXPECT_EQ(owned->v, 7);  // still alive (the sanitizer would notice otherwise)

    FNPtrList<Item> l;
    l.Append(new Item(1));
    l.Append(new Item(2));
    // Deletes the items, so they must come from new, unlike the stack items used above.
    l.ClearAndDestroy();
    EXPECT_TRUE(l.IsEmpty());
}

TEST(FNValList, ValuesAreCopiedWithTheList)
{
    FNValList<int> l{5, 6, 7};
    FNValList<int> copy = l;
    l.At(0) = 50;
    EXPECT_TRUE(l.RemoveSame(6));
    EXPECT_FALSE(l.Remove(6));
    EXPECT_EQ(l.Entries(), 2u);
    EXPECT_EQ(l.Last(), 7);
    EXPECT_EQ(copy.At(0), 5);
    EXPECT_EQ(copy.Entries(), 3u);
    EXPECT_EQ(copy.Index(7), 2u);
    EXPECT_EQ(copy.Index(8), FN_NPOS);
    EXPECT_EQ(copy.Get(), 5);
    EXPECT_EQ(copy.RemoveAt(1), 7);
    EXPECT_EQ(copy.Get(), 6);
    // An empty value list has no null to answer with, so Get throws here where FNPtrList returns
    // nullptr.
    EXPECT_THROW(copy.Get(), FNBoundsErr);
    EXPECT_THROW(copy.First(), FNBoundsErr);
}

TEST(FNCStringList, KeepsInsertionOrder)
{
    FNCStringList names;
    names.Append("first");
    names.Append(FNCString("second"));
    names.Insert("third");
    std::vector<std::string> seen;
    for (const FNCString& s : names)
        seen.emplace_back(s.Data());
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third"}));
    FNCStringList moved(std::move(names));
    EXPECT_TRUE(names.IsEmpty());
    EXPECT_TRUE(moved.Contains("second"));
    EXPECT_EQ(moved.At(2), "third");
}

} // namespace
