/*
 * Tests GUID text, BSTR handling, variant conversion, member dispatch and library loading through
 * their public functions. The dispatch tests build a DispatchTable whose handlers write into a
 * local record, call Invoke with arguments in COM order, then check the record, the result and the
 * reference count. The library tests load a probe library that is expected beside the platform
 * library and call into it. Variants, BSTRs and tables are freed by hand, so a new early exit in a
 * test must keep that in mind.
 */
#include "platform/com/Dispatch.h"
#include "platform/com/Library.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

using namespace hd::com;

TEST(Guid, TextRoundTripKeepsEveryField)
{
    // The first three fields print as numbers, and the eight bytes print in order, split into a
    // group of two and a group of six.
    const GUID g = {0x2C7B41A3, 0x9E3D, 0x4F6A, {0x8B, 0x15, 0xD0, 0x4C, 0x7A, 0x2E, 0x61, 0xF9}};
    const std::string text = StringFromGUID(g);
    EXPECT_EQ(text, "{2C7B41A3-9E3D-4F6A-8B15-D04C7A2E61F9}");
    GUID back{};
    ASSERT_EQ(GUIDFromString(text.c_str(), &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back, g));
    // Lower-case digits must parse to the same value, although the text is written in upper case.
    ASSERT_EQ(GUIDFromString("{2c7b41a3-9e3d-4f6a-8b15-d04c7a2e61f9}", &back), S_OK);
    EXPECT_TRUE(back == g);
    EXPECT_FALSE(IsEqualGUID(g, IID_IUnknown));
}

TEST(Guid, MalformedTextIsRefusedAndLeavesTheGuid)
{
    // Several entries keep the full length of a valid text, so a length check alone would accept
    // them: the "+" for a dash, the "G" for a digit, and the blanks that stand in for a digit in
    // the last two.
    const char* bad[] = {
        "",
        "2C7B41A3-9E3D-4F6A-8B15-D04C7A2E61F9",
        "{2C7B41A3-9E3D-4F6A-8B15-D04C7A2E61F9",
        "{2C7B41A3-9E3D-4F6A-8B15-D04C7A2E61F}",
        "{2C7B41A3-9E3D-4F6A-8B15-D04C7A2E61F9}x",
        "{2C7B41A3+9E3D-4F6A-8B15-D04C7A2E61F9}",
        "{2C7B41G3-9E3D-4F6A-8B15-D04C7A2E61F9}",
        "{2C7B41A3-9E3D-4F6A-8B15-D04C7A2E61 9}",
        "{ 2C7B41A-9E3D-4F6A-8B15-D04C7A2E61F9}",
    };
    for (const char* text : bad) {
        // The target starts as a known IID, so a parser that writes fields before it has seen the
        // whole text would be caught by the comparison below.
        GUID g = IID_IDispatch;
        EXPECT_EQ(GUIDFromString(text, &g), CO_E_CLASSSTRING) << text;
        EXPECT_TRUE(IsEqualGUID(g, IID_IDispatch)) << text;
    }
    GUID g;
    // A null pointer on either side is a caller's error and has its own code, apart from the one
    // for malformed text.
    EXPECT_EQ(GUIDFromString(nullptr, &g), E_INVALIDARG);
    EXPECT_EQ(GUIDFromString("{2C7B41A3-9E3D-4F6A-8B15-D04C7A2E61F9}", nullptr), E_INVALIDARG);
}

TEST(Bstr, KeepsEmbeddedNulsAndItsLengthPrefix)
{
    const OLECHAR text[] = {u'a', 0, u'b', 0};
    BSTR b = SysAllocStringLen(text, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    std::uint32_t prefix;
    // The prefix sits in the four bytes before the pointer and counts bytes, not characters: 3
    // units of 2 bytes give 6. memcpy reads it without an aliasing problem.
    std::memcpy(&prefix, reinterpret_cast<const char*>(b) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[3], 0); // NUL-ended
    // The expected string needs its explicit length, since a plain literal would end at the
    // embedded NUL.
    EXPECT_EQ(Utf8FromBstr(b), std::string("a\0b", 3));
    SysFreeString(b);

    // SysAllocString stops at the first NUL; null in, null out.
    b = SysAllocString(text);
    EXPECT_EQ(SysStringLen(b), 1u);
    SysFreeString(b);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    // An odd byte count is kept as it is, while the character length rounds down: 3 bytes are 1
    // whole unit. The comparison of 4 bytes also covers the zero after the data.
    b = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(b), 3u);
    EXPECT_EQ(SysStringLen(b), 1u);
    EXPECT_EQ(std::memcmp(b, "abc\0", 4), 0);
    // The call replaces `b` through its address, so the one SysFreeString below frees the new
    // string and the old pointer must not be used again.
    ASSERT_TRUE(SysReAllocString(&b, u"longer text"));
    EXPECT_EQ(Utf8FromBstr(b), "longer text");
    SysFreeString(b);
}

