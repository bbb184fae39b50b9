#include "core/ui/plain_text.h"

#include <QTextBoundaryFinder>
#include <QTextDocument>

namespace plain_text {

namespace {

// A plain text longer than this on one line is wrapped (the toolkit shows a plain tooltip on one
// line however long).
constexpr int TIP_LINE = 150;

bool has_long_line(const QString& text)
{
    int run = 0;
    for (const QChar c : text) {
        run = c == QLatin1Char('\n') ? 0 : run + 1;
        if (run > TIP_LINE)
            return true;
    }
    return false;
}

} // namespace

QString wrappable(const QString& text)
{
    if (text.size() <= WRAP_RUN)
        return text;
    // The places where a line may break, as the toolkit's text layout finds them.
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    QString out;
    out.reserve(text.size() + text.size() / WRAP_RUN);
    int run = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (i > 0) {
            lines.setPosition(i);
            if (lines.isAtBoundary())
                run = 0;
        }
        // Never between the two halves of a surrogate pair.
        if (run >= WRAP_RUN && !text.at(i).isLowSurrogate()) {
            out += QChar(0x200B);
            run = 0;
        }
        out += text.at(i);
        ++run;
    }
    return out;
}

QString tip(const QString& text)
{
    const QString bounded = text.size() > TIP_MAX ? text.left(TIP_MAX) + QChar(0x2026) : text;
    // A tooltip is a label in automatic format: plain text stays plain, and what Qt would read as
    // HTML, or a line too long for the screen, is escaped and kept whole in a paragraph that keeps
    // its spaces and line breaks and wraps (a rich tooltip wraps at the label's width).
    if (!Qt::mightBeRichText(bounded) && !has_long_line(bounded))
        return bounded;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + html(wrappable(bounded)) +
           QStringLiteral("</p>");
}

QString tip(const std::string& text)
{
    return tip(QString::fromStdString(text));
}

} // namespace plain_text
