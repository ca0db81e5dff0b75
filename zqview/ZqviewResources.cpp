// The applet host's resources: strings, the frame's menu and toolbar, the
// About, "Connect To System" and "Connection Status" dialogs and their
// pictures, all drawn here in code.
#include "zqview/ZqviewApp.h"

#include "zqview/ConnectionStatus.h"
#include "zqview/Resource.h"

namespace {

namespace rc = hd::ui::rc;
using hd::ui::BitmapTemplate;

// Background colour of the marker and disk strips. No shape drawn here uses it, so it can be told
// apart from the pictures.
constexpr COLORREF kMask = RGB(255, 0, 255);
constexpr COLORREF kDark = RGB(64, 64, 64);

// Builds the frame's menu tree. An ampersand marks the access key of an item, and the ids are
// those of the toolbar and the help strings, so a command keeps one identity wherever it appears.
hd::ui::MenuTemplate MainMenu()
{
    using rc::Item;
    using rc::Popup;
    using rc::Separator;
    return {
        Popup("&File", {Item("&Connect To System...", ID_FILE_NEW), Separator(), Item("&Print", ID_PAGE_PRINT),
                        Item("&Save Configuration...", ID_PAGE_SAVE), Separator(), Item("E&xit", ID_APP_EXIT)}),
        Popup("&View", {Item("&Toolbar", ID_VIEW_TOOLBAR), Item("&Status Bar", ID_VIEW_STATUS_BAR), Separator(),
                        Item("&Legend", ID_PAGE_LEGEND), Item("P&roperties", ID_PAGE_PROPERTIES)}),
        Popup("&Storage",
              {Item("&Add Virtual Disk...", ID_PAGE_ADD_VIRTUAL_DISK),
               Popup("&Bad Block Tables", {Item("&Reconstruction", ID_PAGE_REBUILD_BAD_BLOCKS),
                                           Item("&Write Back", ID_PAGE_WRITE_BACK_BAD_BLOCKS)}),
               Popup("&Virtual Disk", {Item("&Initialize", ID_PAGE_INITIALIZE),
                                       Item("Check Parity Wit&h Repair", ID_PAGE_PARITY_WITH_REPAIR),
                                       Item("Check Parity Withou&t Repair", ID_PAGE_PARITY_WITHOUT_REPAIR)}),
               Popup("&Device", {Item("Make &Available", ID_PAGE_MAKE_AVAILABLE), Item("Make &Good", ID_PAGE_MAKE_GOOD),
                                 Item("Make &Spare", ID_PAGE_MAKE_SPARE),
                                 Item("Start Re&constructing", ID_PAGE_START_RECONSTRUCT),
                                 Item("Make &Failed", ID_PAGE_MAKE_FAILED)}),
               Separator(), Item("Clear ", ID_PAGE_CLEAR)}),
        Popup("S&ecurity", {Item("View Only...", ID_PAGE_VIEW_ONLY), Item("Make Changes...", ID_PAGE_MAKE_CHANGES)}),
        Popup("&Help", {Item("&Help Topics", ID_HELP_FINDER), Item("&Glossary", ID_HELP_GLOSSARY), Separator(),
                        Item("&About Zqview...", ID_APP_ABOUT)}),
    };
}

// Toolbar 128: Add Virtual Disk, Print, Properties, Legend.
void ToolbarPictures(CDC& dc)
{
    // Add Virtual Disk: a disk with a plus.
    dc.Rectangle(1, 3, 12, 13, kDark, RGB(170, 170, 180));
    // The upright of the plus covers x 11 to 12 and y 1 to 7; the bar after it covers x 9 to 14
    // and y 3 to 4, so both stay inside the first 16-pixel picture.
    dc.FillSolidRect(11, 1, 2, 7, RGB(0, 150, 0));
    dc.FillSolidRect(9, 3, 6, 2, RGB(0, 150, 0));
    // Print: a printer.
    dc.Rectangle(20, 1, 28, 6, kDark, RGB(255, 255, 255));
    // Pictures are 16 pixels wide, so this one owns x 16 to 31, Properties starts at 32 and Legend
    // at 48. A shape that crosses such a border would show up on the neighbouring button.
    dc.Rectangle(17, 6, 31, 12, kDark, RGB(190, 190, 190));
    // Drawn after the body, because the sheet coming out at y 10 has to cover the body's lower
    // part, which reaches down to 12.
    dc.Rectangle(20, 10, 28, 14, kDark, RGB(255, 255, 255));
    // Properties: a sheet with lines.
    dc.Rectangle(35, 1, 46, 14, kDark, RGB(255, 255, 230));
    // Gives three lines, at y 4, 7 and 10; the next step, 13, ends the loop before the sheet's
    // lower edge.
    for (int y = 4; y < 13; y += 3)
        dc.Line(37, y, 44, y, RGB(0, 0, 160));
    // Legend: a key of coloured boxes.
    const COLORREF keys[] = {RGB(0, 160, 0), RGB(240, 176, 0), RGB(208, 0, 0)};
    // The boxes start at y 1, 6 and 11 and are 4 high, so the last one ends at 15, the full height
    // of the bitmap.
    for (int i = 0; i < 3; ++i)
        dc.Rectangle(50, 1 + i * 5, 54, 5 + i * 5, kDark, keys[i]);
    // The three strokes stand for the legend's texts and sit at y 3, 8 and 13, level with the
    // middle of their boxes.
    dc.Line(56, 3, 62, 3, kDark);
    dc.Line(56, 8, 62, 8, kDark);
    dc.Line(56, 13, 62, 13, kDark);
}

// Draws a stack of three drives, each with a green light, for the 32 x 32 icon.
void AppIcon(CDC& dc)
{
    for (int i = 0; i < 3; ++i) {
        // Gives tops of 4, 12 and 20. Each drive is 8 high, so they touch without a gap and the
        // stack ends at 28.
        const int y = 4 + i * 8;
        dc.Rectangle(3, y, 28, y + 8, kDark, RGB(170, 170, 180));
        dc.FillSolidRect(22, y + 3, 3, 2, RGB(0, 200, 0));
    }
}

// The markers: 0 dark, 1 plain, 2 to 4 the active marker brightening; each 32 x 32.
void MarkerPictures(CDC& dc)
{
    // The strip is five pictures of 32 pixels, 160 in all. It is filled first so that what lies
    // outside the circles keeps the mask colour.
    dc.FillSolidRect(0, 0, 160, 32, kMask);
    // The order is the picture index, so moving a colour changes which state it shows.
    const COLORREF fill[] = {RGB(40, 40, 40), RGB(150, 150, 150), RGB(0, 110, 0), RGB(0, 170, 0), RGB(80, 240, 80)};
    // Centres a 16-pixel circle in its 32-pixel cell: for i = 2 it runs from x 72 to 88 within the
    // cell 64 to 96.
    for (int i = 0; i < 5; ++i)
        dc.Ellipse(i * 32 + 8, 8, i * 32 + 24, 24, kDark, fill[i]);
}

// The picture: a disk turning through eight positions (images 5 to 12).
void TurningPictures(CDC& dc)
{
    // Eight pictures of 32 pixels make 256; the corners around each disk keep the mask colour.
    dc.FillSolidRect(0, 0, 256, 32, kMask);
    // Ends of the white spoke, clockwise from the top and relative to the cell, whose centre is
    // 16, 16. Shown in this order, the disk seems to turn to the right.
    const POINT spokes[8] = {{16, 4}, {25, 7}, {28, 16}, {25, 25}, {16, 28}, {7, 25}, {4, 16}, {7, 7}};
    for (int i = 0; i < 8; ++i) {
        // Shifts the drawing to its own cell: for i = 2, x is 64 and the spoke runs from 80, 16 to
        // 92, 16.
        const int x = i * 32;
        dc.Ellipse(x + 2, 2, x + 30, 30, kDark, RGB(120, 140, 200));
        dc.Line(x + 16, 16, x + spokes[i].x, spokes[i].y, RGB(255, 255, 255));
    }
}

// The product line has an id of its own, so code can address it singly; the icon and the
// description share IDC_STATIC. The last four numbers of a text or button row are left, top, width
// and height.
constexpr rc::ControlRow kAboutDialog[] = {
    rc::Icon(IDR_MAINFRAME, IDC_STATIC, 11, 17), rc::LText("Strovix ZQ410 Applet", IDC_ABOUT_TEXT, 40, 10, 119, 8),
    rc::LText("Storage management for ZQ410 RAID controllers", IDC_STATIC, 40, 25, 119, 16),
    rc::DefPushButton("OK", IDOK, 178, 7, 32, 14)};

// CConnectToSystemDlg exchanges its text with the edit field through IDC_SYSTEM_TO_CONNECT, and
// goes on only when DoModal returns IDOK, so these ids must match that class.
constexpr rc::ControlRow kConnectDialog[] = {
    rc::LText("System To Connect:", IDC_STATIC, 7, 9, 70, 8), rc::EditText(IDC_SYSTEM_TO_CONNECT, 80, 7, 99, 14),
    rc::DefPushButton("OK", IDOK, 40, 38, 50, 14), rc::PushButton("Cancel", IDCANCEL, 96, 38, 50, 14)};

// The turning picture, then the six markers of the exchanges 25 units apart.
constexpr rc::ControlRow kStatusDialog[] = {
    rc::LText("Connecting to:", IDC_STATIC, 7, 7, 60, 8),
    rc::LText("", zqview::IDC_CONNECTING_TO, 68, 7, 125, 8),
    rc::Control("", zqview::IDC_PROGRESS_PICTURE, "STATIC", 0, 7, 24, 22, 22),
    rc::Control("", zqview::IDC_PROGRESS_MARKER_FIRST, "STATIC", 0, 40, 28, 22, 16),
    rc::Control("", zqview::IDC_PROGRESS_MARKER_FIRST + 1, "STATIC", 0, 65, 28, 22, 16),
    rc::Control("", zqview::IDC_PROGRESS_MARKER_FIRST + 2, "STATIC", 0, 90, 28, 22, 16),
    rc::Control("", zqview::IDC_PROGRESS_MARKER_FIRST + 3, "STATIC", 0, 115, 28, 22, 16),
    rc::Control("", zqview::IDC_PROGRESS_MARKER_FIRST + 4, "STATIC", 0, 140, 28, 22, 16),
    rc::Control("", zqview::IDC_PROGRESS_MARKER_FIRST + 5, "STATIC", 0, 165, 28, 22, 16),
};

// Each row gives id, title, width, height, style and controls. The sizes must leave room for the
// controls: the last status marker ends at 165 + 22 = 187 within a width of 200.
constexpr rc::DialogRow kDialogs[] = {
    {IDD_ABOUTBOX, "About Zqview", 217, 55, DS_MODALFRAME, kAboutDialog},
    {IDD_CONNECT_TO_SYSTEM, "Connect To System", 186, 62, DS_MODALFRAME, kConnectDialog},
    {zqview::IDD_CONNECTION_STATUS, "Connection Status", 200, 76, DS_MODALFRAME | DS_CENTER, kStatusDialog},
};

} // namespace

