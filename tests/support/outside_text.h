#pragma once
// Outside text that looks like HTML, and what the window shows of a text: GUI tests feed these
// texts to every place that shows outside text and check that each reads exactly as written. Qt
// renders a label in automatic format, and so a tooltip, as rich text when Qt::mightBeRichText
// says so; a chart draws its axis labels as rich text always. What the user reads is read here
// from the widgets that show it, laid out and painted. An image in rich text is read from its path
// when the text is laid out: a test that shows such a text runs under MemoryCap, so that a read of
// /dev/zero ends the test at once instead of filling the machine's memory.

#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace support {

// A bold tag, an image of an endless file, a script link and a 48-px red span.
inline const std::vector<std::string> HOSTILE_TEXTS = {
    "<b>Жирний</b>",
    "<img src=\"/dev/zero\">",
    "<a href=\"javascript:alert(1)\">x</a>",
    "<span style='font-size:48px;color:red'>Іван</span>",
};

// What a text in `format` reads as on screen.
inline QString shown(const QString& text, Qt::TextFormat format = Qt::AutoText)
{
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument doc;
    doc.setHtml(text);
    return doc.toPlainText();
}

// What a label shows, once it is laid out and painted.
inline QString shown(QLabel* label)
{
    label->adjustSize();
    label->grab();
    return shown(label->text(), label->textFormat());
}

// What a tooltip shows: it is shown as Qt shows it, painted and read from Qt's tooltip label.
inline QString shown_tip(const QString& tip)
{
    QToolTip::showText(QCursor::pos(), tip);
    QString out = shown(tip, Qt::AutoText);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* label = qobject_cast<QLabel*>(top);
            label && label->objectName() == QStringLiteral("qtooltip_label") && label->isVisible())
            out = shown(label);
    QToolTip::hideText();
    return out;
}

// The texts drawn in the charts under `root` (axis labels, titles, legends, notes), as read, after
// the charts are laid out and painted.
inline QStringList drawn_texts(QWidget* root)
{
    root->grab();
    QApplication::processEvents();
    root->grab();
    QStringList out;
    for (QGraphicsView* view : root->findChildren<QGraphicsView*>()) {
        if (!view->scene())
            continue;
        for (QGraphicsItem* item : view->scene()->items()) {
            if (!item->isVisible())
                continue;
            if (auto* text = dynamic_cast<QGraphicsTextItem*>(item))
                out << text->toPlainText();
            else if (auto* simple = dynamic_cast<QGraphicsSimpleTextItem*>(item))
                out << simple->text();
        }
    }
    return out;
}

// Holds the process's writable memory (its data limit) to what it has mapped now plus `extra_mb`
// while it lives, so that a runaway allocation fails at once; the limit before it comes back when it
// goes. The data limit, unlike the address space, leaves out what threads and allocators only
// reserve, so the jobs' threads still start under it.
class MemoryCap
{
public:
    explicit MemoryCap(long extra_mb = 2048)
    {
        ::getrlimit(RLIMIT_DATA, &m_before);
        long pages = 0; // the sixth field: data and stack
        std::ifstream statm("/proc/self/statm");
        for (int i = 0; i < 6 && statm >> pages; ++i) {
        }
        const auto page = static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
        const rlim_t wanted =
            static_cast<rlim_t>(pages) * page + static_cast<rlim_t>(extra_mb) * 1024u * 1024u;
        rlimit cap = m_before;
        if (pages > 0 && (m_before.rlim_max == RLIM_INFINITY || wanted < m_before.rlim_max))
            cap.rlim_cur = wanted;
        ::setrlimit(RLIMIT_DATA, &cap);
    }
    ~MemoryCap() { ::setrlimit(RLIMIT_DATA, &m_before); }
    MemoryCap(const MemoryCap&) = delete;
    MemoryCap& operator=(const MemoryCap&) = delete;

private:
    rlimit m_before{};
};

} // namespace support
