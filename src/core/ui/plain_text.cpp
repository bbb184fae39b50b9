#include "core/ui/plain_text.h"

#include <QTextDocument>

namespace plain_text {

QString tip(const QString& text)
{
    // A tooltip is a label in automatic format: plain text stays plain, and what Qt would read as
    // HTML is escaped and kept whole, spaces and line breaks included.
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + html(text) + QStringLiteral("</p>");
}

QString tip(const std::string& text)
{
    return tip(QString::fromStdString(text));
}

} // namespace plain_text
