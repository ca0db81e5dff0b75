#pragma once
// Automation by DISPID: VARIANT (EMPTY, I4, BOOL, BSTR, DISPATCH, and BSTR by
// reference: VT_BSTR | VT_BYREF in pbstrVal, owned by the caller), DISPPARAMS
// with its arguments in COM's reverse order, IDispatch, and DispatchTable, an
// IDispatch implementation over a table of members.
#include "platform/com/Bstr.h"
#include "platform/com/Com.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

using DISPID = LONG;
using LCID = DWORD;
using VARTYPE = WORD;
using VARIANT_BOOL = std::int16_t;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE { VT_EMPTY = 0, VT_I4 = 3, VT_BSTR = 8, VT_DISPATCH = 9, VT_BOOL = 11, VT_VARIANT = 12, VT_BYREF = 0x4000 };

constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;

struct IDispatch;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LONG lVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IDispatch* pdispVal;
        BSTR* pbstrVal;
    };
};
using VARIANTARG = VARIANT;

struct DISPPARAMS {
    VARIANTARG* rgvarg;        // the arguments, last one first
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    void* pfnDeferredFillIn;
    HRESULT scode;
};

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID locale, void** typeInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, UINT* argError) = 0;
};

void VariantInit(VARIANT* v);
// Frees a BSTR, releases a dispatch pointer, and leaves the variant EMPTY.
HRESULT VariantClear(VARIANT* v);
// A deep copy (BSTR copied, dispatch pointer AddRef'ed) into a cleared dest.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);
// The value of `source` as type `vt` into dest (cleared first; dest may be
// source). A BSTR by reference is read through. EMPTY gives 0, FALSE or "";
// a number and a BOOL convert both ways (TRUE is -1); a number or BOOL gives
// its decimal text; a text gives the number it spells (blanks around it, a
// sign, a fraction rounded half to even, an exponent) or, for BOOL, also
// "True" or "False" in any case. DISP_E_TYPEMISMATCH for a value that spells
// no such thing (a dispatch pointer among them), DISP_E_OVERFLOW for a number
// outside a LONG, DISP_E_BADVARTYPE for a target type that is not carried.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, WORD flags, VARTYPE vt);

namespace hd::com {

// Variant builders; the BSTR ones copy the text.
VARIANT VariantI4(LONG value);
VARIANT VariantBool(bool value);
VARIANT VariantBstr(std::string_view utf8);
VARIANT VariantDispatch(IDispatch* dispatch); // adds a reference

// Fills an exception record (its BSTRs new, the caller frees them with
// ClearException); a null record is left alone.
void FillException(EXCEPINFO* exception, HRESULT scode, std::string_view source, std::string_view description);
void ClearException(EXCEPINFO* exception);
// The description of a filled record as UTF-8.
std::string ExceptionText(const EXCEPINFO& exception);

// An IDispatch over a table of members. Each member has a name (matched
// without regard to case), a DISPID, the types of its arguments in call order
// (VT_VARIANT takes any type) and a handler that sees them in call order.
// An argument of another type is converted to the declared one as
// VariantChangeType does (a text "5" serves a long); a BSTR by reference
// takes any value that converts to a text, handing the handler a copy when it
// was not passed by reference. Invoke answers DISP_E_MEMBERNOTFOUND for an
// unknown DISPID, DISP_E_BADPARAMCOUNT for a wrong count, the conversion's
// error (DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW, with the failing argument's
// index in COM's order in *argError) for an argument that does not convert,
// DISP_E_NONAMEDARGS for named arguments other than a property put's. An
// exception thrown by a handler becomes DISP_E_EXCEPTION with its text in
// *exception.
// The object is reference counted; it deletes itself at the last Release.
class DispatchTable : public IDispatch {
public:
    using Handler = std::function<HRESULT(const std::vector<const VARIANT*>& args, VARIANT* result)>;
    struct Member {
        std::string name;
        DISPID id;
        std::vector<VARTYPE> args;
        Handler handler;
    };

    DispatchTable();
    void Add(Member member);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID locale, void** typeInfo) override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    HRESULT Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argError) override;

protected:
    virtual ~DispatchTable();

private:
    std::mutex m_mutex;
    ULONG m_refs = 1;
    std::vector<Member> m_members;
};

} // namespace hd::com
