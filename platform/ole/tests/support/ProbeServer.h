#pragma once
// What the probe servers of the tests share (the layer's own probe and the
// console's recording applet): an object that a client opens, watches
// through one advise sink and closes, or that closes itself as its user
// would; and the server's start by its switch. Header only: each probe is a
// program of its own.
#include "platform/ole/OleServer.h"

#include "platform/ui/AfxApp.h"

#include <QCoreApplication>
#include <QTimer>

#include <strings.h>
#include <utility>

namespace oleprobe {

// An automation object with IOleObject: it holds the server while it lives
// and tells its advise sink when it closes.
class ClosableObject : public hd::com::DispatchTable, public IOleObject {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (out && IsEqualIID(iid, IID_IOleObject)) {
            *out = static_cast<IOleObject*>(this);
            AddRef();
            return S_OK;
        }
        return DispatchTable::QueryInterface(iid, out);
    }
    ULONG AddRef() override { return DispatchTable::AddRef(); }
    ULONG Release() override { return DispatchTable::Release(); }

    HRESULT Close(DWORD) override
    {
        Closing();
        if (IAdviseSink* sink = std::exchange(m_sink, nullptr)) {
            sink->OnClose();
            sink->Release();
        }
        return S_OK;
    }
    HRESULT Advise(IAdviseSink* sink) override
    {
        if (sink)
            sink->AddRef();
        if (m_sink)
            m_sink->Release();
        m_sink = sink;
        return S_OK;
    }

protected:
    ClosableObject() { AfxOleLockApp(); }
    ~ClosableObject() override
    {
        if (m_sink)
            m_sink->Release();
        AfxOleUnlockApp();
    }

    // What the object does first when it closes, before its sink is told.
    virtual void Closing() {}

    // Closes the object from the event loop, as its user would close it, and
    // keeps it alive until then.
    void CloseLater()
    {
        AddRef();
        QTimer::singleShot(0, [this] {
            Close(OLECLOSE_NOSAVE);
            Release();
        });
    }

private:
    IAdviseSink* m_sink = nullptr;
};

// The switch the server was started with ("Embedding", "Regserver"), without
// its leading '-' or '/'; empty without one.
inline const char* Mode(int argc, char** argv)
{
    return argc > 1 ? argv[1] + (argv[1][0] == '-' || argv[1][0] == '/') : "";
}

// The server's start for the switches every probe knows: -Regserver enters
// its classes, -Embedding serves them until the last object goes; any other
// switch answers 2.
inline int Serve(const char* mode)
{
    if (!strcasecmp(mode, "Regserver"))
        return COleObjectFactory::UpdateRegistryAll(TRUE) ? 0 : 1;
    if (strcasecmp(mode, "Embedding") != 0)
        return 2;
    hd::ui::EnsureApplication();
    if (!COleObjectFactory::RegisterAll())
        return 3;
    return QCoreApplication::exec();
}

} // namespace oleprobe
