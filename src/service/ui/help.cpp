/*
 * Turns the help texts registered with the main pages into two outputs: the dialog for one tab and
 * the printable guide. Both pass those texts through plain_text::html() and share one bullet-list
 * builder, so a page's help reads alike on screen and on paper. The dialog's guide button and
 * open_guide() look for the finished PDF in the resources folder, while write_guide() renders
 * guide_html() to whatever path its caller gives.
 */
#include "service/ui/help.h"

#include <filesystem>

#include <QDesktopServices>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPushButton>
#include <QSaveFile>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "service/ui/tour.h"

namespace help {

namespace {

// Each line is escaped, so a "<" or "&" in a help text shows as a character instead of becoming
// markup. An empty vector gives an empty list.
QString bullets(const std::vector<std::string>& lines)
{
    QString html = QStringLiteral("<ul style=\"margin-left:-20px;\">");
    for (const std::string& line : lines)
        html += QStringLiteral("<li style=\"margin-bottom:4px;\">") + plain_text::html(line) +
                QStringLiteral("</li>");
    return html + QStringLiteral("</ul>");
}

// The error_code overload turns a file system error into false instead of an exception.
bool guide_exists()
{
    std::error_code ec;
    return std::filesystem::is_regular_file(guide_pdf(), ec);
}

} // namespace

std::string guide_pdf()
{
    return (std::filesystem::path(config::RESOURCE_DIR) / GUIDE_FILE).string();
}

// Accepts either the page's label or its tab text. A matching page with an empty heading is passed
// over, so such a tab gets the fallback too.
pages::Help hint_for(const std::string& tab_title)
{
    for (const pages::Page& p : pages::of(pages::Host::main))
        if ((p.label == tab_title || pages::tab_text(p) == tab_title) && !p.help.heading.empty())
            return p.help;
    return {config::APP_NAME, {"Натисніть «Показати тур», щоб пройти по інтерфейсу."}};
}

HelpDialog::HelpDialog(const std::string& tab_title, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("help_dialog"));
    setWindowTitle(QStringLiteral("Підказка — ") + QString::fromStdString(tab_title));
    setMinimumWidth(520);
    const pages::Help hint = hint_for(tab_title);
    auto* lay = new QVBoxLayout(this);
    auto* heading = new QLabel(plain_text::html(hint.heading));
    heading->setObjectName(QStringLiteral("help_heading"));
    heading->setStyleSheet(QStringLiteral("font-weight:bold; font-size:15px;"));
    lay->addWidget(heading);
    auto* lines = new QLabel(bullets(hint.lines));
    lines->setObjectName(QStringLiteral("help_lines"));
    lines->setTextFormat(Qt::RichText);
    lines->setWordWrap(true);
    lay->addWidget(lines);

    auto* row = new QHBoxLayout;
    m_tour = new QPushButton(QStringLiteral("🎓 Показати тур"));
    m_guide = new QPushButton(QStringLiteral("📄 Посібник (PDF)"));
    // Judged once, when the dialog is built; open_guide() looks again on the click.
    m_guide->setEnabled(guide_exists());
    auto* close = new QPushButton(QStringLiteral("Закрити"));
    row->addWidget(m_tour);
    row->addWidget(m_guide);
    row->addStretch(1);
    row->addWidget(close);
    lay->addLayout(row);
    connect(m_tour, &QPushButton::clicked, this, [this] {
        // Closing comes first, so the dialog is already hidden when a listener starts the tour
        // over the main window.
        accept();
        emit tour_requested();
    });
    connect(m_guide, &QPushButton::clicked, this, [this] { open_guide(this); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

bool open_guide(QWidget* parent)
{
    if (!guide_exists()) {
        common::inform(parent, QStringLiteral("Посібник"),
                       QStringLiteral("Файл посібника не знайдено у складі програми."));
        return false;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(guide_pdf())));
}

// Pages with an empty heading get no chapter, by the same test as in hint_for(). The tour's steps
// share one ordered list, so their numbers run on from page to page.
QString guide_html()
{
    QString html = QStringLiteral("<h1>") + plain_text::html(config::APP_NAME) +
                   QStringLiteral(" — посібник користувача</h1>") + QStringLiteral("<p>Версія ") +
                   plain_text::html(config::APP_VERSION) + QStringLiteral("</p>");
    for (const pages::Page& p : pages::of(pages::Host::main)) {
        if (p.help.heading.empty())
            continue;
        html += QStringLiteral("<h2>«") + plain_text::html(p.label) + QStringLiteral("»</h2><p><b>") +
                plain_text::html(p.help.heading) + QStringLiteral("</b></p>") + bullets(p.help.lines);
    }
    html += QStringLiteral("<h2>Тур по інтерфейсу</h2><ol>");
    for (const auto& [page, step] : tour::all_steps())
        html += QStringLiteral("<li style=\"margin-bottom:6px;\"><b>") + plain_text::html(step.title) +
                QStringLiteral("</b><br>") + plain_text::html(step.text) + QStringLiteral("</li>");
    return html + QStringLiteral("</ol>");
}

bool write_guide(const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    {
        QPdfWriter writer(&file);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // A4 is 210 by 297 mm, so these margins leave 174 by 261 mm to paint on.
        writer.setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter);
        writer.setTitle(QString::fromStdString(config::APP_NAME) + QStringLiteral(" — посібник користувача"));
        writer.setCreator(QString::fromStdString(config::APP_TITLE));
        QTextDocument doc;
        QFont font = doc.defaultFont();
        font.setPointSize(11);
        doc.setDefaultFont(font);
        doc.setHtml(guide_html());
        // The block ends after this call, so the document and the writer are gone before commit()
        // closes the device they wrote to.
        doc.print(&writer);
    }
    // Until this succeeds, a file already at `path` keeps its old content; an earlier write error
    // makes it return false.
    return file.commit();
}

} // namespace help
