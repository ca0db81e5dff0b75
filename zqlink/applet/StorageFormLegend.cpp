// The storage form's legend window.
#include "zqlink/applet/StorageFormView.h"

#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/StorageLegend.h"

// The first toggle makes the window; a failed CreateLegend leaves legend_ null, so the next toggle
// tries again from the start.
void StorageFormView::ToggleLegend()
{
    if (!legend_) {
        auto legend = std::make_unique<StorageLegend>();
        {
            AppletContextLock lock;
            if (!legend->CreateLegend(this, devicePictures_, legendPictures_))
                return;
        }
        legend_ = std::move(legend);
        legend_->ShowWindow(SW_SHOW);
        return;
    }
    // Hiding keeps the window, so later toggles only flip its visibility.
    legend_->ShowWindow(legend_->IsWindowVisible() ? SW_HIDE : SW_SHOW);
}

int StorageFormView::IsLegendVisible() const { return legend_ && legend_->IsWindowVisible() ? 8 : 0; }
