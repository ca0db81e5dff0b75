/*
 * Carries out calls that are bound at run time: the VARIANT routines make, copy, convert and free
 * tagged values, and DispatchTable finds a member and runs its handler. A caller gets an id from
 * GetIDsOfNames and passes it to Invoke, which converts the arguments with VariantChangeType and
 * reports a thrown C++ exception through FillException. A VARIANT owns its text or its object
 * reference until VariantClear gives it up. The member list and the reference count share one
 * mutex, which is not held while a handler runs.
 */
#include "platform/com/Dispatch.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cmath>

// Overwrites without freeing, so it is meant for a fresh VARIANT; one that owns something has to
// go through VariantClear.
void VariantInit(VARIANT* v)
{
    if (!v)
        return;
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->pdispVal = nullptr;
}

HRESULT VariantClear(VARIANT* v)
{
    if (!v)
        return E_INVALIDARG;
    // A text held by reference has a different vt (VT_BSTR | VT_BYREF), so it is not freed here
    // and stays with its owner.
    if (v->vt == VT_BSTR)
        SysFreeString(v->bstrVal);
    else if (v->vt == VT_DISPATCH && v->pdispVal)
        v->pdispVal->Release();
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source)
{
    if (!dest || !source)
        return E_INVALIDARG;
    if (dest == source)
        return S_OK;
    // As dest is emptied first, a failed text copy leaves it VT_EMPTY, not with its old value.
    VariantClear(dest);
    VARIANT copy = *source;
    if (source->vt == VT_BSTR && source->bstrVal) {
        // Copied by bytes, so embedded NULs and an odd length survive.
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source->bstrVal),
                                             SysStringByteLen(source->bstrVal));
        if (!copy.bstrVal)
            return E_OUTOFMEMORY;
    } else if (source->vt == VT_DISPATCH && source->pdispVal) {
        source->pdispVal->AddRef();
    }
    *dest = copy;
    return S_OK;
}

namespace {

// The text of a BSTR between its blanks.
std::string TrimmedText(BSTR text)
{
    const std::string utf8 = hd::com::Utf8FromBstr(text);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t begin = 0, end = utf8.size();
    while (begin < end && blank(utf8[begin]))
        ++begin;
    while (end > begin && blank(utf8[end - 1]))
        --end;
    return utf8.substr(begin, end - begin);
}

// A decimal number: a sign, digits with a fraction, an exponent.
HRESULT NumberFromText(const std::string& text, double& value)
{
    // The form is checked by hand before from_chars reads the value, because from_chars would
    // accept "inf" and "nan", refuse a leading '+', and read "1e" as 1 with the rest left over.
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    const std::size_t mantissa = i;
    std::size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            ++digits;
        }
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and the empty text
    // do not.
    if (digits == 0)
        return DISP_E_TYPEMISMATCH;
    bool negativeExponent = false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            negativeExponent = text[i++] == '-';
        std::size_t exponentDigits = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return DISP_E_TYPEMISMATCH;
    }
    if (i != n)
        return DISP_E_TYPEMISMATCH;
    const bool negative = text[0] == '-';
    double magnitude = 0;
    // Starts after the sign, which is put back below.
    const auto [end, ec] = std::from_chars(text.data() + mantissa, text.data() + n, magnitude);
    if (ec == std::errc::result_out_of_range) {
        // from_chars gives the same error for too large and too small, so the exponent's sign
        // decides: "1e400" is an overflow, "1e-400" becomes 0.
        if (!negativeExponent)
            return DISP_E_OVERFLOW;
        magnitude = 0; // too small to tell from nothing
    } else if (ec != std::errc() || end != text.data() + n) {
        return DISP_E_TYPEMISMATCH;
    }
    value = negative ? -magnitude : magnitude;
    return S_OK;
}

