#pragma once
// Resources as C++ tables, one module per program or library (qelm, zqview,
// zqlink), keyed by the system's resource ids: strings, dialog templates in
// dialog units, menus, accelerators, toolbars and pictures drawn in code.
#include "platform/ui/WinUser.h"
#include "platform/win32/Module.h"

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

class CDC;

// Control styles used in templates.
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_RADIOBUTTON = 0x4;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
constexpr DWORD BS_TYPEMASK = 0xF;
constexpr DWORD SS_LEFT = 0x0;
constexpr DWORD SS_CENTER = 0x1;
constexpr DWORD SS_RIGHT = 0x2;
constexpr DWORD SS_ICON = 0x3;
constexpr DWORD SS_BITMAP = 0xE;
constexpr DWORD SS_TYPEMASK = 0x1F;
constexpr DWORD SS_NOTIFY = 0x0100;
constexpr DWORD SS_CENTERIMAGE = 0x0200;
constexpr DWORD SS_REALSIZEIMAGE = 0x0800;
constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD ES_PASSWORD = 0x0020;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_READONLY = 0x0800;
constexpr DWORD ES_WANTRETURN = 0x1000;
constexpr DWORD ES_NUMBER = 0x2000;
constexpr DWORD TVS_HASBUTTONS = 0x0001;
constexpr DWORD TVS_HASLINES = 0x0002;
constexpr DWORD TVS_LINESATROOT = 0x0004;
constexpr DWORD TVS_EDITLABELS = 0x0008;
constexpr DWORD TVS_SHOWSELALWAYS = 0x0020;
constexpr DWORD DS_MODALFRAME = 0x80;
constexpr DWORD DS_CENTER = 0x0800;

// Menu item flags.
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_RETURNCMD = 0x0100;

// Accelerator flags.
constexpr BYTE FVIRTKEY = 0x01;
constexpr BYTE FSHIFT = 0x04;
constexpr BYTE FCONTROL = 0x08;
constexpr BYTE FALT = 0x10;

namespace hd::ui {

struct ControlTemplate {
    std::string className; // "BUTTON", "STATIC", "EDIT", "SysTreeView32", ...
    std::string text;      // caption, or for an icon control the icon's id as "#128"
    int id = IDC_STATIC;
    int x = 0, y = 0, cx = 0, cy = 0; // dialog units
    DWORD style = 0;
};

struct DialogTemplate {
    std::string caption;
    int x = 0, y = 0, cx = 0, cy = 0; // dialog units
    DWORD style = 0;
    std::vector<ControlTemplate> controls;
};

struct MenuItemTemplate {
    std::string text;
    UINT id = 0;
    UINT flags = 0; // MF_SEPARATOR, MF_POPUP, MF_GRAYED, MF_CHECKED
    std::vector<MenuItemTemplate> popup;
};
using MenuTemplate = std::vector<MenuItemTemplate>;

// A picture drawn in code on a cx x cy bitmap (initially white).
struct BitmapTemplate {
    int cx = 0, cy = 0;
    std::function<void(CDC&)> draw;
};

// Buttons of a toolbar: command ids, 0 for a separator; button n's picture is
// the n-th cx-wide part of the bitmap of the toolbar's id.
struct ToolBarTemplate {
    int cx = 16, cy = 15;
    std::vector<UINT> buttons;
};

struct AccelTemplate {
    UINT key = 0; // virtual key (with FVIRTKEY) or character
    BYTE flags = 0;
    UINT id = 0;
};

struct ResourceModule {
    std::string name; // the module's name ("qelm"): its handle is hd::win32::ModuleHandleFor(name)
    std::map<UINT, std::string> strings; // entered into the module's string table (LoadStringA)
    std::map<UINT, DialogTemplate> dialogs;
    std::map<UINT, MenuTemplate> menus;
    std::map<UINT, BitmapTemplate> bitmaps;
    std::map<UINT, BitmapTemplate> icons;
    std::map<UINT, ToolBarTemplate> toolbars;
    std::map<UINT, std::vector<AccelTemplate>> accelerators;
};

// Registers a module's resources and returns its handle. A module registered
// again keeps what it had and takes the new entries, each replacing the one of
// the same id.
// The first module registered becomes the current resource module.
HINSTANCE RegisterResources(ResourceModule module);
// The resources of a module handle (null: the program's module), or null.
const ResourceModule* FindResources(HINSTANCE module);

// Dialog units to pixels. The base units are measured from the dialog font
// as the platform we stand in for does: the average width of the letters
// A-Z and a-z and the font's height; a horizontal unit is a quarter of the
// first, a vertical unit an eighth of the second. So a template keeps its
// proportions, and its texts their room, at whatever font Qt resolves.
int DialogUnitsToPixelsX(int units);
int DialogUnitsToPixelsY(int units);
// The base units themselves: average character width and height in pixels.
void GetDialogBaseUnits(int& averageWidth, int& height);

// Builders that read like a resource script. A control is a row of constant
// data (its texts are literals), so a template can be written as a constant
// array of rows and built by one builder when its module is put together.
namespace rc {

// One control of a template. `image`, when set, is the icon or bitmap a
// picture control shows: its text becomes "#" and the picture's id.
struct ControlRow {
    const char* className = "";
    const char* text = "";
    int id = IDC_STATIC;
    int x = 0, y = 0, cx = 0, cy = 0; // dialog units
    DWORD style = 0;                  // with WS_CHILD | WS_VISIBLE
    UINT image = 0;

