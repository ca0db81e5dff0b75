// Controls: statics, buttons, edits and the tree control, and the building of
// a template's controls.
#include "platform/ui/AfxInput.h"
#include "platform/ui/UiInternal.h"

#include <QAbstractItemDelegate>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <utility>
#include <map>
#include <tuple>

#include <strings.h>
#include <cstdint>
#include <vector>

using namespace hd::ui::detail;

namespace {

// Drops the '&' that marks a shortcut letter and turns "&&" into one '&': "&Save && Exit" becomes
// "Save & Exit". Used for group boxes and statics; the other buttons get their text as it is,
// since Qt reads the mark there itself.
QString WithoutMnemonics(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            // The lookahead is bounded by the size, so a lone '&' at the end is simply dropped.
            if (i + 1 < text.size() && text[i + 1] == '&')
                out += '&', ++i;
            continue;
        }
        out += text[i];
    }
    return QString::fromLatin1(out.c_str());
}

class TreeWidget;

// What the control keeps of an item: its Qt item, data, pictures and state
// bits (not Qt's item data, whose every change the view is told of: the view
// draws the pictures from here through the label delegate), and its place
// among its relatives as links: a node's index + 1, 0 for none. One node is
// one cache line.
struct alignas(64) Node {
    QTreeWidgetItem* item = nullptr; // null while the node is free
    LPARAM data = 0;
    // The two picture indexes: image is drawn for the normal item, selected for the item while it
    // is selected. Neither says whether the item is selected now.
    int image = 0;
    int selected = 0;
    // Masked TVIS_ bits as the owner set them. The overlay bits among them also choose the icon in
    // MakeIcon and IconOf.
    UINT state = 0;
    // Starts at 1, so the upper half of a live item's handle is not zero.
    std::uint32_t generation = 1;
    // For a top-level item this stays 0, and the table's m_top then plays the part of the parent's
    // first.
    std::uint32_t parent = 0;
    std::uint32_t first = 0;
    std::uint32_t next = 0;
    std::uint32_t prev = 0;
    // A short label's Latin-1 text, so that reading it touches no Qt item;
    // kLongLabel: the label is the Qt item's alone.
    static constexpr std::uint8_t kLongLabel = 0xFF;
    char text[15] = {};
    std::uint8_t length = 0;

    // Copies up to 15 bytes without a terminator, so readers must go by length. A 16-byte label
    // only sets kLongLabel and leaves the old bytes in text, which are then not to be read.
    // Whoever calls this must set the Qt item's text as well.
    void SetLabel(const char* label, std::size_t size)
    {
        if (size <= sizeof text) {
            std::memcpy(text, label, size);
            length = static_cast<std::uint8_t>(size);
        } else {
            length = kLongLabel;
        }
    }
};
// Two 8-byte fields, four 4-byte values, four 4-byte links and the 16 bytes of text and length
// make 16 + 16 + 16 + 16 = 64. A new field has to take its room from the label text.
static_assert(sizeof(Node) == 64, "a node is one cache line");

// The items of a tree as nodes in one array. A handle is a node's index with
// the node's generation, which grows whenever the node is freed: a handle of
// an item that went (or whose node now holds another item) is refused, and a
// live handle's check and the read of its values and relatives cost one line
// of one array whatever the number of items. The Qt item carries its node's
// index as its type, so an item from the view finds its node too.
class ItemTable {
public:
    static_assert(sizeof(void*) == 8, "handles hold an index and a generation");
    static constexpr std::uint32_t kLastGeneration = 0x7FFFFFFF; // above it handles would meet TVI_ROOT and the like
    // A node's index is added to UserType to form the Qt item's type, which is an int; this limit
    // keeps the sum from overflowing.
    static constexpr std::size_t kMaxNodes = 0x7FFFFFFF - QTreeWidgetItem::UserType;

    // Takes a link (index + 1) that must not be 0 and checks nothing. The reference dies when
    // Reserve grows the array, so keep links, not references, across an insertion.
    Node& At(std::uint32_t link) { return m_nodes[link - 1]; }
    const Node& At(std::uint32_t link) const { return m_nodes[link - 1]; }

    // The link of a live handle, or 0.
    std::uint32_t LinkOf(HTREEITEM h) const
    {
        const auto v = reinterpret_cast<std::uintptr_t>(h);
        // A null handle wraps round to 0xFFFFFFFF here, which is beyond any possible array size,
        // so it is refused by the range check without a test of its own.
        const std::uint32_t index = static_cast<std::uint32_t>(v) - 1;
        if (index >= m_nodes.size())
            return 0;
        const Node& node = m_nodes[index];
        // The generation in the upper half must match as well: after node 3 is freed and used
        // again, a handle 0x0000000100000003 meets generation 2 and yields 0.
        return node.item && node.generation == static_cast<std::uint32_t>(v >> 32) ? index + 1 : 0;
    }
    Node* Find(HTREEITEM h)
    {
        const std::uint32_t link = LinkOf(h);
        return link ? &At(link) : nullptr;
    }
    const Node* Find(HTREEITEM h) const
    {
        const std::uint32_t link = LinkOf(h);
        return link ? &At(link) : nullptr;
    }
    // Starts fetching the node of a handle into the cache; checks nothing.
    void Prefetch(HTREEITEM h) const
    {
        const std::uint32_t index = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h)) - 1;
        if (index < m_nodes.size())
            __builtin_prefetch(&m_nodes[index]);
    }
    // The link of a Qt item of this table, or 0 (the view's own root, items
    // that went). Reads only the item's type: safe while Qt takes it down.
    std::uint32_t LinkOf(const QTreeWidgetItem* item) const
    {
        if (!item)
            return 0;
        // The view's invisible root has a type below UserType, which makes the index negative. The
        // subtraction is done in long so that this can be tested before the cast to an unsigned
        // index.
        const long index = static_cast<long>(item->type()) - QTreeWidgetItem::UserType;
        if (index < 0 || static_cast<std::size_t>(index) >= m_nodes.size())
            return 0;
        // Comparing the pointers refuses an item whose node was already freed or given to another
        // item.
        return m_nodes[static_cast<std::size_t>(index)].item == item ? static_cast<std::uint32_t>(index + 1) : 0;
    }
    HTREEITEM HandleOf(std::uint32_t link) const
    {
        if (!link)
            return nullptr;
        // Generation in the upper 32 bits, link in the lower: link 3 of generation 2 becomes
        // 0x0000000200000003. As a link is at least 1, a live handle is not null.
        const auto v = (static_cast<std::uintptr_t>(At(link).generation) << 32) | link;
        return reinterpret_cast<HTREEITEM>(v);
    }
    HTREEITEM HandleOf(const QTreeWidgetItem* item) const { return HandleOf(LinkOf(item)); }

    // A free node for a new item (0 when the table is full). The reference
    // to a node holds until the next Reserve.
    std::uint32_t Reserve()
    {
        if (!m_free.empty()) {
            const std::uint32_t link = m_free.back();
            m_free.pop_back();
            return link;
        }
        if (m_nodes.size() >= kMaxNodes)
            return 0;
        m_nodes.emplace_back();
        return static_cast<std::uint32_t>(m_nodes.size());
    }
    // Joins a reserved node holding its item to its relatives.
    void Link(std::uint32_t link, std::uint32_t parent, std::uint32_t prev, std::uint32_t next)
    {
        Node& node = At(link);
        node.parent = parent;
        node.prev = prev;
        node.next = next;
        node.first = 0;
        if (prev)
            At(prev).next = link;
        else
            FirstOf(parent) = link;
        if (next)
            At(next).prev = link;
        ++m_count;
    }
    // Takes a node with its descendants out and frees them all.
    void Remove(std::uint32_t link)
    {
        Node& node = At(link);
        if (node.prev)
            At(node.prev).next = node.next;
        else
            FirstOf(node.parent) = node.next;
        if (node.next)
            At(node.next).prev = node.prev;
        FreeBranch(link);
    }
    // Links the children of `parent` again in the order of the Qt items (after a sort).
    void Relink(std::uint32_t parent, const QTreeWidgetItem* container)
    {
        std::uint32_t prev = 0;
        for (int i = 0; i < container->childCount(); ++i) {
            const std::uint32_t link = LinkOf(container->child(i));
            if (!link)
                continue;
            At(link).prev = prev;
            if (prev)
                At(prev).next = link;
            else
                FirstOf(parent) = link;
            prev = link;
        }
        // The last child may still hold a next link from the old order; left alone, it could make
        // a walk over the siblings run in a circle.
        if (prev)
            At(prev).next = 0;
        else
            FirstOf(parent) = 0;
    }
    // Frees the nodes but keeps the array and its generations, so handles given out before stay
    // refused. Going from the last node to the first leaves link 1 at the back of the free list,
    // so a refilled tree takes its nodes from the start of the array again.
    void Clear()
    {
        // The loop below also passes nodes that are already free; emptying the list first keeps
        // them from being entered twice and handed to two items.
        m_free.clear();
        for (std::size_t i = m_nodes.size(); i-- > 0;)
            Free(static_cast<std::uint32_t>(i + 1));
        m_top = 0;
        m_count = 0;
    }
    // Parent 0 stands for the top level, so callers treat top-level items and children alike. The
    // reference form lets Link, Remove and Relink write the head of either list.
    std::uint32_t& FirstOf(std::uint32_t parent) { return parent ? At(parent).first : m_top; }
    std::uint32_t FirstOf(std::uint32_t parent) const { return parent ? At(parent).first : m_top; }
    std::size_t Count() const { return m_count; }
    template <typename F>
    void ForEach(F f)
    {
        // Runs in array order, not tree order, and skips free nodes. The callback must not insert
        // items, as growth of the array would invalidate the loop.
        for (Node& node : m_nodes)
            if (node.item)
                f(node);
    }