HRESULT LongFromDouble(double value, LONG& out)
{
    const double rounded = std::nearbyint(value); // half to even
    // Tested after rounding: 2147483647.4 fits, while 2147483647.5 rounds up to 2147483648 and is
    // refused. The negated form refuses a NaN as well, since its comparisons are false.
    if (!(rounded >= static_cast<double>(INT32_MIN) && rounded <= static_cast<double>(INT32_MAX)))
        return DISP_E_OVERFLOW;
    out = static_cast<LONG>(rounded);
    return S_OK;
}

bool SameTextNoCase(const std::string& a, const char* b)
{
    const std::string_view other(b);
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// The result is built in a local value and dest is changed only on success, so a failed conversion
// leaves dest as it was and dest may be the same VARIANT as source.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, WORD, VARTYPE vt)
{
    if (!dest || !source)
        return E_INVALIDARG;
    if (vt != VT_EMPTY && vt != VT_I4 && vt != VT_BOOL && vt != VT_BSTR && vt != VT_VARIANT)
        return DISP_E_BADVARTYPE;
    // Read through a reference, into a value of our own.
    VARIANT from;
    VariantInit(&from);
    if (source->vt == (VT_BSTR | VT_BYREF)) {
        from.vt = VT_BSTR;
        from.bstrVal = source->pbstrVal ? *source->pbstrVal : nullptr;
    } else {
        // A shallow copy: the text or object still belongs to source, so from must not be cleared.
        from = *source;
    }
    VARIANT to;
    VariantInit(&to);
    HRESULT hr = S_OK;
    if (vt == VT_VARIANT || vt == from.vt) {
        // VariantCopy gives the result a text or reference of its own. For VT_VARIANT, a text held
        // by reference comes out as a plain VT_BSTR.
        hr = VariantCopy(&to, &from);
    } else if (vt == VT_EMPTY) {
        // nothing to carry
    } else {
        switch (from.vt) {
        case VT_EMPTY:
            to = vt == VT_I4 ? hd::com::VariantI4(0) : vt == VT_BOOL ? hd::com::VariantBool(false)
                                                                     : hd::com::VariantBstr("");
            break;
        case VT_I4:
        case VT_BOOL: {
            // True counts as -1, as a number and as the text "-1".
            const LONG number = from.vt == VT_I4 ? from.lVal : (from.boolVal != VARIANT_FALSE ? -1 : 0);
            to = vt == VT_I4 ? hd::com::VariantI4(number) : vt == VT_BOOL ? hd::com::VariantBool(number != 0)
                                                                          : hd::com::VariantBstr(std::to_string(number));
            break;
        }
        case VT_BSTR: {
            const std::string text = TrimmedText(from.bstrVal);
            // The words count only when a VT_BOOL is wanted; "true" asked for as VT_I4 goes on to
            // the number parser and is a type mismatch.
            if (vt == VT_BOOL && (SameTextNoCase(text, "true") || SameTextNoCase(text, "false"))) {
                to = hd::com::VariantBool(SameTextNoCase(text, "true"));
                break;
            }
            double number = 0;
            hr = NumberFromText(text, number);
            if (SUCCEEDED(hr) && vt == VT_BOOL) {
                // Any number but 0 is true, with no rounding: "0.4" is true as VT_BOOL but 0 as
                // VT_I4.
                to = hd::com::VariantBool(number != 0);
            } else if (SUCCEEDED(hr)) {
                LONG value = 0;
                hr = LongFromDouble(number, value);
                if (SUCCEEDED(hr))
                    to = hd::com::VariantI4(value);
            }
            break;
        }
        default: hr = DISP_E_TYPEMISMATCH; break;
        }
    }
    if (FAILED(hr))
        return hr;
    VariantClear(dest); // may be the source: read what it held before this
    *dest = to;
    return S_OK;
}

namespace hd::com {

// Earlier texts in *exception are overwritten, not freed. An empty source leaves bstrSource null,
// while an empty description still gets a string.
void FillException(EXCEPINFO* exception, HRESULT scode, std::string_view source, std::string_view description)
{
    if (!exception)
        return;
    *exception = EXCEPINFO{};
    exception->bstrSource = source.empty() ? nullptr : BstrFromUtf8(source);
    exception->bstrDescription = BstrFromUtf8(description);
    exception->scode = scode;
}

// The fields are null afterwards, so clearing twice does no harm.
void ClearException(EXCEPINFO* exception)
{
    if (!exception)
        return;
    SysFreeString(exception->bstrSource);
    SysFreeString(exception->bstrDescription);
    SysFreeString(exception->bstrHelpFile);
    *exception = EXCEPINFO{};
}

std::string ExceptionText(const EXCEPINFO& exception) { return Utf8FromBstr(exception.bstrDescription); }

VARIANT VariantI4(LONG value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

VARIANT VariantBool(bool value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

VARIANT VariantBstr(std::string_view utf8)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = BstrFromUtf8(utf8);
    return v;
}

VARIANT VariantDispatch(IDispatch* dispatch)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = dispatch;
    // This reference belongs to the VARIANT and is released by VariantClear.
    if (dispatch)
        dispatch->AddRef();
    return v;
}

DispatchTable::DispatchTable() = default;
DispatchTable::~DispatchTable() = default;

void DispatchTable::Add(Member member)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_members.push_back(std::move(member));
}

HRESULT DispatchTable::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
        *out = static_cast<IDispatch*>(this);
        // AddRef locks m_mutex itself, and the mutex is not recursive, so this method must not
        // hold it.
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG DispatchTable::AddRef()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ++m_refs;
}

