/*
 * Checks statuses made of a category, a code and a message, the handle that owns one status or
 * none, and the form in which a handle travels. A handle writes a flag, then the category, then
 * the status's own fields; the reader creates an object from the category and lets it restore
 * itself. Categories 4 and 5 can be given classes with extra fields, which the fixture registers
 * before a test and removes afterwards. Round trips end with a sentinel to show that writer and
 * reader agree on the length, and broken input must come out as a category 8 status.
 */
#include "zqlink/model/MOStatus.h"

#include "foundation/PortableStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>
#include <sstream>
#include <string>

namespace {

// Stand-ins for the classes that other subsystems plug in for categories 4
// and 5: each adds fields of its own after the base fields.
class ExtendedStatus : public MOStatus {
public:
    // Reading needs an empty object first: the registered maker creates one and Restore fills it.
    ExtendedStatus() = default;
    ExtendedStatus(int category, int code, std::uint16_t extra, const FNCString& note)
        : MOStatus(category, code), extra_(extra), note_(note)
    {
    }
    bool IsCommandError() const override { return true; }
    // The fields are read in the order Save writes them, base part first. Changing one side alone
    // would shift what follows in the stream.
    PortableTextInStream& Restore(PortableTextInStream& in) override
    {
        MOStatus::Restore(in);
        in.Get(extra_);
        return ReadString(in, note_);
    }
    PortableTextOutStream& Save(PortableTextOutStream& out) const override
    {
        MOStatus::Save(out);
        out.Put(extra_);
        return WriteString(out, note_);
    }
    std::uint16_t extra_ = 0;
    FNCString note_;
};

// This class adds no fields and differs by its dynamic type alone, so that a test can tell which
// maker ran for category 5.
class OtherStatus : public ExtendedStatus {
public:
    using ExtendedStatus::ExtendedStatus;
};

MOStatus* MakeExtended() { return new ExtendedStatus(); }
// This also accepts an OtherStatus, which derives from ExtendedStatus, so the round trip can use
// one check for both categories.
bool IsExtended(const MOStatus& s) { return dynamic_cast<const ExtendedStatus*>(&s) != nullptr; }
MOStatus* MakeOther() { return new OtherStatus(); }
bool IsOther(const MOStatus& s) { return dynamic_cast<const OtherStatus*>(&s) != nullptr; }

class StatusClasses : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A registration pairs a maker with a check that tells whether a given status already has
        // the registered class.
        RegisterStatusClass(4, MakeExtended, IsExtended);
        RegisterStatusClass(5, MakeOther, IsOther);
    }
    // Registrations live outside the fixture, so they must be undone. The wire form test, for one,
    // expects a category 4 status without extra fields.
    void TearDown() override
    {
        RegisterStatusClass(4, nullptr, nullptr);
        RegisterStatusClass(5, nullptr, nullptr);
    }
};

std::string Written(const MOStatusHandle& h)
{
    std::ostringstream os;
    PortableTextOutStream out(os);
    h.Write(out);
    // The flush has to come before the string is taken, or output still held by the portable
    // stream could be absent from it.
    out.Flush();
    return os.str();
}

} // namespace

TEST(MOStatus, MessagesByCategory)
{
    struct Case {
        int category;
        int code;
        const char* message;
    };
    // Category 2 gives the same text for codes 0 and 9, whereas category 4 appends the code with
    // its sign, as in -3.
    const Case cases[] = {
        {2, 0, "Object is invalid."},
        {2, 9, "Object is invalid."},
        {3, 0, "Framework error: 0"},
        {4, 17, "Managed Object error: 17"},
        {4, -3, "Managed Object error: -3"},
        {5, 10054, ""},
        {6, 5, ""},
        {7, 6, "Authorization error: 6"},
        {8, 3, "Protocol error: 3"},
        {9, 5, "Unknown error category: 5"},
        {0, 1, "Unknown error category: 1"},
        {1, 2, "Unknown error category: 2"},
        {-1, 4, "Unknown error category: 4"},
    };
    for (const Case& c : cases) {
        MOStatus s(c.category, c.code);
        EXPECT_EQ(std::string(s.GetMessage().Data()), c.message) << c.category << "/" << c.code;
        EXPECT_EQ(s.GetCategory(), c.category);
        EXPECT_EQ(s.GetCode(), c.code);
    }
    // A category alone gives code 0.
    EXPECT_EQ(MOStatus(8).GetCode(), 0);
    EXPECT_EQ(std::string(MOStatus(8).GetMessage().Data()), "Protocol error: 0");
}

