#pragma once
// The main frame's status bar: after its own painting it asks the frame to
// draw the pictures and counters of its owner-drawn panes.
#include "platform/ui/Afx.h"

namespace qelm {

class CStatusImageBar : public CStatusBar {
public:
    // Makes the 20 x 14 image list of the status pictures (unknown, good,
    // warning, failed), magenta transparent.
    BOOL CreateImages();
    CImageList* GetImageList() { return &m_images; }
    void OnPaint() override;

private:
    CImageList m_images;
};

} // namespace qelm
