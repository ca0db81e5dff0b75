// List controls: rows inserted from LVITEM records, sorting by item data and
// drag images of rows.
#include "platform/ui/UiInternal.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kDataRole = Qt::UserRole;

// Null when the control has no widget yet or is in icon view, whose widget is not a tree, so
// callers must check.
QTreeWidget* View(const CWnd* w) { return qobject_cast<QTreeWidget*>(w->Widget()); }

QTreeWidgetItem* Row(QTreeWidget* view, int i)
{
    return view && i >= 0 && i < view->topLevelItemCount() ? view->topLevelItem(i) : nullptr;
}

} // namespace

int CListCtrl::InsertItem(const LVITEM* item)
{
    if (!item)
        return -1;
    return InsertItem(item->mask, item->iItem, item->pszText, item->state, item->stateMask, item->iImage,
                      item->lParam);
}

// The mask says which arguments count: without LVIF_TEXT the label is empty, and without
// LVIF_IMAGE the index is -1, which shows no picture.
int CListCtrl::InsertItem(UINT mask, int index, LPCSTR text, UINT state, UINT stateMask, int image, LPARAM data)
{
    const int row = InsertItem(index, (mask & LVIF_TEXT) ? text : "", (mask & LVIF_IMAGE) ? image : -1);
    if (row < 0)
        return row;
    // Data and state go to the returned row, not to index, because the insertion may clamp or sort
    // the position.
    if (mask & LVIF_PARAM)
        SetItemData(row, static_cast<DWORD_PTR>(data));
    if (mask & LVIF_STATE)
        SetItemState(row, state, stateMask);
    return row;
}

void CListCtrl::SetItemCount(int) {}

// compare receives the two rows' item data, not their indexes. Icon view has no tree here and
// returns FALSE.
BOOL CListCtrl::SortItems(PFNLVCOMPARE compare, DWORD_PTR sortData)
{
    QTreeWidget* view = View(this);
    if (!view || !compare)
        return FALSE;
    QTreeWidgetItem* current = view->currentItem();
    std::vector<QTreeWidgetItem*> rows;
    // Keyed by row pointer, because the indexes change with the sort.
    std::map<QTreeWidgetItem*, bool> selected;
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        selected[view->topLevelItem(i)] = view->topLevelItem(i)->isSelected();
    // The view is empty from here until the rows are added again, so compare can rely only on the
    // item data it is given.
    while (view->topLevelItemCount() > 0)
        rows.push_back(view->takeTopLevelItem(0));
    auto data = [](QTreeWidgetItem* row) { return static_cast<LPARAM>(row->data(0, kDataRole).toULongLong()); };
    // The stable sort keeps rows that compare as equal in their earlier order.
    std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return compare(data(a), data(b), static_cast<LPARAM>(sortData)) < 0;
    });
    for (QTreeWidgetItem* row : rows)
        view->addTopLevelItem(row);
    // Taking rows out loses their selection: give it back.
    for (QTreeWidgetItem* row : rows)
        row->setSelected(selected[row]);
    // NoUpdate makes the row current without disturbing the selection just given back.
    if (current)
        view->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    return TRUE;
}

// The caller receives a newly allocated list; origin, if given, receives the row's top left corner
// in the control's coordinates.
CImageList* CListCtrl::CreateDragImage(int item, LPPOINT origin)
{
    QTreeWidget* view = View(this);
    QTreeWidgetItem* row = Row(view, item);
    if (!row)
        return nullptr;
    RECT r{};
    GetItemRect(item, &r, 0);
    if (origin)
        *origin = {r.left, r.top};
    // The row's image and its name on a plain background.
    const QString text = row->text(0);
    const QFontMetrics metrics(view->font());
    const QPixmap icon = row->icon(0).pixmap(view->iconSize());
    // A 16 pixel icon and a 50 pixel name give 16 + 4 + 50 + 4 = 74.
    const int width = std::max(1, icon.width() + 4 + metrics.horizontalAdvance(text) + 4);
    const int height = std::max({1, icon.height(), metrics.height()});
    auto* list = new CImageList;
    list->Create(width, height, ILC_COLOR24 | ILC_MASK, 1, 0);
    QPixmap picture(width, height);
    picture.fill(QColor(255, 255, 255));
    {
        // The inner block ends the painter before the finished picture is copied into the list.
        QPainter painter(&picture);
        painter.drawPixmap(0, (height - icon.height()) / 2, icon);
        painter.setFont(view->font());
        painter.setPen(Qt::black);
        painter.drawText(QRect(icon.width() + 4, 0, width - icon.width() - 4, height), Qt::AlignVCenter, text);
    }
    list->Impl()->images.push_back(picture);
    return list;
}
