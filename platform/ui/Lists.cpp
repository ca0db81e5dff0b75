// List boxes, combo boxes, list views and progress bars.
#include "platform/ui/UiInternal.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QListWidget>
#include <QProgressBar>
#include <QTreeWidget>

#include <strings.h>

#include <algorithm>
#include <cstring>

using namespace hd::ui::detail;

namespace {

// Item data sits under this role, in column 0 for tree rows. It must equal the constant of the
// same name in ListExtras.cpp, since SortItems reads the role directly. On header items the same
// role holds the column's alignment instead.
constexpr int kDataRole = Qt::UserRole;
// The picture index is kept beside the icon, so it can be read back and, in icon view, turned into
// a picture again when the image list changes.
constexpr int kImageRole = Qt::UserRole + 21;

// A null text counts as empty. Latin-1 maps each byte to one character, so lengths in characters
// and in bytes agree for text that came in this way.
QString Text(LPCSTR text) { return QString::fromLatin1(text ? text : ""); }
// Characters outside Latin-1 do not survive this conversion.
std::string Latin1(const QString& s) { return s.toLatin1().toStdString(); }

// The sorted position of text among count texts (case-insensitive, as the controls sort).
template <typename At>
int SortedPosition(int count, const QString& text, At at)
{
    // Relies on the items already being in order. Equal texts are passed over, so a new one lands
    // after them: adding "APPLE" to "apple", "Pear" passes index 0 as equal, stops at "Pear" and
    // returns 1.
    int position = 0;
    while (position < count && QString::compare(at(position), text, Qt::CaseInsensitive) <= 0)
        ++position;
    return position;
}

constexpr int kStateRole = Qt::UserRole + 2; // the state last told to the parent

// The report view: a tree used as a flat table, in which each row is a top-level item and each
// column a subitem. It has no Q_OBJECT macro, so it is recognised by dynamic_cast.
class ListView : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    // Borrowed, not owned: SetImageList replaces the pointer and hands the old one back without
    // deleting it. Null means rows show no pictures.
    CImageList* images = nullptr;
    QTreeWidgetItem* Row(int i) const { return i >= 0 && i < topLevelItemCount() ? topLevelItem(i) : nullptr; }

protected:
    // A row pulled with the left button starts a drag (LVN_BEGINDRAG), once per press.
    void mousePressEvent(QMouseEvent* e) override
    {
        QTreeWidget::mousePressEvent(e);
        // A press on empty space, or with another button, leaves -1 here, which rules out a drag
        // until the next press.
        dragRow_ = e->button() == Qt::LeftButton ? indexOfTopLevelItem(itemAt(e->position().toPoint())) : -1;
        pressAt_ = e->position().toPoint();
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        // The distance is the horizontal plus the vertical movement. With a start distance of 10,
        // moving 6 across and 5 down counts as 11 and starts the drag.
        if (dragRow_ >= 0 && (e->buttons() & Qt::LeftButton) &&
            (e->position().toPoint() - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
            const int row = dragRow_;
            // Cleared before the parent is told, so that moves arriving while its handler runs
            // cannot start a second drag.
            dragRow_ = -1;
            if (auto* ctrl = dynamic_cast<CListCtrl*>(WindowOfWidget(this))) {
                NMLISTVIEW nm;
                nm.iItem = row;
                // Mouse positions are relative to the viewport, while the parent expects them
                // relative to the whole control, header and frame included. The point sent is
                // where the button went down, not where the pointer is now.
                const QPoint p = viewport()->mapTo(this, pressAt_);
                nm.ptAction = {p.x(), p.y()};
                NotifyParent(ctrl, LVN_BEGINDRAG, &nm.hdr);
            }
            // The base class does not see the move that starts a drag, so it cannot extend the
            // selection with it.
            return;
        }
        QTreeWidget::mouseMoveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // Ends the chance of a drag, so a later press has to name a row afresh.
        dragRow_ = -1;
        QTreeWidget::mouseReleaseEvent(e);
    }

private:
    int dragRow_ = -1;
    QPoint pressAt_;
};

// The list control in icon view: pictures with their labels, laid out in rows.
class IconView : public QListWidget {
public:
    explicit IconView(QWidget* parent) : QListWidget(parent)
    {
        // Icon mode by itself lets the user move the pictures about. Static movement pins them to
        // the layout, and Adjust lays them out again when the control is resized.
        setViewMode(QListView::IconMode);
        setMovement(QListView::Static);
        setResizeMode(QListView::Adjust);
        setWrapping(true);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setFocusPolicy(Qt::StrongFocus);
        // Each label is measured on its own: the labels differ in length, and
        // one that does not fit the picture's width wraps onto a second line.
        setUniformItemSizes(false);
        setWordWrap(true);
        setSpacing(4);
        // Selection and focus are separate in Qt and either can change alone, so both signals are
        // watched. When both fire for one click, the second call reports only what the first has
        // not already told.
        connect(this, &QListWidget::itemSelectionChanged, this, [this] { TellStates(); });
        connect(this, &QListWidget::currentItemChanged, this, [this] { TellStates(); });
    }

    // Borrowed like the one in ListView; SetImage reads it each time an item's picture is set.
    CImageList* images = nullptr;
    bool holding = false; // while a change is made in steps: told once at its end
    QListWidgetItem* Row(int i) const { return i >= 0 && i < count() ? item(i) : nullptr; }

    // Qt's selection supplies LVIS_SELECTED and its current item supplies LVIS_FOCUSED, so at most
    // one item is focused while several may be selected.
    UINT State(const QListWidgetItem* row) const
    {
        UINT state = 0;
        if (row->isSelected())
            state |= LVIS_SELECTED;
        if (currentItem() == row)
            state |= LVIS_FOCUSED;
        return state;
    }

    void SetImage(QListWidgetItem* row, int image)
    {
        // The index is recorded even when no picture exists for it, so that a later SetImageList
        // can show the right one.
        row->setData(kImageRole, image);
        if (images && image >= 0 && image < images->GetImageCount())
            row->setIcon(QIcon(images->Impl()->images[static_cast<std::size_t>(image)]));
        else
            row->setIcon(QIcon());
    }

