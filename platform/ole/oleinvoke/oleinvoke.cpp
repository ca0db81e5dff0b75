// oleinvoke PROGID DISPID [ARG...]
// Calls member DISPID of the running object of the class PROGID names (its
// running-object entry), with the arguments in order: "i:N" a long, "s:TEXT"
// a BSTR, "r:TEXT" a BSTR by reference, anything else a BSTR. Prints the
// result (or "ok" for none) and answers 0; 1 with the HRESULT (and the text of
// an exception the call raised) on standard error when the object or the call
// fails, 2 on a bad command line.
#include "platform/ole/Ole.h"
#include "platform/service/Program.h"
#include "platform/ui/AfxApp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: oleinvoke PROGID DISPID [i:N | s:TEXT | r:TEXT | TEXT]...\n");
    return 2;
}

bool ParseLong(const std::string& text, long& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<long>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (const int answered = hd::program::AnswerHelpOrVersion(
            argc, argv, "oleinvoke",
            "usage: oleinvoke PROGID DISPID [i:N | s:TEXT | r:TEXT | TEXT]...\n"
            "\nCalls member DISPID of the running object of PROGID with the arguments in order:\n"
            "i:N a long, s:TEXT a string, r:TEXT a string by reference, anything else a string.\n"
            "Prints the result (\"ok\" for none). Exit status: 0 done, 1 failed, 2 usage.\n");
        answered >= 0)
        return answered;
    if (argc >= 2 && argv[1][0] == '-')
        return Usage();
    if (const std::string problem = hd::program::DataRootProblem(); !problem.empty()) {
        std::fprintf(stderr, "oleinvoke: %s\n", problem.c_str());
        return 1;
    }
    hd::ui::EnsureApplication(); // calls wait in the layer's message loop
    if (argc < 3)
        return Usage();
    long dispid = 0;
    if (!ParseLong(argv[2], dispid))
        return Usage();

    // Arguments in call order; DISPPARAMS takes them last first.
    std::vector<VARIANT> args;
    std::vector<BSTR> byRef;
    byRef.reserve(static_cast<std::size_t>(argc));
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("i:", 0) == 0) {
            long v = 0;
            if (!ParseLong(a.substr(2), v))
                return Usage();
            args.push_back(hd::com::VariantI4(static_cast<LONG>(v)));
        } else if (a.rfind("r:", 0) == 0) {
            VARIANT text = hd::com::VariantBstr(a.substr(2));
            byRef.push_back(text.bstrVal);
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_BSTR | VT_BYREF;
            v.pbstrVal = &byRef.back();
            args.push_back(v);
        } else {
            args.push_back(hd::com::VariantBstr(a.rfind("s:", 0) == 0 ? a.substr(2) : a));
        }
    }
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());

    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(argv[1], &clsid);
    IUnknown* unknown = nullptr;
    if (SUCCEEDED(hr))
        hr = GetActiveObject(clsid, nullptr, &unknown);
    IDispatch* dispatch = nullptr;
    if (SUCCEEDED(hr))
        hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    if (SUCCEEDED(hr)) {
        DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        UINT argError = 0;
        hr = dispatch->Invoke(static_cast<DISPID>(dispid), GUID_NULL, 0, DISPATCH_METHOD, &params, &result,
                              &exception, &argError);
    }
    if (SUCCEEDED(hr)) {
        switch (result.vt) {
        case VT_I4: std::printf("%ld\n", static_cast<long>(result.lVal)); break;
        case VT_BOOL: std::printf("%s\n", result.boolVal ? "TRUE" : "FALSE"); break;
        case VT_BSTR: std::printf("%s\n", hd::com::Utf8FromBstr(result.bstrVal).c_str()); break;
        default: std::printf("ok\n"); break;
        }
    } else if (hr == DISP_E_EXCEPTION) {
        std::fprintf(stderr, "oleinvoke: 0x%08X: %s\n", static_cast<unsigned>(hr),
                     hd::com::ExceptionText(exception).c_str());
    } else {
        std::fprintf(stderr, "oleinvoke: 0x%08X\n", static_cast<unsigned>(hr));
    }
    hd::com::ClearException(&exception);
    VariantClear(&result);
    for (VARIANT& v : args)
        if (v.vt == VT_BSTR)
            VariantClear(&v);
    for (BSTR b : byRef)
        SysFreeString(b);
    if (dispatch)
        dispatch->Release();
    if (unknown)
        unknown->Release();
    return SUCCEEDED(hr) ? 0 : 1;
}