private:
    void FreeBranch(std::uint32_t link)
    {
        for (std::uint32_t child = At(link).first; child;) {
            // Read before the child is freed, because Free resets its links. The recursion goes as
            // deep as the branch does.
            const std::uint32_t next = At(child).next;
            FreeBranch(child);
            child = next;
        }
        Free(link);
        --m_count;
    }
    // Resets the node, whose null item now marks it free, and carries over only the generation,
    // one higher, so that handles to the old item no longer match. Counting is left to the
    // callers.
    void Free(std::uint32_t link)
    {
        Node& node = At(link);
        const std::uint32_t generation = node.generation + 1;
        node = Node{};
        node.generation = generation;
        // A node whose generations ran out is never used again.
        if (generation <= kLastGeneration)
            m_free.push_back(link);
    }

    // Freed nodes stay in the array, so an index, and with it a handle or a Qt item's type, keeps
    // pointing at the same place.
    std::vector<Node> m_nodes;
    std::vector<std::uint32_t> m_free; // the last freed is used first
    std::uint32_t m_top = 0;           // the first top-level item
    std::size_t m_count = 0;
};

// Ends label editing through TVN_ENDLABELEDIT, whose answer decides.
class LabelDelegate : public QStyledItemDelegate {
public:
    explicit LabelDelegate(TreeWidget* tree);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

protected:
    // The item's picture comes from the control's node, not from Qt's item data.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    TreeWidget* m_tree;
};

class TreeWidget : public QTreeWidget {
public:
    // The delegate's closeEditor handler reads editing and nodes. Qt takes the view down only
    // after these members are gone, so the connection is cut while they still exist.
    ~TreeWidget() override { QObject::disconnect(itemDelegate(), nullptr, this, nullptr); }

    explicit TreeWidget(QWidget* parent) : QTreeWidget(parent)
    {
        setHeaderHidden(true);
        setColumnCount(1);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        // The delegate becomes a child of the tree and goes with it, which is why it can hold a
        // plain pointer back.
        setItemDelegate(new LabelDelegate(this));
        setIconSize(QSize(16, 16));
        // Lets Qt take one row's height for all rows instead of measuring each, which matters in a
        // large tree.
        setUniformRowHeights(true);
    }

    ItemTable nodes;
    // Both lists belong to the caller of SetImageList; the tree only points at them and does not
    // delete them.
    CImageList* normal = nullptr;
    CImageList* state = nullptr;
    // Set by EditLabel and cleared by whichever reports the end first, setModelData or the
    // closeEditor handler, so one edit sends one TVN_ENDLABELEDIT. It is a handle, so an item
    // deleted meanwhile is noticed.
    HTREEITEM editing = nullptr; // the item whose label is being edited
    // Becomes null by itself when Qt deletes the box.
    QPointer<QLineEdit> editor;
    // Keyed by image, selected image and overlay bits, so a thousand items with the same pictures
    // share one icon.
    std::map<std::tuple<int, int, UINT>, QIcon> icons;
    // The list and image count the icons were made from; a difference from the present ones makes
    // PrepareIcon build them all again.
    const CImageList* cachedList = nullptr;
    int cachedCount = -1;
    CTreeCtrl* Owner() const { return dynamic_cast<CTreeCtrl*>(WindowOfWidget(const_cast<TreeWidget*>(this))); }

    QTreeWidgetItem* ItemOf(const QModelIndex& index) const { return itemFromIndex(index); }

    // Makes the icon of a node's pictures and overlay ready while the image
    // list is there: the view draws later, perhaps after the list went. Items
    // share the icons of one image, selected image and overlay; when the list
    // is another or changed its count, the icons of every item are made anew.
    void PrepareIcon(const Node& node)
    {
        if (!normal)
            return;
        if (cachedList != normal || cachedCount != normal->GetImageCount()) {
            // This reaches only nodes that hold an item, so a new node must have its item set
            // before PrepareIcon is called.
            PrepareAllIcons();
            return;
        }
        MakeIcon(node);
    }

    void PrepareAllIcons()
    {
        icons.clear();
        cachedList = normal;
        cachedCount = normal ? normal->GetImageCount() : -1;
        if (normal)
            nodes.ForEach([this](const Node& node) { MakeIcon(node); });
    }

    void MakeIcon(const Node& node)
    {
        const int image = node.image;
        const int selected = node.selected;
        // Only the overlay bits affect the picture; with bold or cut in the key, equal icons would
        // be made several times.
        const UINT style = node.state & TVIS_OVERLAYMASK;
        const std::tuple<int, int, UINT> key{image, selected, style};
        if (icons.count(key))
            return;
        auto pixmap = [&](int index) {
            const CSize size = normal->GetImageSize();
            QPixmap pm(size.cx, size.cy);
            // A new QPixmap has undefined contents; without this the parts the image leaves open
            // would show garbage.
            pm.fill(Qt::transparent);
            CDC dc;
            dc.Impl()->Begin(&pm);
            normal->Draw(&dc, index, POINT{0, 0}, style);
            // The device context must let go of the pixmap before it is returned and the context
            // is destroyed.
            dc.Impl()->End();
            return pm;
        };
        QIcon icon;
        icon.addPixmap(pixmap(image), QIcon::Normal);
        // Stored under Qt's Selected mode, so the view switches to the second picture by itself
        // when the item is selected.
        icon.addPixmap(pixmap(selected), QIcon::Selected);
        icons.emplace(key, icon);
    }

    // The icon the view shows for a node (none without an image list): one
    // made ready before, so the list itself is not touched.
    QIcon IconOf(const Node& node) const
    {
        if (!normal)
            return QIcon();
        const auto it = icons.find({node.image, node.selected, node.state & TVIS_OVERLAYMASK});
        return it != icons.end() ? it->second : QIcon();
    }