// The last Release deletes the object, so a DispatchTable has to be created with new and not used
// after its count reaches 0.
ULONG DispatchTable::Release()
{
    ULONG left;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        left = m_refs > 0 ? --m_refs : 0;
    }
    // Outside the lock's scope because the mutex is a member and must not be destroyed while held.
    // The decision rests on the local copy, not on m_refs.
    if (left == 0)
        delete this;
    return left;
}

// A count of 0 tells the caller there is no type information, in keeping with GetTypeInfo's
// E_NOTIMPL.
HRESULT DispatchTable::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT DispatchTable::GetTypeInfo(UINT, LCID, void** typeInfo)
{
    if (typeInfo)
        *typeInfo = nullptr;
    return E_NOTIMPL;
}

namespace {

bool SameNameNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

HRESULT DispatchTable::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (!names || !ids || count == 0)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_mutex);
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
        // Set for each name first, so names that are not found read as DISPID_UNKNOWN; the loop
        // goes on after a failure to fill the remaining ids.
        ids[i] = DISPID_UNKNOWN;
        // Only the member's own name is known; its argument names are not.
        if (i > 0 || !names[i]) {
            hr = DISP_E_UNKNOWNNAME;
            continue;
        }
        std::u16string_view wide(names[i]);
        const std::string name = Utf8FromUtf16(wide);
        // Case is ignored, and of two members with the same name the one added first is found.
        auto it = std::find_if(m_members.begin(), m_members.end(),
                               [&](const Member& m) { return SameNameNoCase(m.name, name); });
        if (it == m_members.end())
            hr = DISP_E_UNKNOWNNAME;
        else
            ids[i] = it->id;
    }
    return hr;
}

