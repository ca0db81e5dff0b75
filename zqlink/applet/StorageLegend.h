#pragma once
// StorageLegend: the small window that tells what the storage form's pictures
// mean: six virtual disk pictures and seven device pictures, each with its word.
#include "platform/ui/Afx.h"

constexpr UINT IDD_STORAGE_LEGEND = 9470;

// One row of the legend: the picture's kind (0 device pictures, 2 virtual
// disk legend pictures, 4 ends the table), its picture and text statics, its
// picture index and its string.
struct LegendEntry {
    int kind;
    int pictureId;
    int textId;
    int picture;
    UINT stringId;
};

// The legend's rows, in order, ending with a row of kind 4.
extern const LegendEntry kLegendEntries[];

// Modeless; owned by the storage form, which makes it on first use.
class StorageLegend : public CDialog {
public:
    StorageLegend();
    ~StorageLegend() override;

    // Registers the legend's template and texts with the library's resources (once).
    static void RegisterResources();

    // Makes the window (hidden) as a window owned by the parent and fills it
    // from the two image lists: false when it cannot be made.
    bool CreateLegend(CWnd* parent, CImageList& devicePictures, CImageList& legendPictures);
    // How many times the legend filled its pictures.
    int FillCount() const { return fills_; }

protected:
    void OnCancel() override;
    void OnOK() override;

private:
    void Fill(CImageList& devicePictures, CImageList& legendPictures);
    int fills_ = 0;
};
