#pragma once
// COleDispatchDriver: calls an automation object by DISPID with the argument
// types spelled as VTS_ strings, as the system's code calls its applets.
//   static BYTE params[] = VTS_I4 VTS_BSTR VTS_PBSTR;
//   driver.InvokeHelper(1, DISPATCH_METHOD, VT_BOOL, &result, params, 2L, "host", &text);
// Arguments: VTS_I4 a long, VTS_BOOL a BOOL, VTS_BSTR an LPCSTR (UTF-8, null
// for the empty text), VTS_PBSTR a BSTR* that the object may change. Results:
// VT_EMPTY none, VT_I4 a LONG*, VT_BOOL a BOOL*, VT_BSTR a CString*, VT_VARIANT
// a VARIANT* (the caller clears it).
#include "platform/ole/Ole.h"
#include "platform/ui/AfxString.h"

#include <cstdarg>
#include <exception>

#define VTS_NONE ""
#define VTS_I4 "\x03"
#define VTS_BSTR "\x08"
#define VTS_BOOL "\x0B"
#define VTS_VARIANT "\x0C"
#define VTS_PBSTR "\x48"

// A failed call of an automation object: its HRESULT.
class COleException : public std::exception {
public:
    explicit COleException(HRESULT sc = S_OK) : m_sc(sc) {}
    const char* what() const noexcept override { return "OLE call failed"; }
    HRESULT m_sc;
};

class COleDispatchDriver {
public:
    COleDispatchDriver() = default;
    explicit COleDispatchDriver(IDispatch* dispatch, BOOL autoRelease = TRUE);
    ~COleDispatchDriver();
    COleDispatchDriver(const COleDispatchDriver&) = delete;
    COleDispatchDriver& operator=(const COleDispatchDriver&) = delete;

    // Creates the object (a local server) and keeps its IDispatch. FALSE with
    // the reason in *error when it cannot.
    BOOL CreateDispatch(REFCLSID clsid, COleException* error = nullptr);
    BOOL CreateDispatch(LPCSTR progId, COleException* error = nullptr);
    void AttachDispatch(IDispatch* dispatch, BOOL autoRelease = TRUE);
    IDispatch* DetachDispatch();
    void ReleaseDispatch();

    // Throws COleException when the call fails.
    void InvokeHelper(DISPID member, WORD flags, VARTYPE resultType, void* result, const BYTE* paramInfo, ...);
    // The same, answering the HRESULT instead of throwing.
    HRESULT InvokeHelperV(DISPID member, WORD flags, VARTYPE resultType, void* result, const BYTE* paramInfo,
                          va_list args);
    HRESULT TryInvokeHelper(DISPID member, WORD flags, VARTYPE resultType, void* result, const BYTE* paramInfo, ...);

    IDispatch* m_lpDispatch = nullptr;
    BOOL m_bAutoRelease = TRUE;
};