    // Tells the parent of every item whose state changed since it was last told.
    void TellStates()
    {
        // A parent's handler may itself change the selection, which raises the signals again; the
        // nested call returns here instead of starting a second pass.
        if (m_telling || holding)
            return;
        m_telling = true;
        // The handler may also destroy the control. The guarded pointer then turns null, which
        // ends the loop and prevents the final write to m_telling.
        QPointer<IconView> alive(this);
        // The count is read again on each pass, because a handler may remove items.
        for (int i = 0; alive && i < count(); ++i) {
            QListWidgetItem* row = item(i);
            const UINT now = State(row);
            const UINT before = row->data(kStateRole).toUInt();
            if (now == before)
                continue;
            // Recorded before the parent is told, so the same change is not reported twice and the
            // row is not touched after a handler that may have deleted it.
            row->setData(kStateRole, now);
            if (auto* ctrl = dynamic_cast<CListCtrl*>(WindowOfWidget(this))) {
                NMLISTVIEW nm;
                nm.iItem = i;
                nm.uChanged = LVIF_STATE;
                // Old and new state travel together, so the parent can tell gaining from losing:
                // an item that loses its selection but keeps the focus goes from both bits to
                // LVIS_FOCUSED alone.
                nm.uOldState = before;
                nm.uNewState = now;
                NotifyParent(ctrl, LVN_ITEMCHANGED, &nm.hdr);
            }
        }
        if (alive)
            m_telling = false;
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // The base class emits signals whose handlers can destroy this widget, so the pointer is
        // checked before anything else is sent. Telling the parent afterwards also means that it
        // sees the selection as the click left it.
        QPointer<IconView> alive(this);
        QListWidget::mouseReleaseEvent(e);
        if (alive && (e->button() == Qt::LeftButton || e->button() == Qt::RightButton))
            Tell(e->button() == Qt::LeftButton ? NM_CLICK : NM_RCLICK, e->position().toPoint());
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        QPointer<IconView> alive(this);
        QListWidget::mouseDoubleClickEvent(e);
        // Only the left button counts as a double click for the parent; the others get just the
        // base handling.
        if (alive && e->button() == Qt::LeftButton)
            Tell(NM_DBLCLK, e->position().toPoint());
    }
    void focusInEvent(QFocusEvent* e) override
    {
        QPointer<IconView> alive(this);
        QListWidget::focusInEvent(e);
        // Focus notices have no mouse position, so an empty point is passed and Tell skips the
        // item search for these codes.
        if (alive)
            Tell(NM_SETFOCUS, QPoint());
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        QPointer<IconView> alive(this);
        QListWidget::focusOutEvent(e);
        if (alive)
            Tell(NM_KILLFOCUS, QPoint());
    }

private:
    // point: in the viewport's coordinates.
    void Tell(UINT code, QPoint point)
    {
        auto* ctrl = dynamic_cast<CListCtrl*>(WindowOfWidget(this));
        if (!ctrl)
            return;
        NMITEMACTIVATE nm;
        // The parent gets the point in the control's coordinates, but itemAt below needs the
        // original one, relative to the viewport.
        const QPoint client = viewport()->mapTo(this, point);
        nm.ptAction.x = client.x();
        nm.ptAction.y = client.y();
        if (code != NM_SETFOCUS && code != NM_KILLFOCUS) {
            // A click on the background finds no item and is still sent, with iItem set to -1. The
            // local variable hides the method row, hence this->row.
            QListWidgetItem* row = itemAt(point);
            nm.iItem = row ? this->row(row) : -1;
        }
        NotifyParent(ctrl, code, &nm.hdr);
    }

    // True only while TellStates is walking the items.
    bool m_telling = false;
};

// An IconView is also a QListWidget, so it is excluded by hand; otherwise the list box methods
// would accept the widget of a list control.
QListWidget* List(const CWnd* w)
{
    auto* list = qobject_cast<QListWidget*>(w->Widget());
    return list && !dynamic_cast<IconView*>(list) ? list : nullptr;
}
QComboBox* Combo(const CWnd* w) { return qobject_cast<QComboBox*>(w->Widget()); }
// qobject_cast needs the Q_OBJECT macro, which ListView and IconView do not have, so these two
// lookups use dynamic_cast. It gives null for a missing widget or one of another kind, and callers
// use that to choose their branch.
ListView* View(const CWnd* w) { return dynamic_cast<ListView*>(w->Widget()); }
IconView* Icons(const CWnd* w) { return dynamic_cast<IconView*>(w->Widget()); }

// Records an item's picture index and shows its picture; an index without a
// picture in the list's image list (past its end, or -1) shows none.
void ShowItemImage(ListView* view, QTreeWidgetItem* row, int image)
{
    row->setData(0, kImageRole, image);
    if (image >= 0 && view->images && image < view->images->GetImageCount())
        row->setIcon(0, QIcon(view->images->Impl()->images[static_cast<std::size_t>(image)]));
    else
        row->setIcon(0, QIcon());
}

template <typename Widget>
void NotifyCommand(Widget* widget, UINT code)
{
    // The owning window is looked up when the signal arrives, not when it is connected, so a
    // widget with no window attached simply stays silent.
    if (CWnd* self = WindowOfWidget(widget))
        NotifyParent(self, code);
}

} // namespace

