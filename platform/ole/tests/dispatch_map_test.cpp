// Dispatch maps and the dispatch driver, in one process: the driver's VTS_
// arguments reach the map's member functions as their C++ types.
#include "platform/ole/DispatchMap.h"

#include <gtest/gtest.h>

namespace {

// A dispatch object whose members record what reached them in `seen`, so that a test can compare
// the C++ values with what the driver was given. It is reference counted and its destructor is
// protected, so it must live on the heap and go through Release.
class Document : public hd::com::DispatchTable {
public:
    Document()
    {
        hd::ole::DispatchMap map(*this);
        // The VTS_ strings join into one list with an entry for each parameter, in order; it must
        // agree with the member's signature, or Function throws as the last test shows.
        map.Function(this, "SetupCommunications", 1, &Document::SetupCommunications, VT_BOOL,
                     VTS_I4 VTS_BSTR VTS_BSTR VTS_BSTR VTS_BSTR VTS_BSTR VTS_I4 VTS_I4 VTS_I4 VTS_I4);
        map.Function(this, "SetViewStatus", 2, &Document::SetViewStatus, VT_BOOL, VTS_BSTR);
        map.Function(this, "SetTreeStatus", 3, &Document::SetTreeStatus, VT_EMPTY, VTS_PBSTR VTS_PBSTR VTS_PBSTR);
        map.Function(this, "Name", 4, &Document::Name, VT_BSTR, VTS_NONE);
        map.Function(this, "Twice", 5, &Document::Twice, VT_I4, VTS_I4);
    }

    BOOL SetupCommunications(long transport, LPCSTR host, LPCSTR label, LPCSTR path, LPCSTR, LPCSTR baud, long a,
                             long b, long, long flags)
    {
        // The fifth text and the ninth argument, both unnamed, are left out of the record.
        // Streaming `host` and reading its first character need a non-null pointer, so a null text
        // has to arrive as "".
        seen = std::to_string(transport) + "|" + host + "|" + label + "|" + path + "|" + baud + "|" +
               std::to_string(a) + "|" + std::to_string(b) + "|" + std::to_string(flags);
        return *host != '\0';
    }
    BOOL SetViewStatus(LPCSTR status)
    {
        seen = status;
        return TRUE;
    }
    void SetTreeStatus(BSTR* address, BSTR* name, BSTR* status)
    {
        seen = hd::com::Utf8FromBstr(*address) + "|" + hd::com::Utf8FromBstr(*name) + "|" +
               hd::com::Utf8FromBstr(*status);
        // The incoming string is freed before its slot is overwritten, or it would leak; the
        // caller then owns the replacement.
        SysFreeString(*status);
        *status = hd::com::BstrFromUtf8("seen");
    }
    CString Name() { return CString("Zq410 Document"); }
    LONG Twice(int v) { return v * 2; }