TEST(Bstr, ConvertsNonAsciiBothWays)
{
    // The empty text must still give a real BSTR, not null, and the last text carries a NUL inside
    // its 6 bytes.
    const std::string texts[] = {"Zürich", "日本語", "😀 emoji", "", std::string("nul\0in", 6)};
    for (const std::string& text : texts) {
        BSTR b = BstrFromUtf8(text);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(Utf8FromBstr(b), text);
        SysFreeString(b);
    }
    BSTR b = BstrFromUtf8("😀");
    EXPECT_EQ(SysStringLen(b), 2u); // a surrogate pair
    SysFreeString(b);
    // Malformed input becomes U+FFFD, never a read past the end.
    EXPECT_EQ(Utf8FromUtf16(Utf16FromUtf8("a\xC3")), "a\xEF\xBF\xBD");
    // Neither byte can be part of a valid sequence here, so each gives its own replacement
    // character, two in all.
    EXPECT_EQ(Utf8FromUtf16(Utf16FromUtf8("\xC0\xAF")), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // A high surrogate without its partner has no UTF-8 form and is replaced as well.
    EXPECT_EQ(Utf8FromUtf16(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

namespace {

// A table with a method taking (I4, BSTR, BOOL) that records its arguments in
// call order, and a property that returns a dispatch pointer.
struct Recorded {
    LONG number = 0;
    std::string text;
    bool flag = false;
};

// The handler keeps a reference to `rec`, so the record must outlive the table. The table starts
// with one reference, which belongs to the caller and is given up with Release.
DispatchTable* MakeTable(Recorded& rec)
{
    auto* table = new DispatchTable;
    table->Add({"SetTreeStatus", 1, {VT_I4, VT_BSTR, VT_BOOL},
                [&rec](const std::vector<const VARIANT*>& a, VARIANT* result) {
                    rec.number = a[0]->lVal;
                    rec.text = Utf8FromBstr(a[1]->bstrVal);
                    rec.flag = a[2]->boolVal == VARIANT_TRUE;
                    *result = VariantI4(rec.number * 2);
                    return S_OK;
                }});
    // VT_VARIANT hands the argument over unconverted, and VariantCopy gives the result its own
    // BSTR or its own reference, so argument and result are cleared separately.
    table->Add({"Anything", 2, {VT_VARIANT}, [](const std::vector<const VARIANT*>& a, VARIANT* result) {
                    return VariantCopy(result, a[0]);
                }});
    return table;
}

} // namespace

TEST(Dispatch, InvokeTable)
{
    Recorded rec;
    DispatchTable* table = MakeTable(rec);

    // Names, without regard to case.
    OLECHAR name[] = u"settreestatus";
    // LPOLESTR points to writable characters, which is why the names are local arrays and not
    // literals.
    LPOLESTR names[] = {name};
    DISPID id = 0;
    EXPECT_EQ(table->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 1);
    OLECHAR unknown[] = u"Nothing";
    names[0] = unknown;
    EXPECT_EQ(table->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    // `id` still held 1 from the lookup before, so this proves that a failed lookup overwrites it.
    EXPECT_EQ(id, DISPID_UNKNOWN);

    // COM order: the last argument first.
    VARIANT args[3] = {VariantBool(true), VariantBstr("Good"), VariantI4(21)};
    DISPPARAMS params = {args, nullptr, 3, 0};
    VARIANT result;
    // 99 is no valid index for three arguments, so it shows whether Invoke wrote to argError.
    UINT argError = 99;
    ASSERT_EQ(table->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argError), S_OK);
    EXPECT_EQ(rec.number, 21);
    EXPECT_EQ(rec.text, "Good");
    EXPECT_TRUE(rec.flag);
    EXPECT_EQ(result.vt, VT_I4);
    // The handler doubles the number it received: 21 gives 42.
    EXPECT_EQ(result.lVal, 42);

    struct Case {
        DISPID id;
        UINT count;
        HRESULT expected;
        UINT argError;
    };
    // These refusals concern the member or the count, not one argument, so argError must keep its
    // 99. Member 2 is declared with a single argument, hence the wrong count of 3.
    const Case cases[] = {
        {7, 3, DISP_E_MEMBERNOTFOUND, 99},
        {1, 2, DISP_E_BADPARAMCOUNT, 99},
        {2, 3, DISP_E_BADPARAMCOUNT, 99},
    };
    for (const Case& c : cases) {
        // The pointer is moved so that the last `count` entries are passed: a count of 2 starts at
        // args[1], a count of 3 at args[0].
        DISPPARAMS p = {args + (3 - c.count), nullptr, c.count, 0};
        argError = 99;
        EXPECT_EQ(table->Invoke(c.id, GUID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, &argError), c.expected);
        EXPECT_EQ(argError, c.argError);
    }
    // A text that spells no number where the I4 belongs: the first argument, COM index 2.
    VARIANT swapped[3] = {VariantBool(false), VariantBstr("x"), VariantBstr("twenty-one")};
    DISPPARAMS p = {swapped, nullptr, 3, 0};
    EXPECT_EQ(table->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, &argError), DISP_E_TYPEMISMATCH);
    // With three arguments, call position 0 is COM index 3 - 1 - 0 = 2.
    EXPECT_EQ(argError, 2u);
    // Named arguments are refused.
    DISPID named = 0;
    DISPPARAMS withNames = {args, &named, 3, 1};
    EXPECT_EQ(table->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &withNames, nullptr, nullptr, nullptr),
              DISP_E_NONAMEDARGS);

    // VT_VARIANT takes any type; a dispatch argument keeps its reference count right.
    VARIANT any = VariantDispatch(table);
    DISPPARAMS one = {&any, nullptr, 1, 0};
    // The table is its own argument here. Its count goes from 1 to 2 with `any` and to 3 with the
    // copy in `result`; the two VariantClear calls below bring it back to 1.
    ASSERT_EQ(table->Invoke(2, GUID_NULL, 0, DISPATCH_METHOD, &one, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_DISPATCH);
    EXPECT_EQ(result.pdispVal, table);
    VariantClear(&result);
    VariantClear(&any);

    for (VARIANT& v : args)
        VariantClear(&v);
    for (VARIANT& v : swapped)
        VariantClear(&v);
    // Zero means that no call kept a reference. The table has deleted itself at this point and
    // must not be touched.
    EXPECT_EQ(table->Release(), 0u);
}

// Conversions as the dispatch of the platform makes them for declared argument types.
TEST(Dispatch, VariantChangeTypeConvertsWhatSpellsTheTypeAndRefusesTheRest)
{
    // `make` is a plain function pointer, so the lambdas in the rows may capture nothing. Each row
    // builds its value only when its turn comes, and the loop then owns it.
    struct Case {
        const char* name;
        VARIANT (*make)();
        VARTYPE to;
        HRESULT expected;
        LONG number;       // I4 and BOOL results (BOOL as -1 or 0)
        const char* text;  // BSTR results
    };
    // A row fills only the field its target type reads. "2.5" lies halfway and goes to the even 2,
    // while "3.51" is past the half and goes to 4. A result too large is refused, but one too
    // small to represent is simply 0. The smallest long is written as a subtraction because its
    // digits alone do not fit an int. For a BOOL, any number other than zero becomes -1, as with 2
    // and 3.
    const Case cases[] = {
        {"text to long", [] { return VariantBstr("5"); }, VT_I4, S_OK, 5, nullptr},
        {"text with blanks and sign", [] { return VariantBstr("  -42 "); }, VT_I4, S_OK, -42, nullptr},
        {"fraction rounds half to even", [] { return VariantBstr("2.5"); }, VT_I4, S_OK, 2, nullptr},
        {"fraction rounds up", [] { return VariantBstr("3.51"); }, VT_I4, S_OK, 4, nullptr},
        {"exponent", [] { return VariantBstr("1e3"); }, VT_I4, S_OK, 1000, nullptr},
        {"largest long", [] { return VariantBstr("2147483647"); }, VT_I4, S_OK, 2147483647, nullptr},
        {"smallest long", [] { return VariantBstr("-2147483648"); }, VT_I4, S_OK, -2147483647 - 1, nullptr},
        {"past a long", [] { return VariantBstr("2147483648"); }, VT_I4, DISP_E_OVERFLOW, 0, nullptr},
        {"huge exponent", [] { return VariantBstr("1e999"); }, VT_I4, DISP_E_OVERFLOW, 0, nullptr},
        {"tiny exponent", [] { return VariantBstr("1e-999"); }, VT_I4, S_OK, 0, nullptr},
        {"empty text", [] { return VariantBstr(""); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"words", [] { return VariantBstr("five"); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"trailing junk", [] { return VariantBstr("5x"); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"hex", [] { return VariantBstr("0x10"); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"infinity", [] { return VariantBstr("inf"); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"lone sign", [] { return VariantBstr("-"); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"bad exponent", [] { return VariantBstr("1e"); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"TRUE to long", [] { return VariantBool(true); }, VT_I4, S_OK, -1, nullptr},
        {"empty to long", [] { VARIANT v; VariantInit(&v); return v; }, VT_I4, S_OK, 0, nullptr},
        {"long to text", [] { return VariantI4(-7); }, VT_BSTR, S_OK, 0, "-7"},
        {"TRUE to text", [] { return VariantBool(true); }, VT_BSTR, S_OK, 0, "-1"},
        {"FALSE to text", [] { return VariantBool(false); }, VT_BSTR, S_OK, 0, "0"},
        {"empty to text", [] { VARIANT v; VariantInit(&v); return v; }, VT_BSTR, S_OK, 0, ""},
        {"text stays text", [] { return VariantBstr(" a, b "); }, VT_BSTR, S_OK, 0, " a, b "},
        {"True to BOOL", [] { return VariantBstr("True"); }, VT_BOOL, S_OK, -1, nullptr},
        {"false to BOOL", [] { return VariantBstr(" FALSE "); }, VT_BOOL, S_OK, 0, nullptr},
        {"number text to BOOL", [] { return VariantBstr("2"); }, VT_BOOL, S_OK, -1, nullptr},
        {"zero text to BOOL", [] { return VariantBstr("0.0"); }, VT_BOOL, S_OK, 0, nullptr},
        {"yes to BOOL", [] { return VariantBstr("yes"); }, VT_BOOL, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"long to BOOL", [] { return VariantI4(3); }, VT_BOOL, S_OK, -1, nullptr},
        {"zero to BOOL", [] { return VariantI4(0); }, VT_BOOL, S_OK, 0, nullptr},
        {"dispatch to long", [] { VARIANT v; VariantInit(&v); v.vt = VT_DISPATCH; return v; }, VT_I4,
         DISP_E_TYPEMISMATCH, 0, nullptr},
        {"to a type not carried", [] { return VariantI4(1); }, VT_DISPATCH, DISP_E_BADVARTYPE, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VARIANT from = c.make();
        VARIANT to;
        // The target must be a valid variant before the call, because a conversion clears it first
        // and would otherwise act on leftover bytes.
        VariantInit(&to);
        const HRESULT hr = VariantChangeType(&to, &from, 0, c.to);
        EXPECT_EQ(hr, c.expected);
        // The value is read only if success was both expected and reported. In the other cases the
        // target must still be EMPTY.
        if (SUCCEEDED(hr) && SUCCEEDED(c.expected)) {
            // This stops the test before a union member is read that does not match the type tag.
            ASSERT_EQ(to.vt, c.to);
            if (c.to == VT_I4)
                EXPECT_EQ(to.lVal, c.number);
            else if (c.to == VT_BOOL)
                EXPECT_EQ(to.boolVal, c.number);
            else
                EXPECT_EQ(Utf8FromBstr(to.bstrVal), c.text);
        } else {
            EXPECT_EQ(to.vt, VT_EMPTY) << "a refused conversion leaves its target alone";
        }
        VariantClear(&to);
        // The dispatch row sets only the type tag and never a pointer, so there is no reference to
        // release.
        if (from.vt != VT_DISPATCH)
            VariantClear(&from);
    }

    // A text by reference is read through; a value converts in place.
    BSTR text = BstrFromUtf8("12");
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BSTR | VT_BYREF;
    // The variant only borrows the address of `text`. The string stays with the test, which frees
    // it itself after checking that the conversion left it unchanged.
    ref.pbstrVal = &text;
    VARIANT number;
    VariantInit(&number);
    ASSERT_EQ(VariantChangeType(&number, &ref, 0, VT_I4), S_OK);
    EXPECT_EQ(number.lVal, 12);
    EXPECT_EQ(Utf8FromBstr(text), "12");
    SysFreeString(text);
    VARIANT inPlace = VariantBstr("34");
    // With target and source the same, the text has to be read before the variant is cleared.
    // Afterwards it holds a number and owns nothing, so it needs no VariantClear.
    ASSERT_EQ(VariantChangeType(&inPlace, &inPlace, 0, VT_I4), S_OK);
    EXPECT_EQ(inPlace.vt, VT_I4);
    EXPECT_EQ(inPlace.lVal, 34);
}

TEST(Dispatch, ArgumentsAreConvertedAndAThrowingMemberIsItsCallsException)
{
    struct Seen {
        LONG number = 0;
        bool flag = false;
        std::string text;
    } seen;
    // A derived class with inherited constructors is used in place of the base. Its last Release
    // deletes it through the virtual destructor, which is protected, so a direct delete from here
    // would not compile.
    struct Table : DispatchTable {
        using DispatchTable::DispatchTable;
    };
    DispatchTable* table = new Table;
    using Args = std::vector<const VARIANT*>;
    // The third argument is declared by reference, so the handler reads it through pbstrVal and
    // then replaces the string. The caller passed a plain number there, so the change lands in a
    // converted copy.
    table->Add({"Set", 1, {VT_I4, VT_BOOL, VT_BSTR | VT_BYREF}, [&seen](const Args& a, VARIANT*) {
                    seen.number = a[0]->lVal;
                    seen.flag = a[1]->boolVal != VARIANT_FALSE;
                    seen.text = Utf8FromBstr(*a[2]->pbstrVal);
                    SysReAllocStringLen(a[2]->pbstrVal, u"changed", 7);
                    return S_OK;
                }});
    // The result is set before the throw on purpose: the check for an EMPTY result below would
    // prove nothing if the handler had not written one.
    table->Add({"Throw", 2, {VT_BSTR}, [](const Args& a, VARIANT* r) -> HRESULT {
                    *r = VariantI4(1);
                    throw std::runtime_error(Utf8FromBstr(a[0]->bstrVal));
                }});
    // Every argument of the wrong type: a text, a number, a number for the text by reference.
    VARIANT args[3] = {VariantI4(17), VariantBstr("1"), VariantBstr("5")};
    // Read in call order, args[2] "5" becomes the number 5, args[1] "1" becomes TRUE, and args[0]
    // 17 becomes the text "17".
    DISPPARAMS params = {args, nullptr, 3, 0};
    ASSERT_EQ(table->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(seen.number, 5);
    EXPECT_TRUE(seen.flag);
    EXPECT_EQ(seen.text, "17");
    EXPECT_EQ(args[0].vt, VT_I4) << "the caller's values stay as they were";
    EXPECT_EQ(Utf8FromBstr(args[2].bstrVal), "5");

    // The second argument (COM index 1) does not convert.
    VARIANT bad[3] = {VariantI4(17), VariantBstr("maybe"), VariantBstr("5")};
    // "maybe" is neither a number nor True or False. The arguments on both sides of it do convert,
    // so the reported index has to come from this one.
    DISPPARAMS badParams = {bad, nullptr, 3, 0};
    UINT argError = 99;
    EXPECT_EQ(table->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &badParams, nullptr, nullptr, &argError),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 1u);

    VARIANT why = VariantBstr("The field is too small");
    DISPPARAMS one = {&why, nullptr, 1, 0};
    // The record starts zeroed, so it holds no stray BSTR pointers before Invoke fills it.
    EXCEPINFO exception{};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(table->Invoke(2, GUID_NULL, 0, DISPATCH_METHOD, &one, &result, &exception, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(ExceptionText(exception), "The field is too small");
    EXPECT_EQ(result.vt, VT_EMPTY);
    ClearException(&exception);
    // The caller gives neither a result nor a record, yet the handler still writes through its
    // result pointer, so Invoke must supply a place for it. The error code must be the same as
    // before.
    EXPECT_EQ(table->Invoke(2, GUID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr), DISP_E_EXCEPTION);

    // The arrays decay to pointers in this list and lose their size, hence the fixed bound of 3.
    for (VARIANT* list : {args, bad})
        for (int i = 0; i < 3; ++i)
            VariantClear(&list[i]);
    VariantClear(&why);
    EXPECT_EQ(table->Release(), 0u);
}

namespace {

// Gives the folder of the module that holds LoadLibraryA, with its trailing slash. Without a
// slash, npos + 1 wraps to 0 and the result is empty.
std::string ProbeFolder()
{
    std::string mine = hd::win32::ModulePathOf(reinterpret_cast<const void*>(&LoadLibraryA));
    return mine.substr(0, mine.rfind('/') + 1);
}

using VersionCall = unsigned long (*)(unsigned short*, unsigned short**);

} // namespace

TEST(Library, MapsDllNamesToSharedLibraries)
{
    EXPECT_EQ(LibraryFileNames("probe.dll"), std::vector<std::string>{"libprobe.so"});
    // The order matters, since the loader takes the first name that opens: the spelling as given
    // comes before the lower-case one.
    EXPECT_EQ(LibraryFileNames("ZQLINK.DLL"), (std::vector<std::string>{"libZQLINK.so", "libzqlink.so"}));
    EXPECT_EQ(LibraryFileNames("C:\\lib\\Probe.Dll"), (std::vector<std::string>{"C:/lib/libProbe.so", "C:/lib/libprobe.so"}));
    // Without a .dll ending nothing is added, neither "lib" nor ".so".
    EXPECT_EQ(LibraryFileNames("/opt/libx.so"), std::vector<std::string>{"/opt/libx.so"});
    EXPECT_EQ(PlainExportName("?GetAgentVersion@@YAKQAGAAPAG@Z"), "GetAgentVersion");
    EXPECT_EQ(PlainExportName("_DllGetClassObject@12"), "DllGetClassObject");
    EXPECT_EQ(PlainExportName("DllGetClassObject"), "");
    // What follows the "@" must be digits only, so this counts as undecorated.
    EXPECT_EQ(PlainExportName("a@b"), "");
}

TEST(Library, LoadsTheProbeByAnyCaseAndByPathAsOneLibrary)
{
    // The last name becomes "libProbe.so" and then "libprobe.so" in the same folder, so on a
    // case-sensitive file system it is found by the second spelling.
    const std::string names[] = {"probe.dll", "PROBE.DLL", ProbeFolder() + "libprobe.so", ProbeFolder() + "Probe.DLL"};
    unsigned long last = 0;
    for (const std::string& name : names) {
        HMODULE module = LoadLibraryA(name.c_str());
        ASSERT_NE(module, nullptr) << name;
        auto call = reinterpret_cast<VersionCall>(GetProcAddress(module, "?GetAgentVersion@@YAKQAGAAPAG@Z"));
        ASSERT_NE(call, nullptr) << name;
        const unsigned long n = call(nullptr, nullptr);
        // The expected values run 1, 2, 3, 4 across the loads. They would start again if a
        // FreeLibrary between them had unmapped the library and its counter, so this also guards
        // RTLD_NODELETE.
        EXPECT_EQ(n, last + 1) << name; // the same copy each time
        last = n;
        // The decorated and the plain spelling of the same export must both resolve.
        EXPECT_NE(GetProcAddress(module, "_DllGetClassObject@12"), nullptr);
        EXPECT_NE(GetProcAddress(module, "DllGetClassObject"), nullptr);
        char path[4096];
        EXPECT_GT(GetModuleFileNameA(module, path, sizeof path), 0u);
        EXPECT_NE(std::string(path).find("libprobe.so"), std::string::npos);
        EXPECT_TRUE(FreeLibrary(module));
    }
}

TEST(Library, MissingLibraryIs126AndMissingExport127)
{
    // The error is reset first, so a 126 left by earlier code cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("nosuchlibrary.dll"), nullptr);
    EXPECT_EQ(GetLastError(), 126u);
    EXPECT_EQ(LoadLibraryA(""), nullptr);
    EXPECT_EQ(GetLastError(), 126u);

    // A file that is no library.
    const std::string junk = std::string(std::getenv("HELMDECK_HOME")) + "/libjunk.so";
    FILE* f = std::fopen(junk.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a library", f);
    std::fclose(f);
    // The path has a slash, so after dlopen refuses it the loader finds a regular file there and
    // answers 193 instead of 126.
    EXPECT_EQ(LoadLibraryA(junk.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));

    HMODULE module = LoadLibraryA("probe.dll");
    ASSERT_NE(module, nullptr);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), 127u);
    // Both lookups must fail here, the decorated name and then the "NoSuchExport" taken from it,
    // before 127 is set.
    EXPECT_EQ(GetProcAddress(module, "?NoSuchExport@@YAXXZ"), nullptr);
    EXPECT_EQ(GetLastError(), 127u);
    EXPECT_TRUE(FreeLibrary(module));
    // A null module is refused before dlclose is reached.
    EXPECT_FALSE(FreeLibrary(nullptr));
}