namespace hd::ui::detail {

// Makes the control object that goes with a window class name, compared without regard to case, or
// null for a name not listed. The names must agree with MakeListControlWidget, since each
// control's methods cast their widget to the kind made there.
CWnd* MakeListControlWrapper(const std::string& className)
{
    if (::strcasecmp(className.c_str(), "LISTBOX") == 0)
        return new CListBox;
    if (::strcasecmp(className.c_str(), "COMBOBOX") == 0)
        return new CComboBox;
    if (::strcasecmp(className.c_str(), "SysListView32") == 0)
        return new CListCtrl;
    if (::strcasecmp(className.c_str(), "msctls_progress32") == 0)
        return new CProgressCtrl;
    return nullptr;
}

// Builds the Qt widget for a window class, translates the style bits and connects its signals to
// parent notifications. Each connection uses the widget as its context, so it ends with the
// widget. An unknown class gives null.
QWidget* MakeListControlWidget(const std::string& className, const std::string&, DWORD style, QWidget* parent)
{
    if (::strcasecmp(className.c_str(), "LISTBOX") == 0) {
        auto* list = new QListWidget(parent);
        // Kept as a property because AddString needs it later; InsertString ignores it and inserts
        // exactly where it is told.
        list->setProperty("hd_sorted", (style & LBS_SORT) != 0);
        // Both multiple selection styles become Qt's extended selection, where Ctrl and Shift add
        // to the selection.
        list->setSelectionMode((style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) ? QAbstractItemView::ExtendedSelection
                                                                             : QAbstractItemView::SingleSelection);
        QObject::connect(list, &QListWidget::itemSelectionChanged, list, [list] { NotifyCommand(list, LBN_SELCHANGE); });
        QObject::connect(list, &QListWidget::itemDoubleClicked, list, [list](QListWidgetItem*) {
            NotifyCommand(list, LBN_DBLCLK);
        });
        return list;
    }
    if (::strcasecmp(className.c_str(), "COMBOBOX") == 0) {
        auto* combo = new QComboBox(parent);
        combo->setProperty("hd_sorted", (style & CBS_SORT) != 0);
        // The low two bits of the style hold the combo type. Only the drop-down list type has no
        // text field to type in.
        combo->setEditable((style & 0x3) != CBS_DROPDOWNLIST);
        // Without this, pressing Enter in an editable combo box would add the typed text to the
        // list.
        combo->setInsertPolicy(QComboBox::NoInsert);
        // activated fires for a choice made by the user, so SetCurSel does not send CBN_SELCHANGE
        // to the parent.
        QObject::connect(combo, &QComboBox::activated, combo, [combo](int) { NotifyCommand(combo, CBN_SELCHANGE); });
        // The line edit exists only in an editable combo box, so this has to follow setEditable.
        // textEdited likewise reports typing and not text set by the program.
        if (combo->lineEdit())
            QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo,
                             [combo](const QString&) { NotifyCommand(combo, CBN_EDITCHANGE); });
        return combo;
    }
    // LVS_ICON is the zero value of the type field, so it cannot be tested as a bit: the field is
    // masked out and compared. This test must come before the general one below, which takes the
    // remaining list view types.
    if (::strcasecmp(className.c_str(), "SysListView32") == 0 && (style & LVS_TYPEMASK) == LVS_ICON) {
        auto* icons = new IconView(parent);
        if (style & LVS_SINGLESEL)
            icons->setSelectionMode(QAbstractItemView::SingleSelection);
        return icons;
    }
    if (::strcasecmp(className.c_str(), "SysListView32") == 0) {
        auto* view = new ListView(parent);
        view->setRootIsDecorated(false);
        // Lets the tree measure one row and use that height for the rest, which holds only as long
        // as the rows are equally high.
        view->setUniformRowHeights(true);
        view->setHeaderHidden((style & LVS_NOCOLUMNHEADER) != 0);
        view->setSelectionMode((style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                       : QAbstractItemView::ExtendedSelection);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        // Columns come from InsertColumn; a row inserted before any column makes InsertItem add
        // one.
        view->setColumnCount(0);
        // Read by InsertItem, which then ignores the requested index and finds the sorted place
        // itself.
        view->setProperty("hd_sort", (style & LVS_SORTASCENDING) != 0);
        view->header()->setStretchLastSection(false);
        // One notice goes out per selection change and names the current row, unlike IconView,
        // which reports each item whose state changed.
        QObject::connect(view, &QTreeWidget::itemSelectionChanged, view, [view] {
            auto* ctrl = dynamic_cast<CListCtrl*>(WindowOfWidget(view));
            if (!ctrl)
                return;
            NMLISTVIEW nm;
            nm.iItem = view->currentItem() ? view->indexOfTopLevelItem(view->currentItem()) : -1;
            nm.uChanged = 0x8; // LVIF_STATE
            // The index test comes first because there may be no current item to ask.
            nm.uNewState = nm.iItem >= 0 && view->currentItem()->isSelected() ? LVIS_SELECTED : 0;
            NotifyParent(ctrl, LVN_ITEMCHANGED, &nm.hdr);
        });
        QObject::connect(view, &QTreeWidget::itemDoubleClicked, view, [view](QTreeWidgetItem* item, int) {
            if (auto* ctrl = dynamic_cast<CListCtrl*>(WindowOfWidget(view))) {
                NMLISTVIEW nm;
                nm.iItem = view->indexOfTopLevelItem(item);
                NotifyParent(ctrl, NM_DBLCLK, &nm.hdr);
            }
        });
        QObject::connect(view->header(), &QHeaderView::sectionClicked, view, [view](int column) {
            if (auto* ctrl = dynamic_cast<CListCtrl*>(WindowOfWidget(view))) {
                NMLISTVIEW nm;
                nm.iSubItem = column;
                NotifyParent(ctrl, LVN_COLUMNCLICK, &nm.hdr);
            }
        });
        return view;
    }
    if (::strcasecmp(className.c_str(), "msctls_progress32") == 0) {
        auto* bar = new QProgressBar(parent);
        // The range until SetRange or SetRange32 gives another.
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        return bar;
    }
    return nullptr;
}

// Widgets other than combo boxes keep the height their template gives.
int ClosedComboHeight(QWidget* widget, int templateHeight)
{
    auto* combo = qobject_cast<QComboBox*>(widget);
    if (!combo)
        return templateHeight;
    // A combo box's template height is its dropped list's: the closed box is
    // one line high. The list it drops shows as many items as the platform's
    // combo boxes show, whatever that height: a template made for one font
    // leaves room for a row or two only at another.
    const int closed = combo->sizeHint().height();
    return closed > 0 ? closed : templateHeight;
}

} // namespace hd::ui::detail

// ---------------------------------------------------------------- CListBox

QWidget* CListBox::CreateWidget(const CREATESTRUCT& cs, QWidget* parent)
{
    // Goes through the same factory as controls made from a class name, so both ways give the same
    // widget and notifications.
    return MakeListControlWidget("LISTBOX", "", static_cast<DWORD>(cs.style), parent);
}

// Inserts at the given place whatever the sort style. With 3 items, -1 becomes 3 and appends, 3
// appends too, and 4 returns LB_ERR.
int CListBox::InsertString(int index, LPCSTR text)
{
    QListWidget* list = List(this);
    if (!list || index > list->count())
        return LB_ERR;
    if (index < 0)
        index = list->count();
    list->insertItem(index, Text(text));
    return index;
}

int CListBox::AddString(LPCSTR text)
{
    QListWidget* list = List(this);
    if (!list)
        return LB_ERR;
    const QString t = Text(text);
    // With the sort style the text goes to its alphabetical place, otherwise to the end. The
    // search assumes sorted contents, so items placed with InsertString can affect where later
    // ones land.
    const int at = list->property("hd_sorted").toBool()
                       ? SortedPosition(list->count(), t, [list](int i) { return list->item(i)->text(); })
                       : list->count();
    return InsertString(at, text);
}

// Returns the number of items left. The index is unsigned, so a -1 passed by a caller becomes a
// huge value and fails the range check.
int CListBox::DeleteString(UINT index)
{
    QListWidget* list = List(this);
    if (!list || index >= static_cast<UINT>(list->count()))
        return LB_ERR;
    // takeItem gives up the list's ownership, so the item must be deleted here.
    delete list->takeItem(static_cast<int>(index));
    return list->count();
}

void CListBox::ResetContent()
{
    if (QListWidget* list = List(this))
        list->clear();
}

int CListBox::GetCount() const { return List(this) ? List(this)->count() : LB_ERR; }

int CListBox::GetCurSel() const
{
    QListWidget* list = List(this);
    // Qt can have a current item that is not selected; that counts as no selection.
    if (!list || !list->currentItem() || !list->currentItem()->isSelected())
        return LB_ERR;
    return list->currentRow();
}

int CListBox::SetCurSel(int index)
{
    QListWidget* list = List(this);
    if (!list)
        return LB_ERR;
    // Any index out of range clears the selection, but only -1 is a proper request to do so and
    // returns 0; the others return LB_ERR.
    if (index < 0 || index >= list->count()) {
        // The current item and the selection are held separately, so both are cleared.
        list->setCurrentRow(-1);
        list->clearSelection();
        return index == -1 ? 0 : LB_ERR;
    }
    list->setCurrentRow(index);
    return index;
}

// Returns the length of the text, so an empty item gives 0 and only a bad index gives LB_ERR.
int CListBox::GetText(int index, CString& text) const
{
    QListWidget* list = List(this);
    if (!list || index < 0 || index >= list->count())
        return LB_ERR;
    text = CString(Latin1(list->item(index)->text()));
    return text.GetLength();
}

