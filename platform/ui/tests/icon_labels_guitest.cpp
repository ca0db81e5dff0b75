// The icon view's labels: every label shows whole under its picture, however
// long the labels of the items before it.
#include "platform/ui/Afx.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QListWidget>

#include <string>
#include <vector>

using namespace hd::ui;

namespace {

// Fills an icon view with disk labels and measures whether each one fits under its picture. The
// fixture builds an image list, a popup holder window and the icon view as the holder's child; the
// tests then insert items or change their text. ShowsWhole compares the rectangle Qt's view gives
// an item with the space its text needs. Events are pumped between a change and its check, so that
// queued layout work has run.
constexpr UINT IDC_ICONS = 1001;

class IconLabelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt widgets need an application object, so this comes before the windows below.
        EnsureApplication();
        ASSERT_TRUE(images_.Create(32, 32, ILC_MASK, 2, 2));
        CBitmap picture;
        ASSERT_TRUE(picture.CreateBitmap(32, 32));
        ASSERT_GE(images_.Add(&picture, RGB(255, 0, 255)), 0);
        ASSERT_TRUE(holder_.CreateEx(0, "IconLabelsTest", "holder", WS_POPUP, 0, 0, 640, 200, nullptr, 0));
        ASSERT_TRUE(list_.Create(WS_CHILD | WS_VISIBLE | LVS_ICON | LVS_SHOWSELALWAYS, CRect(10, 10, 610, 150),
                                 &holder_, IDC_ICONS));
        list_.SetImageList(&images_, LVSIL_NORMAL);
        holder_.ShowWindow(SW_SHOW);
        ProcessEvents();
    }
    void TearDown() override
    {
        holder_.DestroyWindow();
        ProcessEvents();
    }

    // Whether the item's label fits the room the view gives it below its
    // picture, wrapped at blanks as the view wraps it.
    ::testing::AssertionResult ShowsWhole(int item)
    {
        auto* view = dynamic_cast<QListWidget*>(list_.Widget());
        if (!view)
            return ::testing::AssertionFailure() << "no icon view";
        const QListWidgetItem* row = view->item(item);
        const QRect room = view->visualItemRect(row);
        const QFontMetrics fm(view->font());
        const QString text = row->text();
        // Four pixels of the item's width are held back, so text that only just fills the whole
        // rectangle does not pass.
        const int width = room.width() - 4;
        // The height of 1000 only gives the layout space; the height of the result is what the
        // wrapped lines take.
        const QRect need = fm.boundingRect(QRect(0, 0, width, 1000), Qt::AlignHCenter | Qt::TextWordWrap, text);
        // Wrapping happens between words, so a single word that is too wide would run out sideways
        // without adding to the height. Each word is therefore measured alone.
        for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) {
            if (fm.horizontalAdvance(word) > width)
                return ::testing::AssertionFailure()
                       << "\"" << word.toStdString() << "\" is wider than its room of " << room.width() << " px";
        }
        // 32 is the picture height given to the image list. A label needing 30 px thus wants a
        // room at least 62 px high.
        if (32 + need.height() > room.height())
            return ::testing::AssertionFailure() << "\"" << text.toStdString() << "\" needs " << need.height()
                                                 << " px below the picture in a room " << room.height() << " px high";
        return ::testing::AssertionSuccess();
    }

    CImageList images_;
    CWnd holder_;
    CListCtrl list_;
};

} // namespace

TEST_F(IconLabelsTest, EveryLabelShowsWholeWhateverCameBeforeIt)
{
    struct Case {
        const char* name;
        std::vector<const char*> labels;
    };
    const Case cases[] = {
        {"a short label first", {"Disk 0", "Disk 1 (C:,E:)", "Disk 2 (D:)"}},
        {"a long label first", {"Disk 0 (C:,E:)", "Disk 1", "Disk 2 (D:)"}},
        {"all alike", {"Disk 0 (C:)", "Disk 1 (D:)"}},
    };
    for (const Case& c : cases) {
        list_.DeleteAllItems();
        for (const char* label : c.labels)
            list_.InsertItem(list_.GetItemCount(), label, 0);
        ProcessEvents();
        for (int i = 0; i < list_.GetItemCount(); ++i)
            EXPECT_TRUE(ShowsWhole(i)) << c.name << ", item " << i;
    }
}

TEST_F(IconLabelsTest, ALabelThatGrowsLaterShowsWhole)
{
    // A disk is listed before its volumes are known; its label grows when
    // they are.
    list_.InsertItem(0, "Disk 0", 0);
    list_.InsertItem(1, "Disk 1", 0);
    ProcessEvents();
    // No item is inserted here, so the room has to follow from the text change alone.
    list_.SetItemText(0, 0, "Disk 0 (C:,E:)");
    ProcessEvents();
    EXPECT_TRUE(ShowsWhole(0));
    EXPECT_TRUE(ShowsWhole(1));
}