    // A picture changed: the view draws again what it shows (once, however
    // many pictures changed meanwhile; nothing for a hidden tree).
    void PicturesChanged() { viewport()->update(); }

    // Needed when a list is set or replaced: takes the icon size from the normal list and makes
    // all icons anew, even when list and count look the same as before. Without a normal list the
    // icon size stays and the icons are dropped.
    void RefreshAll()
    {
        if (normal) {
            const CSize size = normal->GetImageSize();
            setIconSize(QSize(size.cx, size.cy));
        }
        PrepareAllIcons();
        PicturesChanged();
    }
};

void LabelDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    // The base fills in the text, font and state flags first; the state is read below to choose
    // the icon's mode.
    QStyledItemDelegate::initStyleOption(option, index);
    const std::uint32_t link = m_tree->nodes.LinkOf(m_tree->ItemOf(index));
    if (!link)
        return;
    const QIcon icon = m_tree->IconOf(m_tree->nodes.At(link));
    if (icon.isNull())
        return;
    // As Qt's own delegate shows an icon of the item's data.
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->icon = icon;
    const QIcon::Mode mode = !(option->state & QStyle::State_Enabled) ? QIcon::Disabled
                             : (option->state & QStyle::State_Selected) ? QIcon::Selected
                                                                         : QIcon::Normal;
    const QIcon::State state = (option->state & QStyle::State_Open) ? QIcon::On : QIcon::Off;
    // actualSize does not exceed the size asked for, so a small picture takes only the room it
    // needs.
    option->decorationSize = icon.actualSize(option->decorationSize, mode, state);
}

LabelDelegate::LabelDelegate(TreeWidget* tree) : QStyledItemDelegate(tree), m_tree(tree)
{
    // The tree is the connection's context object, which the destructor relies on to cut it. Only
    // a close with RevertModelCache counts as a cancel.
    connect(this, &QAbstractItemDelegate::closeEditor, tree, [this](QWidget*, QAbstractItemDelegate::EndEditHint hint) {
        // Taken and cleared in one step, before the parent is told, so a handler that closes the
        // box again finds no open edit. After a commit setModelData has already cleared it, and
        // nothing is sent here.
        const HTREEITEM item = std::exchange(m_tree->editing, nullptr);
        if (hint == QAbstractItemDelegate::RevertModelCache && item) {
            if (CTreeCtrl* tree = m_tree->Owner()) {
                NMTVDISPINFOA info;
                info.item.hItem = item;
                const Node* node = m_tree->nodes.Find(item);
                info.item.lParam = node ? node->data : 0;
                // A null text tells the parent that the edit was cancelled; its answer is not
                // used, as there is no label to take over.
                info.item.pszText = nullptr;
                NotifyParent(tree, TVN_ENDLABELEDIT, &info.hdr);
            }
        }
    });
}

namespace {

// The label edit's window: Enter ends the edit with the text typed and Escape
// cancels it, as a tree's label edit does when the keys are sent to it (its
// owner's PreTranslateMessage hands them over before a dialog takes them).
class LabelEdit : public CEdit {
public:
    LabelEdit(TreeWidget* tree, LabelDelegate* delegate) : m_tree(tree), m_delegate(delegate) {}

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // End returns true once it has handled the key, and by then this window may be gone;
        // returning at once touches no member. If the edit is no longer open, the key takes the
        // usual way through CEdit.
        if (message == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE) && End(wParam == VK_RETURN))
            return 0;
        return CEdit::WindowProc(message, wParam, lParam);
    }

private:
    // False when this edit is no longer the tree's open one.
    bool End(bool keep)
    {
        QPointer<QLineEdit> edit = m_tree ? m_tree->editor : nullptr;
        // All three must hold: the tree still has a box, it is this window's box, and its edit has
        // not been ended already.
        if (!edit || edit.data() != Widget() || !m_tree->editing)
            return false;
        // The end's handler may show a box whose loop closes the edit (and
        // this window with it): only locals are used from here on.
        QPointer<LabelDelegate> delegate = m_delegate;
        // Makes the view call setModelData, which clears editing and asks the parent. The
        // closeEditor below then finds editing empty, so Enter sends one notification, not two.
        if (keep)
            emit delegate->commitData(edit);
        // Both are QPointers and are tested again because the commit may have destroyed the box or
        // the whole tree.
        if (edit && delegate)
            emit delegate->closeEditor(edit, keep ? QAbstractItemDelegate::SubmitModelCache
                                                  : QAbstractItemDelegate::RevertModelCache);
        return true;
    }

    QPointer<TreeWidget> m_tree;
    LabelDelegate* m_delegate;
};

} // namespace

// Called by the view during EditLabel. The plain QLineEdit gets a LabelEdit window on top, so the
// owner can reach it as a CEdit through GetEditControl and keys sent to it pass
// LabelEdit::WindowProc.
QWidget* LabelDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* edit = new QLineEdit(parent);
    m_tree->editor = edit;
    auto* wrapper = new LabelEdit(m_tree, const_cast<LabelDelegate*>(this));
    CREATESTRUCT cs;
    cs.style = WS_CHILD | WS_VISIBLE;
    cs.lpszClass = "EDIT";
    Bridge::Impl(wrapper)->temporary = true;
    Bridge::CreateFromWidget(wrapper, edit, cs);
    return edit;
}

// Asks the parent with TVN_ENDLABELEDIT and changes the label only on a nonzero answer. The model
// is left out on purpose of the usual base path: the text has to go into both the node and the Qt
// item. Without an open edit or a CTreeCtrl window nothing happens.
void LabelDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const
{
    auto* edit = qobject_cast<QLineEdit*>(editor);
    const HTREEITEM item = m_tree->editing;
    CTreeCtrl* tree = m_tree->Owner();
    if (!edit || !item || !tree)
        return;
    std::string text = edit->text().toLatin1().toStdString();
    NMTVDISPINFOA info;
    info.item.hItem = item;
    const Node* node = m_tree->nodes.Find(item);
    info.item.lParam = node ? node->data : 0;
    // The parent gets the writable buffer itself, with its size including the terminator, and may
    // alter the text in place before accepting it.
    info.item.pszText = text.data();
    info.item.cchTextMax = static_cast<int>(text.size() + 1);
    // Cleared before the parent is asked: a handler that shows a box takes the focus from the
    // editor, which may commit a second time, and that call then stops at the check above.
    m_tree->editing = nullptr;
    if (NotifyParent(tree, TVN_ENDLABELEDIT, &info.hdr)) {
        // The parent may have deleted the item meanwhile.
        if (Node* live = m_tree->nodes.Find(item)) {
            // Measured with strlen, not text.size(), since the handler may have shortened the text
            // in its buffer.
            live->SetLabel(text.c_str(), std::strlen(text.c_str()));
            live->item->setText(0, QString::fromLatin1(text.c_str()));
        }
    }
}

// The control's widget; a type check without a walk of the class hierarchy,
// as every call of the control asks it.
TreeWidget* Tree(const CTreeCtrl* ctrl)
{
    QWidget* widget = ctrl ? ctrl->Widget() : nullptr;
    // The type must match exactly, so a class derived from TreeWidget would be refused here, and
    // every method of the control would then act as if there were no tree.
    return widget && typeid(*widget) == typeid(TreeWidget) ? static_cast<TreeWidget*>(widget) : nullptr;
}

// The node of a live handle, or null.
Node* NodeOf(TreeWidget* tree, HTREEITEM h) { return tree ? tree->nodes.Find(h) : nullptr; }
const Node* NodeOf(const TreeWidget* tree, HTREEITEM h) { return tree ? tree->nodes.Find(h) : nullptr; }

QTreeWidgetItem* Item(const TreeWidget* tree, HTREEITEM h)
{
    const Node* node = NodeOf(tree, h);
    return node ? node->item : nullptr;
}