TEST(MOStatus, GivenMessageIsNeverRebuilt)
{
    MOStatus s(3, 0, "x");
    EXPECT_EQ(s.GetMessage(), "x");
    // The message was given by the caller, so it stays "x" although the category and then the code
    // change under it.
    s.SetCategory(4);
    EXPECT_EQ(s.GetCategory(), 4);
    EXPECT_EQ(s.GetMessage(), "x");
    s.SetCode(12);
    EXPECT_EQ(s.GetMessage(), "x");

    MOStatus empty;
    EXPECT_EQ(empty.GetCategory(), 0);
    EXPECT_TRUE(empty.GetMessage().IsNull());
    // The category is still 0 at this point. If this step fixed a message, the later SetCategory
    // could not produce the authorization text.
    empty.SetCode(7);
    empty.SetCategory(7);
    EXPECT_EQ(empty.GetMessage(), "Authorization error: 7");
}

TEST(MOStatus, EqualityAndAssignCompareCategoriesOnly)
{
    // The first two differ in code and text yet are equal; the third shares code and text with the
    // first yet is not.
    MOStatus a(4, 1, "one"), b(4, 2, "two"), c(5, 1, "one");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    a.Assign(c);
    EXPECT_EQ(a.GetCategory(), 5);
    EXPECT_EQ(a.GetCode(), 1);
    EXPECT_EQ(a.GetMessage(), "one");
    // The answer comes from the class, not the category: this is still a plain MOStatus although
    // it now has category 5.
    EXPECT_FALSE(a.IsCommandError());
}

TEST(MOStatusHandle, EmptyAndHeld)
{
    MOStatusHandle h;
    // An empty handle reports category 1 and no error, so callers can ask for the category without
    // checking for a held status.
    EXPECT_EQ(h.GetCategory(), 1);
    EXPECT_FALSE(h.HasError());
    EXPECT_TRUE(h.IsEmpty());
    EXPECT_EQ(h.Get(), nullptr);
    h.SetCategory(4); // nothing held: nothing happens
    EXPECT_TRUE(h.IsEmpty());
    EXPECT_EQ(Written(h), std::string("\\x00\n"));

    // The handle takes ownership of the pointer it is given.
    h.Set(new MOStatus(2));
    EXPECT_TRUE(h.HasError());
    EXPECT_EQ(h.GetCategory(), 2);
    h.Set(new MOStatus(7, 1)); // the old status is deleted (the sanitizer sees a leak otherwise)
    EXPECT_EQ(h.GetCategory(), 7);
    // Set must notice that it already holds this pointer; deleting the old status first would
    // leave it with a dangling one.
    h.Set(h.Get()); // handing back the held status keeps it
    EXPECT_EQ(h.GetCategory(), 7);
    h.SetCategory(8);
    EXPECT_EQ(h.GetCategory(), 8);
    h.Clear();
    EXPECT_TRUE(h.IsEmpty());

    MOStatusHandle byCategory(2);
    EXPECT_EQ(byCategory.Get()->GetMessage(), "Object is invalid.");
    // The move empties the source, so that a single handle deletes the status.
    MOStatusHandle moved(std::move(byCategory));
    EXPECT_TRUE(byCategory.IsEmpty());
    EXPECT_EQ(moved.GetCategory(), 2);
    // Detach passes ownership to the caller, here to the unique_ptr.
    std::unique_ptr<MOStatus> taken(moved.Detach());
    EXPECT_TRUE(moved.IsEmpty());
    EXPECT_EQ(taken->GetCategory(), 2);
}

TEST(MOStatusHandle, WireFormOfAHeldStatus)
{
    MOStatusHandle h(new MOStatus(4, 17));
    // The lines are the flag, the handle's category, then the status's own category, code, message
    // length and message. The length 24 counts the text before its spaces are escaped.
    EXPECT_EQ(Written(h), std::string("\\x01\n4\n4\n17\n24\n\"Managed\\x20Object\\x20error:\\x2017\"\n"));
}

