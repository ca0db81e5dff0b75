#include "platform/com/Dispatch.h"
#include "platform/com/Library.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace hd::com;

TEST(Guid, TextRoundTripKeepsEveryField)
{
    const GUID g = {0x2C7B41A3, 0x9E3D, 0x4F6A, {0x8B, 0x15, 0xD0, 0x4C, 0x7A, 0x2E, 0x61, 0xF9}};
    const std::string text = StringFromGUID(g);
    EXPECT_EQ(text, "{2C7B41A3-9E3D-4F6A-8B15-D04C7A2E61F9}");
    GUID back{};
    ASSERT_EQ(GUIDFromString(text.c_str(), &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back, g));
    ASSERT_EQ(GUIDFromString("{2c7b41a3-9e3d-4f6a-8b15-d04c7a2e61f9}", &back), S_OK);
    EXPECT_TRUE(back == g);
    EXPECT_FALSE(IsEqualGUID(g, IID_IUnknown));
}

TEST(Guid, MalformedTextIsRefusedAndLeavesTheGuid)
{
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
        GUID g = IID_IDispatch;
        EXPECT_EQ(GUIDFromString(text, &g), CO_E_CLASSSTRING) << text;
        EXPECT_TRUE(IsEqualGUID(g, IID_IDispatch)) << text;
    }
    GUID g;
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
    std::memcpy(&prefix, reinterpret_cast<const char*>(b) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[3], 0); // NUL-ended
    EXPECT_EQ(Utf8FromBstr(b), std::string("a\0b", 3));
    SysFreeString(b);

    // SysAllocString stops at the first NUL; null in, null out.
    b = SysAllocString(text);
    EXPECT_EQ(SysStringLen(b), 1u);
    SysFreeString(b);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    b = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(b), 3u);
    EXPECT_EQ(SysStringLen(b), 1u);
    EXPECT_EQ(std::memcmp(b, "abc\0", 4), 0);
    ASSERT_TRUE(SysReAllocString(&b, u"longer text"));
    EXPECT_EQ(Utf8FromBstr(b), "longer text");
    SysFreeString(b);
}

TEST(Bstr, ConvertsNonAsciiBothWays)
{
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
    EXPECT_EQ(Utf8FromUtf16(Utf16FromUtf8("\xC0\xAF")), "\xEF\xBF\xBD\xEF\xBF\xBD");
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
    LPOLESTR names[] = {name};
    DISPID id = 0;
    EXPECT_EQ(table->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 1);
    OLECHAR unknown[] = u"Nothing";
    names[0] = unknown;
    EXPECT_EQ(table->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);

    // COM order: the last argument first.
    VARIANT args[3] = {VariantBool(true), VariantBstr("Good"), VariantI4(21)};
    DISPPARAMS params = {args, nullptr, 3, 0};
    VARIANT result;
    UINT argError = 99;
    ASSERT_EQ(table->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argError), S_OK);
    EXPECT_EQ(rec.number, 21);
    EXPECT_EQ(rec.text, "Good");
    EXPECT_TRUE(rec.flag);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);

    struct Case {
        DISPID id;
        UINT count;
        HRESULT expected;
        UINT argError;
    };
    const Case cases[] = {
        {7, 3, DISP_E_MEMBERNOTFOUND, 99},
        {1, 2, DISP_E_BADPARAMCOUNT, 99},
        {2, 3, DISP_E_BADPARAMCOUNT, 99},
    };
    for (const Case& c : cases) {
        DISPPARAMS p = {args + (3 - c.count), nullptr, c.count, 0};
        argError = 99;
        EXPECT_EQ(table->Invoke(c.id, GUID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, &argError), c.expected);
        EXPECT_EQ(argError, c.argError);
    }
    // The BSTR where the I4 belongs: the first argument, COM index 2.
    VARIANT swapped[3] = {VariantBool(false), VariantBstr("x"), VariantBstr("21")};
    DISPPARAMS p = {swapped, nullptr, 3, 0};
    EXPECT_EQ(table->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, &argError), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 2u);
    // Named arguments are refused.
    DISPID named = 0;
    DISPPARAMS withNames = {args, &named, 3, 1};
    EXPECT_EQ(table->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &withNames, nullptr, nullptr, nullptr),
              DISP_E_NONAMEDARGS);

    // VT_VARIANT takes any type; a dispatch argument keeps its reference count right.
    VARIANT any = VariantDispatch(table);
    DISPPARAMS one = {&any, nullptr, 1, 0};
    ASSERT_EQ(table->Invoke(2, GUID_NULL, 0, DISPATCH_METHOD, &one, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_DISPATCH);
    EXPECT_EQ(result.pdispVal, table);
    VariantClear(&result);
    VariantClear(&any);

    for (VARIANT& v : args)
        VariantClear(&v);
    for (VARIANT& v : swapped)
        VariantClear(&v);
    EXPECT_EQ(table->Release(), 0u);
}

namespace {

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
    EXPECT_EQ(LibraryFileNames("ZQLINK.DLL"), (std::vector<std::string>{"libZQLINK.so", "libzqlink.so"}));
    EXPECT_EQ(LibraryFileNames("C:\\lib\\Probe.Dll"), (std::vector<std::string>{"C:/lib/libProbe.so", "C:/lib/libprobe.so"}));
    EXPECT_EQ(LibraryFileNames("/opt/libx.so"), std::vector<std::string>{"/opt/libx.so"});
    EXPECT_EQ(PlainExportName("?GetAgentVersion@@YAKQAGAAPAG@Z"), "GetAgentVersion");
    EXPECT_EQ(PlainExportName("_DllGetClassObject@12"), "DllGetClassObject");
    EXPECT_EQ(PlainExportName("DllGetClassObject"), "");
    EXPECT_EQ(PlainExportName("a@b"), "");
}

TEST(Library, LoadsTheProbeByAnyCaseAndByPathAsOneLibrary)
{
    const std::string names[] = {"probe.dll", "PROBE.DLL", ProbeFolder() + "libprobe.so", ProbeFolder() + "Probe.DLL"};
    unsigned long last = 0;
    for (const std::string& name : names) {
        HMODULE module = LoadLibraryA(name.c_str());
        ASSERT_NE(module, nullptr) << name;
        auto call = reinterpret_cast<VersionCall>(GetProcAddress(module, "?GetAgentVersion@@YAKQAGAAPAG@Z"));
        ASSERT_NE(call, nullptr) << name;
        const unsigned long n = call(nullptr, nullptr);
        EXPECT_EQ(n, last + 1) << name; // the same copy each time
        last = n;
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
    EXPECT_EQ(LoadLibraryA(junk.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));

    HMODULE module = LoadLibraryA("probe.dll");
    ASSERT_NE(module, nullptr);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), 127u);
    EXPECT_EQ(GetProcAddress(module, "?NoSuchExport@@YAXXZ"), nullptr);
    EXPECT_EQ(GetLastError(), 127u);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(FreeLibrary(nullptr));
}