int CListBox::GetCaretIndex() const
{
    QListWidget* list = List(this);
    if (!list)
        return LB_ERR;
    // With no current row, as in an empty list, Qt answers -1 and this turns it into 0.
    return std::max(list->currentRow(), 0);
}

UINT CListBox::ItemFromPoint(CPoint point, BOOL& outside) const
{
    // Set first, so that the early return and the nearest item search both report a point outside
    // the items.
    outside = TRUE;
    QListWidget* list = List(this);
    if (!list || list->count() == 0)
        return 0;
    const QPoint p = list->viewport()->mapFrom(list, QPoint(point.x, point.y));
    if (QListWidgetItem* item = list->itemAt(p)) {
        outside = FALSE;
        return static_cast<UINT>(list->row(item));
    }
    // Below the last item: the last one, as the control answers.
    int nearest = 0;
    // Keeps the last item that starts at or above the point. With tops at 0, 20 and 40, y = 50
    // gives item 2, y = 25 beside the items gives item 1, and a point above them all stays at 0.
    for (int i = 0; i < list->count(); ++i)
        if (list->visualItemRect(list->item(i)).top() <= p.y())
            nearest = i;
    return static_cast<UINT>(nearest);
}

int CListBox::GetItemRect(int index, LPRECT rect) const
{
    QListWidget* list = List(this);
    if (!list || !rect || index < 0 || index >= list->count())
        return LB_ERR;
    // Item rectangles are relative to the viewport and are moved into the control's coordinates.
    // QRect's right and bottom are the last pixels inside, whereas a RECT ends one past them: a
    // box at 0 that is 100 wide has right() 99 and gives 100.
    const QRect r = list->visualItemRect(list->item(index)).translated(list->viewport()->pos());
    *rect = CRect(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
    return 0;
}

int CListBox::SetItemBox(int index, BOOL marked)
{
    QListWidget* list = List(this);
    if (!list || index < 0 || index >= list->count())
        return LB_ERR;
    QListWidgetItem* item = list->item(index);
    // Setting a check state makes the box appear; removing this flag keeps the user's clicks from
    // toggling it, so only the program changes the mark.
    item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    item->setCheckState(marked ? Qt::Checked : Qt::Unchecked);
    return 0;
}

int CListBox::GetTextLen(int index) const
{
    CString text;
    return GetText(index, text) == LB_ERR ? LB_ERR : text.GetLength();
}

DWORD_PTR CListBox::GetItemData(int index) const
{
    QListWidget* list = List(this);
    // The error value is returned as data, so a caller that stores the same value cannot tell the
    // two apart. An item whose data was never set gives 0.
    if (!list || index < 0 || index >= list->count())
        return static_cast<DWORD_PTR>(LB_ERR);
    return static_cast<DWORD_PTR>(list->item(index)->data(kDataRole).toULongLong());
}

int CListBox::SetItemData(int index, DWORD_PTR data)
{
    QListWidget* list = List(this);
    if (!list || index < 0 || index >= list->count())
        return LB_ERR;
    // Stored as a 64-bit number, wide enough for a pointer, and read back with toULongLong in
    // GetItemData.
    list->item(index)->setData(kDataRole, QVariant::fromValue<qulonglong>(data));
    return 0;
}

int CListBox::GetSel(int index) const
{
    QListWidget* list = List(this);
    if (!list || index < 0 || index >= list->count())
        return LB_ERR;
    return list->item(index)->isSelected() ? 1 : 0;
}

int CListBox::SetSel(int index, BOOL select)
{
    QListWidget* list = List(this);
    if (!list)
        return LB_ERR;
    // An index of -1 applies the change to the whole list.
    if (index == -1) {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setSelected(select != FALSE);
        return 0;
    }
    if (index < 0 || index >= list->count())
        return LB_ERR;
    list->item(index)->setSelected(select != FALSE);
    return 0;
}

int CListBox::GetSelCount() const { return List(this) ? static_cast<int>(List(this)->selectedItems().size()) : LB_ERR; }

int CListBox::GetSelItems(int max, LPINT items) const
{
    QListWidget* list = List(this);
    if (!list || !items || max < 0)
        return LB_ERR;
    int n = 0;
    // Writes the selected indexes in ascending order and stops at max, so items needs room for no
    // more than that many. With items 1, 4 and 6 selected and max 2, it stores 1 and 4 and returns
    // 2.
    for (int i = 0; i < list->count() && n < max; ++i) {
        if (list->item(i)->isSelected())
            items[n++] = i;
    }
    return n;
}

int CListBox::FindStringExact(int startAfter, LPCSTR text) const
{
    QListWidget* list = List(this);
    if (!list || list->count() == 0)
        return LB_ERR;
    const QString t = Text(text);
    const int n = list->count();
    for (int k = 1; k <= n; ++k) {
        // The search starts after startAfter, wraps round and tries that item last. With 4 items
        // and startAfter 2 the order is 3, 0, 1, 2; a negative start gives 0, 1, 2, 3.
        const int i = ((startAfter < 0 ? -1 : startAfter) + k) % n;
        if (QString::compare(list->item(i)->text(), t, Qt::CaseInsensitive) == 0)
            return i;
    }
    return LB_ERR;
}

// ---------------------------------------------------------------- CComboBox

QWidget* CComboBox::CreateWidget(const CREATESTRUCT& cs, QWidget* parent)
{
    return MakeListControlWidget("COMBOBOX", "", static_cast<DWORD>(cs.style), parent);
}

int CComboBox::InsertString(int index, LPCSTR text)
{
    QComboBox* combo = Combo(this);
    if (!combo || index > combo->count())
        return CB_ERR;
    if (index < 0)
        index = combo->count();
    // Qt makes the first item put into an empty combo box the current one. Remembering that
    // nothing was chosen allows that to be undone after the insertion.
    const int current = combo->currentIndex();
    combo->insertItem(index, Text(text));
    if (current < 0)
        combo->setCurrentIndex(-1); // inserting selects nothing
    return index;
}

int CComboBox::AddString(LPCSTR text)
{
    QComboBox* combo = Combo(this);
    if (!combo)
        return CB_ERR;
    const QString t = Text(text);
    // The same placing rule as in the list box: alphabetical with the sort style, at the end
    // without it.
    const int at = combo->property("hd_sorted").toBool()
                       ? SortedPosition(combo->count(), t, [combo](int i) { return combo->itemText(i); })
                       : combo->count();
    return InsertString(at, text);
}

int CComboBox::DeleteString(UINT index)
{
    QComboBox* combo = Combo(this);
    if (!combo || index >= static_cast<UINT>(combo->count()))
        return CB_ERR;
    combo->removeItem(static_cast<int>(index));
    // The count after removal, as in the list box.
    return combo->count();
}

void CComboBox::ResetContent()
{
    if (QComboBox* combo = Combo(this))
        combo->clear();
}

int CComboBox::GetCount() const { return Combo(this) ? Combo(this)->count() : CB_ERR; }

int CComboBox::GetCurSel() const
{
    QComboBox* combo = Combo(this);
    return combo && combo->currentIndex() >= 0 ? combo->currentIndex() : CB_ERR;
}

int CComboBox::SetCurSel(int index)
{
    QComboBox* combo = Combo(this);
    if (!combo)
        return CB_ERR;
    // An index out of range, -1 included, clears the choice and returns CB_ERR; the list box
    // differs in returning 0 for -1.
    if (index < 0 || index >= combo->count()) {
        combo->setCurrentIndex(-1);
        return CB_ERR;
    }
    combo->setCurrentIndex(index);
    return index;
}

void CComboBox::GetLBText(int index, CString& text) const
{
    QComboBox* combo = Combo(this);
    // There is no error result here: a bad index leaves text empty, just as an empty item does.
    text = combo && index >= 0 && index < combo->count() ? CString(Latin1(combo->itemText(index))) : CString();
}

int CComboBox::GetLBTextLen(int index) const
{
    QComboBox* combo = Combo(this);
    if (!combo || index < 0 || index >= combo->count())
        return CB_ERR;
    // Counts the Latin-1 bytes of the text without a terminator, which matches the text that
    // GetLBText returns.
    return static_cast<int>(combo->itemText(index).toLatin1().size());
}

DWORD_PTR CComboBox::GetItemData(int index) const
{
    QComboBox* combo = Combo(this);
    if (!combo || index < 0 || index >= combo->count())
        return static_cast<DWORD_PTR>(CB_ERR);
    return static_cast<DWORD_PTR>(combo->itemData(index, kDataRole).toULongLong());
}

int CComboBox::SetItemData(int index, DWORD_PTR data)
{
    QComboBox* combo = Combo(this);
    if (!combo || index < 0 || index >= combo->count())
        return CB_ERR;
    // The role is the one GetItemData reads, so the value stays apart from the text shown.
    combo->setItemData(index, QVariant::fromValue<qulonglong>(data), kDataRole);
    return 0;
}

int CComboBox::FindStringExact(int startAfter, LPCSTR text) const
{
    QComboBox* combo = Combo(this);
    if (!combo || combo->count() == 0)
        return CB_ERR;
    const QString t = Text(text);
    const int n = combo->count();
    for (int k = 1; k <= n; ++k) {
        // The same wrapping order as in the list box search, with the starting item tried last.
        const int i = ((startAfter < 0 ? -1 : startAfter) + k) % n;
        if (QString::compare(combo->itemText(i), t, Qt::CaseInsensitive) == 0)
            return i;
    }
    return CB_ERR;
}

// Chooses the next item that begins with prefix, ignoring case. If nothing matches, the present
// choice stays. An empty or null prefix matches the first item tried.
int CComboBox::SelectString(int startAfter, LPCSTR prefix)
{
    QComboBox* combo = Combo(this);
    if (!combo || combo->count() == 0)
        return CB_ERR;
    const QString p = Text(prefix);
    const int n = combo->count();
    for (int k = 1; k <= n; ++k) {
        const int i = ((startAfter < 0 ? -1 : startAfter) + k) % n;
        if (combo->itemText(i).startsWith(p, Qt::CaseInsensitive)) {
            combo->setCurrentIndex(i);
            return i;
        }
    }
    return CB_ERR;
}

// ---------------------------------------------------------------- CListCtrl

BOOL CListCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create("SysListView32", "", style, rect, parent, id);
}

