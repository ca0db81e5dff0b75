#include "platform/com/Dispatch.h"

#include <algorithm>
#include <cctype>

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
    VariantClear(dest);
    VARIANT copy = *source;
    if (source->vt == VT_BSTR && source->bstrVal) {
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

namespace hd::com {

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

ULONG DispatchTable::Release()
{
    ULONG left;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        left = m_refs > 0 ? --m_refs : 0;
    }
    if (left == 0)
        delete this;
    return left;
}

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
        ids[i] = DISPID_UNKNOWN;
        // Only the member's own name is known; its argument names are not.
        if (i > 0 || !names[i]) {
            hr = DISP_E_UNKNOWNNAME;
            continue;
        }
        std::u16string_view wide(names[i]);
        const std::string name = Utf8FromUtf16(wide);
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
                              EXCEPINFO*, UINT* argError)
{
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
        const bool put = (flags & DISPATCH_PROPERTYPUT) && params->cNamedArgs == 1 && params->rgdispidNamedArgs &&
                         params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
        if (!put)
            return DISP_E_NONAMEDARGS;
    }
    if (params->cArgs != types.size())
        return DISP_E_BADPARAMCOUNT;
    std::vector<const VARIANT*> args(params->cArgs);
    for (UINT i = 0; i < params->cArgs; ++i) {
        // COM passes the first argument last.
        const UINT comIndex = params->cArgs - 1 - i;
        const VARIANT* arg = &params->rgvarg[comIndex];
        if (types[i] != VT_VARIANT && arg->vt != types[i]) {
            if (argError)
                *argError = comIndex;
            return DISP_E_TYPEMISMATCH;
        }
        args[i] = arg;
    }
    VARIANT local;
    VariantInit(&local);
    VARIANT* out = result ? result : &local;
    if (result)
        VariantInit(result);
    const HRESULT hr = handler ? handler(args, out) : S_OK;
    VariantClear(&local);
    return hr;
}

} // namespace hd::com