// For a null or dead handle only hItem is set and the other fields stay as they were. The state is
// the node's own; whether Qt shows the item expanded or current is not asked here, as GetItemState
// does.
void FillTvItem(const TreeWidget* tree, HTREEITEM h, TVITEMA& tv)
{
    tv.hItem = h;
    if (const Node* node = NodeOf(tree, h)) {
        tv.lParam = node->data;
        tv.iImage = node->image;
        tv.iSelectedImage = node->selected;
        tv.state = node->state;
    }
}

// Chooses the window class for a template's control by its class name, without regard to case. The
// names must agree with those in MakeControlWidget, as methods such as CButton::GetCheck cast the
// widget to the Qt class they expect. An unknown name still gets a plain CWnd.
CWnd* MakeWrapper(const std::string& className, DWORD style)
{
    if (::strcasecmp(className.c_str(), "BUTTON") == 0)
        return new CButton;
    if (::strcasecmp(className.c_str(), "EDIT") == 0)
        return new CEdit;
    if (::strcasecmp(className.c_str(), "STATIC") == 0)
        return new CStatic;
    if (::strcasecmp(className.c_str(), "SysTreeView32") == 0)
        return new CTreeCtrl;
    if (::strcasecmp(className.c_str(), "SCROLLBAR") == 0)
        return new CScrollBar;
    if (CWnd* list = MakeListControlWrapper(className))
        return list;
    if (IsGridClass(className))
        return new CMSFlexGrid;
    (void)style;
    return new CWnd;
}

} // namespace

namespace hd::ui::detail {

// Without a header it sends WM_COMMAND with id and code in wParam; with one it sends WM_NOTIFY
// after filling in the header's three fields, so callers fill only what follows it. The result is
// the parent's answer, or 0 without a parent: then EditLabel goes ahead, but setModelData keeps
// the old label.
LRESULT NotifyParent(CWnd* control, UINT code, NMHDR* header)
{
    CWnd* parent = control ? control->GetParent() : nullptr;
    if (!parent)
        return 0;
    const int id = control->GetDlgCtrlID();
    if (!header)
        return parent->SendMessage(WM_COMMAND, MAKEWPARAM(id, static_cast<int>(code)),
                                   reinterpret_cast<LPARAM>(control->m_hWnd));
    header->hwndFrom = control->m_hWnd;
    header->idFrom = static_cast<UINT_PTR>(id);
    header->code = code;
    return parent->SendMessage(WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(header));
}

// Makes the Qt widget for a class name and style and connects its signals to the parent's
// notifications. Both BuildControls and the CreateWidget methods come through here, so a control
// looks and reports the same whichever way it was made. List and grid classes are asked first; an
// unknown class gets a bare QWidget.
QWidget* MakeControlWidget(const std::string& className, const std::string& text, DWORD style, QWidget* parent,
                           CWnd* window)
{
    (void)window; // notifications look the window up, as SubclassDlgItem may swap it
    if (QWidget* list = MakeListControlWidget(className, text, style, parent))
        return list;
    if (IsGridClass(className))
        return MakeGridWidget(parent);
    if (::strcasecmp(className.c_str(), "BUTTON") == 0) {
        const DWORD type = style & BS_TYPEMASK;
        QWidget* w = nullptr;
        QAbstractButton* button = nullptr;
        if (type == BS_GROUPBOX) {
            w = new QGroupBox(WithoutMnemonics(text), parent);
        } else if (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX) {
            button = new QCheckBox(QString::fromLatin1(text.c_str()), parent);
        } else if (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON) {
            button = new QRadioButton(QString::fromLatin1(text.c_str()), parent);
            // Only automatic radio buttons uncheck their siblings; the owner
            // of plain ones checks and unchecks them itself.
            if (type == BS_RADIOBUTTON)
                button->setAutoExclusive(false);
        } else {
            auto* push = new QPushButton(QString::fromLatin1(text.c_str()), parent);
            // Qt makes push buttons in a dialog auto-default, so Enter would press whichever has
            // the focus; here only BS_DEFPUSHBUTTON makes a default button.
            push->setAutoDefault(false);
            if (type == BS_DEFPUSHBUTTON)
                push->setDefault(true);
            button = push;
        }
        if (button) {
            w = button;
            // clicked comes from the user's action and not from setChecked, so SetCheck sends no
            // BN_CLICKED. A group box is not a QAbstractButton and sends nothing.
            QObject::connect(button, &QAbstractButton::clicked, button, [button] {
                if (CWnd* self = WindowOfWidget(button))
                    NotifyParent(self, BN_CLICKED);
            });
        }
        return w;
    }
    if (::strcasecmp(className.c_str(), "EDIT") == 0) {
        if (style & ES_MULTILINE) {
            auto* edit = new QPlainTextEdit(QString::fromLatin1(text.c_str()), parent);
            edit->setReadOnly(style & ES_READONLY);
            // Connected after the constructor has set the first text, so creation sends no
            // EN_CHANGE. Later changes do, whether typed or set by code; the same holds for the
            // single-line edit below.
            QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit] {
                if (CWnd* self = WindowOfWidget(edit))
                    NotifyParent(self, EN_CHANGE);
            });
            return edit;
        }
        auto* edit = new QLineEdit(QString::fromLatin1(text.c_str()), parent);
        edit->setReadOnly(style & ES_READONLY);
        if (style & ES_PASSWORD)
            edit->setEchoMode(QLineEdit::Password);
        QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] {
            if (CWnd* self = WindowOfWidget(edit))
                NotifyParent(self, EN_CHANGE);
        });
        return edit;
    }
    if (::strcasecmp(className.c_str(), "STATIC") == 0) {
        auto* label = new QLabel(parent);
        const DWORD type = style & SS_TYPEMASK;
        // A static that tells its parent of clicks can hold the focus.
        if (style & SS_NOTIFY) {
            label->setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
            // CStatic::WindowProc reads this mark to decide whether clicks are passed on.
            label->setProperty("hd_notify", true);
        }
        // A picture static names its resource as '#' and a number: "#102" loads resource 102. If
        // it can't be loaded, the label stays empty; a picture static without such a name shows
        // its text instead.
        if ((type == SS_ICON || type == SS_BITMAP) && text.size() > 1 && text[0] == '#') {
            const UINT id = static_cast<UINT>(std::atoi(text.c_str() + 1));
            const QImage image = DrawBitmapResource(AfxGetResourceHandle(), id, type == SS_ICON);
            if (!image.isNull())
                label->setPixmap(QPixmap::fromImage(image));
        } else {
            label->setText(WithoutMnemonics(text));
            label->setAlignment((type == SS_CENTER ? Qt::AlignHCenter : type == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft) |
                                Qt::AlignTop);
            label->setWordWrap(true);
        }
        return label;
    }
    if (::strcasecmp(className.c_str(), "SCROLLBAR") == 0) {
        const bool vertical = (style & SBS_VERT) != 0;
        auto* bar = new QScrollBar(vertical ? Qt::Vertical : Qt::Horizontal, parent);
        // Qt's own range is 0 to 99; this leaves nothing to scroll until SetScrollInfo gives a
        // range.
        bar->setRange(0, 0);
        // Scroll messages go to the owner with the bar's handle in lParam, which tells them from
        // those of a window's own scroll bars. SetScrollInfo and SetScrollPos block this signal,
        // so only other changes, such as the user's, are reported.
        QObject::connect(bar, &QScrollBar::valueChanged, bar, [bar, vertical](int value) {
            CWnd* self = WindowOfWidget(bar);
            CWnd* owner = self ? self->GetParent() : nullptr;
            if (owner)
                owner->SendMessage(vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, value),
                                   reinterpret_cast<LPARAM>(self->m_hWnd));
        });
        return bar;
    }
    if (::strcasecmp(className.c_str(), "SysTreeView32") == 0) {
        auto* tree = new TreeWidget(parent);
        tree->setRootIsDecorated(style & (TVS_LINESATROOT | TVS_HASBUTTONS));
        if (style & WS_BORDER || true)
            tree->setFrameShape(QFrame::StyledPanel);
        QObject::connect(tree, &QTreeWidget::currentItemChanged, tree,
                         [tree](QTreeWidgetItem* now, QTreeWidgetItem* before) {
                             auto* ctrl = dynamic_cast<CTreeCtrl*>(WindowOfWidget(tree));
                             if (!ctrl)
                                 return;
                             NMTREEVIEWA nm;
                             // When the old item is just being deleted its node is already free,
                             // so HandleOf gives null and the parent never receives a handle to a
                             // dying item.
                             FillTvItem(tree, tree->nodes.HandleOf(before), nm.itemOld);
                             FillTvItem(tree, tree->nodes.HandleOf(now), nm.itemNew);
                             NotifyParent(ctrl, TVN_SELCHANGED, &nm.hdr);
                         });
        QObject::connect(tree, &QTreeWidget::itemDoubleClicked, tree, [tree](QTreeWidgetItem*, int) {
            if (auto* ctrl = dynamic_cast<CTreeCtrl*>(WindowOfWidget(tree))) {
                NMHDR hdr;
                NotifyParent(ctrl, NM_DBLCLK, &hdr);
            }
        });
        return tree;
    }
    auto* w = new QWidget(parent);
    return w;
}