// The type bits in the style decide here between IconView and ListView. That is why most methods
// below first ask Icons(this) and then fall back to View(this).
QWidget* CListCtrl::CreateWidget(const CREATESTRUCT& cs, QWidget* parent)
{
    return MakeListControlWidget("SysListView32", "", static_cast<DWORD>(cs.style), parent);
}

// Only the report view has columns, so icon view returns -1. A position past the end is reduced to
// the end, and the result is the position really used.
int CListCtrl::InsertColumn(int column, LPCSTR heading, int format, int width, int)
{
    ListView* view = View(this);
    if (!view || column < 0)
        return -1;
    const int count = view->columnCount();
    column = std::min(column, count);
    // The headings are collected with the new one in its place, because setHeaderLabels assigns
    // them all again by position.
    QStringList labels;
    for (int i = 0; i < count; ++i)
        labels << view->headerItem()->text(i);
    labels.insert(column, Text(heading));
    // Existing rows move their texts along.
    for (int r = 0; r < view->topLevelItemCount(); ++r) {
        QTreeWidgetItem* row = view->topLevelItem(r);
        // Works from the right so that no text is overwritten before it has moved. With 3 columns
        // and a new column 1, column 3 takes the text of 2, column 2 that of 1, and column 1 is
        // then emptied.
        for (int c = count; c > column; --c)
            row->setText(c, row->text(c - 1));
        row->setText(column, QString());
    }
    view->setColumnCount(count + 1);
    view->setHeaderLabels(labels);
    const Qt::Alignment align = format == LVCFMT_RIGHT    ? Qt::AlignRight
                                : format == LVCFMT_CENTER ? Qt::AlignHCenter
                                                          : Qt::AlignLeft;
    view->headerItem()->setTextAlignment(column, align | Qt::AlignVCenter);
    // Kept on the header so that InsertItem can give the same alignment to the cells of rows added
    // later.
    view->headerItem()->setData(column, kDataRole, static_cast<int>(align));
    // A negative width leaves the column at Qt's default.
    if (width >= 0)
        view->setColumnWidth(column, width);
    return column;
}

BOOL CListCtrl::DeleteColumn(int column)
{
    ListView* view = View(this);
    if (!view || column < 0 || column >= view->columnCount())
        return FALSE;
    const int count = view->columnCount();
    QStringList labels;
    for (int i = 0; i < count; ++i) {
        if (i != column)
            labels << view->headerItem()->text(i);
    }
    for (int r = 0; r < view->topLevelItemCount(); ++r) {
        QTreeWidgetItem* row = view->topLevelItem(r);
        // Works from the left, the reverse of InsertColumn. Deleting column 1 of 4 moves text 2
        // into 1 and 3 into 2; the last column is then dropped by the smaller column count.
        for (int c = column; c + 1 < count; ++c)
            row->setText(c, row->text(c + 1));
    }
    view->setColumnCount(count - 1);
    view->setHeaderLabels(labels);
    return TRUE;
}

int CListCtrl::GetColumnCount() const { return View(this) ? View(this)->columnCount() : 0; }

BOOL CListCtrl::SetColumnWidth(int column, int width)
{
    ListView* view = View(this);
    if (!view || column < 0 || column >= view->columnCount())
        return FALSE;
    // A negative width is treated as 0.
    view->setColumnWidth(column, std::max(0, width));
    return TRUE;
}

int CListCtrl::GetColumnWidth(int column) const
{
    ListView* view = View(this);
    return view && column >= 0 && column < view->columnCount() ? view->columnWidth(column) : 0;
}