// Collects strings, menu, toolbar, pictures and dialogs in one module and registers it. The
// returned handle becomes the program's instance handle in InitInstance.
HINSTANCE RegisterZqviewResources()
{
    hd::ui::ResourceModule m;
    m.name = "zqview";
    // The frame's string holds seven fields parted by line breaks, in the order MFC gives document
    // strings; empty fields must stay so that the later ones keep their place. The last two repeat
    // kZqviewProgId and kZqviewTypeName. In command strings, the part before the break is the
    // status bar text and the part after it the tooltip.
    m.strings = {
        {IDR_MAINFRAME, "ZQ410\n\nZq410\n\n\nZq410.Document\nZq410 Document"},
        {IDP_OLE_INIT_FAILED, "OLE initialization failed.  Make sure that the OLE libraries are the correct version."},
        {IDS_STANDALONE_UNSUPPORTED,
         "Applet Standalone operation unsupported. Please use the Navdesk to launch the ZQ410 applet."},
        {IDS_ABOUT_VERSION, "Strovix ZQ410 Applet %s"},
        // The standard indicators of the status bar: each pane is as wide as its text.
        {ID_INDICATOR_CAPS, "CAP"},
        {ID_INDICATOR_NUM, "NUM"},
        {ID_INDICATOR_SCRL, "SCRL"},
        {ID_PAGE_LEGEND, "Shows or hides the storage page legend.\nLegend"},
        {ID_PAGE_VIEW_ONLY, "allow viewing storage page only...\nView Only"},
        {ID_PAGE_MAKE_CHANGES, "Full access privileges...\nMake Changes"},
        {ID_PAGE_MAKE_GOOD, "Changes the state of the selected device to Good."},
        {ID_PAGE_REBUILD_BAD_BLOCKS, "Displays the Reconstruction bad block table."},
        {ID_PAGE_WRITE_BACK_BAD_BLOCKS, "Displays the Write Back bad block table."},
        {ID_PAGE_PROPERTIES, "Shows the properties of the selection.\nProperties"},
        {ID_PAGE_ADD_VIRTUAL_DISK, "Creates a virtual disk on the controller.\nAdd Virtual Disk"},
        {ID_PAGE_INITIALIZE, "Initializes the selected virtual disk."},
        {ID_PAGE_PARITY_WITH_REPAIR, "Starts checking parity on the selected virtual disk and reports and repairs errors."},
        {ID_PAGE_PARITY_WITHOUT_REPAIR, "Starts checking parity on the selected virtual disk and reports errors."},
        {ID_PAGE_MAKE_AVAILABLE, "Changes the state of the selected device to Available."},
        {ID_PAGE_MAKE_SPARE, "Changes the state of the selected device to Spare."},
        {ID_PAGE_START_RECONSTRUCT, "Starts Reconstruction on the selected device."},
        {ID_PAGE_MAKE_FAILED, "Changes the state of the selected device to Failed."},
        {ID_PAGE_PRINT, "Prints a description of the controller's configuration.\nPrint"},
        {ID_PAGE_CLEAR, "Clears all configuration information on the controller.\nClear Configuration"},
        {ID_PAGE_SAVE, "Saves the controller's configuration to a file.\nSave Configuration"},
        {ID_FILE_NEW, "Connects to a system.\nConnect To System"},
        {ID_APP_EXIT, "Quits the application.\nExit"},
        {ID_APP_ABOUT, "Displays program information and version.\nAbout"},
        {ID_HELP_FINDER, "Lists Help topics.\nHelp Topics"},
        {ID_HELP_GLOSSARY, "Shows the glossary.\nGlossary"},
        {ID_VIEW_TOOLBAR, "Shows or hides the toolbar.\nToggle ToolBar"},
        {ID_VIEW_STATUS_BAR, "Shows or hides the status bar.\nToggle StatusBar"},
    };
    m.menus[IDR_MAINFRAME] = MainMenu();
    // Buttons are 16 x 15. The 0 is a separator and uses no picture, so the four ids must follow
    // the order in which ToolbarPictures draws.
    m.toolbars[IDR_MAINFRAME] = {16, 15, {ID_PAGE_ADD_VIRTUAL_DISK, 0, ID_PAGE_PRINT, ID_PAGE_PROPERTIES, ID_PAGE_LEGEND}};
    // Four buttons of 16 pixels give the width of 64; a further button needs a wider bitmap and
    // one more picture.
    m.bitmaps[IDR_MAINFRAME] = {64, 15, ToolbarPictures};
    m.icons[IDR_MAINFRAME] = {32, 32, AppIcon};
    // The sizes here and in the next entry must agree with the strips that the drawing functions
    // fill.
    m.bitmaps[zqview::IDB_PROGRESS_MARKERS] = {160, 32, MarkerPictures};
    m.bitmaps[zqview::IDB_PROGRESS_PICTURES] = {256, 32, TurningPictures};

    rc::AddDialogs(m, kDialogs);
    // The module is moved away here, so every entry has to be in place before this call.
    return hd::ui::RegisterResources(std::move(m));
}
