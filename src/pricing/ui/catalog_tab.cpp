/*
 * Shows the estimate's catalog-eligible lines beside their best catalog match and lets prices move
 * in both directions between the estimate and the catalog. The estimate itself belongs to another
 * page: page() finds that page, and the actions read or change its data in place. The four buttons
 * map to refresh, fill_empty, remember and import_pricelist, and the last three end in refresh so
 * that the table reflects what they changed. After prices are filled in, the estimate is stored,
 * its editor refilled and smeta_changed emitted before the table is matched again.
 */
#include "pricing/ui/catalog_tab.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/prozorro.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "pricing/catalog.h"
#include "pricing/purchases.h"
#include "pricing/ui/pricelist_dialog.h"
#include "pricing/ui/smeta_tab.h"

namespace catalog_tab {

namespace {

// Returns copies in the estimate's order, leaving out lines whose section is not in
// CATALOG_SECTIONS. An empty result therefore means either an empty estimate or one with no line
// the catalog covers, and refresh treats both alike.
std::vector<smeta::SmetaLine> catalog_lines(const smeta::Smeta& sm)
{
    std::vector<smeta::SmetaLine> out;
    for (const auto& line : sm.lines)
        if (std::find(catalog::CATALOG_SECTIONS.begin(), catalog::CATALOG_SECTIONS.end(), line.section) !=
            catalog::CATALOG_SECTIONS.end())
            out.push_back(line);
    return out;
}

} // namespace

CatalogWidget::CatalogWidget(smeta_tab::SmetaWidget* smeta_widget, QWidget* parent)
    : QWidget(parent), m_smeta(smeta_widget)
{
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(common::hint_label(
        QStringLiteral(
            "Ваш каталог цін (фактичні закупівлі, прайси постачальників, ціни з минулих кошторисів) для "
            "рядків кошторису."),
        QStringLiteral(
            "Збіг — за словами назви, артикулами, УКТЗЕД/CPV. Застарілі ціни (прайс прострочено або "
            "старші 180 днів) підсвічено і не підставляються автоматично. «Запам'ятати ціни кошторису» "
            "зберігає ціни з КП/веб/вручну, щоб наступного тендера вони підставились самі.")));

    auto* buttons = new QHBoxLayout;
    // One row describes one button; the loop below creates them in this order. The name becomes
    // the object name, and the member pointer is connected directly, so an action must take no
    // arguments.
    const struct
    {
        const char* text;
        const char* color;
        const char* tip;
        const char* name;
        void (CatalogWidget::*action)();
    } defs[] = {
        {"⟳ Підібрати", "#0b5ed7", "Знайти збіги для рядків поточного кошторису", "match",
         &CatalogWidget::refresh},
        {"⇢ Підставити в порожні ціни", "#198754", "Лише рядки з ціною 0 і свіжі ціни", "fill",
         &CatalogWidget::fill_empty},
        {"💾 Запам'ятати ціни кошторису", "#6f42c1", "Зберегти ціни кошторису в каталог", "remember",
         &CatalogWidget::remember},
        {"Імпорт прайсу…", "#20c997", "Excel/CSV прайс постачальника: заголовок шукається сам", "pricelist",
         &CatalogWidget::import_pricelist},
    };
    for (const auto& d : defs) {
        auto* b = new QPushButton(QString::fromUtf8(d.text));
        b->setObjectName(QString::fromLatin1(d.name));
        b->setStyleSheet(common::style_button(QString::fromLatin1(d.color)));
        b->setToolTip(QString::fromUtf8(d.tip));
        connect(b, &QPushButton::clicked, this, d.action);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    lay->addLayout(buttons);

    m_status = plain_text::label(new QLabel);
    m_status->setObjectName(QStringLiteral("status"));
    lay->addWidget(m_status);

    // The column count follows CAT_HEADERS, while refresh writes cells 0 to 6 by fixed index, so a
    // change of the headers has to go together with a change there.
    m_table = new QTableWidget(0, static_cast<int>(catalog::CAT_HEADERS.size()));
    m_table->setObjectName(QStringLiteral("catalog_table"));
    QStringList headers;
    for (const auto& h : catalog::CAT_HEADERS)
        headers << util::qs(h);
    m_table->setHorizontalHeaderLabels(headers);
    common::style_table(m_table);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    lay->addWidget(m_table, 1);
}

// The lookup is put off until first use and repeated while m_smeta is null. Since m_smeta is a
// QPointer, it turns null when the page is destroyed, and the next call searches the window again.
// The result may still be null, so callers check it.
smeta_tab::SmetaWidget* CatalogWidget::page()
{
    if (!m_smeta && window())
        m_smeta = window()->findChild<smeta_tab::SmetaWidget*>();
    return m_smeta;
}

void CatalogWidget::refresh()
{
    // The rows go first, so the early return for an estimate without lines leaves an empty table
    // rather than old matches.
    m_table->setRowCount(0);
    smeta_tab::SmetaWidget* sw = page();
    const auto lines = sw ? catalog_lines(sw->sm()) : std::vector<smeta::SmetaLine>{};
    if (lines.empty()) {
        m_status->setText(QStringLiteral("Кошторис порожній — спершу «Кошторис → Зібрати з джерел»."));
        return;
    }
    const auto matches = catalog::catalog_matches(lines, purchases::MATCH_USED);
    int matched = 0, left_out = 0;
    m_table->setRowCount(static_cast<int>(matches.size()));
    for (int r = 0; r < static_cast<int>(matches.size()); ++r) {
        const auto& m = matches[static_cast<std::size_t>(r)];
        m_table->setItem(r, 0, new QTableWidgetItem(util::qs(m.line.name)));
        m_table->setItem(r, 1, new common::NumItem(m.line.price));
        // Counted before the match is looked at, so that a line with a warning enters the total
        // whether or not it found a match.
        if (!m.warning.empty())
            ++left_out;
        if (!m.match) {
            auto* none = new QTableWidgetItem(QStringLiteral("— немає в каталозі"));
            if (!m.warning.empty()) {
                none->setText(none->text() + QStringLiteral(" • ") + util::qs(m.warning));
                none->setToolTip(plain_text::tip(m.warning));
            }
            m_table->setItem(r, 2, none);
            // The remaining cells get empty items, so the row has an item in each column.
            for (int c = 3; c < m_table->columnCount(); ++c)
                m_table->setItem(r, c, new QTableWidgetItem);
            continue;
        }
        ++matched;
        const Json& p = *m.match;
        auto* found = new QTableWidgetItem(util::qs(util::text_of(util::field(p, "description"))));
        if (!m.warning.empty())
            found->setToolTip(plain_text::tip(m.warning));
        m_table->setItem(r, 2, found);
        m_table->setItem(r, 3, new common::NumItem(m.price_net_uah));
        m_table->setItem(r, 4, new QTableWidgetItem(util::qs(m.supplier)));
        QString when = util::qs(util::text_of(util::field(p, "date")));
        if (m.age)
            when += QStringLiteral(" (%1 дн.)").arg(*m.age);
        if (m.stale)
            when += QStringLiteral(" ⚠ застаріла");
        m_table->setItem(r, 5, new QTableWidgetItem(when));
        // The score is a fraction: 0.85 is shown as "85%".
        m_table->setItem(
            r, 6, new QTableWidgetItem(util::qs(util::fmt_fixed(m.score * 100, 0)) + QStringLiteral("%")));
        const QColor background(m.stale ? QStringLiteral("#fff3cd") : QStringLiteral("#e6f4ea"));
        // item() returns null for a cell never set, so a matched row must have received an item in
        // each column before this loop. A new header without its own setItem above would crash
        // here.
        for (int c = 0; c < m_table->columnCount(); ++c)
            m_table->item(r, c)->setBackground(background);
    }
    QString status =
        QStringLiteral("Рядків кошторису: %1, знайдено в каталозі: %2").arg(lines.size()).arg(matched);
    if (left_out > 0)
        status +=
            QStringLiteral(" • ⚠ закупівлі в невідомій валюті не враховано для рядків: %1").arg(left_out);
    m_status->setText(status);
}

void CatalogWidget::fill_empty()
{
    smeta_tab::SmetaWidget* sw = page();
    if (!sw)
        return;
    const int n = catalog::apply_to_smeta(sw->sm());
    if (n > 0) {
        // Storing comes before the editor is refilled and listeners are told, so both follow a
        // completed save. With no filled price nothing is written and no signal is sent.
        smeta::save_smeta(prozorro::tender_key(sw->tender().value_or(Json::object())), sw->sm());
        sw->_fill();
        emit smeta_changed();
    }
    refresh();
    common::inform(this, QStringLiteral("Каталог"), QStringLiteral("Підставлено цін: %1").arg(n));
}

void CatalogWidget::remember()
{
    // Without an estimate page the count stays 0, and the message still appears.
    smeta_tab::SmetaWidget* sw = page();
    const int n = sw ? catalog::remember_smeta(sw->sm()) : 0;
    refresh();
    common::inform(this, QStringLiteral("Каталог"),
                   QStringLiteral("Збережено в «Мої ціни»: %1 (дублікати пропущено)").arg(n));
}

void CatalogWidget::import_pricelist()
{
    // A dialog that reports false leaves the table as it is.
    if (pricelist_dialog::import_pricelist_dialog(this))
        refresh();
}

} // namespace catalog_tab