// Makes each control in template order, first the window object, then its widget, then ties the
// two together. The create struct borrows its strings from the template, which must outlive the
// loop.
void BuildControls(const DialogTemplate& dialog, QWidget* parent, CWnd* owner)
{
    (void)owner;
    for (const ControlTemplate& c : dialog.controls) {
        CWnd* wrapper = MakeWrapper(c.className, c.style);
        Bridge::Impl(wrapper)->temporary = true;
        CREATESTRUCT cs;
        cs.style = static_cast<LONG>(c.style | WS_CHILD);
        cs.lpszClass = c.className.c_str();
        cs.lpszName = c.text.c_str();
        cs.x = hd::ui::DialogUnitsToPixelsX(c.x);
        cs.y = hd::ui::DialogUnitsToPixelsY(c.y);
        cs.cx = hd::ui::DialogUnitsToPixelsX(c.cx);
        cs.cy = hd::ui::DialogUnitsToPixelsY(c.cy);
        // For a child window the menu field carries the control's id, as in CreateWindow.
        cs.hMenu = reinterpret_cast<HMENU>(static_cast<std::intptr_t>(c.id));
        QWidget* widget = MakeControlWidget(c.className, c.text, c.style, parent, wrapper);
        widget->setGeometry(cs.x, cs.y, cs.cx, ClosedComboHeight(widget, cs.cy));
        // When joining the two fails, the window object still belongs to this loop and has to be
        // deleted here.
        if (!Bridge::CreateFromWidget(wrapper, widget, cs))
            delete wrapper;
        else
            widget->move(cs.x, cs.y);
    }
}

} // namespace hd::ui::detail

// ---------------------------------------------------------------- simple controls

QWidget* CStatic::CreateWidget(const CREATESTRUCT& cs, QWidget* parent)
{
    return MakeControlWidget("STATIC", cs.lpszName ? cs.lpszName : "", static_cast<DWORD>(cs.style), parent, this);
}

LRESULT CStatic::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == STM_SETICON) {
        auto* label = qobject_cast<QLabel*>(Widget());
        if (!label)
            return 0;
        // An unset property reads as 0, so the first STM_SETICON returns a null handle. The label
        // keeps the handle's value only for STM_GETICON and shows a pixmap of its own; neither
        // icon is destroyed here.
        const auto old = label->property("hd_icon").value<qulonglong>();
        const HICON icon = reinterpret_cast<HICON>(wParam);
        label->setProperty("hd_icon", static_cast<qulonglong>(reinterpret_cast<std::uintptr_t>(icon)));
        const QIcon picture = IconOf(icon);
        if (picture.isNull())
            label->clear();
        else
            label->setPixmap(picture.pixmap(picture.availableSizes().value(0, QSize(32, 32))));
        return static_cast<LRESULT>(old);
    }
    if (message == STM_GETICON) {
        auto* label = qobject_cast<QLabel*>(Widget());
        return label ? static_cast<LRESULT>(label->property("hd_icon").value<qulonglong>()) : 0;
    }
    // The base handles the click first and the parent hears of it afterwards. The widget is asked
    // for after that, as the handling may have destroyed it.
    const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
    // A notifying static tells its parent of clicks and double clicks.
    QWidget* widget = Widget();
    if ((message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) && widget &&
        widget->property("hd_notify").toBool())
        NotifyParent(this, message == WM_LBUTTONDOWN ? STN_CLICKED : STN_DBLCLK);
    return result;
}

HICON CStatic::SetIcon(HICON icon)
{
    return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon), 0));
}

HICON CStatic::GetIcon() const
{
    return reinterpret_cast<HICON>(const_cast<CStatic*>(this)->SendMessage(STM_GETICON, 0, 0));
}

QWidget* CButton::CreateWidget(const CREATESTRUCT& cs, QWidget* parent)
{
    return MakeControlWidget("BUTTON", cs.lpszName ? cs.lpszName : "", static_cast<DWORD>(cs.style), parent, this);
}

int CButton::GetCheck() const
{
    auto* b = qobject_cast<QAbstractButton*>(Widget());
    return b && b->isChecked() ? 1 : 0;
}

void CButton::SetCheck(int check)
{
    if (auto* b = qobject_cast<QAbstractButton*>(Widget())) {
        // Qt ignores setChecked on a button that is not checkable, as a push button is at first.
        b->setCheckable(true);
        b->setChecked(check != 0);
    }
}

QWidget* CEdit::CreateWidget(const CREATESTRUCT& cs, QWidget* parent)
{
    return MakeControlWidget("EDIT", cs.lpszName ? cs.lpszName : "", static_cast<DWORD>(cs.style), parent, this);
}

void CEdit::SetSel(int start, int end)
{
    if (auto* e = qobject_cast<QLineEdit*>(Widget())) {
        if (start == 0 && end == -1)
            e->selectAll();
        else
            e->setSelection(start, std::max(0, end - start));
    }
}

void CEdit::LimitText(int max)
{
    if (auto* e = qobject_cast<QLineEdit*>(Widget()))
        e->setMaxLength(max > 0 ? max : 32767);
}

// The single-line and multi-line boxes share no Qt base with setReadOnly, so each is tried in
// turn; FALSE means the widget is neither.
BOOL CEdit::SetReadOnly(BOOL readOnly)
{
    if (auto* e = qobject_cast<QLineEdit*>(Widget())) {
        e->setReadOnly(readOnly);
        return TRUE;
    }
    if (auto* e = qobject_cast<QPlainTextEdit*>(Widget())) {
        e->setReadOnly(readOnly);
        return TRUE;
    }
    return FALSE;
}

BOOL CEdit::IsReadOnly() const
{
    if (auto* e = qobject_cast<QLineEdit*>(Widget()))
        return e->isReadOnly();
    if (auto* e = qobject_cast<QPlainTextEdit*>(Widget()))
        return e->isReadOnly();
    return FALSE;
}

// ---------------------------------------------------------------- CScrollBar

BOOL CScrollBar::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create("SCROLLBAR", "", style, rect, parent, id);
}

QWidget* CScrollBar::CreateWidget(const CREATESTRUCT& cs, QWidget* parent)
{
    return MakeControlWidget("SCROLLBAR", "", static_cast<DWORD>(cs.style), parent, this);
}

