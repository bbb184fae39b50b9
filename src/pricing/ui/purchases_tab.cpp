/*
 * Shows the user's own purchases as an editable table and keeps it in step with the purchases
 * store. refresh() reads the store into m_rows and the cells, while an edit, a dialog, an import
 * or a deletion writes to the store first and then has refresh() draw the result. The id kept in
 * the first cell ties a row to its record, and m_loading keeps the filling itself from being taken
 * for edits. After a successful write, changed() tells the listeners. Export and the match tester
 * only read.
 */
#include "pricing/ui/purchases_tab.h"

#include <algorithm>
#include <set>

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "pricing/purchases.h"
#include "pricing/ui/pricelist_dialog.h"

namespace purchases_tab {

namespace {

// A reference, not a copy: binding it reads nothing, so it does not matter whether FIELDS is
// filled earlier or later during program start. Its order is the column order of the table, the
// template and the export, and a column number is an index into it.
const std::vector<std::string>& P_COLS = purchases::FIELDS;

// Goes through the pairs of FIELD_LABELS; a field that has no label comes back under its own name,
// so its column still gets a heading.
std::string label_of(const std::string& field)
{
    for (const auto& [f, label] : purchases::FIELD_LABELS)
        if (f == field)
            return label;
    return field;
}

// One label for each entry of P_COLS and in the same order, because headings and values are
// matched by position alone.
std::vector<std::string> labels()
{
    std::vector<std::string> out;
    for (const auto& f : P_COLS)
        out.push_back(label_of(f));
    return out;
}

// A stored value as its cell shows it; numbers in the shortest form that reads back the same, so
// a row stored again from its cells keeps its values.
QString shown(const std::string& field, const Json& v)
{
    // Tested before the null case, so a record without the flag still shows one of the two words
    // and not a blank cell. on_item_changed() later sends that word back with the rest of the row.
    if (field == "price_includes_vat")
        return util::truthy(v) ? QStringLiteral("так") : QStringLiteral("ні");
    if (v.is_null())
        return {};
    if (v.is_number())
        return util::qs(util::num_shortest(v.get<double>()));
    return util::qs(util::text_of(v));
}

// Made without a parent: the layout it is added to hands it to the page, which then owns and
// deletes it.
QPushButton* button(const QString& text, const char* color)
{
    auto* b = new QPushButton(text);
    b->setStyleSheet(common::style_button(QString::fromLatin1(color)));
    return b;
}

// The template's example row, in column order.
const std::vector<std::string> TEMPLATE_EXAMPLE = {"2026-01-15",  "Ноутбук Lenovo IdeaPad 15.6\" 16GB/512GB",
                                                   "847130",      "30210000-4",
                                                   "ТОВ Приклад", "CN",
                                                   "10",          "шт",
                                                   "21500",       "UAH",
                                                   "так",         "1200",
                                                   "0",           "",
                                                   "приклад"};

} // namespace

PurchasesWidget::PurchasesWidget(QWidget* parent) : QWidget(parent)
{
    auto* lay = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Мої ціни (факт)"));
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px; color: #0b5ed7;"));
    title->setToolTip(QStringLiteral("Ваші реальні закупівлі — найвищий пріоритет в автосметі"));
    lay->addWidget(title);
    auto* hint = new QLabel(QStringLiteral(
        "Ваші ціни мають пріоритет в автосметі • імпорт CSV/XLSX • подвійний клік — редагувати"));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #495057;"));
    hint->setToolTip(QStringLiteral(
        "Автосмета спершу шукає збіг тут (за назвою, УКТЗЕД, CPV). При надійному збігу (≥75 %) позиція не "
        "шукається в інтернеті — ціна позначається «✓ факт». Імпорт CSV/XLSX: перший рядок — заголовки "
        "(Найменування, Ціна, Валюта, К-сть, Од., Країна, Постачальник, УКТЗЕД, CPV, Дата, Доставка, Мито, "
        "З ПДВ, Посилання, Примітка). Подвійний клік — редагувати клітинку."));
    lay->addWidget(hint);

    auto* buttons = new QHBoxLayout;
    // Each entry joins text, colour, object name and slot, so another button takes one more entry
    // here and a method without arguments.
    const struct
    {
        const char* text;
        const char* color;
        const char* name;
        void (PurchasesWidget::*action)();
    } defs[] = {
        {"+ Додати", "#0b5ed7", "add", &PurchasesWidget::add_purchase},
        {"Імпорт CSV / XLSX", "#198754", "import", &PurchasesWidget::import_file},
        {"Імпорт прайсу…", "#20c997", "pricelist", &PurchasesWidget::import_pricelist},
        {"Шаблон CSV", "#6c757d", "template", &PurchasesWidget::write_template},
        {"Експорт", "#20c997", "export", &PurchasesWidget::export_all},
        {"Видалити вибрані", "#dc3545", "delete", &PurchasesWidget::delete_selected},
        {"Оновити", "#6c757d", "refresh", &PurchasesWidget::refresh},
    };
    for (const auto& d : defs) {
        auto* b = button(QString::fromUtf8(d.text), d.color);
        b->setObjectName(QString::fromLatin1(d.name));
        connect(b, &QPushButton::clicked, this, d.action);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    lay->addLayout(buttons);

    m_status = plain_text::label(new QLabel);
    m_status->setObjectName(QStringLiteral("status"));
    lay->addWidget(m_status);

    m_table = new QTableWidget(0, static_cast<int>(P_COLS.size()));
    m_table->setObjectName(QStringLiteral("purchases_table"));
    QStringList headers;
    for (const auto& l : labels())
        headers << util::qs(l);
    m_table->setHorizontalHeaderLabels(headers);
    common::style_table(m_table);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // Selection goes by cell, not by row, so several selected cells may belong to one purchase;
    // delete_selected() reduces them to distinct ids.
    m_table->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The column number is found from the field name, so the stretch stays on the description if
    // FIELDS is reordered. With the description second, as in the template's example row, this
    // gives 1.
    const auto description = std::find(P_COLS.begin(), P_COLS.end(), "description") - P_COLS.begin();
    m_table->horizontalHeader()->setSectionResizeMode(static_cast<int>(description), QHeaderView::Stretch);
    connect(m_table, &QTableWidget::itemChanged, this, &PurchasesWidget::on_item_changed);
    lay->addWidget(m_table, 1);

    auto* tester = new QHBoxLayout;
    m_test_edit = new QLineEdit;
    m_test_edit->setObjectName(QStringLiteral("test_edit"));
    m_test_edit->setPlaceholderText(
        QStringLiteral("Перевірити збіг: введіть назву позиції з тендера (напр. «Ноутбук 15.6 16GB»)"));
    connect(m_test_edit, &QLineEdit::returnPressed, this, &PurchasesWidget::test_match);
    tester->addWidget(m_test_edit, 1);
    auto* test_button = button(QStringLiteral("Знайти збіг"), "#6f42c1");
    test_button->setObjectName(QStringLiteral("test"));
    connect(test_button, &QPushButton::clicked, this, &PurchasesWidget::test_match);
    tester->addWidget(test_button);
    lay->addLayout(tester);
    m_test_result = plain_text::label(new QLabel);
    m_test_result->setObjectName(QStringLiteral("test_result"));
    m_test_result->setWordWrap(true);
    lay->addWidget(m_test_result);

    // Last, since refresh() writes to both m_table and m_status. The itemChanged connection is
    // already live here, so even the first fill depends on m_loading.
    refresh();
}

void PurchasesWidget::refresh()
{
    // Filling the cells emits itemChanged; with the flag up on_item_changed() returns at once
    // instead of storing half-filled rows.
    m_loading = true;
    // With sorting on, a cell put into the sort column can move its row at once, and the cells
    // that follow would land in another purchase's row.
    m_table->setSortingEnabled(false);
    m_rows = purchases::list_purchases();
    // Going through zero rows deletes the old items, so no id, tooltip or alignment of an earlier
    // record is left in a reused row.
    m_table->setRowCount(0);
    m_table->setRowCount(static_cast<int>(m_rows.size()));
    for (int r = 0; r < static_cast<int>(m_rows.size()); ++r) {
        const Json& p = m_rows[static_cast<std::size_t>(r)];
        for (int c = 0; c < static_cast<int>(P_COLS.size()); ++c) {
            const std::string& field = P_COLS[static_cast<std::size_t>(c)];
            auto* item = new QTableWidgetItem(shown(field, util::field(p, field.c_str())));
            // Amounts and counts to the right: the table keeps such columns whole.
            if (field == "quantity" || field == "unit_price" || field == "freight_uah" || field == "duty_pct")
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (c == 0) {
                // The id travels with the first cell, because after a sort the table row no longer
                // tells which entry of m_rows it shows. A record without a usable id gets 0, which
                // on_item_changed() and delete_selected() pass over.
                item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(
                                                util::to_number(util::field(p, "id")).value_or(0)));
                item->setToolTip(plain_text::tip("Джерело: " + util::text_of(util::field(p, "source"))));
            }
            m_table->setItem(r, c, item);
        }
    }
    // Switching sorting on sorts at once by the header's current column, so this stays under
    // m_loading. From here on table row r need not be m_rows[r].
    m_table->setSortingEnabled(true);
    m_loading = false;
    m_status->setText(QStringLiteral("Записів: %1").arg(m_rows.size()));
}

void PurchasesWidget::on_item_changed(QTableWidgetItem* item)
{
    if (m_loading || !item)
        return;
    const int row = item->row();
    QTableWidgetItem* first = m_table->item(row, 0);
    const qlonglong id = first ? first->data(Qt::UserRole).toLongLong() : 0;
    if (id <= 0)
        return;
    // The record is built from the visible text of each column, so its values are all strings:
    // after a price is changed to 500 it holds "500" beside the texts of the untouched cells. A
    // column without an item counts as empty text. Reading numbers and flags out of the text is
    // left to update_purchase().
    Json rec = Json::object();
    for (int c = 0; c < static_cast<int>(P_COLS.size()); ++c) {
        const QTableWidgetItem* cell = m_table->item(row, c);
        rec[P_COLS[static_cast<std::size_t>(c)]] = cell ? util::ss(cell->text().trimmed()) : std::string();
    }
    // changed() is emitted only when the update went through. A refusal is told in the status
    // line, and the refresh below runs in both cases.
    try {
        purchases::update_purchase(id, rec);
        m_status->setText(QStringLiteral("Збережено"));
        emit changed();
    } catch (const util::Error& e) {
        m_status->setText(QStringLiteral("Не збережено: ") + util::qs(e.what()));
    }
    // Once the edit has finished: a refused value reverts and a cleaned one shows as stored.
    const QString status = m_status->text();
    // refresh() deletes the items, among them the one whose signal is being handled, so it waits
    // for the event loop. With this as the context the call is dropped if the page is gone by
    // then. The status is put back afterwards because refresh() ends by writing the record count
    // over it.
    QTimer::singleShot(0, this, [this, status] {
        refresh();
        m_status->setText(status);
    });
}

void PurchasesWidget::add_purchase()
{
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Нова фактична закупівля"));
    auto* form = new QFormLayout(&dialog);
    std::vector<std::pair<std::string, QLineEdit*>> edits;
    QCheckBox* vat = nullptr;
    for (const auto& field : P_COLS) {
        QString label = util::qs(label_of(field));
        if (field == "description" || field == "unit_price")
            label += QStringLiteral(" *");
        // The flag is the one field with a check box instead of a text edit, so it stays out of
        // edits and joins the record separately after the dialog.
        if (field == "price_includes_vat") {
            vat = new QCheckBox;
            vat->setObjectName(util::qs(field));
            vat->setChecked(true);
            form->addRow(label, vat);
            continue;
        }
        auto* edit = new QLineEdit;
        edit->setObjectName(util::qs(field));
        if (field == "date")
            edit->setText(util::qs(util::local_time_text("yyyy-MM-dd")));
        else if (field == "currency")
            edit->setText(QStringLiteral("UAH"));
        else if (field == "unit")
            edit->setText(QStringLiteral("шт"));
        else if (field == "quantity")
            edit->setText(QStringLiteral("1"));
        form->addRow(label, edit);
        edits.emplace_back(field, edit);
    }
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(box);
    dialog.setMinimumWidth(460);
    // The dialog lives on the stack until the function returns, so the edits it owns can still be
    // read after exec(). Cancelling leaves the store untouched.
    if (dialog.exec() != QDialog::Accepted)
        return;

    Json rec = Json::object();
    for (const auto& [field, edit] : edits)
        rec[field] = util::ss(edit->text());
    rec["price_includes_vat"] = vat && vat->isChecked() ? 1 : 0;
    // A false result means that nothing was stored, so the table is not read again and changed()
    // is not emitted.
    if (!purchases::add_purchase(rec, "manual")) {
        common::warn(this, QStringLiteral("Ціни"), QStringLiteral("Потрібні найменування і ціна > 0."));
        return;
    }
    refresh();
    emit changed();
}

void PurchasesWidget::import_file()
{
    const QString path =
        common::ask_open_path(this, QStringLiteral("Імпорт закупівель"), QString(),
                              QStringLiteral("Таблиці (*.csv *.xlsx *.xlsm);;Усі файли (*)"));
    if (path.isEmpty())
        return;
    // Declared outside the try block because the counts are shown after it. On an error the
    // function returns before refresh() and changed().
    purchases::ImportCounts counts;
    try {
        counts = purchases::import_file(util::ss(path));
    } catch (const util::Error& e) {
        common::warn(this, QStringLiteral("Імпорт"), util::qs(e.what()));
        return;
    }
    refresh();
    emit changed();
    QString text = QStringLiteral("Імпортовано: %1").arg(counts.imported);
    if (counts.skipped)
        text += QStringLiteral(", пропущено (без назви/ціни): %1").arg(counts.skipped);
    common::inform(this, QStringLiteral("Імпорт"), text);
}

void PurchasesWidget::import_pricelist()
{
    if (!pricelist_dialog::import_pricelist_dialog(this))
        return;
    refresh();
    emit changed();
}

void PurchasesWidget::write_template()
{
    const QString path =
        common::ask_save_path(this, QStringLiteral("Шаблон"), QStringLiteral("purchases_template.csv"),
                              QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    // Each text becomes a JSON string, the digits too. The example must hold as many values as
    // P_COLS and in its order, here 15 from the date to the note, or they slide under the wrong
    // headings.
    std::vector<Json> example(TEMPLATE_EXAMPLE.begin(), TEMPLATE_EXAMPLE.end());
    try {
        const std::string written = common::export_rows(util::ss(path), labels(), {example});
        m_status->setText(QStringLiteral("Шаблон збережено: ") + util::qs(written));
    } catch (const std::exception& e) {
        common::warn(this, QStringLiteral("Шаблон"), util::qs(e.what()));
    }
}

void PurchasesWidget::export_all()
{
    // Read afresh from the store, so the export covers the whole list in store order, whatever the
    // table's sorting or selection. An empty store ends here, before a file name is asked for.
    const auto all = purchases::list_purchases();
    if (all.empty()) {
        common::inform(this, QStringLiteral("Експорт"), QStringLiteral("Немає даних для експорту."));
        return;
    }
    const QString path =
        common::ask_save_path(this, QStringLiteral("Експорт"), QStringLiteral("purchases.xlsx"),
                              QStringLiteral("Excel (*.xlsx);;CSV (*.csv)"));
    if (path.isEmpty())
        return;
    std::vector<std::vector<Json>> rows;
    for (const auto& p : all) {
        std::vector<Json> row;
        // The flag goes out as 1 or 0 although the table shows it as a word; the other fields keep
        // their stored JSON type, so a number is handed on as a number and not as cell text.
        for (const auto& f : P_COLS)
            row.push_back(f == "price_includes_vat" ? Json(util::truthy(util::field(p, f.c_str())) ? 1 : 0)
                                                    : util::field(p, f.c_str()));
        rows.push_back(std::move(row));
    }
    try {
        const std::string written = common::export_rows(util::ss(path), labels(), rows);
        m_status->setText(QStringLiteral("Збережено: ") + util::qs(written));
    } catch (const std::exception& e) {
        common::warn(this, QStringLiteral("Експорт"), util::qs(e.what()));
    }
}

void PurchasesWidget::delete_selected()
{
    // A set, because each selected cell adds the id of its row: three cells of one purchase and
    // one of another give 2 ids, the number the question then names.
    std::set<qlonglong> ids;
    for (const QTableWidgetItem* item : m_table->selectedItems())
        if (const QTableWidgetItem* first = m_table->item(item->row(), 0))
            if (const qlonglong id = first->data(Qt::UserRole).toLongLong(); id > 0)
                ids.insert(id);
    if (ids.empty())
        return;
    if (!common::ask(this, QStringLiteral("Ціни"), QStringLiteral("Видалити %1 записів?").arg(ids.size())))
        return;
    // The ids were gathered before the first deletion, and the table is refreshed once after the
    // last, so no row moves while they are being used.
    for (const qlonglong id : ids)
        purchases::delete_purchase(id);
    refresh();
    emit changed();
}

void PurchasesWidget::test_match()
{
    const std::string text = util::trim(util::ss(m_test_edit->text()));
    if (text.empty())
        return;
    // The tester has only a name to go by, so both codes are given blank.
    const Json item = {{"description", text}, {"hs_code", ""}, {"cpv", ""}};
    const auto facts = purchases::find_facts(item, 0.3, 5);
    if (facts.empty()) {
        m_test_result->setText(QStringLiteral("Збігів немає — автосмета шукатиме ціну через AI."));
        return;
    }
    QStringList lines;
    for (const auto& [score, p] : facts) {
        // The stricter bound is tested first; the other way round a reliable match would be shown
        // as merely usable. A score equal to a bound reaches it.
        const QString verdict = score >= purchases::MATCH_RELIABLE ? QStringLiteral("✓ надійний")
                                : score >= purchases::MATCH_USED ? QStringLiteral("≈ використається")
                                                                 : QStringLiteral("✗ слабкий");
        const auto price = util::to_number(util::field(p, "unit_price"));
        // The score is a fraction shown as a percentage, so 0.82 reads as 82%. A purchase without
        // a readable price leaves its place in the line empty instead of showing 0.
        lines << verdict + QStringLiteral(" ") + util::qs(util::fmt_fixed(score * 100, 0)) +
                     QStringLiteral("% — ") + util::qs(util::text_of(util::field(p, "description"))) +
                     QStringLiteral(" • ") + util::qs(price ? util::num_shortest(*price) : std::string()) +
                     QStringLiteral(" ") + util::qs(util::text_of(util::field(p, "currency"))) +
                     QStringLiteral(" • ") + util::qs(util::text_of(util::field(p, "date"))) +
                     QStringLiteral(" • ") + util::qs(util::text_of(util::field(p, "supplier")));
    }
    m_test_result->setText(lines.join(QLatin1Char('\n')));
}

} // namespace purchases_tab
