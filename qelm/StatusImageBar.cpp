/*
 * Fills the image list in the order that fixes its indexes (0 unknown, 1 good, 2 warning, 3
 * failed) and follows each repaint with a synchronous update request.
 */
#include "qelm/StatusImageBar.h"

#include "qelm/Resource.h"

namespace qelm {

BOOL CStatusImageBar::CreateImages()
{
    if (!m_images.Create(20, 14, ILC_COLOR24 | ILC_MASK, 4, 2))
        return FALSE;
    for (UINT id : {IDB_STATUS_UNKNOWN, IDB_STATUS_GOOD, IDB_STATUS_WARNING, IDB_STATUS_FAILED}) {
        CBitmap bitmap;
        if (!bitmap.LoadBitmap(id) || m_images.Add(&bitmap, RGB(255, 0, 255)) < 0)
            return FALSE;
    }
    return TRUE;
}

void CStatusImageBar::OnPaint()
{
    CStatusBar::OnPaint();
    SendMessage(WM_IDLEUPDATECMDUI, 0, 0);
}

} // namespace qelm