// Inserts one row and returns where it really went. Callers must use that result for further
// calls, because the index may be clamped or, in a sorted report view, replaced.
int CListCtrl::InsertItem(int index, LPCSTR text, int image)
{
    if (IconView* icons = Icons(this)) {
        // With 5 items, an index of 99 becomes 5 and appends, while -1 becomes 0 and inserts at
        // the front.
        index = std::clamp(index, 0, icons->count());
        auto* row = new QListWidgetItem(Text(text));
        // The new item counts as told with no state, so TellStates reports it as soon as it is
        // selected or focused.
        row->setData(kStateRole, 0u);
        row->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        icons->SetImage(row, image);
        icons->insertItem(index, row);
        return index;
    }
    ListView* view = View(this);
    if (!view)
        return -1;
    // A tree without columns has nowhere to show the label.
    if (view->columnCount() == 0)
        view->setColumnCount(1);
    index = std::clamp(index, 0, view->topLevelItemCount());
    // The sorted place replaces the requested index. Column 0 is the only text compared.
    if (view->property("hd_sort").toBool())
        index = SortedPosition(view->topLevelItemCount(), Text(text),
                               [view](int i) { return view->topLevelItem(i)->text(0); });
    auto* row = new QTreeWidgetItem();
    row->setText(0, Text(text));
    for (int c = 0; c < view->columnCount(); ++c) {
        const QVariant align = view->headerItem()->data(c, kDataRole);
        // A column that did not come from InsertColumn, such as the one added above, has no
        // alignment recorded and keeps the default.
        if (align.isValid())
            row->setTextAlignment(c, static_cast<Qt::Alignment>(align.toInt()) | Qt::AlignVCenter);
    }
    ShowItemImage(view, row, image);
    view->insertTopLevelItem(index, row);
    return index;
}

BOOL CListCtrl::SetItemImage(int item, int image)
{
    if (IconView* icons = Icons(this)) {
        QListWidgetItem* row = icons->Row(item);
        if (!row)
            return FALSE;
        icons->SetImage(row, image);
        return TRUE;
    }
    ListView* view = View(this);
    QTreeWidgetItem* row = view ? view->Row(item) : nullptr;
    if (!row)
        return FALSE;
    ShowItemImage(view, row, image);
    return TRUE;
}

BOOL CListCtrl::SetItemText(int item, int subItem, LPCSTR text)
{
    if (IconView* icons = Icons(this)) {
        QListWidgetItem* row = icons->Row(item);
        // Items in icon view have only their label, so any other subitem is refused.
        if (!row || subItem != 0)
            return FALSE;
        row->setText(Text(text));
        return TRUE;
    }
    ListView* view = View(this);
    QTreeWidgetItem* row = view ? view->Row(item) : nullptr;
    // Column 0 is accepted even when the view has no columns, because of the lower limit of 1.
    if (!row || subItem < 0 || subItem >= std::max(1, view->columnCount()))
        return FALSE;
    row->setText(subItem, Text(text));
    return TRUE;
}

// A missing row and an empty cell both give an empty string.
CString CListCtrl::GetItemText(int item, int subItem) const
{
    if (IconView* icons = Icons(this)) {
        QListWidgetItem* row = icons->Row(item);
        return row && subItem == 0 ? CString(Latin1(row->text())) : CString();
    }
    ListView* view = View(this);
    QTreeWidgetItem* row = view ? view->Row(item) : nullptr;
    if (!row || subItem < 0)
        return CString();
    return CString(Latin1(row->text(subItem)));
}

BOOL CListCtrl::DeleteItem(int item)
{
    if (IconView* icons = Icons(this)) {
        QListWidgetItem* row = icons->Row(item);
        if (!row)
            return FALSE;
        delete icons->takeItem(item);
        return TRUE;
    }
    ListView* view = View(this);
    QTreeWidgetItem* row = view ? view->Row(item) : nullptr;
    if (!row)
        return FALSE;
    // As in the list box, taking the row out passes ownership here, so it is deleted at once.
    delete view->takeTopLevelItem(item);
    return TRUE;
}

BOOL CListCtrl::DeleteAllItems()
{
    if (IconView* icons = Icons(this)) {
        icons->clear();
        return TRUE;
    }
    ListView* view = View(this);
    if (!view)
        return FALSE;
    // Removes the rows only; the columns and their headings stay.
    while (view->topLevelItemCount() > 0)
        delete view->takeTopLevelItem(0);
    return TRUE;
}

int CListCtrl::GetItemCount() const
{
    if (IconView* icons = Icons(this))
        return icons->count();
    return View(this) ? View(this)->topLevelItemCount() : 0;
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data)
{
    if (IconView* icons = Icons(this)) {
        QListWidgetItem* row = icons->Row(item);
        if (!row)
            return FALSE;
        row->setData(kDataRole, QVariant::fromValue<qulonglong>(data));
        return TRUE;
    }
    ListView* view = View(this);
    QTreeWidgetItem* row = view ? view->Row(item) : nullptr;
    if (!row)
        return FALSE;
    // Column 0 holds the data for the whole row, which is where SortItems looks for it.
    row->setData(0, kDataRole, QVariant::fromValue<qulonglong>(data));
    return TRUE;
}

DWORD_PTR CListCtrl::GetItemData(int item) const
{
    if (IconView* icons = Icons(this)) {
        QListWidgetItem* row = icons->Row(item);
        return row ? static_cast<DWORD_PTR>(row->data(kDataRole).toULongLong()) : 0;
    }
    ListView* view = View(this);
    QTreeWidgetItem* row = view ? view->Row(item) : nullptr;
    // Gives 0 both for a missing row and for one whose data was never set.
    return row ? static_cast<DWORD_PTR>(row->data(0, kDataRole).toULongLong()) : 0;
}

// Changes only the state bits named in mask, on one item or, with -1, on them all.
BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask)
{
    if (IconView* icons = Icons(this)) {
        auto apply = [&](QListWidgetItem* row) {
            if (mask & LVIS_SELECTED)
                row->setSelected((state & LVIS_SELECTED) != 0);
            if (mask & LVIS_FOCUSED) {
                if (state & LVIS_FOCUSED)
                    icons->setCurrentItem(row, QItemSelectionModel::NoUpdate);
                else if (icons->currentItem() == row)
                    icons->setCurrentItem(nullptr, QItemSelectionModel::NoUpdate);
            }
        };
        // Marks several items at once, whatever the selection mode.
        const QAbstractItemView::SelectionMode mode = icons->selectionMode();
        icons->setSelectionMode(QAbstractItemView::MultiSelection);
        // Each step below raises Qt signals. Holding them back means that selecting and focusing
        // an untouched item gives one notice, from 0 to both bits, instead of one for each.
        icons->holding = true;
        if (item == -1) {
            for (int i = 0; i < icons->count(); ++i)
                apply(icons->item(i));
        } else if (QListWidgetItem* row = icons->Row(item)) {
            apply(row);
        } else {
            // Both temporary settings must be undone on this way out too, or the control would
            // stay silent and in multiple selection. No item was changed, so there is nothing to
            // tell.
            icons->holding = false;
            icons->setSelectionMode(mode);
            return FALSE;
        }
        icons->holding = false;
        icons->setSelectionMode(mode);
        // Sends what was held back; it must follow the clearing of holding, or it would return at
        // once.
        icons->TellStates();
        return TRUE;
    }
    ListView* view = View(this);
    if (!view)
        return FALSE;
    auto apply = [&](QTreeWidgetItem* row) {
        if (mask & LVIS_SELECTED)
            row->setSelected((state & LVIS_SELECTED) != 0);
        if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED))
            view->setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
    };
    // The whole list is handled here, before Row would reject -1 as out of range.
    if (item == -1) {
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            apply(view->topLevelItem(i));
        return TRUE;
    }
    QTreeWidgetItem* row = view->Row(item);
    if (!row)
        return FALSE;
    apply(row);
    return TRUE;
}

