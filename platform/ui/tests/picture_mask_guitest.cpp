// Pictures with a transparent colour: what an image list shows of them is the
// picture's own colours and nothing of the transparent one, edges included.
#include "platform/ui/Afx.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

using namespace hd::ui;

namespace {

constexpr COLORREF kKey = RGB(255, 0, 255);
constexpr COLORREF kPen = RGB(64, 64, 64);
constexpr COLORREF kFill = RGB(0, 170, 0);
constexpr COLORREF kPaper = RGB(255, 255, 255);
constexpr UINT IDB_DOT = 300;

// A status dot on the transparent colour, as the console's pictures draw theirs.
void DrawDot(CDC& dc)
{
    dc.FillSolidRect(0, 0, 20, 16, kKey);
    dc.Ellipse(3, 1, 17, 15, kPen, kFill);
}

// The picture as an image list draws it on white paper; every pixel must be
// the paper, the pen or the fill.
::testing::AssertionResult OnlyOwnColours(CImageList& images)
{
    CBitmap paper;
    if (!paper.CreateBitmap(20, 16))
        return ::testing::AssertionFailure() << "no paper";
    {
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        dc.SelectObject(&paper);
        dc.FillSolidRect(0, 0, 20, 16, kPaper);
        images.Draw(&dc, 0, POINT{0, 0}, ILD_NORMAL);
        dc.SelectObject(static_cast<CBitmap*>(nullptr));
    }
    const std::set<COLORREF> own = {kPaper, kPen, kFill};
    std::ostringstream strays;
    int count = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 20; ++x) {
            const COLORREF c = paper.GetPixel(x, y);
            if (own.count(c) == 0 && count++ < 5)
                strays << " (" << x << "," << y << ")=" << int(GetRValue(c)) << "/" << int(GetGValue(c)) << "/"
                       << int(GetBValue(c));
        }
    }
    if (count > 0)
        return ::testing::AssertionFailure() << count << " pixels of a colour not drawn:" << strays.str();
    return ::testing::AssertionSuccess();
}

class PictureMaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        previous_ = AfxGetResourceHandle();
    }
    void TearDown() override { AfxSetResourceHandle(previous_); }
    HINSTANCE previous_ = nullptr;
};

} // namespace

TEST_F(PictureMaskTest, ADotDrawnOnABitmapLeavesNoTransparentColourAtItsEdge)
{
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.CreateBitmap(20, 16));
    {
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        dc.SelectObject(&bitmap);
        DrawDot(dc);
        dc.SelectObject(static_cast<CBitmap*>(nullptr));
    }
    CImageList images;
    ASSERT_TRUE(images.Create(20, 16, ILC_COLOR24 | ILC_MASK, 1, 1));
    ASSERT_EQ(images.Add(&bitmap, kKey), 0);
    EXPECT_TRUE(OnlyOwnColours(images));
}

TEST_F(PictureMaskTest, ADotFromABitmapResourceLeavesNoTransparentColourAtItsEdge)
{
    ResourceModule m;
    m.name = "picturemasktest";
    m.bitmaps[IDB_DOT] = BitmapTemplate{20, 16, DrawDot};
    AfxSetResourceHandle(RegisterResources(m));
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadBitmap(IDB_DOT));
    CImageList images;
    ASSERT_TRUE(images.Create(20, 16, ILC_COLOR24 | ILC_MASK, 1, 1));
    ASSERT_EQ(images.Add(&bitmap, kKey), 0);
    EXPECT_TRUE(OnlyOwnColours(images));
}
