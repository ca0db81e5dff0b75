#pragma once
// Dispatch maps: the automation members of a class as MFC declares them,
// a member function with its result type and its VTS_ argument types,
//   map.Function(this, "SetupCommunications", 1, &CZqviewDoc::SetupCommunications, VT_BOOL,
//                VTS_I4 VTS_BSTR VTS_BSTR);
// over hd::com::DispatchTable. Arguments reach the function as the VTS_ types
// say: VTS_I4 an integer, VTS_BOOL a BOOL, VTS_BSTR an LPCSTR (UTF-8, valid
// for the call), VTS_PBSTR a BSTR* the function may replace. A result of
// VT_BOOL, VT_I4 or VT_BSTR (a CString or std::string) goes back to the caller.
#include "platform/ole/DispatchDriver.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace hd::ole {

namespace detail {

inline std::vector<VARTYPE> TypesOf(const char* vts)
{
    std::vector<VARTYPE> types;
    for (const char* p = vts; p && *p; ++p) {
        switch (static_cast<unsigned char>(*p)) {
        case 0x03: types.push_back(VT_I4); break;
        case 0x0B: types.push_back(VT_BOOL); break;
        case 0x08: types.push_back(VT_BSTR); break;
        case 0x48: types.push_back(VT_BSTR | VT_BYREF); break;
        case 0x0C: types.push_back(VT_VARIANT); break;
        default: throw std::invalid_argument("unknown VTS_ type");
        }
    }
    return types;
}

template <typename A>
A ArgumentOf(const VARIANT* v, std::string& text)
{
    if constexpr (std::is_same_v<A, LPCSTR>) {
        text = hd::com::Utf8FromBstr(v->bstrVal);
        return text.c_str();
    } else if constexpr (std::is_same_v<A, BSTR*>) {
        return v->pbstrVal;
    } else if constexpr (std::is_same_v<A, const VARIANT*>) {
        return v;
    } else {
        static_assert(std::is_integral_v<A>, "an automation argument is an integer, a BOOL, LPCSTR or BSTR*");
        return static_cast<A>(v->vt == VT_BOOL ? (v->boolVal != VARIANT_FALSE) : v->lVal);
    }
}

template <typename R>
VARIANT ResultOf(R value, VARTYPE type)
{
    if constexpr (std::is_same_v<R, CString>) {
        return hd::com::VariantBstr(value.str());
    } else if constexpr (std::is_same_v<R, std::string>) {
        return hd::com::VariantBstr(value);
    } else {
        return type == VT_BOOL ? hd::com::VariantBool(value != 0) : hd::com::VariantI4(static_cast<LONG>(value));
    }
}

} // namespace detail

class DispatchMap {
public:
    explicit DispatchMap(hd::com::DispatchTable& table) : m_table(table) {}

    template <typename T, typename R, typename... A>
    void Function(T* object, const char* name, DISPID id, R (T::*method)(A...), VARTYPE result, const char* vts)
    {
        std::vector<VARTYPE> types = detail::TypesOf(vts);
        if (types.size() != sizeof...(A))
            throw std::invalid_argument(std::string("VTS_ types do not match the arguments of ") + name);
        m_table.Add({name, id, std::move(types),
                     [object, method, result](const std::vector<const VARIANT*>& args, VARIANT* out) -> HRESULT {
                         return Call(object, method, result, args, out, std::index_sequence_for<A...>());
                     }});
    }

private:
    template <typename T, typename R, typename... A, std::size_t... I>
    static HRESULT Call(T* object, R (T::*method)(A...), VARTYPE result, const std::vector<const VARIANT*>& args,
                        VARIANT* out, std::index_sequence<I...>)
    {
        std::string texts[sizeof...(A) + 1];
        if constexpr (std::is_void_v<R>) {
            (object->*method)(detail::ArgumentOf<A>(args[I], texts[I])...);
        } else {
            R value = (object->*method)(detail::ArgumentOf<A>(args[I], texts[I])...);
            if (result != VT_EMPTY)
                *out = detail::ResultOf<R>(value, result);
        }
        return S_OK;
    }

    hd::com::DispatchTable& m_table;
};

} // namespace hd::ole
