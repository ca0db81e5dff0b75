// A node's operations as each node of the library implements them: this list
// is read inside the class body of each node (the framework node over a
// controller and the placeholder node of a system without one), so that both
// declare what LibraryNode leaves to them from one place. No include guard: it
// is meant to be read once per class.
HRESULT OpenPage(DWORD pageClass, std::uintptr_t data, const char* text, IAppletPage** page) override;
HRESULT ClosePage(IAppletPage* page) override;
HRESULT GetPageInfo(const AppletPageInfo** info) override;
HRESULT GetSystem(IAppletSystem** system) override;
HRESULT GetState(DWORD* state) override;
HRESULT GetName(const char** text) override;
HRESULT GetControllerName(const char** text) override;
HRESULT GetBitmap(HANDLE* bitmap) override;
HRESULT SetState(DWORD updateCode) override;
