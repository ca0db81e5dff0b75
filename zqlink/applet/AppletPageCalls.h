// A page's calls from its menu text to its picture, which the page object
// (IAppletPage) passes on to its page (PageBase) unchanged. This list is read
// inside the class body of each interface that declares them and of each
// class that implements them, with APPLET_PAGE_CALL defined first: `= 0` in
// the two interfaces, `override` in the page object and the Storage Page. The
// list ends the definition. No include guard: it is meant to be read once per
// class.
virtual HRESULT GetMenuText(const char** text) APPLET_PAGE_CALL;
// The state of a host command, 0-3 (0 without an open view); a start or stop
// entry swapped to the other command of its pair gets that command's text in
// the caller's buffer (cut to its capacity, the NUL included) and its id in
// newCode, else -1: the entry keeps its own.
virtual HRESULT GetCommandState(DWORD command, DWORD* state, char* buffer, std::uint64_t capacity,
                                LONG* newCode) APPLET_PAGE_CALL;
virtual HRESULT GetToolbar(const void** toolbar) APPLET_PAGE_CALL;
virtual HRESULT ToolbarCommand(DWORD command) APPLET_PAGE_CALL;
virtual HRESULT ToolbarCommandState(DWORD command, DWORD* state) APPLET_PAGE_CALL;
virtual HRESULT GetBitmap(DWORD kind, HANDLE* bitmap) APPLET_PAGE_CALL;
#undef APPLET_PAGE_CALL