// Reports only the bits asked for in mask. For a tree row the two bits are worked out here in the
// same way as in IconView::State.
UINT CListCtrl::GetItemState(int item, UINT mask) const
{
    if (IconView* icons = Icons(this)) {
        QListWidgetItem* row = icons->Row(item);
        return row ? icons->State(row) & mask : 0;
    }
    ListView* view = View(this);
    QTreeWidgetItem* row = view ? view->Row(item) : nullptr;
    if (!row)
        return 0;
    UINT state = 0;
    if (row->isSelected())
        state |= LVIS_SELECTED;
    if (view->currentItem() == row)
        state |= LVIS_FOCUSED;
    return state & mask;
}

int CListCtrl::GetNextItem(int start, UINT flags) const
{
    if (IconView* icons = Icons(this)) {
        // The search begins after start, so -1 covers the list from its first item, and passing
        // each result back in walks through the matches until -1 comes back.
        for (int i = std::max(start + 1, 0); i < icons->count(); ++i) {
            const UINT state = icons->State(icons->item(i));
            // Each flag that is set demands its state bit, and with neither set the next item
            // matches as it is.
            if ((!(flags & LVNI_SELECTED) || (state & LVIS_SELECTED)) &&
                (!(flags & LVNI_FOCUSED) || (state & LVIS_FOCUSED)))
                return i;
        }
        return -1;
    }
    ListView* view = View(this);
    if (!view)
        return -1;
    for (int i = std::max(start + 1, 0); i < view->topLevelItemCount(); ++i) {
        if (!(flags & LVNI_SELECTED) || view->topLevelItem(i)->isSelected())
            return i;
    }
    return -1;
}

UINT CListCtrl::GetSelectedCount() const
{
    if (IconView* icons = Icons(this))
        return static_cast<UINT>(icons->selectedItems().size());
    ListView* view = View(this);
    return view ? static_cast<UINT>(view->selectedItems().size()) : 0;
}

// Scrolls only as far as needed, so an item already in view stays where it is. The second argument
// is not used.
BOOL CListCtrl::EnsureVisible(int item, BOOL)
{
    if (IconView* icons = Icons(this)) {
        QListWidgetItem* row = icons->Row(item);
        if (!row)
            return FALSE;
        icons->scrollToItem(row);
        return TRUE;
    }
    ListView* view = View(this);
    QTreeWidgetItem* row = view ? view->Row(item) : nullptr;
    if (!row)
        return FALSE;
    view->scrollToItem(row);
    return TRUE;
}

// Swaps the image list and returns the previous one without deleting either. The control keeps the
// plain pointer, so the list must outlive its use here or be replaced first.
CImageList* CListCtrl::SetImageList(CImageList* images, int)
{
    if (IconView* icons = Icons(this)) {
        CImageList* old = icons->images;
        icons->images = images;
        if (images) {
            const CSize size = images->GetImageSize();
            icons->setIconSize(QSize(size.cx, size.cy));
            // Leaves 40 pixels for the label beyond the picture's width, at least 72 in all, and
            // two text lines below it. A 32 by 32 picture with a font height of 15 gives 72 by 32
            // + 30 + 8 = 70.
            icons->setGridSize(QSize(std::max<int>(size.cx + 40, 72), size.cy + 2 * icons->fontMetrics().height() + 8));
        }
        // Builds each picture again from the recorded index. InsertItem stores an index for every
        // item, -1 included, so no item picks up picture 0 by default. With a null list the icons
        // are removed.
        for (int i = 0; i < icons->count(); ++i)
            icons->SetImage(icons->item(i), icons->item(i)->data(kImageRole).toInt());
        return old;
    }
    ListView* view = View(this);
    if (!view)
        return nullptr;
    CImageList* old = view->images;
    view->images = images;
    if (images) {
        const CSize size = images->GetImageSize();
        view->setIconSize(QSize(size.cx, size.cy));
    }
    return old;
}

// The whole value is stored so that the next call can return it, but only LVS_EX_FULLROWSELECT has
// an effect here. The first call returns 0.
DWORD CListCtrl::SetExtendedStyle(DWORD style)
{
    ListView* view = View(this);
    if (!view)
        return 0;
    const DWORD old = view->property("hd_exstyle").toUInt();
    view->setProperty("hd_exstyle", static_cast<uint>(style));
    view->setSelectionBehavior((style & LVS_EX_FULLROWSELECT) ? QAbstractItemView::SelectRows
                                                              : QAbstractItemView::SelectItems);
    return old;
}

int CListCtrl::HitTest(CPoint point, UINT* flags) const
{
    if (IconView* icons = Icons(this)) {
        // Set before the search so that a miss is already reported when the method returns early.
        if (flags)
            *flags = LVHT_NOWHERE;
        QListWidgetItem* row = icons->itemAt(icons->viewport()->mapFrom(icons, QPoint(point.x, point.y)));
        if (!row)
            return -1;
        if (flags)
            *flags = LVHT_ONITEM;
        return icons->row(row);
    }
    ListView* view = View(this);
    if (flags)
        *flags = 0;
    if (!view)
        return -1;
    // The point comes in the control's coordinates, while itemAt expects them relative to the
    // viewport, below the header.
    const QPoint p = view->viewport()->mapFrom(view, QPoint(point.x, point.y));
    QTreeWidgetItem* row = view->itemAt(p);
    if (!row)
        return -1;
    if (flags)
        *flags = 0x000E; // LVHT_ONITEM
    return view->indexOfTopLevelItem(row);
}

CImageList* CListCtrl::GetImageList(int) const
{
    if (IconView* icons = Icons(this))
        return icons->images;
    ListView* view = View(this);
    return view ? view->images : nullptr;
}

BOOL CListCtrl::IsIconView() const { return Icons(this) != nullptr; }

int CListCtrl::GetItemImage(int item) const
{
    if (IconView* icons = Icons(this)) {
        QListWidgetItem* row = icons->Row(item);
        return row ? row->data(kImageRole).toInt() : -1;
    }
    ListView* view = View(this);
    QTreeWidgetItem* row = view ? view->Row(item) : nullptr;
    const QVariant image = row ? row->data(0, kImageRole) : QVariant();
    // The validity test matters because a missing value would convert to 0, which is a real
    // picture index.
    return image.isValid() ? image.toInt() : -1;
}

