/*
 * Finds texts that are cut or run into each other in a window, by setting the pixels each needs in
 * its font against the room the style or layout leaves it. The check of a window begins with its
 * title, then walks down the widget tree, where item views go to CheckItems, status bars to
 * StatusPanesThatDoNotFit and the other widgets to Measure. Findings gather as lines of text in
 * one vector, so an empty result means that nothing was found. The check of a module builds its
 * dialog templates one after another and puts each through the same walk.
 */
#include "TextFit.h"

#include "platform/ui/Resources.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QHeaderView>
#include <QListView>
#include <QMainWindow>
#include <QStatusBar>
#include <QTableView>
#include <QTreeView>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>

#include <sstream>

namespace hdtest {

namespace {

// The text as shown: a single "&" marks the mnemonic and takes no room.
QString Shown(QString text)
{
    // An ampersand is skipped and the character after it is taken as it is, so "&File" gives
    // "File" and "A && B" gives "A & B". One at the very end has nothing to mark and stays.
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

// Sizes in pixels: what the text takes up and what the control leaves it. A text that fills its
// room exactly still fits.
struct Room {
    QSize need;
    QSize have;
    bool fits() const { return need.width() <= have.width() && need.height() <= have.height(); }
};

// Answers false for a widget with nothing to measure: another kind of widget, one without text, or
// a label that shows a picture. `room` is filled only when the answer is true, though `text` may
// have been set before a false one.
bool Measure(QWidget* w, QString& text, Room& room)
{
    const QFontMetrics fm(w->font());
    if (auto* label = qobject_cast<QLabel*>(w)) {
        text = label->text();
        if (text.isEmpty() || !label->pixmap().isNull())
            return false;
        const int margin = label->margin();
        const QRect area = label->contentsRect().adjusted(margin, margin, -margin, -margin);
        const int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        // The rectangle has the label's width but a height of 1 << 20, so that wrapped lines can
        // go on downwards without limit and the height that comes back is what all of them need
        // together.
        const QRect used = fm.boundingRect(QRect(0, 0, area.width(), 1 << 20), flags, text);
        room.need = QSize(std::max(used.width(), 0), used.height());
        room.have = area.size();
        // A word longer than the line does not wrap: it is cut.
        for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            room.need.setWidth(std::max(room.need.width(), fm.horizontalAdvance(word)));
        return true;
    }
    if (auto* box = qobject_cast<QGroupBox*>(w)) {
        text = box->title();
        if (text.isEmpty())
            return false;
        QStyleOptionGroupBox opt;
        opt.initFrom(box);
        opt.text = text;
        opt.lineWidth = 1;
        opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        opt.textAlignment = box->alignment();
        // The style places the title by the text and alignment set in the option, so both are
        // filled in before this call.
        const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
        const QRect frame = box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxFrame, box);
        // The title's own width from its left end to the frame's right edge,
        // less the frame's corner.
        room.need = QSize(fm.horizontalAdvance(Shown(text)), fm.height());
        // With the frame's right edge at 199 and the title starting at 8, the room is 199 - 4 - 8
        // = 187 pixels. The height is that of the whole box, so in practice the width decides.
        room.have = QSize(frame.right() - 4 - label.left(), box->height());
        return true;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        text = button->text();
        if (text.isEmpty())
            return false;
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = text;
        // The style keeps a different text area for each kind of button, since a check box or
        // radio button loses width to its indicator. Buttons of other kinds are measured as push
        // buttons.
        QStyle::SubElement element = QStyle::SE_PushButtonContents;
        if (qobject_cast<QCheckBox*>(button))
            element = QStyle::SE_CheckBoxContents;
        else if (qobject_cast<QRadioButton*>(button))
            element = QStyle::SE_RadioButtonContents;
        const QRect area = button->style()->subElementRect(element, &opt, button);
        room.need = QSize(fm.horizontalAdvance(Shown(text)), fm.height());
        // The lower of the two heights counts, so a style area that reaches beyond a low button
        // does not pass for room.
        room.have = QSize(area.width(), std::min(area.height(), button->height()));
        return true;
    }
    return false;
}

// Where a static's text lies: its aligned lines within the control, in the
// coordinates of the window measured.
struct Inked {
    int id;
    QString text;
    QRect rect;
};

// The text's rectangle is cut to the label's own, because text beyond the edge is not drawn and
// cannot run into a neighbour; that it is cut there is for Measure to find. `top` has to be the
// label itself or one of its parents, as mapTo requires.
QRect InkOf(QLabel* label, QWidget* top)
{
    const QFontMetrics fm(label->font());
    const QRect area = label->contentsRect();
    const int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    const QRect used = fm.boundingRect(area, flags, label->text());
    return QRect(label->mapTo(top, used.topLeft()), used.size()).intersected(
        QRect(label->mapTo(top, QPoint(0, 0)), label->size()));
}

std::string Latin1(const QString& text) { return text.toLatin1().toStdString(); }

void Report(std::vector<std::string>& out, const std::string& what, const QString& text, const Room& room)
{
    std::ostringstream line;
    line << what << " \"" << Latin1(text) << "\" needs " << room.need.width() << "x" << room.need.height()
         << " px, has " << room.have.width() << "x" << room.have.height();
    out.push_back(line.str());
}

// One item of a view: its display text at the item's font against the room
// the style leaves it in the item's rectangle, after its icon and check box
// and the text's own margins. An item out of the view's sight is not shown
// and not measured.
void CheckItem(QAbstractItemView* view, const QModelIndex& index, const std::string& what,
               std::vector<std::string>& out)
{
    QRect rect = view->visualRect(index);
    // An item that is partly in sight is measured too, by its whole rectangle.
    if (rect.isEmpty() || !rect.intersects(view->viewport()->rect()))
        return;
    auto* list = qobject_cast<QListView*>(view);
    // Only a list in icon mode breaks its texts into several lines; in the other views an item's
    // text is measured as one line.
    const bool wraps = list && list->viewMode() == QListView::IconMode;
    // A list's row is as wide as its text: what shows of it is what the
    // list's window leaves, and a person does not scroll sideways to read it.
    if (list && !wraps)
        rect.setRight(std::min(rect.right(), view->viewport()->rect().right()));
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty())
        return;
    // The style works out the text's rectangle from this option, so the font, alignment, icon and
    // check box have to be set as the item shows them. An icon left out here would make the room
    // look wider than it is.
    QStyleOptionViewItem opt;
    opt.initFrom(view);
    opt.rect = rect;
    opt.index = index;
    opt.text = text;
    opt.features |= QStyleOptionViewItem::HasDisplay;
    const QVariant font = index.data(Qt::FontRole);
    opt.font = font.isValid() ? font.value<QFont>() : view->font();
    opt.fontMetrics = QFontMetrics(opt.font);
    const QVariant align = index.data(Qt::TextAlignmentRole);
    opt.displayAlignment = align.isValid() ? Qt::Alignment(align.toInt()) : Qt::AlignLeft | Qt::AlignVCenter;
    const QVariant decoration = index.data(Qt::DecorationRole);
    if (decoration.isValid() && !decoration.isNull()) {
        opt.features |= QStyleOptionViewItem::HasDecoration;
        opt.icon = decoration.value<QIcon>();
        const int small = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
        // A view without an icon size of its own gets the style's small icon, so that room is
        // taken off for it all the same.
        opt.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(small, small);
    }
    if (index.data(Qt::CheckStateRole).isValid())
        opt.features |= QStyleOptionViewItem::HasCheckIndicator;
    if (wraps) {
        opt.decorationPosition = QStyleOptionViewItem::Top;
        opt.displayAlignment = Qt::AlignHCenter | Qt::AlignTop;
        opt.features |= QStyleOptionViewItem::WrapText;
    }
    const QRect area = view->style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, view);
    // The style draws the text inside a margin on each side.
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    Room room;
    room.have = QSize(area.width() - 2 * margin, area.height());
    const QFontMetrics& fm = opt.fontMetrics;
    if (wraps) {
        const QRect used = fm.boundingRect(QRect(0, 0, room.have.width(), 1 << 20),
                                           Qt::AlignHCenter | Qt::TextWordWrap, text);
        room.need = QSize(std::max(used.width(), 0), used.height());
        // Wrapping breaks lines between words only, so the longest word sets the least width, as
        // for a label.
        for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            room.need.setWidth(std::max(room.need.width(), fm.horizontalAdvance(word)));
    } else {
        room.need = QSize(fm.horizontalAdvance(text), fm.height());
    }
    if (!room.fits())
        Report(out, what, text, room);
}