HRESULT DispatchTable::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* exception, UINT* argError)
{
    // Copied out under the lock, so that the handler can run without it. A handler may then call
    // back into this table, and an Add meanwhile cannot pull the member from under the call.
    Handler handler;
    std::vector<VARTYPE> types;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_members.begin(), m_members.end(), [&](const Member& m) { return m.id == member; });
        if (it == m_members.end())
            return DISP_E_MEMBERNOTFOUND;
        handler = it->handler;
        types = it->args;
    }
    static DISPPARAMS none = {nullptr, nullptr, 0, 0};
    if (!params)
        params = &none;
    if (params->cArgs > 0 && !params->rgvarg)
        return E_INVALIDARG;
    if (params->cNamedArgs > 0) {
        // The one named argument accepted is the value of a property assignment. It lies in rgvarg
        // and is counted and converted like the others.
        const bool put = (flags & DISPATCH_PROPERTYPUT) && params->cNamedArgs == 1 && params->rgdispidNamedArgs &&
                         params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
        if (!put)
            return DISP_E_NONAMEDARGS;
    }
    // The count has to match exactly; there are no optional arguments.
    if (params->cArgs != types.size())
        return DISP_E_BADPARAMCOUNT;

    // Arguments of another type than declared are converted into values of
    // the call's own; a text asked for by reference is a copy the call may change.
    std::vector<VARIANT> converted(params->cArgs);
    // Sized once and never resized, because pbstrVal below points at its elements.
    std::vector<BSTR> texts(params->cArgs, nullptr);
    for (VARIANT& v : converted)
        VariantInit(&v);
    // A text lent by reference is freed through texts[i], which by then may hold a string the
    // handler put there. VariantClear does nothing for arguments that were not converted, as those
    // are still VT_EMPTY.
    auto freeConverted = [&] {
        for (UINT i = 0; i < params->cArgs; ++i) {
            if (converted[i].vt == (VT_BSTR | VT_BYREF))
                SysFreeString(texts[i]);
            else
                VariantClear(&converted[i]);
        }
    };
    std::vector<const VARIANT*> args(params->cArgs);
    for (UINT i = 0; i < params->cArgs; ++i) {
        // COM passes the first argument last.
        const UINT comIndex = params->cArgs - 1 - i;
        // With three arguments, i = 0 reads rgvarg[2], so args ends up in declared order.
        const VARIANT* arg = &params->rgvarg[comIndex];
        const VARTYPE wanted = types[i];
        if (wanted == VT_VARIANT || arg->vt == wanted) {
            // Passed without a copy, so a handler that changes a by-reference text changes the
            // caller's own string.
            args[i] = arg;
            continue;
        }
        HRESULT hr;
        if (wanted == (VT_BSTR | VT_BYREF)) {
            VARIANT text;
            VariantInit(&text);
            hr = ::VariantChangeType(&text, arg, 0, VT_BSTR);
            if (SUCCEEDED(hr)) {
                texts[i] = text.bstrVal;
                converted[i].vt = VT_BSTR | VT_BYREF;
                converted[i].pbstrVal = &texts[i];
            }
        } else {
            hr = ::VariantChangeType(&converted[i], arg, 0, wanted);
        }
        if (FAILED(hr)) {
            // The index reported is the position in rgvarg, not in the declared order.
            if (argError)
                *argError = comIndex;
            // Arguments converted before this one already own texts or references.
            freeConverted();
            return hr;
        }
        args[i] = &converted[i];
    }
    VARIANT local;
    VariantInit(&local);
    VARIANT* out = result ? result : &local;
    // Whatever result held is not freed, so the caller must pass one that owns nothing.
    if (result)
        VariantInit(result);
    HRESULT hr = S_OK;
    std::string failure;
    try {
        // A member without a handler succeeds with an empty result.
        hr = handler ? handler(args, out) : S_OK;
    } catch (const std::exception& e) {
        // An empty what() is replaced, because the test below takes an empty failure to mean that
        // nothing was thrown.
        failure = *e.what() ? e.what() : "An unexpected error occurred.";
    } catch (...) {
        failure = "An unexpected error occurred.";
    }
    if (!failure.empty()) {
        // Drops a value the handler may have stored before it threw.
        VariantClear(out);
        FillException(exception, E_FAIL, program_invocation_short_name, failure);
        hr = DISP_E_EXCEPTION;
    }
    // Frees the handler's value when the caller wanted no result; otherwise local is still empty.
    VariantClear(&local);
    freeConverted();
    return hr;
}

} // namespace hd::com
