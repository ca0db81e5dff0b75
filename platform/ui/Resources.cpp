#include "platform/ui/Resources.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

namespace hd::ui {

namespace {

struct ModuleTable {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<ResourceModule>> modules; // by module name
    std::vector<std::shared_ptr<ResourceModule>> retired;            // replaced, kept for their readers
    HINSTANCE current = nullptr;
    bool currentSet = false;
};

ModuleTable& Modules()
{
    static ModuleTable table;
    return table;
}

} // namespace

HINSTANCE RegisterResources(ResourceModule module)
{
    std::vector<hd::win32::StringResource> strings;
    for (const auto& [id, text] : module.strings)
        strings.push_back({id, text.c_str()});
    hd::win32::RegisterStringTable(module.name, strings);
    HINSTANCE handle = hd::win32::ModuleHandleFor(module.name);
    ModuleTable& t = Modules();
    std::lock_guard<std::mutex> lock(t.mutex);
    const std::string name = module.name;
    auto it = t.modules.find(name);
    if (it != t.modules.end()) {
        // Several parts of one library register into its module: what is
        // registered again replaces its own ids and keeps the others.
        auto merged = std::make_shared<ResourceModule>(*it->second);
        auto take = [](auto& into, auto& from) {
            for (auto& [id, value] : from)
                into[id] = std::move(value);
        };
        take(merged->strings, module.strings);
        take(merged->dialogs, module.dialogs);
        take(merged->menus, module.menus);
        take(merged->bitmaps, module.bitmaps);
        take(merged->icons, module.icons);
        take(merged->toolbars, module.toolbars);
        take(merged->accelerators, module.accelerators);
        // A reader may still hold the module it found: the replaced one stays.
        t.retired.push_back(std::move(it->second));
        it->second = std::move(merged);
    } else {
        t.modules[name] = std::make_shared<ResourceModule>(std::move(module));
    }
    if (!t.currentSet) {
        t.current = handle;
        t.currentSet = true;
    }
    return handle;
}

const ResourceModule* FindResources(HINSTANCE module)
{
    const std::string name = hd::win32::ModuleNameOf(module);
    ModuleTable& t = Modules();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.modules.find(name);
    // Modules are replaced, never removed, and a replaced one is kept, so the
    // pointer stays good.
    return it == t.modules.end() ? nullptr : it->second.get();
}


namespace rc {

ControlRow::operator ControlTemplate() const
{
    ControlTemplate c;
    c.className = className;
    c.text = image ? "#" + std::to_string(image) : std::string(text);
    c.id = id;
    c.x = x, c.y = y, c.cx = cx, c.cy = cy;
    c.style = style;
    return c;
}

DialogTemplate Dialog(std::string caption, int cx, int cy, DWORD style, std::span<const ControlRow> controls)
{
    DialogTemplate d;
    d.caption = std::move(caption);
    d.cx = cx;
    d.cy = cy;
    d.style = style;
    d.controls.assign(controls.begin(), controls.end());
    return d;
}

void AddDialogs(ResourceModule& module, std::span<const DialogRow> dialogs)
{
    for (const DialogRow& row : dialogs)
        module.dialogs[row.id] = Dialog(row.caption, row.cx, row.cy, row.style, row.controls);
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

namespace {

// The module a thread switched to; a thread that never switched uses the
// process's (the program's own, or the first module registered).
struct ThreadModule {
    HINSTANCE module = nullptr;
    bool set = false;
};
thread_local ThreadModule t_module;

bool OnMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

} // namespace

HINSTANCE AfxGetResourceHandle()
{
    if (t_module.set)
        return t_module.module;
    auto& t = hd::ui::Modules();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.current;
}

void AfxSetResourceHandle(HINSTANCE module)
{
    t_module.module = module;
    t_module.set = true;
    // The program's main thread sets the module of the whole process; a
    // library switching on some thread changes that thread only.
    if (OnMainThread()) {
        auto& t = hd::ui::Modules();
        std::lock_guard<std::mutex> lock(t.mutex);
        t.current = module;
        t.currentSet = true;
    }
}

HINSTANCE AfxGetInstanceHandle() { return AfxGetResourceHandle(); }
