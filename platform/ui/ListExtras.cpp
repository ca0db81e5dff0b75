// List controls: rows inserted and read as LVITEM records, sorting by item
// data, row rectangles and drag images of rows.
#include "platform/ui/UiInternal.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kDataRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;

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

int CListCtrl::InsertItem(UINT mask, int index, LPCSTR text, UINT state, UINT stateMask, int image, LPARAM data)
{
    const int row = InsertItem(index, (mask & LVIF_TEXT) ? text : "", (mask & LVIF_IMAGE) ? image : -1);
    if (row < 0)
        return row;
    if (mask & LVIF_PARAM)
        SetItemData(row, static_cast<DWORD_PTR>(data));
    if (mask & LVIF_STATE)
        SetItemState(row, state, stateMask);
    return row;
}

BOOL CListCtrl::GetItem(LVITEM* item) const
{
    QTreeWidgetItem* row = item ? Row(View(this), item->iItem) : nullptr;
    if (!row)
        return FALSE;
    if (item->mask & LVIF_TEXT) {
        if (!item->pszText || item->cchTextMax <= 0)
            return FALSE;
        const CString cell = GetItemText(item->iItem, item->iSubItem);
        const std::string text = static_cast<LPCSTR>(cell);
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(item->cchTextMax - 1));
        std::memcpy(item->pszText, text.data(), n);
        item->pszText[n] = '\0';
    }
    if (item->mask & LVIF_IMAGE)
        item->iImage = GetItemImage(item->iItem);
    if (item->mask & LVIF_PARAM)
        item->lParam = static_cast<LPARAM>(GetItemData(item->iItem));
    if (item->mask & LVIF_STATE)
        item->state = GetItemState(item->iItem, item->stateMask);
    return TRUE;
}

int CListCtrl::GetItemImage(int item) const
{
    QTreeWidgetItem* row = Row(View(this), item);
    if (!row)
        return -1;
    const QVariant image = row->data(0, kImageRole);
    return image.isValid() ? image.toInt() : -1;
}

void CListCtrl::SetItemCount(int) {}

BOOL CListCtrl::SortItems(PFNLVCOMPARE compare, DWORD_PTR sortData)
{
    QTreeWidget* view = View(this);
    if (!view || !compare)
        return FALSE;
    QTreeWidgetItem* current = view->currentItem();
    std::vector<QTreeWidgetItem*> rows;
    std::map<QTreeWidgetItem*, bool> selected;
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        selected[view->topLevelItem(i)] = view->topLevelItem(i)->isSelected();
    while (view->topLevelItemCount() > 0)
        rows.push_back(view->takeTopLevelItem(0));
    auto data = [](QTreeWidgetItem* row) { return static_cast<LPARAM>(row->data(0, kDataRole).toULongLong()); };
    std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return compare(data(a), data(b), static_cast<LPARAM>(sortData)) < 0;
    });
    for (QTreeWidgetItem* row : rows)
        view->addTopLevelItem(row);
    // Taking rows out loses their selection: give it back.
    for (QTreeWidgetItem* row : rows)
        row->setSelected(selected[row]);
    if (current)
        view->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    return TRUE;
}

BOOL CListCtrl::GetItemRect(int item, LPRECT rect, UINT) const
{
    QTreeWidget* view = View(this);
    QTreeWidgetItem* row = Row(view, item);
    if (!row || !rect)
        return FALSE;
    QRect r = view->visualItemRect(row);
    r.translate(view->viewport()->mapTo(view, QPoint(0, 0)));
    if (r.width() <= 0)
        r.setWidth(std::max(1, view->header()->length()));
    if (r.height() <= 0)
        r.setHeight(16);
    *rect = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    return TRUE;
}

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
    const int width = std::max(1, icon.width() + 4 + metrics.horizontalAdvance(text) + 4);
    const int height = std::max({1, icon.height(), metrics.height()});
    auto* list = new CImageList;
    list->Create(width, height, ILC_COLOR24 | ILC_MASK, 1, 0);
    QPixmap picture(width, height);
    picture.fill(QColor(255, 255, 255));
    {
        QPainter painter(&picture);
        painter.drawPixmap(0, (height - icon.height()) / 2, icon);
        painter.setFont(view->font());
        painter.setPen(Qt::black);
        painter.drawText(QRect(icon.width() + 4, 0, width - icon.width() - 4, height), Qt::AlignVCenter, text);
    }
    list->Impl()->images.push_back(picture);
    return list;
}