// Goes through the rows under `parent` and calls itself for expanded tree items. Row and column in
// the report count within their parent, so items of different branches can carry the same numbers.
void CheckItems(QAbstractItemView* view, const QModelIndex& parent, const std::string& prefix, int id,
                std::vector<std::string>& out)
{
    QAbstractItemModel* model = view->model();
    if (!model)
        return;
    auto* tree = qobject_cast<QTreeView*>(view);
    auto* table = qobject_cast<QTableView*>(view);
    for (int row = 0; row < model->rowCount(parent); ++row) {
        if (tree && tree->isRowHidden(row, parent))
            continue;
        if (table && table->isRowHidden(row))
            continue;
        for (int column = 0; column < model->columnCount(parent); ++column) {
            if ((tree && tree->isColumnHidden(column)) || (table && table->isColumnHidden(column)))
                continue;
            std::ostringstream what;
            what << prefix << "control " << id << " item " << row << "," << column;
            CheckItem(view, model->index(row, column, parent), what.str(), out);
        }
        // A tree hangs the children of a row on its first column, so that index is the one to ask
        // and to go down into.
        const QModelIndex index = model->index(row, 0, parent);
        if (tree && tree->isExpanded(index))
            CheckItems(view, index, prefix, id, out);
    }
}

// A dialog's title against the room its frame's title bar leaves it beside
// the window manager's buttons. A window without a frame (no window manager)
// has no title bar to measure.
void CheckTitle(QWidget* top, const std::string& prefix, std::vector<std::string>& out)
{
    if (!top->isWindow() || qobject_cast<QMainWindow*>(top) || top->windowTitle().isEmpty())
        return;
    const QRect frame = top->frameGeometry();
    // The bar's height is the gap between the top of the frame and the top of the window's
    // contents, which is 0 without a frame.
    const int bar = top->geometry().top() - frame.top();
    if (bar <= 0)
        return;
    QFont font = top->font();
    font.setBold(true);
    const QFontMetrics fm(font);
    // The title bar holds the window's icon and up to three buttons, each
    // about as wide as the bar is high.
    Room room;
    room.need = QSize(fm.horizontalAdvance(top->windowTitle()), fm.height());
    // A frame 300 pixels wide with a bar 24 high leaves 300 - 4 * 24 = 204 for the title. Only the
    // width is judged below; the heights are just reported.
    room.have = QSize(frame.width() - 4 * bar, bar);
    if (room.need.width() > room.have.width())
        Report(out, prefix + "title", top->windowTitle(), room);
}