    operator ControlTemplate() const;
};

// A dialog or property page template under its resource id.
struct DialogRow {
    UINT id = 0;
    const char* caption = "";
    int cx = 0, cy = 0;
    DWORD style = 0;
    std::span<const ControlRow> controls;
};

// The frame of the modal dialogs.
inline constexpr DWORD kModalDialog = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;

// The builder of templates: a caption, a size and a style over the rows.
DialogTemplate Dialog(std::string caption, int cx, int cy, DWORD style, std::span<const ControlRow> controls);
// Builds every row's template into the module under its id.
void AddDialogs(ResourceModule& module, std::span<const DialogRow> dialogs);

constexpr ControlRow Control(const char* text, int id, const char* className, DWORD style, int x, int y, int cx,
                             int cy)
{
    return ControlRow{className, text, id, x, y, cx, cy, style | WS_CHILD | WS_VISIBLE, 0};
}
constexpr ControlRow LText(const char* text, int id, int x, int y, int cx, int cy, DWORD style = 0)
{
    return Control(text, id, "STATIC", SS_LEFT | style, x, y, cx, cy);
}
constexpr ControlRow CText(const char* text, int id, int x, int y, int cx, int cy, DWORD style = 0)
{
    return Control(text, id, "STATIC", SS_CENTER | style, x, y, cx, cy);
}
constexpr ControlRow RText(const char* text, int id, int x, int y, int cx, int cy, DWORD style = 0)
{
    return Control(text, id, "STATIC", SS_RIGHT | style, x, y, cx, cy);
}
constexpr ControlRow Icon(UINT iconId, int id, int x, int y, int cx = 20, int cy = 20)
{
    ControlRow row = Control("", id, "STATIC", SS_ICON, x, y, cx, cy);
    row.image = iconId;
    return row;
}
constexpr ControlRow Bitmap(UINT bitmapId, int id, int x, int y, int cx, int cy)
{
    ControlRow row = Control("", id, "STATIC", SS_BITMAP, x, y, cx, cy);
    row.image = bitmapId;
    return row;
}
constexpr ControlRow PushButton(const char* text, int id, int x, int y, int cx, int cy, DWORD style = 0)
{
    return Control(text, id, "BUTTON", BS_PUSHBUTTON | WS_TABSTOP | style, x, y, cx, cy);
}
constexpr ControlRow DefPushButton(const char* text, int id, int x, int y, int cx, int cy, DWORD style = 0)
{
    return Control(text, id, "BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP | style, x, y, cx, cy);
}
constexpr ControlRow EditText(int id, int x, int y, int cx, int cy, DWORD style = ES_AUTOHSCROLL)
{
    return Control("", id, "EDIT", style | WS_BORDER | WS_TABSTOP, x, y, cx, cy);
}
constexpr ControlRow GroupBox(const char* text, int id, int x, int y, int cx, int cy)
{
    return Control(text, id, "BUTTON", BS_GROUPBOX, x, y, cx, cy);
}
constexpr ControlRow CheckBox(const char* text, int id, int x, int y, int cx, int cy)
{
    return Control(text, id, "BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, x, y, cx, cy);
}
constexpr ControlRow RadioButton(const char* text, int id, int x, int y, int cx, int cy, DWORD style = 0)
{
    return Control(text, id, "BUTTON", BS_AUTORADIOBUTTON | style, x, y, cx, cy);
}

MenuItemTemplate Item(std::string text, UINT id, UINT flags = 0);
MenuItemTemplate Separator();
MenuItemTemplate Popup(std::string text, std::vector<MenuItemTemplate> items);
} // namespace rc

} // namespace hd::ui

// The module whose resources are loaded, per thread: the program's, unless
// the thread switched (a library does around its own work). A switch on the
// program's main thread sets the module of every thread that never switched.
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);
HINSTANCE AfxGetInstanceHandle();
