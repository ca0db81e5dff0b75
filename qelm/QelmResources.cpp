// The console's resources: strings, menus, dialogs, toolbar and its pictures,
// all drawn here in code.
#include "qelm/NavPropSheet.h"
#include "qelm/NavdeskApp.h"
#include "qelm/Resource.h"
#include "qelm/EventSetupResource.h"

namespace qelm {

namespace {

using hd::ui::BitmapTemplate;
namespace rc = hd::ui::rc;

// Tree, status and toolbar pictures are filled with this colour before anything is drawn, so
// whatever keeps it is not part of the picture.
constexpr COLORREF kMask = RGB(255, 0, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kDark = RGB(64, 64, 64);

// Takes the even numbers 0 to 8 that TreePicture works out: 2 is green, 6 amber and 8 red, while
// 0, 4 and anything else come out grey.
COLORREF StatusColour(int status)
{
    switch (status) {
    case 2: return RGB(0, 160, 0);
    case 6: return RGB(240, 176, 0);
    case 8: return RGB(208, 0, 0);
    default: return RGB(150, 150, 150);
    }
}

// The status mark at the lower right of a tree picture.
void StatusDot(CDC& dc, int status)
{
    dc.Ellipse(13, 9, 20, 16, kDark, StatusColour(status));
}

void Folder(CDC& dc, bool open)
{
    const COLORREF edge = RGB(150, 110, 0);
    dc.Rectangle(1, 3, 7, 6, edge, RGB(250, 210, 80));
    dc.Rectangle(1, 4, 15, 14, edge, RGB(250, 210, 80));
    if (open) {
        const POINT front[] = {{3, 7}, {17, 7}, {14, 13}, {1, 13}};
        dc.Polygon(front, 4, edge, RGB(255, 235, 140));
    }
}

void Host(CDC& dc, bool selected)
{
    dc.Rectangle(1, 1, 15, 11, kDark, RGB(200, 200, 200));
    dc.FillSolidRect(3, 3, 10, 6, selected ? RGB(90, 170, 255) : RGB(30, 70, 150));
    dc.FillSolidRect(6, 11, 4, 2, kDark);
    dc.Rectangle(3, 13, 13, 15, kDark, RGB(200, 200, 200));
}

void DiskArray(CDC& dc, bool selected)
{
    const COLORREF body = selected ? RGB(120, 180, 230) : RGB(170, 170, 180);
    // The boxes start at y 1, 6 and 11 and end at 16, the full height of the cell. Their lights at
    // x 10 and 11 stay clear of the status mark, which begins at x 13.
    for (int i = 0; i < 3; ++i) {
        const int y = 1 + i * 5;
        dc.Rectangle(1, y, 14, y + 5, kDark, body);
        dc.FillSolidRect(10, y + 2, 2, 1, RGB(0, 200, 0));
    }
}

void Globe(CDC& dc, bool selected)
{
    dc.Ellipse(2, 1, 17, 16, RGB(0, 60, 140), selected ? RGB(110, 170, 255) : RGB(60, 120, 220));
    dc.Line(9, 2, 9, 15, RGB(220, 235, 255));
    dc.Line(3, 8, 16, 8, RGB(220, 235, 255));
    dc.Ellipse(5, 1, 14, 16, RGB(220, 235, 255), selected ? RGB(110, 170, 255) : RGB(60, 120, 220));
    // The filled inner ellipse has just covered the first vertical line, so it is drawn again. The
    // horizontal line stays visible only left and right of that ellipse.
    dc.Line(9, 2, 9, 15, RGB(220, 235, 255));
}

void ToolWindow(CDC& dc, bool open, bool selected)
{
    dc.Rectangle(2, 2, 18, 14, kDark, kWhite);
    dc.FillSolidRect(3, 3, 14, 3, open ? RGB(0, 90, 200) : RGB(128, 128, 128));
    if (selected)
        dc.FrameRect(CRect(1, 1, 19, 15), RGB(0, 90, 200));
    for (int i = 0; i < 3; ++i)
        dc.FillSolidRect(5 + i * 4, 8, 2, 4, open ? RGB(0, 160, 0) : RGB(170, 170, 170));
}

void CutMark(CDC& dc)
{
    // 15 and 19 are the last row and column of the 20 by 16 cell, so both loops depend on its
    // size.
    for (int x = 0; x < 20; x += 3) {
        dc.SetPixel(x, 0, kBlack);
        dc.SetPixel(x, 15, kBlack);
    }
    for (int y = 0; y < 16; y += 3) {
        dc.SetPixel(0, y, kBlack);
        dc.SetPixel(19, y, kBlack);
    }
}

// The hourglass at the upper right of a host's picture while its host is asked.
void AskingMark(CDC& dc)
{
    // This mark is registered as a picture of its own, so the whole cell is filled first; only the
    // upper right corner then differs from the background colour.
    dc.FillSolidRect(0, 0, 20, 16, kMask);
    dc.Rectangle(12, 0, 20, 10, kDark, kWhite);
    const COLORREF sand = RGB(200, 140, 0);
    const POINT top[] = {{14, 2}, {17, 2}, {16, 4}, {15, 4}};
    dc.Polygon(top, 4, sand, sand);
    const POINT bottom[] = {{15, 5}, {16, 5}, {17, 7}, {14, 7}};
    dc.Polygon(bottom, 4, sand, sand);
    dc.Line(13, 1, 19, 1, kBlack);
    dc.Line(13, 8, 19, 8, kBlack);
}

// Picture n (0..36) of the navigation tree.
void TreePicture(CDC& dc, int n)
{
    dc.FillSolidRect(0, 0, 20, 16, kMask);
    if (n == 0) {
        CutMark(dc);
        return;
    }
    if (n >= 1 && n <= 30) {
        // Numbers 1 to 30 are three blocks of ten, for folder, host and disk array, each with five
        // status values in an unselected and a selected form. For n = 18, kind is 1, within is 7,
        // status is 6 and selected is true: a selected host with an amber mark.
        const int kind = (n - 1) / 10;
        const int within = (n - 1) % 10;
        const int status = (within / 2) * 2;
        const bool selected = within % 2 == 1;
        if (kind == 0)
            Folder(dc, selected);
        else if (kind == 1)
            Host(dc, selected);
        else
            DiskArray(dc, selected);
        // Drawn last so that it lies on top of the picture's lower right corner.
        StatusDot(dc, status);
        return;
    }
    if (n == 31 || n == 32) {
        Globe(dc, n == 32);
        return;
    }
    // Numbers 33 and 34 are a closed window and 35 and 36 an open one, the even number of each
    // pair being the selected form. Like the globe, these carry no status mark.
    ToolWindow(dc, n >= 35, n % 2 == 0);
}

// The index 0 to 3 is the place of the picture's id in statusIds, not the even status number
// StatusColour takes. Any other value draws the failed picture.
void StatusPicture(CDC& dc, int which)
{
    dc.FillSolidRect(0, 0, 20, 14, kMask);
    switch (which) {
    case 0: // unknown
        dc.Ellipse(3, 0, 17, 14, kDark, RGB(170, 170, 170));
        dc.SetFont(7, TRUE);
        // Without this the character cell of the question mark would be painted in the background
        // colour over the grey disc.
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(kWhite);
        dc.TextOut(8, 0, "?");
        break;
    case 1: // good
        dc.Ellipse(3, 0, 17, 14, RGB(0, 100, 0), RGB(0, 170, 0));
        dc.Line(6, 7, 9, 10, kWhite, 2);
        dc.Line(9, 10, 14, 4, kWhite, 2);
        break;
    case 2: { // warning
        const POINT triangle[] = {{10, 0}, {18, 13}, {2, 13}};
        dc.Polygon(triangle, 3, RGB(140, 100, 0), RGB(250, 200, 0));
        dc.FillSolidRect(9, 4, 2, 5, kBlack);
        dc.FillSolidRect(9, 10, 2, 2, kBlack);
        break;
    }
    default: // failed
        dc.Ellipse(3, 0, 17, 14, RGB(120, 0, 0), RGB(215, 0, 0));
        dc.Line(7, 4, 13, 10, kWhite, 2);
        dc.Line(13, 4, 7, 10, kWhite, 2);
        break;
    }
}

void Splash(CDC& dc)
{
    // These sizes must match the 420 by 220 given for IDB_SPLASH when the bitmap is registered.
    const int w = 420, h = 220;
    for (int y = 0; y < h; ++y) {
        // The gradient is drawn as rows one pixel high: shade runs from 40 at the top to 99 at y =
        // 219, so the colour goes from RGB(10, 30, 100) to RGB(10, 59, 159).
        const int shade = 40 + y * 60 / h;
        dc.FillSolidRect(0, y, w, 1, RGB(10, shade / 2 + 10, shade + 60));
    }
    dc.FrameRect(CRect(0, 0, w, h), RGB(150, 180, 230));
    // A disk array drawn large.
    for (int i = 0; i < 4; ++i) {
        const int y = 50 + i * 26;
        dc.Rectangle(30, y, 130, y + 22, RGB(30, 30, 40), RGB(180, 185, 200));
        dc.FillSolidRect(40, y + 9, 60, 4, RGB(100, 105, 120));
        dc.Ellipse(112, y + 7, 120, y + 15, RGB(0, 90, 0), RGB(0, 210, 0));
    }
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(kWhite);
    dc.SetFont(18, TRUE);
    dc.TextOut(150, 60, "Strovix Helmdeck");
    dc.SetFont(10, FALSE);
    dc.SetTextColor(RGB(200, 215, 240));
    dc.TextOut(152, 100, "Navigation Console");
    dc.TextOut(152, 120, kVersionText);
    dc.TextOut(152, 160, "Storage management for");
    dc.TextOut(152, 176, "ZQ410 RAID controllers");
}

void AppIcon(CDC& dc)
{
    for (int i = 0; i < 4; ++i) {
        const int y = 3 + i * 7;
        dc.Rectangle(3, y, 29, y + 6, RGB(30, 30, 40), RGB(180, 185, 200));
        dc.Ellipse(23, y + 1, 27, y + 5, RGB(0, 90, 0), RGB(0, 210, 0));
    }
}

void ToolbarPictures(CDC& dc)
{
    // Seven cells of 16 by 15 side by side: picture k starts at x = 16 * k, so the cross, number
    // 4, lies between 64 and 79. The order must follow the buttons of the toolbar registered for
    // IDR_MAINFRAME, leaving out its 0 entries.
    dc.FillSolidRect(0, 0, 112, 15, kMask);
    // 0 Add System: a computer and a plus.
    dc.Rectangle(1, 1, 11, 9, kDark, RGB(200, 200, 200));
    dc.FillSolidRect(3, 3, 6, 4, RGB(30, 70, 150));
    dc.Rectangle(2, 10, 10, 12, kDark, RGB(200, 200, 200));
    dc.FillSolidRect(11, 8, 5, 1, RGB(0, 140, 0));
    dc.FillSolidRect(13, 6, 1, 5, RGB(0, 140, 0));
    // 1 New Folder.
    dc.Rectangle(17, 4, 31, 13, RGB(150, 110, 0), RGB(250, 210, 80));
    dc.Rectangle(17, 3, 22, 5, RGB(150, 110, 0), RGB(250, 210, 80));
    dc.FillSolidRect(27, 1, 4, 1, RGB(240, 200, 0));
    dc.FillSolidRect(28, 0, 2, 3, RGB(240, 200, 0));
    // 2 Cut: scissors.
    dc.Line(36, 1, 42, 9, kBlack);
    dc.Line(42, 1, 36, 9, kBlack);
    dc.Ellipse(33, 9, 38, 14, kBlack, kMask);
    dc.Ellipse(40, 9, 45, 14, kBlack, kMask);
    // 3 Paste: a clipboard.
    dc.Rectangle(49, 2, 60, 14, RGB(110, 70, 20), RGB(190, 140, 70));
    dc.Rectangle(52, 1, 57, 4, kDark, RGB(200, 200, 200));
    dc.Rectangle(54, 6, 62, 14, kDark, kWhite);
    // 4 Delete: a red cross.
    dc.Line(67, 3, 76, 12, RGB(200, 0, 0), 2);
    dc.Line(76, 3, 67, 12, RGB(200, 0, 0), 2);
    // 5 Properties: a page with lines.
    dc.Rectangle(83, 1, 93, 14, kDark, kWhite);
    for (int y = 4; y < 12; y += 3)
        dc.FillSolidRect(85, y, 6, 1, RGB(0, 0, 160));
    // 6 Navigation Tree: tree lines with nodes.
    dc.FillSolidRect(99, 2, 4, 3, RGB(250, 210, 80));
    dc.FillSolidRect(100, 5, 1, 8, kDark);
    dc.FillSolidRect(100, 8, 5, 1, kDark);
    dc.FillSolidRect(100, 12, 5, 1, kDark);
    dc.FillSolidRect(105, 7, 4, 3, RGB(60, 120, 220));
    dc.FillSolidRect(105, 11, 4, 3, RGB(60, 120, 220));
}

hd::ui::MenuTemplate MainMenu()
{
    using rc::Item;
    using rc::Popup;
    using rc::Separator;
    std::vector<hd::ui::MenuItemTemplate> tools;
    // Ten items take ten consecutive ids from ID_TOOL_FIRST on. The character after the ampersand
    // is the access key, so the tenth is written "Tool1&0" and uses 0, because 1 already belongs
    // to the first.
    for (int n = 1; n <= 10; ++n)
        tools.push_back(Item(n < 10 ? "Tool&" + std::to_string(n) : "Tool1&0", ID_TOOL_FIRST + static_cast<UINT>(n - 1)));
    return {
        Popup("&File", {Item("Add &System...", ID_NAV_ADDSYSTEM), Item("New &Folder", ID_NAV_NEWFOLDER),
                        Item("&Refresh System", ID_NAV_REFRESH), Separator(), Item("&Open", ID_NAV_OPEN),
                        Item("&Close", ID_NAV_CLOSE), Item("&Properties...", ID_NAV_PROPERTIES), Separator(),
                        Item("E&xit", ID_APP_EXIT)}),
        Popup("&Edit", {Item("Cu&t", ID_NAV_CUT), Item("&Paste", ID_NAV_PASTE), Item("&Delete", ID_NAV_DELETE),
                        Item("Re&name", ID_NAV_RENAME)}),
        Popup("&View", {Item("&Toolbar", ID_VIEW_TOOLBAR), Item("&Navigation Tree", ID_VIEW_NAVTREE), Separator(),
                        Item("&Expand Branch", ID_NAV_EXPANDBRANCH), Item("&Collapse Branch", ID_NAV_COLLAPSEBRANCH),
                        Item("E&xpand All", ID_NAV_EXPANDALL), Item("C&ollapse All", ID_NAV_COLLAPSEALL)}),
        Popup("&Window", {Item("&Single Window", ID_WINDOW_SINGLE), Item("&Multiple Windows", ID_WINDOW_MULTIPLE)}),
        Popup("Eve&nts", {Item("&User Profiles...", ID_USER_PROFILES),
                                Item("&Notification List...", ID_NOTIFICATION_LIST), Item("&Pager Codes", ID_PAGER_CODES),
                                Item("&Preferences...", ID_PREFERENCES)}),
        Popup("&Tools", tools),
        Popup("&Help", {Item("&Help Topics", ID_HELP_FINDER), Item("&Glossary", ID_HELP_GLOSSARY), Separator(),
                        Item("&About Strovix Helmdeck...", ID_APP_ABOUT)}),
    };
}

hd::ui::MenuTemplate ContextMenu(std::vector<hd::ui::MenuItemTemplate> items)
{
    return {rc::Popup("Context", std::move(items))};
}

void AddContextMenus(hd::ui::ResourceModule& m)
{
    using rc::Item;
    // Built once and copied into each list, so the same command has the same text and id in every
    // context menu that shares it.
    const auto rename = Item("Re&name", ID_NAV_RENAME);
    const auto erase = Item("&Delete", ID_NAV_DELETE);
    const auto expand = Item("&Expand Branch", ID_NAV_EXPANDBRANCH);
    const auto collapse = Item("&Collapse Branch", ID_NAV_COLLAPSEBRANCH);
    const auto properties = Item("&Properties...", ID_NAV_PROPERTIES);
    const auto newFolder = Item("New &Folder", ID_NAV_NEWFOLDER);
    const auto addSystem = Item("Add &System...", ID_NAV_ADDSYSTEM);
    m.menus[IDR_MENU_FOLDER] = ContextMenu({rename, erase, newFolder, addSystem, expand, collapse, properties});
    m.menus[IDR_MENU_ROOT] = ContextMenu({erase, newFolder, addSystem, expand, collapse, properties});
    m.menus[IDR_MENU_HOST] =
        ContextMenu({rename, erase, expand, collapse, Item("&Refresh System", ID_NAV_REFRESH), properties});
    m.menus[IDR_MENU_SUBSYSTEM] = ContextMenu({erase, expand, collapse, properties});
    m.menus[IDR_MENU_TOOL] = ContextMenu({Item("&Open", ID_NAV_OPEN), Item("&Close", ID_NAV_CLOSE)});
}

// A text row gives the text, id, x, y, width and height in dialog units. A label's access key
// moves the focus to the next control that can take it, so the host label has to stay directly
// before the edit field. Texts that share IDC_STATIC cannot be told apart by id; one that changes
// at run time needs an id of its own.
constexpr rc::ControlRow kAddSystemDialog[] = {
    rc::LText("Insert under:", IDC_STATIC, 7, 7, 50, 8),
    rc::LText("", IDC_ADDSYS_FOLDER, 60, 7, 120, 8),
    rc::LText("&Host name or TCP/IP address:", IDC_STATIC, 7, 22, 120, 8),
    rc::EditText(IDC_ADDSYS_HOST, 7, 33, 173, 13),
    rc::LText("TCP/IP address resolved to:", IDC_ADDSYS_RESOLVED_LABEL, 7, 52, 100, 8),
    rc::LText("", IDC_ADDSYS_ADDRESS, 110, 52, 70, 8),
    rc::LText("A folder for this system entry will be created and placed in the navigation tree.", IDC_STATIC, 7, 68,
              173, 20),
    rc::DefPushButton("&Apply", IDC_ADDSYS_APPLY, 193, 7, 50, 14),
    rc::PushButton("Cancel", IDCANCEL, 193, 24, 50, 14),
    rc::PushButton("Help", IDC_ADDSYS_HELP, 193, 41, 50, 14)};

// LBS_SORT orders the entries by text, so the index of an entry does not tell when it was added.
constexpr rc::ControlRow kInsertDialog[] = {
    rc::LText("Object &Type:", IDC_STATIC, 7, 7, 100, 8),
    rc::Control("", IDC_INSERT_CLASSES, "LISTBOX", LBS_SORT | WS_BORDER | WS_VSCROLL, 7, 18, 150, 95),
    rc::DefPushButton("OK", IDOK, 163, 18, 50, 14), rc::PushButton("Cancel", IDCANCEL, 163, 35, 50, 14)};

constexpr rc::ControlRow kAboutDialog[] = {
    rc::Icon(IDR_MAINFRAME, IDC_ABOUT_ICON, 11, 17), rc::LText("Strovix Helmdeck", IDC_ABOUT_VERSION, 40, 10, 130, 8),
    rc::LText("Storage management for ZQ410 RAID controllers", IDC_STATIC, 40, 25, 130, 16),
    rc::DefPushButton("OK", IDOK, 178, 7, 32, 14)};

// The discovery's information box (two texts); no command opens it.
constexpr rc::ControlRow kInformationDialog[] = {rc::LText("", IDC_INFORMATION_FIRST, 7, 7, 206, 20),
                                                 rc::LText("", IDC_INFORMATION_SECOND, 7, 30, 206, 20),
                                                 rc::DefPushButton("OK", IDOK, 84, 58, 50, 14)};

// The tree fills the 200 by 300 form with a margin of 4 on all sides. TVS_SHOWSELALWAYS keeps the
// selection visible when the focus is elsewhere, and TVS_EDITLABELS allows renaming in place.
constexpr rc::ControlRow kNavdeskForm[] = {rc::Control("", IDC_NAVTREE, "SysTreeView32",
                                                       TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
                                                           TVS_EDITLABELS | TVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP,
                                                       4, 4, 192, 292)};

// Each row joins an id, title, size and style to one of the control tables above. The last one has
// WS_CHILD and no title because it sits inside another window rather than opening on its own.
constexpr rc::DialogRow kDialogs[] = {
    {IDD_ADDSYSTEM, "Add System", 250, 110, WS_POPUP | WS_CAPTION | WS_SYSMENU, kAddSystemDialog},
    {IDD_INSERT_OBJECT, "Insert Object", 220, 120, DS_MODALFRAME | WS_CAPTION | WS_SYSMENU, kInsertDialog},
    {IDD_ABOUTBOX, "About", 217, 55, DS_MODALFRAME | WS_CAPTION | WS_SYSMENU, kAboutDialog},
    {IDD_INFORMATION, "Information", 220, 80, DS_MODALFRAME | WS_CAPTION | WS_SYSMENU, kInformationDialog},
    {IDD_NAVDESK_FORM, "", 200, 300, WS_CHILD, kNavdeskForm},
};

} // namespace

// Builds the whole module in memory, keyed by resource id, registers it and makes it the place MFC
// loads resources from. It has to run before the first dialog, menu or string of this module is
// loaded by id.
HINSTANCE RegisterQelmResources()
{
    hd::ui::ResourceModule m;
    m.name = "qelm";
    // In the command entries the text before the line break is the status bar prompt and the text
    // after it the tooltip, by the MFC convention. Entries with %s are format strings, so the
    // number and order of their placeholders have to match the arguments at the point of use.
    m.strings = {
        {IDR_MAINFRAME, "Strovix Helmdeck\n\nNavdesk"},
        {IDS_OLE_INIT_FAILED, "OLE initialization failed.  Make sure that the OLE libraries are the correct version."},
        {IDS_FAILED_TO_CREATE,
         "Failed to create object.  Make sure the object is entered in the system registry."},
        {IDS_SOCKETS_INIT_FAILED, "Windows sockets initialization failed."},
        {IDS_PRODUCT_NAME, "Strovix Helmdeck"},
        {IDS_PRODUCT_KEY, "SOFTWARE\\Tavimor\\Helmdeck"},
        {IDS_NOTICE, " - Storage Navigation Console"},
        {IDS_SIMILAR_NAME, "A Folder with a similar name already exists. Specify a different name."},
        {IDS_FOLDER_NAME_EXISTS,
         "This folder name exists already or is an invalid name. Specify a different name"},
        {IDS_NOT_ALL_AGENTS,
         "Not all Strovix Helmdeck agents running on node %s are accessible from this client. Subsequently, not all "
         "storage subsystems are displayed in the Navigation Tree for this node. Use the appropriate configuration "
         "tool for each agent to make sure the client is listed and the correct access privilege level is set."},
        {IDS_WINDOW_KEY, "Software\\Tavimor\\Helmdeck\\Navdesk"},
        {IDS_NO_ERRORS_FOUND, "No Errors Found"},
        {IDS_INVALID_HOST, "<%s> Invalid Host\r\n"},
        {IDS_ACCESS_DENIED, "<%s> Access Denied\r\n"},
        {IDS_SERVER_INFO_NOT_AVAILABLE, "<%s> Server info not avalible : %s\r\n"},
        {IDS_AGENT_INFO_NOT_AVAILABLE, "<%s> Agent Info Not Avalible\r\n"},
        {IDS_SUBSYSTEM_INFO_FAILED, "<%s> Get Subsystem Information Failed : %s\r\n "},
        {ID_INDICATOR_UNKNOWN, "MMM"},
        {ID_INDICATOR_GOOD, "MMM"},
        {ID_INDICATOR_WARNING, "MMM"},
        {ID_INDICATOR_FAILED, "MMM"},
        {ID_NAV_ADDSYSTEM, "Add system to navigation tree\nAdd System"},
        {ID_NAV_NEWFOLDER, "Create a new folder\nNew Folder"},
        {ID_NAV_CUT, "Cut the selected folder or system\nCut"},
        {ID_NAV_PASTE, "Paste the cut folder or system\nPaste"},
        {ID_NAV_DELETE, "Delete the selected item\nDelete"},
        {ID_NAV_PROPERTIES, "Show the properties of the selected item\nProperties"},
        {ID_VIEW_NAVTREE, "Show/Hide navigation tree\nView Navigation Tree"},
        {ID_WINDOW_SINGLE, "Display single storage window\nSingle Window"},
        {ID_WINDOW_MULTIPLE, "Display multiple storage windows\nMultiple Windows"},
        {ID_EVENT_SETUP, "Configure event notification\nEvent Notification"},
        {ID_PREFERENCES, "Set user preferences\nPreferences"},
        {ID_HELP_GLOSSARY, "Display glossary of terms\nGlossary"},
    };
    // IDR_MAINFRAME serves as the key for a string, menu, toolbar, bitmap and icon at once; each
    // kind has its own table, so the entries do not collide.
    m.menus[IDR_MAINFRAME] = MainMenu();
    AddContextMenus(m);
    rc::AddDialogs(m, kDialogs);
    AddEventSetupResources(m);
    AddNavPropResources(m);
    // Each button picture is 16 by 15, and a 0 stands between groups. The seven ids take the seven
    // cells of the 112 pixel bitmap below in order, so another button needs a cell drawn in
    // ToolbarPictures and a greater width in both places.
    m.toolbars[IDR_MAINFRAME] = {16,
                                 15,
                                 {ID_NAV_ADDSYSTEM, ID_NAV_NEWFOLDER, 0, ID_NAV_CUT, ID_NAV_PASTE, ID_NAV_DELETE, 0,
                                  ID_NAV_PROPERTIES, 0, ID_VIEW_NAVTREE}};
    m.bitmaps[IDR_MAINFRAME] = {112, 15, ToolbarPictures};
    m.icons[IDR_MAINFRAME] = {32, 32, AppIcon};
    m.bitmaps[IDB_SPLASH] = {420, 220, Splash};
    const UINT statusIds[] = {IDB_STATUS_UNKNOWN, IDB_STATUS_GOOD, IDB_STATUS_WARNING, IDB_STATUS_FAILED};
    // The index is captured by value because the drawing function is kept in the module and
    // outlives the loop.
    for (int i = 0; i < 4; ++i)
        m.bitmaps[statusIds[i]] = {20, 14, [i](CDC& dc) { StatusPicture(dc, i); }};
    // The tree ids must be consecutive: the distance from IDB_TREE_FIRST is the picture number, 0
    // for the cut mark.
    for (UINT id = IDB_TREE_FIRST; id <= IDB_TREE_LAST; ++id) {
        const int n = static_cast<int>(id - IDB_TREE_FIRST);
        m.bitmaps[id] = {20, 16, [n](CDC& dc) { TreePicture(dc, n); }};
    }
    m.bitmaps[IDB_TREE_ASKING] = {20, 16, AskingMark};

    // The module is moved away here, so everything has to be added before this line.
    HINSTANCE handle = hd::ui::RegisterResources(std::move(m));
    AfxSetResourceHandle(handle);
    return handle;
}

} // namespace qelm