BOOL CScrollBar::SetScrollInfo(LPSCROLLINFO info, BOOL)
{
    auto* bar = qobject_cast<QScrollBar*>(Widget());
    if (!bar || !info)
        return FALSE;
    // Setting values from code must not send scroll messages to the owner, which often calls this
    // from its own scroll handler.
    const QSignalBlocker quiet(bar);
    if (info->fMask & SIF_PAGE)
        bar->setPageStep(std::max(1, static_cast<int>(info->nPage)));
    if (info->fMask & (SIF_RANGE | SIF_PAGE)) {
        const int low = (info->fMask & SIF_RANGE) ? info->nMin : bar->minimum();
        const int high = (info->fMask & SIF_RANGE) ? info->nMax : bar->maximum() + bar->pageStep() - 1;
        // nMax is the last unit of the content, while Qt's maximum is the last position of the
        // bar. A range of 0 to 99 with a page of 10 gives a maximum of 99 - 10 + 1 = 90; content
        // smaller than a page gives the minimum, so there is nothing to scroll.
        bar->setRange(low, std::max(low, high - bar->pageStep() + 1));
        bar->setSingleStep(std::max(1, bar->pageStep() / 10));
    }
    // Comes after the range, because Qt clamps a value to the range in force when it is set.
    if (info->fMask & SIF_POS)
        bar->setValue(info->nPos);
    return TRUE;
}

int CScrollBar::SetScrollPos(int pos, BOOL)
{
    auto* bar = qobject_cast<QScrollBar*>(Widget());
    if (!bar)
        return 0;
    // Read before the change, since the caller is given the former position.
    const int old = bar->value();
    const QSignalBlocker quiet(bar);
    bar->setValue(pos);
    return old;
}

int CScrollBar::GetScrollPos() const
{
    auto* bar = qobject_cast<QScrollBar*>(Widget());
    return bar ? bar->value() : 0;
}

// ---------------------------------------------------------------- CTreeCtrl

BOOL CTreeCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create("SysTreeView32", "", style, rect, parent, id);
}

QWidget* CTreeCtrl::CreateWidget(const CREATESTRUCT& cs, QWidget* parent)
{
    return MakeControlWidget("SysTreeView32", "", static_cast<DWORD>(cs.style), parent, this);
}

CImageList* CTreeCtrl::SetImageList(CImageList* images, int which)
{
    TreeWidget* tree = Tree(this);
    if (!tree)
        return nullptr;
    // A reference to the chosen pointer, so one swap serves both lists. The old list is handed
    // back to the caller, who still owns it.
    CImageList*& slot = which == static_cast<int>(TVSIL_STATE) ? tree->state : tree->normal;
    CImageList* old = slot;
    slot = images;
    tree->RefreshAll();
    return old;
}

CImageList* CTreeCtrl::GetImageList(int which) const
{
    TreeWidget* tree = Tree(this);
    if (!tree)
        return nullptr;
    return which == static_cast<int>(TVSIL_STATE) ? tree->state : tree->normal;
}

HTREEITEM CTreeCtrl::InsertItem(LPCSTR text, HTREEITEM parent, HTREEITEM after)
{
    return InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, after);
}

HTREEITEM CTreeCtrl::InsertItem(LPCSTR text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after)
{
    return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, text, image, selectedImage, 0, 0, 0, parent, after);
}

// The other two overloads end here. The mask tells which values count; the rest become 0 or an
// empty label. All checks come before the node is reserved, so a failed insertion returns null and
// leaves the tree as it was.
HTREEITEM CTreeCtrl::InsertItem(UINT mask, LPCSTR text, int image, int selectedImage, UINT state, UINT stateMask,
                                LPARAM data, HTREEITEM parent, HTREEITEM after)
{
    TreeWidget* tree = Tree(this);
    if (!tree)
        return nullptr;
    ItemTable& nodes = tree->nodes;
    std::uint32_t parentLink = 0;
    QTreeWidgetItem* container = tree->invisibleRootItem();
    // Null and TVI_ROOT both mean the top level, with link 0 and Qt's invisible root as container.
    // A dead parent handle fails rather than putting the item at the top.
    if (parent != TVI_ROOT && parent != nullptr) {
        parentLink = nodes.LinkOf(parent);
        if (!parentLink)
            return nullptr;
        container = nodes.At(parentLink).item;
    }
    const QString label = QString::fromLatin1((mask & TVIF_TEXT) && text ? text : "");
    const int count = container->childCount();
    int position = count;
    if (after == TVI_FIRST) {
        position = 0;
    } else if (after == TVI_SORT) {
        // After the last sibling that sorts at or before the label; the
        // siblings inserted this way are in order, so a binary search finds it.
        int low = 0, high = count;
        while (low < high) {
            const int middle = low + (high - low) / 2;
            // Equal labels count as before, so a new one goes after them. With "Ada", "bob", "Cy"
            // and the new label "Bob", middle 1 is equal and low becomes 2, then middle 2 is
            // greater and high becomes 2: the item goes between "bob" and "Cy".
            if (QString::compare(container->child(middle)->text(0), label, Qt::CaseInsensitive) <= 0)
                low = middle + 1;
            else
                high = middle;
        }
        position = low;
    } else if (after != TVI_LAST && after != nullptr) {
        QTreeWidgetItem* sibling = Item(tree, after);
        // A dead handle, or an item that is not a child of this parent, gives -1 and the new item
        // stays last.
        const int at = sibling ? container->indexOfChild(sibling) : -1;
        if (at >= 0)
            position = at + 1;
    }
    // Both neighbours are read before the insertion, while Qt's child indexes are still the old
    // ones. They are kept as links, which survive the array growing in Reserve.
    const std::uint32_t prev = position > 0 ? nodes.LinkOf(container->child(position - 1)) : 0;
    const std::uint32_t next = position < count ? nodes.LinkOf(container->child(position)) : 0;
    const std::uint32_t link = nodes.Reserve();
    if (!link)
        return nullptr;
    // The type ties the item to its node and can't be changed later: link 3 gives UserType + 2,
    // from which LinkOf gets 3 again.
    auto* item = new QTreeWidgetItem(QTreeWidgetItem::UserType + static_cast<int>(link - 1));
    item->setText(0, label);
    Node& node = nodes.At(link);
    node.item = item;
    const char* latin1 = (mask & TVIF_TEXT) && text ? text : "";
    node.SetLabel(latin1, std::strlen(latin1));
    node.data = (mask & TVIF_PARAM) ? data : 0;
    node.image = (mask & TVIF_IMAGE) ? image : 0;
    node.selected = (mask & TVIF_SELECTEDIMAGE) ? selectedImage : 0;
    node.state = (mask & TVIF_STATE) ? (state & stateMask) : 0u;
    // The font is set before the item joins the model, which then tells the
    // view once, of the row; the view draws the pictures from the node.
    tree->PrepareIcon(node);
    if ((mask & TVIF_STATE) && (stateMask & TVIS_BOLD)) {
        QFont f = item->font(0);
        f.setBold(state & TVIS_BOLD);
        item->setFont(0, f);
    }
    // The node is complete and linked before the item enters the model, so whatever the view calls
    // during insertChild finds it. The position given to Qt must match prev and next, or the two
    // orders would part.
    nodes.Link(link, parentLink, prev, next);
    container->insertChild(position, item);
    return nodes.HandleOf(link);
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM h)
{
    TreeWidget* tree = Tree(this);
    if (!tree)
        return FALSE;
    if (h == TVI_ROOT)
        return DeleteAllItems();
    const std::uint32_t link = tree->nodes.LinkOf(h);
    if (!link)
        return FALSE;
    // Fetched before Remove, which clears the pointer in the node. Deleting the Qt item also
    // deletes its children and takes them out of the view.
    QTreeWidgetItem* item = tree->nodes.At(link).item;
    // The nodes go first: while Qt takes the items down, none of them answers.
    tree->nodes.Remove(link);
    delete item;
    return TRUE;
}