TEST_F(StatusClasses, RoundTripOfEachClassKeepsTheStreamInStep)
{
    struct Case {
        const char* name;
        std::function<MOStatus*()> make;
        // This is the class expected after reading, which follows from the category and not from
        // the class written. A plain status of category 4 comes back extended, and an
        // ExtendedStatus under category 8 comes back plain.
        bool extended;
    };
    const std::vector<Case> cases = {
        {"plain, category 2", [] { return new MOStatus(2); }, false},
        {"plain, category 6", [] { return new MOStatus(6, 5, "Access is denied."); }, false},
        {"plain, negative", [] { return new MOStatus(-4, -9); }, false},
        {"category 4 class", [] { return new ExtendedStatus(4, 0, 0xF003, "holder"); }, true},
        {"category 5 class", [] { return new OtherStatus(5, 10061, 7, "note"); }, true},
        {"plain status of category 4", [] { return new MOStatus(4, 17); }, true},
        {"plain status of category 5", [] { return new MOStatus(5, 10054, "reset"); }, true},
        {"category 4 class under category 8", [] { return new ExtendedStatus(8, 2, 9, "x"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MOStatusHandle h(c.make());
        std::ostringstream os;
        PortableTextOutStream out(os);
        h.Write(out);
        // The sentinel follows the record directly. If the writer and the class chosen by the
        // reader disagreed about the extra fields, this number would be misread.
        out.Put(std::uint32_t(0xC0FFEE));
        out.Flush();

        std::istringstream is(os.str());
        PortableTextInStream in(is);
        MOStatusHandle r;
        r.Read(in);
        std::uint32_t sentinel = 0;
        in.Get(sentinel);
        ASSERT_TRUE(in.Good());
        EXPECT_EQ(sentinel, 0xC0FFEEu);
        ASSERT_TRUE(r.HasError());
        EXPECT_EQ(r.Get()->GetCategory(), h.Get()->GetCategory());
        EXPECT_EQ(r.Get()->GetCode(), h.Get()->GetCode());
        EXPECT_EQ(r.Get()->GetMessage(), h.Get()->GetMessage());
        EXPECT_EQ(IsExtended(*r.Get()), c.extended);
        // Both sides must be extended before the casts: a plain status of category 4 was written
        // from an object that has no extra fields to compare.
        if (c.extended && IsExtended(*h.Get())) {
            auto* a = static_cast<ExtendedStatus*>(h.Get());
            auto* b = static_cast<ExtendedStatus*>(r.Get());
            EXPECT_EQ(a->extra_, b->extra_);
            EXPECT_EQ(a->note_, b->note_);
        }
    }
    // The temporary unique_ptr owns the new status until the check is done.
    EXPECT_TRUE(IsOther(*std::unique_ptr<MOStatus>(CreateStatusOfCategory(5))));
    EXPECT_FALSE(IsExtended(*std::unique_ptr<MOStatus>(CreateStatusOfCategory(3))));
}

TEST_F(StatusClasses, BrokenRecordsReadAsProtocolErrors)
{
    MOStatusHandle h(new ExtendedStatus(4, 1, 2, "note"));
    const std::string whole = Written(h);
    // Every cut of the record short of its end, the empty stream included.
    for (std::size_t n = 0; n + 1 < whole.size(); ++n) {
        std::istringstream is(whole.substr(0, n));
        PortableTextInStream in(is);
        MOStatusHandle r;
        r.Read(in);
        ASSERT_TRUE(r.HasError()) << n;
        EXPECT_EQ(r.GetCategory(), 8) << n;
        EXPECT_EQ(r.Get()->GetMessage(), "Protocol error: 0");
    }
    // An outer category that differs from the record's own.
    {
        // The outer category is 3 and the inner one 2. The other fields are well formed, so it is
        // the mismatch that has to be noticed.
        std::istringstream is("\\x01\n3\n2\n0\n0\n\"\"\n");
        PortableTextInStream in(is);
        MOStatusHandle r;
        r.Read(in);
        EXPECT_EQ(r.GetCategory(), 8);
    }
    // A stream that has already failed.
    {
        // The "x" makes the number read fail. What follows would be a valid empty record, but a
        // failed stream must not pass for "no error".
        std::istringstream is("x\n\\x00\n");
        PortableTextInStream in(is);
        std::uint32_t v;
        in.Get(v);
        ASSERT_TRUE(in.Fail());
        MOStatusHandle r;
        r.Read(in);
        EXPECT_EQ(r.GetCategory(), 8);
    }
    // The flag 0 empties the handle.
    {
        std::istringstream is("\\x00\n");
        PortableTextInStream in(is);
        // The handle starts with a status, so that being empty afterwards proves Read dropped it.
        MOStatusHandle r(new MOStatus(2));
        r.Read(in);
        EXPECT_TRUE(r.IsEmpty());
    }
}