// Visits a widget before its children and passes the same `inked` list all the way down, so each
// label is compared with the labels measured before it, wherever they sit in the window. A hidden
// widget ends the walk for its whole branch.
void Check(QWidget* top, QWidget* w, const std::string& prefix, std::vector<std::string>& out,
           std::vector<Inked>& inked)
{
    // isVisibleTo asks whether the widget would show if `top` did, so a window that is not on the
    // screen can be checked as well.
    if (w != top && !w->isVisibleTo(top))
        return;
    // The walk ends at a view: its items are measured through the model, and its inner widgets are
    // not visited.
    if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        CheckItems(view, view->rootIndex(), prefix, w->property("hd_ctrlid").toInt(), out);
        return;
    }
    // The handle kept in the widget's property leads back to the window object. When that is no
    // CStatusBar, the widget goes on to be measured like the others.
    if (qobject_cast<QStatusBar*>(w) && w->property("hd_hwnd").isValid()) {
        const auto handle = reinterpret_cast<HWND>(w->property("hd_hwnd").value<qulonglong>());
        if (auto* bar = dynamic_cast<CStatusBar*>(CWnd::FromHandle(handle))) {
            for (const std::string& line : StatusPanesThatDoNotFit(*bar))
                out.push_back(prefix + "status bar " + line);
            return;
        }
    }
    QString text;
    Room room;
    // A widget without this property reports as control 0.
    const int id = w->property("hd_ctrlid").toInt();
    if (Measure(w, text, room)) {
        if (!room.fits()) {
            std::ostringstream line;
            line << prefix << "control " << id << " \"" << text.toLatin1().toStdString() << "\" needs "
                 << room.need.width() << "x" << room.need.height() << " px, has " << room.have.width() << "x"
                 << room.have.height();
            out.push_back(line.str());
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // Rectangles that only touch do not count: text that ends at pixel 99 is clear of text
            // that begins at 100. The label joins the list even when it overlaps, so later ones
            // are still compared with it.
            const QRect ink = InkOf(label, top);
            for (const Inked& other : inked) {
                if (other.rect.intersects(ink)) {
                    std::ostringstream line;
                    line << prefix << "control " << id << " \"" << text.toLatin1().toStdString()
                         << "\" runs into control " << other.id << " \"" << other.text.toLatin1().toStdString()
                         << "\"";
                    out.push_back(line.str());
                }
            }
            inked.push_back({id, text, ink});
        }
    }
    for (QObject* child : w->children()) {
        // A child that is a window of its own is left out, as it does not lie within this window's
        // area.
        if (auto* inner = qobject_cast<QWidget*>(child); inner && !inner->isWindow())
            Check(top, inner, prefix, out, inked);
    }
}

} // namespace