BOOL CTreeCtrl::DeleteAllItems()
{
    TreeWidget* tree = Tree(this);
    if (!tree)
        return FALSE;
    // As in DeleteItem the nodes go first, so a selection change sent while Qt clears the view
    // carries no handles of old items.
    tree->nodes.Clear();
    tree->clear();
    return TRUE;
}

CString CTreeCtrl::GetItemText(HTREEITEM h) const
{
    const Node* node = NodeOf(Tree(this), h);
    if (!node)
        return CString();
    if (node->length != Node::kLongLabel)
        return CString(std::string(node->text, node->length));
    return CString(node->item->text(0).toLatin1().toStdString());
}

BOOL CTreeCtrl::SetItemText(HTREEITEM h, LPCSTR text)
{
    Node* node = NodeOf(Tree(this), h);
    if (!node)
        return FALSE;
    const char* label = text ? text : "";
    // The node's copy and the Qt item are changed together, since GetItemText reads the one and
    // the view draws the other.
    node->SetLabel(label, std::strlen(label));
    node->item->setText(0, QString::fromLatin1(label));
    return TRUE;
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM h) const
{
    const Node* node = NodeOf(Tree(this), h);
    return node ? static_cast<DWORD_PTR>(node->data) : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM h, DWORD_PTR data)
{
    Node* node = NodeOf(Tree(this), h);
    if (!node)
        return FALSE;
    // Kept in the node alone, so the view is not told and nothing is drawn again.
    node->data = static_cast<LPARAM>(data);
    return TRUE;
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM h, int& image, int& selectedImage) const
{
    const Node* node = NodeOf(Tree(this), h);
    if (!node)
        return FALSE;
    image = node->image;
    selectedImage = node->selected;
    return TRUE;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM h, int image, int selectedImage)
{
    TreeWidget* tree = Tree(this);
    Node* node = NodeOf(tree, h);
    if (!node)
        return FALSE;
    // The same pictures again change nothing: the view is not told.
    if (node->image == image && node->selected == selectedImage)
        return TRUE;
    node->image = image;
    node->selected = selectedImage;
    tree->PrepareIcon(*node);
    tree->PicturesChanged();
    return TRUE;
}

UINT CTreeCtrl::GetItemState(HTREEITEM h, UINT mask) const
{
    TreeWidget* tree = Tree(this);
    const Node* node = NodeOf(tree, h);
    if (!node)
        return 0;
    // Expansion and selection can be changed by the user, so they are read from Qt at the time of
    // the call; the other bits come from the node.
    UINT state = node->state;
    if (node->item->isExpanded())
        state |= TVIS_EXPANDED;
    if (tree->currentItem() == node->item)
        state |= TVIS_SELECTED;
    return state & mask;
}

BOOL CTreeCtrl::SetItemState(HTREEITEM h, UINT state, UINT mask)
{
    TreeWidget* tree = Tree(this);
    Node* node = NodeOf(tree, h);
    if (!node)
        return FALSE;
    QTreeWidgetItem* item = node->item;
    // Expanded and selected are Qt's to keep and are masked out of what the node stores. With mask
    // BOLD | EXPANDED and state BOLD, the node gains the bold bit, the item is collapsed and its
    // font turns bold.
    const UINT kept = mask & ~(TVIS_EXPANDED | TVIS_SELECTED);
    const UINT before = node->state;
    node->state = (node->state & ~kept) | (state & kept);
    // Only a change of the overlay needs another icon; the font and colour changes below reach the
    // view through the Qt item.
    if ((before ^ node->state) & TVIS_OVERLAYMASK) {
        tree->PrepareIcon(*node);
        tree->PicturesChanged();
    }
    if (mask & TVIS_EXPANDED)
        item->setExpanded(state & TVIS_EXPANDED);
    if ((mask & TVIS_SELECTED) && (state & TVIS_SELECTED))
        tree->setCurrentItem(item);
    if (mask & TVIS_BOLD) {
        QFont f = item->font(0);
        f.setBold(state & TVIS_BOLD);
        item->setFont(0, f);
    }
    if (mask & TVIS_CUT)
        item->setForeground(0, (state & TVIS_CUT) ? QBrush(Qt::gray) : QBrush());
    return TRUE;
}

BOOL CTreeCtrl::GetItem(TVITEM* tv) const
{
    if (!tv)
        return FALSE;
    const TreeWidget* tree = Tree(this);
    QTreeWidgetItem* item = Item(tree, tv->hItem);
    if (!item)
        return FALSE;
    const UINT mask = tv->mask;
    TVITEMA full;
    FillTvItem(tree, tv->hItem, full);
    if (mask & TVIF_PARAM)
        tv->lParam = full.lParam;
    if (mask & TVIF_IMAGE)
        tv->iImage = full.iImage;
    if (mask & TVIF_SELECTEDIMAGE)
        tv->iSelectedImage = full.iSelectedImage;
    // A stateMask of 0 is taken as a request for all bits. GetItemState adds the expanded and
    // selected bits that FillTvItem does not ask for.
    if (mask & TVIF_STATE)
        tv->state = GetItemState(tv->hItem, tv->stateMask ? tv->stateMask : 0xFFFFFFFFu);
    if ((mask & TVIF_TEXT) && tv->pszText && tv->cchTextMax > 0) {
        const QByteArray t = item->text(0).toLatin1();
        // Leaves room for the terminator: with cchTextMax 5, "Gateway" is copied as "Gate" and a
        // null.
        const int n = std::min<int>(static_cast<int>(t.size()), tv->cchTextMax - 1);
        std::memcpy(tv->pszText, t.constData(), static_cast<std::size_t>(n));
        tv->pszText[n] = '\0';
    }
    return TRUE;
}

HTREEITEM CTreeCtrl::GetRootItem() const
{
    const TreeWidget* tree = Tree(this);
    return tree ? tree->nodes.HandleOf(tree->nodes.FirstOf(0)) : nullptr;
}

HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM h) const
{
    const TreeWidget* tree = Tree(this);
    if (!tree)
        return nullptr;
    // Null and TVI_ROOT both ask for the first top-level item, so a walk over the tree can start
    // from either.
    if (h == TVI_ROOT || h == nullptr)
        return tree->nodes.HandleOf(tree->nodes.FirstOf(0));
    const Node* node = tree->nodes.Find(h);
    return node ? tree->nodes.HandleOf(node->first) : nullptr;
}

HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM h) const
{
    const TreeWidget* tree = Tree(this);
    const Node* node = NodeOf(tree, h);
    return node ? tree->nodes.HandleOf(node->next) : nullptr;
}

HTREEITEM CTreeCtrl::GetPrevSiblingItem(HTREEITEM h) const
{
    const TreeWidget* tree = Tree(this);
    const Node* node = NodeOf(tree, h);
    return node ? tree->nodes.HandleOf(node->prev) : nullptr;
}

HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM h) const
{
    const TreeWidget* tree = Tree(this);
    const Node* node = NodeOf(tree, h);
    return node ? tree->nodes.HandleOf(node->parent) : nullptr;
}

// Only a hint for a caller that will soon read this item: any handle may be passed, dead ones
// included, and nothing is returned or changed.
void CTreeCtrl::PrefetchItem(HTREEITEM h) const
{
    if (const TreeWidget* tree = Tree(this))
        tree->nodes.Prefetch(h);
}

// TVGN_ROOT and TVGN_CARET ignore the handle; an unknown code gives null.
HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM h, UINT code) const
{
    switch (code) {
    case TVGN_ROOT: return GetRootItem();
    case TVGN_NEXT: return GetNextSiblingItem(h);
    case TVGN_PREVIOUS: return GetPrevSiblingItem(h);
    case TVGN_PARENT: return GetParentItem(h);
    case TVGN_CHILD: return GetChildItem(h);
    case TVGN_CARET: return GetSelectedItem();
    default: return nullptr;
    }
}

