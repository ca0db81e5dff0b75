/*
 * Turns the console's calls to an applet host's document into late-bound dispatch calls, each with
 * a table of argument types.
 */
#include "qelm/AppletAutomation.h"

#include "qelm/NavdeskDoc.h"

namespace qelm {

HRESULT AppletAutomation::SetupCommunications(LONG transport, const std::string& host, const std::string& label,
                                              const std::string& path, const std::string& name,
                                              const std::string& baudRate, LONG byteSize, LONG parity, LONG stopBits,
                                              LONG flags, BOOL* result)
{
    // One type per argument, in the order passed: a long, five strings, four longs. The values
    // travel as variable arguments, so the compiler does not check them against this table.
    static const BYTE params[] = VTS_I4 VTS_BSTR VTS_BSTR VTS_BSTR VTS_BSTR VTS_BSTR VTS_I4 VTS_I4 VTS_I4 VTS_I4;
    BOOL ok = FALSE;
    const HRESULT hr = m_driver.TryInvokeHelper(kDispSetupCommunications, DISPATCH_METHOD, VT_BOOL, &ok, params,
                                                transport, host.c_str(), label.c_str(), path.c_str(), name.c_str(),
                                                baudRate.c_str(), byteSize, parity, stopBits, flags);
    // A failed call gives FALSE here; the HRESULT tells it from a refusal.
    if (result)
        *result = SUCCEEDED(hr) && ok;
    return hr;
}

void AppletAutomation::SetViewStatus(const std::string& statusText)
{
    static const BYTE params[] = VTS_BSTR;
    BOOL ok = FALSE;
    m_driver.TryInvokeHelper(kDispSetViewStatus, DISPATCH_METHOD, VT_BOOL, &ok, params, statusText.c_str());
}

} // namespace qelm