// Fills in only the fields named in the mask. iItem and iSubItem say which cell to read and are
// left as they are.
BOOL CListCtrl::GetItem(LVITEM* item) const
{
    if (!item || item->iItem < 0 || item->iItem >= GetItemCount())
        return FALSE;
    if (item->mask & LVIF_TEXT) {
        if (!item->pszText || item->cchTextMax <= 0)
            return FALSE;
        const CString text = GetItemText(item->iItem, item->iSubItem);
        // Leaves room for the terminator and cuts longer text. With cchTextMax 8 and "Documents",
        // n is min(7, 9) = 7 and the buffer receives "Documen" and a zero byte.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(item->cchTextMax - 1),
                                                     std::strlen(text));
        std::memcpy(item->pszText, static_cast<LPCSTR>(text), n);
        item->pszText[n] = '\0';
    }
    if (item->mask & LVIF_IMAGE)
        item->iImage = GetItemImage(item->iItem);
    if (item->mask & LVIF_STATE)
        item->state = GetItemState(item->iItem, item->stateMask);
    if (item->mask & LVIF_PARAM)
        item->lParam = static_cast<LPARAM>(GetItemData(item->iItem));
    return TRUE;
}

BOOL CListCtrl::SetItem(const LVITEM* item)
{
    if (!item || item->iItem < 0 || item->iItem >= GetItemCount())
        return FALSE;
    // A null text clears the cell. If the cell does not exist the method stops here, before
    // picture, data or state are changed.
    if ((item->mask & LVIF_TEXT) && !SetItemText(item->iItem, item->iSubItem, item->pszText ? item->pszText : ""))
        return FALSE;
    if (item->mask & LVIF_IMAGE) {
        if (IconView* icons = Icons(this)) {
            // Row cannot give null in either branch, because the index was checked against
            // GetItemCount at the top.
            icons->SetImage(icons->Row(item->iItem), item->iImage);
        } else if (ListView* view = View(this)) {
            QTreeWidgetItem* row = view->Row(item->iItem);
            row->setData(0, kImageRole, item->iImage);
            if (item->iImage >= 0 && view->images && item->iImage < view->images->GetImageCount())
                row->setIcon(0, QIcon(view->images->Impl()->images[static_cast<std::size_t>(item->iImage)]));
            else
                row->setIcon(0, QIcon());
        }
    }
    if (item->mask & LVIF_PARAM)
        SetItemData(item->iItem, static_cast<DWORD_PTR>(item->lParam));
    if (item->mask & LVIF_STATE)
        SetItemState(item->iItem, item->state, item->stateMask);
    return TRUE;
}

// Looks forward from the item after start and does not wrap, unlike the searches in the list and
// combo boxes. Returns -1 when nothing matches.
int CListCtrl::FindItem(const LVFINDINFO* find, int start) const
{
    if (!find)
        return -1;
    const QString wanted = Text(find->psz);
    for (int i = std::max(start + 1, 0); i < GetItemCount(); ++i) {
        // A search by data takes precedence: with LVFI_PARAM set, the text flags are not looked
        // at.
        if (find->flags & LVFI_PARAM) {
            if (GetItemData(i) == static_cast<DWORD_PTR>(find->lParam))
                return i;
            continue;
        }
        if (!(find->flags & (LVFI_STRING | LVFI_PARTIAL)))
            continue;
        const QString text = QString::fromLatin1(static_cast<LPCSTR>(GetItemText(i, 0)));
        // Case is ignored both ways. "doc" finds "Documents" with LVFI_PARTIAL, but without it
        // only an item whose whole label is "doc", "DOC" or the like.
        const bool match = (find->flags & LVFI_PARTIAL) ? text.startsWith(wanted, Qt::CaseInsensitive)
                                                        : QString::compare(text, wanted, Qt::CaseInsensitive) == 0;
        if (match)
            return i;
    }
    return -1;
}

BOOL CListCtrl::Update(int item)
{
    if (item < 0 || item >= GetItemCount())
        return FALSE;
    if (QWidget* w = Widget())
        w->update();
    // The items are painted on the viewport, a widget of its own, so it is asked to repaint as
    // well.
    if (IconView* icons = Icons(this))
        icons->viewport()->update();
    return TRUE;
}

// Gives the whole item's box in the control's coordinates; the last argument, which would choose a
// part of it, is not used.
BOOL CListCtrl::GetItemRect(int item, LPRECT rect, int) const
{
    if (!rect || item < 0 || item >= GetItemCount())
        return FALSE;
    QRect box;
    if (IconView* icons = Icons(this))
        box = icons->visualItemRect(icons->Row(item)).translated(icons->viewport()->pos());
    else if (ListView* view = View(this))
        box = view->visualItemRect(view->Row(item)).translated(view->viewport()->pos());
    rect->left = box.left();
    rect->top = box.top();
    // Left plus width is one past the last pixel, as a RECT expects, so no further correction is
    // needed.
    rect->right = box.left() + box.width();
    rect->bottom = box.top() + box.height();
    return TRUE;
}

// ---------------------------------------------------------------- CProgressCtrl

QWidget* CProgressCtrl::CreateWidget(const CREATESTRUCT& cs, QWidget* parent)
{
    return MakeListControlWidget("msctls_progress32", "", static_cast<DWORD>(cs.style), parent);
}

void CProgressCtrl::SetRange(short lower, short upper) { SetRange32(lower, upper); }

// Limits given in reverse are put in order, so 100 and 0 become 0 to 100.
void CProgressCtrl::SetRange32(int lower, int upper)
{
    if (auto* bar = qobject_cast<QProgressBar*>(Widget()))
        bar->setRange(std::min(lower, upper), std::max(lower, upper));
}

int CProgressCtrl::SetPos(int pos)
{
    auto* bar = qobject_cast<QProgressBar*>(Widget());
    if (!bar)
        return 0;
    const int old = bar->value();
    // Clamped first because QProgressBar ignores a value outside its range; this way 150 in a
    // range of 0 to 100 fills the bar. The result is the position before the call.
    bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
    return old;
}

int CProgressCtrl::GetPos() const
{
    auto* bar = qobject_cast<QProgressBar*>(Widget());
    return bar ? bar->value() : 0;
}

// Stops at either end of the range, unlike StepIt, which wraps past the upper one. Returns the
// earlier position.
int CProgressCtrl::OffsetPos(int delta) { return SetPos(GetPos() + delta); }

// Only records the step for later StepIt calls and returns the one it replaces.
int CProgressCtrl::SetStep(int step)
{
    const int old = m_step;
    m_step = step;
    return old;
}

int CProgressCtrl::StepIt()
{
    auto* bar = qobject_cast<QProgressBar*>(Widget());
    if (!bar)
        return 0;
    const int old = bar->value();
    int next = old + m_step;
    // The part beyond the upper limit is carried over from the lower one: in a range of 0 to 100,
    // position 95 with step 10 gives 105 and wraps to 5.
    if (next > bar->maximum())
        next = bar->minimum() + (next - bar->maximum()); // wraps as the control does
    // Still needed after wrapping. A step larger than the range can overshoot again, as 10 + 25 in
    // a range of 0 to 10 wraps to 25 and is held at 10, and a negative step can fall below the
    // minimum.
    bar->setValue(std::clamp(next, bar->minimum(), bar->maximum()));
    return old;
}
