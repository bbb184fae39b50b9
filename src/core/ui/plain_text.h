#pragma once
// Outside text on screen: colleagues' snapshots, Prozorro and registry names, server and AI answers,
// partner notes and the job messages that carry them. Qt takes a tooltip, a label left in automatic
// text format and a chart's category label as rich text whenever the string looks like HTML, so
// such a text could restyle a page, hide what follows it or make Qt read an image from any path.
// Every outside text reaches a label, a tooltip or rich text the program composes through this
// module, which shows it exactly as written: no markup rendered, no link made, no image loaded.
//
// A label that shows outside text is made plain once (label()); a tooltip's text goes through
// tip(); a part of rich text the program composes itself goes through html().

#include <string>

#include <QLabel>
#include <QString>

namespace plain_text {

// Makes `label` show its text as written, whatever the text looks like; returns the label.
template <typename Label> Label* label(Label* l)
{
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A tooltip that shows `text` as written: the text itself where Qt shows it as plain text, else
// the text escaped in a paragraph that keeps its spaces and line breaks. A long text (a buyer's
// name of thousands of characters) wraps within the screen and is cut after TIP_MAX characters
// with "…", so no tooltip is ever wider or taller than the screen.
QString tip(const QString& text);
QString tip(const std::string& text);
inline constexpr int TIP_MAX = 1200;

// `text` with an invisible break opportunity (a zero-width space) after every WRAP_RUN characters
// of a run that has none (an address, a digest, a note written without blanks), so a word-wrapped
// label can wrap it instead of widening its page to the run's width. Other text is unchanged.
QString wrappable(const QString& text);
inline constexpr int WRAP_RUN = 40;

// `text` escaped for a place in rich text: its characters show as they are. Inline, so that the
// charts module, which links Qt alone, uses the same rule.
inline QString html(const QString& text)
{
    return text.toHtmlEscaped();
}
inline QString html(const std::string& text)
{
    return html(QString::fromStdString(text));
}

} // namespace plain_text
