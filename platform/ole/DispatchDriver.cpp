/*
 * Turns calls with C variable arguments into IDispatch calls. A driver holds at most one object,
 * and m_bAutoRelease says whether letting go of it also releases it. InvokeHelper and
 * TryInvokeHelper both go through InvokeHelperV, which packs the arguments, calls the object and
 * converts the result; the first throws a COleException on failure, the second returns the code.
 */
#include "platform/ole/DispatchDriver.h"

#include <vector>

COleDispatchDriver::COleDispatchDriver(IDispatch* dispatch, BOOL autoRelease)
    : m_lpDispatch(dispatch), m_bAutoRelease(autoRelease)
{
}

COleDispatchDriver::~COleDispatchDriver() { ReleaseDispatch(); }

BOOL COleDispatchDriver::CreateDispatch(REFCLSID clsid, COleException* error)
{
    // The former object goes before the new one is made, so a failed creation leaves the driver
    // empty.
    ReleaseDispatch();
    IDispatch* dispatch = nullptr;
    const HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    if (FAILED(hr)) {
        if (error)
            error->m_sc = hr;
        return FALSE;
    }
    AttachDispatch(dispatch, TRUE);
    return TRUE;
}

BOOL COleDispatchDriver::CreateDispatch(LPCSTR progId, COleException* error)
{
    CLSID clsid;
    const HRESULT hr = CLSIDFromProgID(progId, &clsid);
    // An unknown name returns before the other overload runs, so here the driver keeps the object
    // it had.
    if (FAILED(hr)) {
        if (error)
            error->m_sc = hr;
        return FALSE;
    }
    return CreateDispatch(clsid, error);
}

// Adds no reference: with autoRelease set, the caller's own passes to the driver.
void COleDispatchDriver::AttachDispatch(IDispatch* dispatch, BOOL autoRelease)
{
    ReleaseDispatch();
    m_lpDispatch = dispatch;
    m_bAutoRelease = autoRelease;
}

// The reference passes to the caller, and the destructor then finds nothing to release.
IDispatch* COleDispatchDriver::DetachDispatch()
{
    IDispatch* dispatch = m_lpDispatch;
    m_lpDispatch = nullptr;
    return dispatch;
}

void COleDispatchDriver::ReleaseDispatch()
{
    if (m_lpDispatch && m_bAutoRelease)
        m_lpDispatch->Release();
    m_lpDispatch = nullptr;
}

// paramInfo is a list of type codes ending in zero, one byte for each argument; null means no
// arguments. The codes must match what is passed, since va_arg cannot check: 0x03 then 0x0B reads
// a long and then an int.
HRESULT COleDispatchDriver::InvokeHelperV(DISPID member, WORD flags, VARTYPE resultType, void* result,
                                          const BYTE* paramInfo, va_list args)
{
    if (!m_lpDispatch)
        return E_POINTER;
    // The arguments in call order first; COM wants them last one first.
    std::vector<VARIANT> values;
    for (const BYTE* p = paramInfo; p && *p; ++p) {
        VARIANT v;
        VariantInit(&v);
        switch (*p) {
        case 0x03:
            v.vt = VT_I4;
            v.lVal = static_cast<LONG>(va_arg(args, long));
            break;
        case 0x0B:
            v.vt = VT_BOOL;
            v.boolVal = va_arg(args, int) ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case 0x08: {
            const char* text = va_arg(args, const char*);
            // Makes a BSTR of its own, which is freed after the call; null text is sent as empty
            // text.
            v = hd::com::VariantBstr(text ? text : "");
            break;
        }
        case 0x48:
            v.vt = VT_BSTR | VT_BYREF;
            // Only the address is passed. The string stays the caller's, which is why the clean-up
            // after the call leaves it out.
            v.pbstrVal = va_arg(args, BSTR*);
            break;
        case 0x0C: {
            const VARIANT* given = va_arg(args, const VARIANT*);
            if (given)
                VariantCopy(&v, given);
            break;
        }
        default:
            // Without a known type the next argument cannot be found either, so what was gathered
            // is freed and nothing is called.
            for (auto& value : values)
                VariantClear(&value);
            return DISP_E_BADVARTYPE;
        }
        values.push_back(v);
    }
    // Arguments 1, 2, 3 become 3, 2, 1. The copies share their strings with values, so only this
    // vector is cleared.
    std::vector<VARIANT> reversed(values.rbegin(), values.rend());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    if (flags & DISPATCH_PROPERTYPUT) {
        // COM expects the new value of a property as a named argument. Named ones come first in
        // rgvarg, which after the reversal is the last argument passed.
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    VARIANT out;
    VariantInit(&out);
    HRESULT hr = m_lpDispatch->Invoke(member, GUID_NULL, 0, flags, &params, &out, nullptr, nullptr);
    for (auto& value : reversed)
        if (value.vt != (VT_BSTR | VT_BYREF))
            VariantClear(&value);
    // The member has already run by now: a type mismatch below says only that its result did not
    // fit.
    if (SUCCEEDED(hr) && result) {
        switch (resultType) {
        case VT_EMPTY: break;
        case VT_I4:
            // A true VT_BOOL arrives as -1 in a LONG, the value of VARIANT_TRUE. In the opposite
            // case below, any nonzero number becomes 1.
            if (out.vt == VT_I4)
                *static_cast<LONG*>(result) = out.lVal;
            else if (out.vt == VT_BOOL)
                *static_cast<LONG*>(result) = out.boolVal;
            else
                hr = DISP_E_TYPEMISMATCH;
            break;
        case VT_BOOL:
            if (out.vt == VT_BOOL)
                *static_cast<BOOL*>(result) = out.boolVal != VARIANT_FALSE;
            else if (out.vt == VT_I4)
                *static_cast<BOOL*>(result) = out.lVal != 0;
            else
                hr = DISP_E_TYPEMISMATCH;
            break;
        case VT_BSTR:
            if (out.vt == VT_BSTR || out.vt == VT_EMPTY)
                *static_cast<CString*>(result) = CString(hd::com::Utf8FromBstr(out.vt == VT_BSTR ? out.bstrVal : nullptr));
            else
                hr = DISP_E_TYPEMISMATCH;
            break;
        case VT_VARIANT:
            *static_cast<VARIANT*>(result) = out;
            // The caller owns the value now; emptying out keeps the final VariantClear from
            // freeing it.
            VariantInit(&out);
            break;
        default: hr = DISP_E_BADVARTYPE;
        }
    }
    VariantClear(&out);
    return hr;
}

void COleDispatchDriver::InvokeHelper(DISPID member, WORD flags, VARTYPE resultType, void* result,
                                      const BYTE* paramInfo, ...)
{
    va_list args;
    va_start(args, paramInfo);
    const HRESULT hr = InvokeHelperV(member, flags, resultType, result, paramInfo, args);
    // The list has to be ended before the throw leaves the function.
    va_end(args);
    if (FAILED(hr))
        throw COleException(hr);
}

HRESULT COleDispatchDriver::TryInvokeHelper(DISPID member, WORD flags, VARTYPE resultType, void* result,
                                            const BYTE* paramInfo, ...)
{
    va_list args;
    va_start(args, paramInfo);
    const HRESULT hr = InvokeHelperV(member, flags, resultType, result, paramInfo, args);
    va_end(args);
    return hr;
}
