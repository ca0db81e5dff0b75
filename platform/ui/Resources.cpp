#include "platform/ui/Resources.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace hd::ui {

namespace {

struct ModuleTable {
    std::mutex mutex;
    std::vector<std::shared_ptr<ResourceModule>> modules; // handle = index + 1
    HINSTANCE current = nullptr;
};

ModuleTable& Modules()
{
    static ModuleTable table;
    return table;
}

} // namespace

HINSTANCE RegisterResources(ResourceModule module)
{
    ModuleTable& t = Modules();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto shared = std::make_shared<ResourceModule>(std::move(module));
    for (std::size_t i = 0; i < t.modules.size(); ++i) {
        if (t.modules[i]->name == shared->name) {
            t.modules[i] = shared;
            return reinterpret_cast<HINSTANCE>(i + 1);
        }
    }
    t.modules.push_back(shared);
    HINSTANCE handle = reinterpret_cast<HINSTANCE>(t.modules.size());
    if (!t.current)
        t.current = handle;
    return handle;
}

const ResourceModule* FindResources(HINSTANCE module)
{
    ModuleTable& t = Modules();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto index = reinterpret_cast<std::uintptr_t>(module);
    if (index == 0 || index > t.modules.size())
        return nullptr;
    // Modules are replaced, never removed, so the pointer stays good as long as
    // nobody registers the same module again while it is in use.
    return t.modules[index - 1].get();
}

int DialogUnitsToPixelsX(int units) { return (units * 6 + 2) / 4; }
int DialogUnitsToPixelsY(int units) { return (units * 13 + 4) / 8; }

namespace rc {

namespace {
ControlTemplate Make(std::string className, std::string text, int id, int x, int y, int cx, int cy, DWORD style)
{
    ControlTemplate c;
    c.className = std::move(className);
    c.text = std::move(text);
    c.id = id;
    c.x = x, c.y = y, c.cx = cx, c.cy = cy;
    c.style = style | WS_CHILD | WS_VISIBLE;
    return c;
}
} // namespace

ControlTemplate LText(std::string text, int id, int x, int y, int cx, int cy, DWORD style)
{
    return Make("STATIC", std::move(text), id, x, y, cx, cy, SS_LEFT | style);
}
ControlTemplate CText(std::string text, int id, int x, int y, int cx, int cy, DWORD style)
{
    return Make("STATIC", std::move(text), id, x, y, cx, cy, SS_CENTER | style);
}
ControlTemplate RText(std::string text, int id, int x, int y, int cx, int cy, DWORD style)
{
    return Make("STATIC", std::move(text), id, x, y, cx, cy, SS_RIGHT | style);
}
ControlTemplate Icon(UINT iconId, int id, int x, int y, int cx, int cy)
{
    return Make("STATIC", "#" + std::to_string(iconId), id, x, y, cx, cy, SS_ICON);
}
ControlTemplate PushButton(std::string text, int id, int x, int y, int cx, int cy, DWORD style)
{
    return Make("BUTTON", std::move(text), id, x, y, cx, cy, BS_PUSHBUTTON | WS_TABSTOP | style);
}
ControlTemplate DefPushButton(std::string text, int id, int x, int y, int cx, int cy, DWORD style)
{
    return Make("BUTTON", std::move(text), id, x, y, cx, cy, BS_DEFPUSHBUTTON | WS_TABSTOP | style);
}
ControlTemplate EditText(int id, int x, int y, int cx, int cy, DWORD style)
{
    return Make("EDIT", "", id, x, y, cx, cy, style | WS_BORDER | WS_TABSTOP);
}
ControlTemplate GroupBox(std::string text, int id, int x, int y, int cx, int cy)
{
    return Make("BUTTON", std::move(text), id, x, y, cx, cy, BS_GROUPBOX);
}
ControlTemplate CheckBox(std::string text, int id, int x, int y, int cx, int cy)
{
    return Make("BUTTON", std::move(text), id, x, y, cx, cy, BS_AUTOCHECKBOX | WS_TABSTOP);
}
ControlTemplate RadioButton(std::string text, int id, int x, int y, int cx, int cy, DWORD style)
{
    return Make("BUTTON", std::move(text), id, x, y, cx, cy, BS_AUTORADIOBUTTON | style);
}
ControlTemplate Control(std::string text, int id, std::string className, DWORD style, int x, int y, int cx, int cy)
{
    return Make(std::move(className), std::move(text), id, x, y, cx, cy, style);
}
MenuItemTemplate Item(std::string text, UINT id, UINT flags)
{
    MenuItemTemplate m;
    m.text = std::move(text);
    m.id = id;
    m.flags = flags;
    return m;
}
MenuItemTemplate Separator()
{
    MenuItemTemplate m;
    m.flags = MF_SEPARATOR;
    return m;
}
MenuItemTemplate Popup(std::string text, std::vector<MenuItemTemplate> items)
{
    MenuItemTemplate m;
    m.text = std::move(text);
    m.flags = MF_POPUP;
    m.popup = std::move(items);
    return m;
}

} // namespace rc

} // namespace hd::ui

HINSTANCE AfxGetResourceHandle()
{
    auto& t = hd::ui::Modules();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.current;
}

void AfxSetResourceHandle(HINSTANCE module)
{
    auto& t = hd::ui::Modules();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.current = module;
}

HINSTANCE AfxGetInstanceHandle() { return AfxGetResourceHandle(); }

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    buffer[0] = '\0';
    const hd::ui::ResourceModule* m = hd::ui::FindResources(module);
    if (!m)
        return 0;
    auto it = m->strings.find(id);
    if (it == m->strings.end())
        return 0;
    const int n = std::min<int>(static_cast<int>(it->second.size()), size - 1);
    std::memcpy(buffer, it->second.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}
