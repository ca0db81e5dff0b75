#include "TextFit.h"

#include "platform/ui/Resources.h"

#include <QCheckBox>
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
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

struct Room {
    QSize need;
    QSize have;
    bool fits() const { return need.width() <= have.width() && need.height() <= have.height(); }
};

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
        const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
        const QRect frame = box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxFrame, box);
        // The title's own width from its left end to the frame's right edge,
        // less the frame's corner.
        room.need = QSize(fm.horizontalAdvance(Shown(text)), fm.height());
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
        QStyle::SubElement element = QStyle::SE_PushButtonContents;
        if (qobject_cast<QCheckBox*>(button))
            element = QStyle::SE_CheckBoxContents;
        else if (qobject_cast<QRadioButton*>(button))
            element = QStyle::SE_RadioButtonContents;
        const QRect area = button->style()->subElementRect(element, &opt, button);
        room.need = QSize(fm.horizontalAdvance(Shown(text)), fm.height());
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

QRect InkOf(QLabel* label, QWidget* top)
{
    const QFontMetrics fm(label->font());
    const QRect area = label->contentsRect();
    const int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    const QRect used = fm.boundingRect(area, flags, label->text());
    return QRect(label->mapTo(top, used.topLeft()), used.size()).intersected(
        QRect(label->mapTo(top, QPoint(0, 0)), label->size()));
}

void Check(QWidget* top, QWidget* w, const std::string& prefix, std::vector<std::string>& out,
           std::vector<Inked>& inked)
{
    if (w != top && !w->isVisibleTo(top))
        return;
    QString text;
    Room room;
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
        if (auto* inner = qobject_cast<QWidget*>(child); inner && !inner->isWindow())
            Check(top, inner, prefix, out, inked);
    }
}

} // namespace

std::vector<std::string> TextsThatDoNotFit(CWnd& window)
{
    std::vector<std::string> out;
    std::vector<Inked> inked;
    if (QWidget* widget = window.Widget())
        Check(widget, widget, std::string(), out, inked);
    return out;
}

std::vector<std::string> TemplateTextsThatDoNotFit(HINSTANCE module)
{
    std::vector<std::string> out;
    const hd::ui::ResourceModule* resources = hd::ui::FindResources(module);
    if (!resources)
        return {"no resources in the module"};
    const HINSTANCE before = AfxGetResourceHandle();
    AfxSetResourceHandle(module);
    for (const auto& [id, dialog] : resources->dialogs) {
        CDialog built(id);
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
        if (r.left < previousRight || r.right > client.right) {
            line << "at " << r.left << ".." << r.right << " overlaps the pane before it or leaves the bar (to "
                 << previousRight << ".." << client.right << ")";
            out.push_back(line.str());
        } else if (!(style & SBPS_OWNERDRAW)) {
            const CString text = bar.GetPaneText(i);
            const int need = fm.horizontalAdvance(QString::fromLatin1(text.str().c_str()));
            if (!text.IsEmpty() && need > r.Width() - 4) {
                line << "\"" << text.str() << "\" needs " << need << " px, has " << r.Width() - 4;
                out.push_back(line.str());
            }
        }
        previousRight = std::max(previousRight, static_cast<int>(r.right));
    }
    return out;
}

} // namespace hdtest
