#pragma once
// The server side of local OLE servers: class factories as a program declares
// them (one static object per class), their registry entries, and serving the
// object that a client asks for.
//
// A program started with "-Embedding" calls COleObjectFactory::RegisterAll():
// the layer takes the channel in HELMDECK_OLE_FD, waits for the client's
// request, makes the object through the factory of the class asked for and
// serves it on the user-interface thread. The channel holds an application
// lock until the client goes, so a server that no client wants ends.
#include "platform/ole/Ole.h"

#include <functional>
#include <string>

class COleObjectFactory : public IClassFactory {
public:
    // `create` answers a new object with one reference, or null.
    COleObjectFactory(REFCLSID clsid, std::function<IUnknown*()> create, BOOL multipleInstances, LPCSTR progId,
                      LPCSTR typeName = nullptr);
    virtual ~COleObjectFactory();
    COleObjectFactory(const COleObjectFactory&) = delete;
    COleObjectFactory& operator=(const COleObjectFactory&) = delete;

    // Takes the client's channel (once per process) and lets the factories
    // serve it. TRUE also when the program was not started by a client.
    static BOOL RegisterAll();
    static void RevokeAll();
    // Writes (or, with FALSE, removes) the registry entries of every factory.
    static BOOL UpdateRegistryAll(BOOL registerClasses = TRUE);
    // HKCR "<ProgId>" (type name) with "CLSID", and "CLSID\{...}" (type name)
    // with "ProgID" and "LocalServer32", the path of this program.
    BOOL UpdateRegistry(LPCSTR progId = nullptr);
    BOOL Unregister();

    REFCLSID GetClassID() const { return m_clsid; }
    const std::string& ProgId() const { return m_progId; }
    virtual IUnknown* OnCreateObject();

    // IClassFactory (the factory is static: references are not counted).
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT LockServer(BOOL lock) override;

private:
    CLSID m_clsid;
    std::function<IUnknown*()> m_create;
    BOOL m_multipleInstances;
    std::string m_progId;
    std::string m_typeName;
};

namespace hd::ole {

// What ends the program when the application lock is let go (by default:
// destroy the main window, or end the message loop when there is none).
// Tests that serve objects in their own process replace it.
void SetAppEndHandler(std::function<void()> handler);

// The factory of a class among the static ones, or null.
COleObjectFactory* FindFactory(REFCLSID clsid);

// Serves `object` on a connected socket as if a client had asked for it
// (the running-object sockets use this; tests too). Takes the descriptor.
void ServeObject(int fd, IUnknown* object);

} // namespace hd::ole