    std::string seen;

protected:
    ~Document() override = default;
};

TEST(DispatchMaps, DriverArgumentsReachTheMembersAsTheirTypes)
{
    auto* doc = new Document;
    // With this the count is two: ReleaseDispatch drops the driver's, and `doc` stays readable
    // until the test's own Release.
    doc->AddRef(); // the test's own reference, beside the driver's
    COleDispatchDriver driver(doc);

    static BYTE setup[] = VTS_I4 VTS_BSTR VTS_BSTR VTS_BSTR VTS_BSTR VTS_BSTR VTS_I4 VTS_I4 VTS_I4 VTS_I4;
    BOOL ok = FALSE;
    driver.InvokeHelper(1, DISPATCH_METHOD, VT_BOOL, &ok, setup, 2L, "127.0.0.1", "", "ZQ410 Storage for zq410-1, zqtest",
                        "", "9600", 8L, 1L, 0L, 0L);
    EXPECT_TRUE(ok);
    EXPECT_EQ(doc->seen, "2|127.0.0.1||ZQ410 Storage for zq410-1, zqtest|9600|8|1|0");
    // `ok` is still TRUE from the call before, so FALSE shows that this call wrote its result.
    driver.InvokeHelper(1, DISPATCH_METHOD, VT_BOOL, &ok, setup, 2L, nullptr, "", "", "", "", 0L, 0L, 0L, 0L);
    EXPECT_FALSE(ok) << "a null text is the empty text";

    static BYTE status[] = VTS_BSTR;
    driver.InvokeHelper(2, DISPATCH_METHOD, VT_BOOL, &ok, status, "00000000000");
    EXPECT_TRUE(ok);
    EXPECT_EQ(doc->seen, "00000000000");

    BSTR address = hd::com::BstrFromUtf8("10.0.0.1");
    BSTR name = hd::com::BstrFromUtf8("ZQ410-1");
    BSTR text = hd::com::BstrFromUtf8("99999999999");
    static BYTE tree[] = VTS_PBSTR VTS_PBSTR VTS_PBSTR;
    driver.InvokeHelper(3, DISPATCH_METHOD, VT_EMPTY, nullptr, tree, &address, &name, &text);
    EXPECT_EQ(doc->seen, "10.0.0.1|ZQ410-1|99999999999");
    EXPECT_EQ(hd::com::Utf8FromBstr(text), "seen");
    // `text` now holds the member's replacement, so these three calls free each remaining string
    // once.
    SysFreeString(address);
    SysFreeString(name);
    SysFreeString(text);

    CString docName;
    driver.InvokeHelper(4, DISPATCH_PROPERTYGET | DISPATCH_METHOD, VT_BSTR, &docName, reinterpret_cast<const BYTE*>(VTS_NONE));
    EXPECT_EQ(docName.str(), "Zq410 Document");
    LONG twice = 0;
    static BYTE one[] = VTS_I4;
    driver.InvokeHelper(5, DISPATCH_METHOD, VT_I4, &twice, one, 21L);
    EXPECT_EQ(twice, 42);

    // Failures: the HRESULT, thrown or answered.
    try {
        // The constructor registers 1 to 5 only, so 9 finds no member. InvokeHelper throws the
        // HRESULT, while TryInvokeHelper below returns it.
        driver.InvokeHelper(9, DISPATCH_METHOD, VT_EMPTY, nullptr, reinterpret_cast<const BYTE*>(VTS_NONE));
        ADD_FAILURE() << "no exception";
    } catch (const COleException& e) {
        EXPECT_EQ(e.m_sc, DISP_E_MEMBERNOTFOUND);
    }
    // A text converts to the declared long as far as it spells one.
    twice = 0;
    // `status` describes one BSTR while the member declares a long: "21" becomes 21 and is doubled
    // to 42. The reset above keeps the earlier 42 from passing for this result.
    EXPECT_EQ(driver.TryInvokeHelper(5, DISPATCH_METHOD, VT_I4, &twice, status, "21"), S_OK);
    EXPECT_EQ(twice, 42);
    EXPECT_EQ(driver.TryInvokeHelper(5, DISPATCH_METHOD, VT_I4, &twice, status, "twenty-one"), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(driver.TryInvokeHelper(5, DISPATCH_METHOD, VT_I4, &twice, reinterpret_cast<const BYTE*>(VTS_NONE)),
              DISP_E_BADPARAMCOUNT);

    driver.ReleaseDispatch();
    EXPECT_EQ(driver.m_lpDispatch, nullptr);
    // Zero shows that the driver gave back exactly the one reference it held.
    EXPECT_EQ(doc->Release(), 0u);
}

TEST(DispatchMaps, TypesThatDoNotMatchTheFunctionAreRefused)
{
    auto* doc = new Document;
    hd::ole::DispatchMap map(*doc);
    // Twice takes one parameter, so two declared types fail on the count; the next line has the
    // right count but the wrong type. Number 6 is unused, so the refusal is not over a taken
    // number.
    EXPECT_THROW(map.Function(doc, "Twice", 6, &Document::Twice, VT_I4, VTS_I4 VTS_I4), std::invalid_argument);
    EXPECT_THROW(map.Function(doc, "Twice", 6, &Document::Twice, VT_I4, "\x07"), std::invalid_argument);
    doc->Release();
}

} // namespace
