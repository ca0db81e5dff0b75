#pragma once
// The automation of an applet host's document as the console calls it (the
// applet host's side is its own program; this header is the console's copy of
// the wire contract):
//   DISPID 1 SetupCommunications(long transport, BSTR host, BSTR label,
//            BSTR path, BSTR name, BSTR baud rate, long, long, long, long) -> BOOL
//   DISPID 2 SetViewStatus(BSTR status) -> BOOL
#include "qelm/NavTree.h"

#include "platform/ole/DispatchDriver.h"

#include <string>

namespace qelm {

class AppletAutomation : public AppletLink {
public:
    // Takes the reference of `dispatch`.
    explicit AppletAutomation(IDispatch* dispatch) : m_driver(dispatch, TRUE) {}

    HRESULT SetupCommunications(LONG transport, const std::string& host, const std::string& label,
                                const std::string& path, const std::string& name, const std::string& baudRate,
                                LONG byteSize, LONG parity, LONG stopBits, LONG flags, BOOL* result);
    void SetViewStatus(const std::string& statusText) override;

private:
    COleDispatchDriver m_driver;
};

} // namespace qelm
