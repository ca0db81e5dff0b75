/*
 * Builds a dialog at run time from one table: its rows give control ids, picture indexes and
 * strings, and two parallel arrays give the positions. RegisterResources lays out the template
 * once per process, CreateLegend makes the window from it, and Fill then puts in the icons and
 * words, taking the icons from the caller's two image lists.
 */
#include "zqlink/applet/StorageLegend.h"

#include "platform/ui/Resources.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/StoragePictures.h"

#include <mutex>

// The loops here stop at the row of kind 4, so it must stay last, and each row before it needs an
// entry at the same index in kPictures and kTexts. For example, the row at index 6 shows device
// picture 0 at (92, 15) and string 8085 at (77, 36).
const LegendEntry kLegendEntries[] = {
    {2, 8682, 8691, 0, 8085}, {2, 8683, 8692, 3, 8088}, {2, 8684, 8693, 1, 8086}, {2, 8685, 8694, 2, 8087},
    {2, 8700, 8701, 4, 8263}, {2, 8703, 8704, 5, 8115}, {0, 8687, 8695, 0, 8085}, {0, 8686, 8696, 3, 8088},
    {0, 8688, 8697, 1, 8086}, {0, 8690, 8698, 2, 8089}, {0, 8689, 8699, 4, 8126}, {0, 8706, 8707, 6, 8092},
    {0, 8705, 8708, 10, 8098}, {4, 0, 0, 0, 0},
};

namespace {

struct Place {
    int x, y;
};
// Where each row's picture and text stand, in the table's order.
constexpr Place kPictures[] = {{22, 15}, {22, 49}, {22, 83}, {22, 117}, {22, 151}, {22, 185}, {92, 15},
                               {92, 49}, {92, 83}, {92, 117}, {92, 151}, {92, 185}, {92, 219}};
constexpr Place kTexts[] = {{8, 36}, {8, 70}, {8, 104}, {8, 138}, {8, 172}, {8, 206}, {77, 36},
                            {77, 70}, {77, 104}, {77, 138}, {77, 172}, {77, 206}, {77, 240}};

} // namespace

StorageLegend::StorageLegend() : CDialog(IDD_STORAGE_LEGEND) {}

StorageLegend::~StorageLegend() = default;

void StorageLegend::RegisterResources()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterStoragePictures();
        using namespace hd::ui;
        ResourceModule m;
        m.name = "zqlink";
        ZqlinkResourceHandle();
        DialogTemplate legend;
        legend.caption = "Legend";
        legend.cx = 139;
        legend.cy = 257;
        // Without WS_VISIBLE the window stays hidden after Create until someone shows it.
        legend.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        legend.controls.push_back(rc::GroupBox("Virtual Disks", 8702, 2, 2, 66, 252));
        legend.controls.push_back(rc::GroupBox("Devices", 8547, 71, 2, 66, 252));
        for (std::size_t i = 0; kLegendEntries[i].kind != 4; ++i) {
            const LegendEntry& e = kLegendEntries[i];
            legend.controls.push_back(
                rc::Control("", e.pictureId, "STATIC", SS_ICON, kPictures[i].x, kPictures[i].y, 21, 20));
            legend.controls.push_back(rc::LText("", e.textId, kTexts[i].x, kTexts[i].y, 52, 8));
        }
        m.dialogs[IDD_STORAGE_LEGEND] = legend;
        hd::ui::RegisterResources(std::move(m));
    });
}

bool StorageLegend::CreateLegend(CWnd* parent, CImageList& devicePictures, CImageList& legendPictures)
{
    // The template must be registered before Create looks it up by its id; repeated calls cost
    // only the once check.
    RegisterResources();
    AppletContextLock lock;
    ZqlinkResourceScope library; // the template is the library's
    if (!Create(IDD_STORAGE_LEGEND, parent))
        return false;
    Fill(devicePictures, legendPictures);
    return true;
}

void StorageLegend::Fill(CImageList& devicePictures, CImageList& legendPictures)
{
    ++fills_;
    for (std::size_t i = 0; kLegendEntries[i].kind != 4; ++i) {
        const LegendEntry& e = kLegendEntries[i];
        CImageList& images = e.kind == 0 ? devicePictures : legendPictures;
        // An image list shorter than the table expects leaves that picture blank, but the row
        // still gets its text below.
        if (e.picture < images.GetImageCount()) {
            if (auto* picture = dynamic_cast<CStatic*>(GetDlgItem(e.pictureId))) {
                // ExtractIcon makes a new icon, which the static then shows; SetIcon hands back
                // the one it replaced, and that must be destroyed here or it would leak on a
                // second fill.
                if (HICON old = picture->SetIcon(images.ExtractIcon(e.picture)))
                    DestroyIcon(old);
            }
        }
        SetDlgItemText(e.textId, LoadZqlinkString(e.stringId).Data());
    }
}

// Closing the legend hides it; the form keeps it until its own end.
void StorageLegend::OnCancel() { ShowWindow(SW_HIDE); }
void StorageLegend::OnOK() { ShowWindow(SW_HIDE); }