// A window without a widget gives an empty list, just as one whose texts all fit, so a caller
// cannot tell the two apart by the result.
std::vector<std::string> TextsThatDoNotFit(CWnd& window)
{
    std::vector<std::string> out;
    std::vector<Inked> inked;
    if (QWidget* widget = window.Widget()) {
        CheckTitle(widget, std::string(), out);
        Check(widget, widget, std::string(), out, inked);
    }
    return out;
}

std::vector<std::string> TemplateTextsThatDoNotFit(HINSTANCE module)
{
    std::vector<std::string> out;
    const hd::ui::ResourceModule* resources = hd::ui::FindResources(module);
    // Answered as a finding rather than an empty list, so that a module without resources does not
    // pass as one whose texts fit.
    if (!resources)
        return {"no resources in the module"};
    // The resource handle is shared state that outlives this call. It points at the module while
    // the dialogs are built and is put back after the loop, so nothing in the loop may return
    // early.
    const HINSTANCE before = AfxGetResourceHandle();
    AfxSetResourceHandle(module);
    for (const auto& [id, dialog] : resources->dialogs) {
        CDialog built(id);
        // A template that fails becomes a finding of its own and the remaining ones are still
        // checked.
        if (!built.Create(id, nullptr)) {
            out.push_back("template " + std::to_string(id) + ": cannot be built");
            continue;
        }
        const std::string prefix = "template " + std::to_string(id) + " ";
        hd::ui::SaveScreenshotIfAsked(built.m_hWnd, resources->name + "-template-" + std::to_string(id));
        // (Texts the program sets at run time are not in the template.)
        for (const std::string& line : TextsThatDoNotFit(built))
            out.push_back(prefix + line);
        built.DestroyWindow();
        // The control windows the layer made go once their events are run.
        hd::ui::ProcessEvents();
    }
    AfxSetResourceHandle(before);
    return out;
}

// Checks the layout of every pane first and its text only when the layout holds. An owner-drawn
// pane has its place checked but not its text.
std::vector<std::string> StatusPanesThatDoNotFit(CStatusBar& bar)
{
    std::vector<std::string> out;
    QWidget* widget = bar.Widget();
    if (!widget)
        return {"no status bar"};
    const QFontMetrics fm(widget->font());
    CRect client;
    bar.GetClientRect(&client);
    int previousRight = client.left;
    for (int i = 0; i < bar.GetCount(); ++i) {
        CRect r;
        bar.GetItemRect(i, &r);
        UINT id, style;
        int width;
        bar.GetPaneInfo(i, id, style, width);
        std::ostringstream line;
        line << "pane " << i << " (" << id << ") ";
        // Panes may touch but not overlap: after one that ends at 100, a pane starting at 100
        // passes and one starting at 98 is reported.
        if (r.left < previousRight || r.right > client.right) {
            line << "at " << r.left << ".." << r.right << " overlaps the pane before it or leaves the bar (to "
                 << previousRight << ".." << client.right << ")";
            out.push_back(line.str());
        } else if (!(style & SBPS_OWNERDRAW)) {
            const CString text = bar.GetPaneText(i);
            const int need = fm.horizontalAdvance(QString::fromLatin1(text.str().c_str()));
            // Four pixels of the pane's width are held back from the text, so a text of 57 pixels
            // in a pane of 60 is reported, as only 56 are left.
            if (!text.IsEmpty() && need > r.Width() - 4) {
                line << "\"" << text.str() << "\" needs " << need << " px, has " << r.Width() - 4;
                out.push_back(line.str());
            }
        }
        // Keeps the furthest right edge so far: after panes ending at 200 and then 150 the limit
        // stays 200, so the next pane is still held against the wider one.
        previousRight = std::max(previousRight, static_cast<int>(r.right));
    }
    return out;
}

} // namespace hdtest
