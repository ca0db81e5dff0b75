#pragma once
// PageBase: a page that a node opens for the host (the Storage Page), with
// its name and id. The host reaches its operations through the page object
// (IAppletPage) in the same order.
#include "foundation/FNCString.h"
#include "zqlink/applet/AppletInterfaces.h"

#include <cstdint>

class PageBase {
public:
    PageBase(const FNCString& name, REFGUID id) : name_(name)
    {
        words_[0] = id.Data1;
        words_[1] = static_cast<std::uint32_t>(id.Data2) | (static_cast<std::uint32_t>(id.Data3) << 16);
        words_[2] = static_cast<std::uint32_t>(id.Data4[0]) | (static_cast<std::uint32_t>(id.Data4[1]) << 8) |
                    (static_cast<std::uint32_t>(id.Data4[2]) << 16) | (static_cast<std::uint32_t>(id.Data4[3]) << 24);
        words_[3] = static_cast<std::uint32_t>(id.Data4[4]) | (static_cast<std::uint32_t>(id.Data4[5]) << 8) |
                    (static_cast<std::uint32_t>(id.Data4[6]) << 16) | (static_cast<std::uint32_t>(id.Data4[7]) << 24);
    }
    virtual ~PageBase() = default;
    PageBase(const PageBase&) = delete;
    PageBase& operator=(const PageBase&) = delete;

    virtual HRESULT Show(DWORD flag) = 0;
    virtual HRESULT QueryView() = 0;
    virtual HRESULT ShowView(DWORD flag) = 0;
    virtual HRESULT IsViewOpen() = 0;
    virtual HRESULT SetViewFlag(DWORD flag) = 0;
    virtual HRESULT QueryView7() = 0;
    virtual HRESULT SetState(DWORD updateCode) = 0;
    virtual HRESULT GetMenu(const void** table) = 0;
    virtual HRESULT OnCommand(DWORD command) = 0;
#define APPLET_PAGE_CALL = 0
#include "zqlink/applet/AppletPageCalls.h"
    // Same length and the same bytes.
    virtual bool IsSameName(const PageBase& other) const
    {
        return name_.Length() == other.name_.Length() && name_ == other.name_;
    }

    // Builds the page's window and contents; false when it has none.
    virtual bool Create() { return true; }
    // A controller event about a device or logical drive (its name) for an
    // open Storage Page: the event's update index.
    virtual void NotifyEvent(const FNCString& /*objectName*/, std::uint32_t /*updateIndex*/) {}

    const FNCString& GetName() const { return name_; }
    GUID GetId() const
    {
        GUID id{};
        id.Data1 = words_[0];
        id.Data2 = static_cast<WORD>(words_[1]);
        id.Data3 = static_cast<WORD>(words_[1] >> 16);
        for (int i = 0; i < 4; ++i) {
            id.Data4[i] = static_cast<BYTE>(words_[2] >> (8 * i));
            id.Data4[4 + i] = static_cast<BYTE>(words_[3] >> (8 * i));
        }
        return id;
    }
    std::uint32_t GetIdWord(int i) const { return words_[i & 3]; }

private:
    FNCString name_;
    std::uint32_t words_[4];
};
