#pragma once
// A client's advise sink on an object of a local server: it counts the
// closes the object tells it of. It lives on the client's stack.
#include "platform/ole/Ole.h"

namespace oleprobe {

class CloseSink final : public IAdviseSink {
public:
    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    void OnClose() override { ++closes; }
    int refs = 1;
    int closes = 0;
};

} // namespace oleprobe