HTREEITEM CTreeCtrl::GetSelectedItem() const
{
    const TreeWidget* tree = Tree(this);
    // The tree allows a single selection, so Qt's current item stands for the selected one. With
    // none, HandleOf turns the null item into a null handle.
    return tree ? tree->nodes.HandleOf(tree->currentItem()) : nullptr;
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM h) const
{
    const Node* node = NodeOf(Tree(this), h);
    return node && node->first != 0;
}

UINT CTreeCtrl::GetCount() const
{
    const TreeWidget* tree = Tree(this);
    return tree ? static_cast<UINT>(tree->nodes.Count()) : 0;
}

BOOL CTreeCtrl::SelectItem(HTREEITEM h)
{
    TreeWidget* tree = Tree(this);
    if (!tree)
        return FALSE;
    // Null clears the selection, while a dead handle is an error and leaves it alone. A change of
    // the current item sends TVN_SELCHANGED before this returns.
    if (!h) {
        tree->setCurrentItem(nullptr);
        return TRUE;
    }
    QTreeWidgetItem* item = Item(tree, h);
    if (!item)
        return FALSE;
    tree->setCurrentItem(item);
    return TRUE;
}

// Returns TRUE for any live item, even if it already was in the wanted state or the code is none
// of the three.
BOOL CTreeCtrl::Expand(HTREEITEM h, UINT code)
{
    QTreeWidgetItem* item = Item(Tree(this), h);
    if (!item)
        return FALSE;
    if (code == TVE_EXPAND)
        item->setExpanded(true);
    else if (code == TVE_COLLAPSE)
        item->setExpanded(false);
    else if (code == TVE_TOGGLE)
        item->setExpanded(!item->isExpanded());
    return TRUE;
}

BOOL CTreeCtrl::EnsureVisible(HTREEITEM h)
{
    TreeWidget* tree = Tree(this);
    QTreeWidgetItem* item = Item(tree, h);
    if (!item)
        return FALSE;
    tree->scrollToItem(item);
    return TRUE;
}

BOOL CTreeCtrl::SortChildren(HTREEITEM h)
{
    TreeWidget* tree = Tree(this);
    if (!tree)
        return FALSE;
    std::uint32_t link = 0;
    QTreeWidgetItem* item = tree->invisibleRootItem();
    if (h != TVI_ROOT && h != nullptr) {
        link = tree->nodes.LinkOf(h);
        if (!link)
            return FALSE;
        item = tree->nodes.At(link).item;
    }
    item->sortChildren(0, Qt::AscendingOrder);
    // Qt has moved its items but the nodes still hold the old order; without this the sibling
    // queries would disagree with the view. Only the direct children are sorted, so one level is
    // enough.
    tree->nodes.Relink(link, item);
    return TRUE;
}

// Opens the label box unless the parent refuses by a nonzero answer to TVN_BEGINLABELEDIT, and
// returns its window, or null. The end of the edit is reported later by the delegate.
CEdit* CTreeCtrl::EditLabel(HTREEITEM h)
{
    TreeWidget* tree = Tree(this);
    if (!Item(tree, h))
        return nullptr;
    NMTVDISPINFOA info;
    FillTvItem(tree, h, info.item);
    if (NotifyParent(this, TVN_BEGINLABELEDIT, &info.hdr))
        return nullptr; // the parent refused
    QTreeWidgetItem* item = Item(tree, h); // the parent may have changed the tree
    if (!item)
        return nullptr;
    // Comes before editing is set, because leaving another item may commit a box still open there,
    // and setModelData reads editing to know whose label that is.
    tree->setCurrentItem(item);
    tree->editing = h;
    // Tree items are not editable by default, and Qt opens no box for one that isn't. The flag is
    // set only for this call, so no other way of starting an edit is opened.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    tree->editItem(item, 0);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    // The box opens with its whole text selected, so what is typed replaces
    // the label (the flags' change above gave the editor its text anew).
    if (tree->editor && tree->editing == h)
        tree->editor->selectAll();
    return GetEditControl();
}

CEdit* CTreeCtrl::GetEditControl() const
{
    TreeWidget* tree = Tree(this);
    // The box may outlive its edit for a moment, as Qt deletes it later; without an item in
    // editing it no longer counts as open.
    if (!tree || !tree->editor || !tree->editing)
        return nullptr;
    return dynamic_cast<CEdit*>(WindowOfWidget(tree->editor));
}

HTREEITEM CTreeCtrl::HitTest(CPoint point, UINT* flags) const
{
    TreeWidget* tree = Tree(this);
    if (flags)
        *flags = TVHT_NOWHERE;
    if (!tree)
        return nullptr;
    // The point is relative to the control, but Qt finds items relative to the viewport, which
    // lies inside the frame.
    const QPoint p = tree->viewport()->mapFrom(tree, QPoint(point.x, point.y));
    QTreeWidgetItem* item = tree->itemAt(p);
    const HTREEITEM h = tree->nodes.HandleOf(item);
    if (!h)
        return nullptr;
    if (flags) {
        const QRect r = tree->visualItemRect(item);
        // Whatever lies left of the icon's end counts as the icon. With an item at 20 and icons 16
        // wide the limit is 20 + 16 + 4 = 40: x = 39 is on the icon, x = 40 on the label.
        const int iconRight = r.left() + tree->iconSize().width() + 4;
        *flags = p.x() < iconRight ? TVHT_ONITEMICON : TVHT_ONITEMLABEL;
    }
    return h;
}

// Watches the mouse to send TVN_BEGINDRAG and then gives each message to the base class. A press
// remembers item and point, a move far enough with the button down sends one notification, and the
// release resets both.
LRESULT CTreeCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    constexpr int kDragDistance = 4;
    const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
    case WM_LBUTTONDOWN:
        m_pressedItem = HitTest(CPoint(point.x, point.y));
        m_pressPoint = point;
        m_dragSent = FALSE;
        break;
    case WM_MOUSEMOVE:
        // The distance must exceed 4 pixels in one direction: from a press at x = 100, a move to
        // 104 is still a click and 105 starts the drag.
        if ((wParam & MK_LBUTTON) && m_pressedItem && !m_dragSent &&
            (std::abs(point.x - m_pressPoint.x) > kDragDistance || std::abs(point.y - m_pressPoint.y) > kDragDistance)) {
            // Set before the parent is told, since its handler may run a loop of its own in which
            // more moves arrive.
            m_dragSent = TRUE;
            // The item may have been deleted since the press; its old handle is then refused and
            // no drag is reported.
            if (Item(Tree(this), m_pressedItem)) {
                NMTREEVIEWA nm;
                FillTvItem(Tree(this), m_pressedItem, nm.itemNew);
                // The drag is reported from where the button went down, not from where the mouse
                // is now, so it fits the item pressed.
                nm.ptDrag = m_pressPoint;
                NotifyParent(this, TVN_BEGINDRAG, &nm.hdr);
            }
        }
        break;
    case WM_LBUTTONUP:
        m_pressedItem = nullptr;
        m_dragSent = FALSE;
        break;
    default: break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM h, LPRECT rect, BOOL) const
{
    TreeWidget* tree = Tree(this);
    QTreeWidgetItem* item = Item(tree, h);
    if (!item || !rect)
        return FALSE;
    QRect r = tree->visualItemRect(item);
    // Moves the rectangle from viewport to control coordinates, the reverse of what HitTest does
    // with its point.
    r.translate(tree->viewport()->pos());
    rect->left = r.left();
    rect->top = r.top();
    // QRect's right and bottom are the last pixels inside, while a RECT's lie just outside: an
    // item at 20 that is 80 wide has right() 99 and gives 100 here.
    rect->right = r.right() + 1;
    rect->bottom = r.bottom() + 1;
    return TRUE;
}
