/*
 * Builds two settings pages: delivery tariffs with their cost parameters, and customs duty rates
 * with the user's own overrides. On the first, stored tariffs become table text and save() turns
 * that text back into tariffs; the whole table must read correctly before anything is written. On
 * the second, overrides go to the store one at a time, and a job can refresh the base rates. Both
 * pages reload after a change, so the tables show what was kept, not what was typed. Cells are
 * addressed by column number, which ties headers, loading and reading together.
 */
#include "pricing/ui/pricing_settings.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/storage.h"
#include "core/ui/common.h"
#include "core/ui/forms.h"
#include "pricing/customs.h"
#include "pricing/estimate.h"

namespace pricing_settings {

// The order is a contract: load() and add_row() fill the cells in it and read_tariffs() picks them
// by index (0 group, 1 mode, 2 rate, 3 basis, 4 factor, 5 minimum, 6 days). Moving a column means
// changing all of them.
const std::vector<std::string> L_HEADERS = {
    "Напрям", "Спосіб", "Тариф, $", "База тарифу", "Об'ємний коеф., кг/м³", "Мінімум, $", "Днів"};

namespace {

// The bases of a tariff: the code stored in the tariffs and the word the table shows.
const std::pair<std::string, std::string> BASES[] = {{"kg", "кг"}, {"wm", "т/м³"}};

// A code that is not in BASES is shown as it stands instead of being hidden; basis_code() will
// then refuse it when the table is saved.
std::string basis_word(const std::string& code)
{
    for (const auto& [c, word] : BASES)
        if (c == code)
            return word;
    return code;
}

// The stored code of a basis typed as its word or as its code, in any letter case ("W/M" too).
std::optional<std::string> basis_code(const std::string& typed)
{
    const std::string t = util::lower(util::trim(typed));
    // The codes in BASES are compared as written while the typed text is lowered, so a code added
    // there has to be in lower case to be found.
    for (const auto& [code, word] : BASES)
        if (t == code || t == util::lower(word))
            return code;
    // The forwarders' spelling with a slash is neither a code nor a shown word, so the loop above
    // cannot find it.
    if (t == "w/m")
        return std::string("wm");
    return std::nullopt;
}

QPushButton* button(const QString& text, const char* color, const char* name)
{
    auto* b = new QPushButton(text);
    b->setStyleSheet(common::style_button(QString::fromLatin1(color)));
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// The text lands in cells that save() parses again, so it has to stay in a form tariff_number()
// can read.
QString num(double v)
{
    return util::qs(util::num_shortest(v));
}

QTableWidget* table(const std::vector<std::string>& headers, const char* name)
{
    auto* t = new QTableWidget(0, static_cast<int>(headers.size()));
    t->setObjectName(QString::fromLatin1(name));
    QStringList labels;
    for (const auto& h : headers)
        labels << util::qs(h);
    t->setHorizontalHeaderLabels(labels);
    common::style_table(t);
    return t;
}

void append_row(QTableWidget* t, const QStringList& cells)
{
    // Taken before the insertion, the row count is the index of the new last row. The table takes
    // ownership of the items put into it.
    const int r = t->rowCount();
    t->insertRow(r);
    for (int c = 0; c < cells.size(); ++c)
        t->setItem(r, c, new QTableWidgetItem(cells[c]));
}

// Gives the cell text "code — label". read_tariffs() cuts the code out again at the dash, so the
// separator here and the one searched for there must stay the same character. A code without a
// label is shown bare.
std::string group_cell(const std::string& code)
{
    for (const auto& [g, label] : estimate::GROUP_LABELS)
        if (g == code)
            return code + " — " + label;
    return code;
}

// A tariff number as typed: a decimal comma or point; refused when it does not read or is negative.
double tariff_number(const std::string& text, int row)
{
    // A comma is turned into a point first, so "12,5" reads as 12.5. Zero passes, as a tariff may
    // have no minimum.
    const auto v = util::parse_number(util::replace_all(text, ",", "."));
    if (!v || *v < 0)
        throw util::ValueError("Рядок " + std::to_string(row) + ": «" + text + "» не є числом ≥ 0");
    return *v;
}

// The tariffs of the table, checked whole; throws util::ValueError naming the first bad row.
estimate::Tariffs read_tariffs(const QTableWidget* t)
{
    // Collected in the order of GROUP_LABELS, for both the check of each row's group and the list
    // of permitted codes in the error text.
    std::vector<std::string> codes;
    for (const auto& [g, label] : estimate::GROUP_LABELS)
        codes.push_back(g);
    estimate::Tariffs out;
    // Nothing is stored in this loop: a throw at a late row discards the tariffs gathered so far,
    // and the caller still has the old settings.
    for (int r = 0; r < t->rowCount(); ++r) {
        std::vector<std::string> cells;
        for (int c = 0; c < static_cast<int>(L_HEADERS.size()); ++c) {
            const QTableWidgetItem* item = t->item(r, c);
            // A cell that has no item yet gives a null pointer and is read as empty text.
            cells.push_back(item ? util::trim(util::ss(item->text())) : std::string());
        }
        // This test stands before the others, so clearing the mode is enough to delete a row, even
        // when its group or numbers would be refused.
        if (cells[1].empty())
            continue; // a row without a mode is dropped
        // Messages count rows from 1, as the user does.
        const int n = r + 1;
        // "cn — Китай" is cut to "cn ", trimmed and raised to "CN". Without a dash find() gives
        // npos and the whole cell is taken, so a bare "CN" works too. A plain hyphen is not a
        // separator and leaves the label attached to the code.
        const std::string group = util::upper(util::trim(cells[0].substr(0, cells[0].find("—"))));
        if (std::find(codes.begin(), codes.end(), group) == codes.end())
            throw util::ValueError("Рядок " + std::to_string(n) + ": невідомий напрям «" + cells[0] +
                                   "» (допустимо: " + util::join(codes, ", ") + ")");
        estimate::Mode m;
        m.name = cells[1];
        const auto basis = basis_code(cells[3]);
        if (!basis)
            throw util::ValueError("Рядок " + std::to_string(n) + ": база тарифу має бути «" +
                                   BASES[0].second + "» або «" + BASES[1].second + "»");
        m.basis = *basis;
        m.rate = tariff_number(cells[2], n);
        m.factor = tariff_number(cells[4], n);
        m.minimum = tariff_number(cells[5], n);
        const double days = tariff_number(cells[6], n);
        // The limit is tested before the conversion below, because casting a double that does not
        // fit an int is undefined. 3650 still passes.
        if (days > 3650)
            throw util::ValueError("Рядок " + std::to_string(n) + ": «" + cells[6] + "» днів — забагато");
        // Part days are cut off, not rounded: 10.9 becomes 10.
        m.days = static_cast<int>(std::trunc(days));

        // Groups are searched in a sequence, not a map, so they keep the order in which they first
        // appear in the table, even when their rows are not adjacent.
        auto g = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == group; });
        if (g == out.end()) {
            out.emplace_back(group, std::vector<estimate::Mode>{});
            // emplace_back may move the storage and invalidate g, so the iterator is taken anew
            // from the end.
            g = out.end() - 1;
        }
        // Names are compared exactly after trimming. Two rows of one group and mode with rates 5
        // and 6 leave a single mode with rate 6, in the place of the first.
        auto same = std::find_if(g->second.begin(), g->second.end(),
                                 [&](const estimate::Mode& e) { return e.name == m.name; });
        if (same != g->second.end())
            *same = m; // a later row of the same group and mode replaces the earlier one
        else
            g->second.push_back(m);
    }
    return out;
}

} // namespace

// ---- Logistics ---------------------------------------------------------------------------------

LogisticsSettingsWidget::LogisticsSettingsWidget(QWidget* parent) : QWidget(parent)
{
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(forms::title("Логістика"));
    QLabel* hint = common::hint_label(
        QStringLiteral("Тарифи доставки до України — змініть під свого експедитора"),
        QStringLiteral(
            "Тарифи використовуються для розрахунку доставки до України. База тарифу «кг» — $ за кілограм "
            "(з урахуванням об'ємної ваги: м³ × коеф., коли вона більша); «т/м³» — $ за тонну або за "
            "кубометр, що більше (у експедиторів — W/M, weight or measure). Змініть під свої реальні "
            "ставки експедитора. Рядки з порожнім способом видаляються."));
    hint->setWordWrap(true);
    lay->addWidget(hint);

    m_table = table(L_HEADERS, "tariffs");
    // Cells open for editing on a double click or the edit key, so a single click does not start a
    // change by accident.
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    lay->addWidget(m_table, 1);

    auto* form = new QFormLayout;
    // The parameters below are number boxes and a tick box, so save() takes their values as they
    // are; the free text of the table is what needs checking.
    m_broker = forms::spin(0, 1000000, 0, 0, 500, " грн");
    m_broker->setObjectName(QStringLiteral("broker_fee_uah"));
    m_broker->setToolTip(QStringLiteral("Брокер, митна декларація, термінал — на одну поставку"));
    form->addRow(QStringLiteral("Брокер, грн/поставку:"), m_broker);
    m_bank = forms::spin(0, 20, 0, 2, 0.1, " %");
    m_bank->setObjectName(QStringLiteral("bank_fee_pct"));
    form->addRow(QStringLiteral("Банк / валютний контроль:"), m_bank);
    m_insurance = forms::spin(0, 20, 0, 2, 0.1, " %");
    m_insurance->setObjectName(QStringLiteral("insurance_pct"));
    form->addRow(QStringLiteral("Страхування вантажу:"), m_insurance);
    m_vat_payer = new QCheckBox(QStringLiteral("Платник ПДВ"));
    m_vat_payer->setObjectName(QStringLiteral("vat_payer"));
    m_vat_payer->setToolTip(QStringLiteral("Порівняння цін без ПДВ"));
    form->addRow(m_vat_payer);
    lay->addLayout(form);

    auto* buttons = new QHBoxLayout;
    auto* add = button(QStringLiteral("+ Рядок"), "#6c757d", "add_row");
    auto* save_button = button(QStringLiteral("Зберегти"), "#198754", "save");
    auto* reset_button = button(QStringLiteral("Скинути до стандартних"), "#dc3545", "reset");
    connect(add, &QPushButton::clicked, this, &LogisticsSettingsWidget::add_row);
    connect(save_button, &QPushButton::clicked, this, &LogisticsSettingsWidget::save);
    connect(reset_button, &QPushButton::clicked, this, &LogisticsSettingsWidget::reset);
    buttons->addWidget(add);
    buttons->addWidget(save_button);
    buttons->addWidget(reset_button);
    buttons->addStretch(1);
    lay->addLayout(buttons);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("status"));
    lay->addWidget(m_status);

    // Both loaders write into the widgets created above, so they run last.
    load_form();
    load();
}

// Rebuilds the table from the stored tariffs, one row per group and mode. Clearing it first keeps
// repeated calls from doubling the rows, and it also drops edits that were not saved.
void LogisticsSettingsWidget::load()
{
    m_table->setRowCount(0);
    for (const auto& [group, modes] : estimate::get_logistics_rates())
        for (const auto& m : modes)
            append_row(m_table, {util::qs(group_cell(group)), util::qs(m.name), num(m.rate),
                                 util::qs(basis_word(m.basis)), num(m.factor), num(m.minimum), num(m.days)});
}

void LogisticsSettingsWidget::load_form()
{
    // One snapshot of the settings fills the four fields, so they all come from the same read.
    const Json d = estimate::get_estimate_defaults();
    m_broker->setValue(settings_table::get(d, estimate::keys::BROKER_FEE_UAH));
    m_bank->setValue(settings_table::get(d, estimate::keys::BANK_FEE_PCT));
    m_insurance->setValue(settings_table::get(d, estimate::keys::INSURANCE_PCT));
    m_vat_payer->setChecked(settings_table::get(d, estimate::keys::VAT_PAYER));
}

void LogisticsSettingsWidget::add_row()
{
    // A filled example for the user to overwrite; it is not stored until save(). Left unrenamed
    // twice, it yields one tariff, because both rows have the same group and mode.
    append_row(m_table, {QStringLiteral("CN — Китай"), QStringLiteral("Новий спосіб"), QStringLiteral("1"),
                         util::qs(basis_word("kg")), QStringLiteral("167"), QStringLiteral("50"),
                         QStringLiteral("10")});
    // The row is added at the end, which may be out of view in a long table.
    m_table->scrollToBottom();
}

// Checks first, then writes. When read_tariffs() throws, neither the tariffs nor the parameters
// are touched, and the table is not reloaded, so the user can correct the named row without typing
// the rest again.
void LogisticsSettingsWidget::save()
{
    estimate::Tariffs tariffs;
    try {
        tariffs = read_tariffs(m_table);
    } catch (const util::Error& e) {
        common::warn(this, QStringLiteral("Логістика"), util::qs(e.what()));
        return;
    }
    estimate::set_logistics_rates(tariffs);
    storage::update_section(estimate::ESTIMATE_SETTINGS.name(),
                            {{estimate::keys::BROKER_FEE_UAH.name, m_broker->value()},
                             {estimate::keys::BANK_FEE_PCT.name, m_bank->value()},
                             {estimate::keys::INSURANCE_PCT.name, m_insurance->value()},
                             {estimate::keys::VAT_PAYER.name, m_vat_payer->isChecked()}});
    // Counts the tariffs kept, not the table's rows: of 5 rows, one without a mode and one
    // repeating another, 3 are reported.
    std::size_t n = 0;
    for (const auto& [group, modes] : tariffs)
        n += modes.size();
    m_status->setText(QStringLiteral("Збережено: %1 тарифів").arg(n));
    // Shows the result in its stored form: dropped and replaced rows disappear, and a group typed
    // as a bare code gets its label back if it has one.
    load();
}

void LogisticsSettingsWidget::reset()
{
    if (!common::ask(this, QStringLiteral("Логістика"),
                     QStringLiteral("Повернути стандартні тарифи і параметри?")))
        return;
    // No standard figures are copied here. Empty objects are written, and the two loaders below
    // show what the getters return for them.
    estimate::LOGISTICS_SETTING.write(Json::object());
    // The empty object is given for the whole section, not just for the four values shown on the
    // form.
    storage::set_setting(estimate::ESTIMATE_SETTINGS.name(), Json::object());
    load_form();
    load();
    m_status->setText(QStringLiteral("Скинуто до стандартних"));
}

// ---- Customs -----------------------------------------------------------------------------------

CustomsSettingsWidget::CustomsSettingsWidget(QWidget* parent) : QWidget(parent)
{
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(forms::title("Мито (УКТЗЕД)"));
    m_table_line = new QLabel;
    m_table_line->setObjectName(QStringLiteral("table_line"));
    // Fixed as rich text because load() and refresh_wits() both write HTML here; text they take
    // from elsewhere has to be escaped before it is put in.
    m_table_line->setTextFormat(Qt::RichText);
    m_table_line->setWordWrap(true);
    m_table_line->setToolTip(QStringLiteral(
        "<p>Базові ставки — ставки ввізного мита для товарів з країн без угоди про вільну торгівлю з "
        "Україною (режим найбільшого сприяння, англ. MFN). Шестизначний код — перші 6 цифр коду УКТЗЕД, "
        "спільні з міжнародною Гармонізованою системою (HS6). WITS (World Integrated Trade Solution) — "
        "сервіс тарифів Світового банку з даними UNCTAD TRAINS. ЗВТ — зона вільної торгівлі; ЕАВТ — "
        "Європейська асоціація вільної торгівлі; EUR.1 — сертифікат походження товару.</p>"));
    // The label does not open links by itself; a click arrives here and is passed to
    // common::open_url.
    connect(m_table_line, &QLabel::linkActivated, this,
            [this](const QString& url) { common::open_url(this, url); });
    lay->addWidget(m_table_line);

    m_wits_button = button(QStringLiteral("Оновити зі Світового банку"), "#0b5ed7", "wits");
    m_wits_button->setToolTip(
        QStringLiteral("Завантажити актуальні базові ставки мита з сервісу тарифів Світового банку (WITS)"));
    connect(m_wits_button, &QPushButton::clicked, this, &CustomsSettingsWidget::refresh_wits);
    auto* wits_row = new QHBoxLayout;
    wits_row->addWidget(m_wits_button);
    wits_row->addStretch(1);
    lay->addLayout(wits_row);

    auto* lookup_row = new QHBoxLayout;
    m_code = new QLineEdit;
    m_code->setObjectName(QStringLiteral("code"));
    m_code->setPlaceholderText(QStringLiteral("Код УКТЗЕД (4–10 цифр), напр. 847130"));
    m_country = new QLineEdit;
    m_country->setObjectName(QStringLiteral("country"));
    m_country->setPlaceholderText(QStringLiteral("Країна (CN, DE, TR…)"));
    // Wide enough for its hint whole: beside the stretching code box it would get less.
    m_country->setFixedWidth(m_country->fontMetrics().horizontalAdvance(m_country->placeholderText()) + 28);
    auto* check = button(QStringLiteral("Перевірити ставку"), "#6f42c1", "lookup");
    connect(check, &QPushButton::clicked, this, &CustomsSettingsWidget::lookup);
    // Enter in the code box does the same as the button.
    connect(m_code, &QLineEdit::returnPressed, this, &CustomsSettingsWidget::lookup);
    lookup_row->addWidget(m_code, 1);
    lookup_row->addWidget(m_country);
    lookup_row->addWidget(check);
    lay->addLayout(lookup_row);
    m_result = new QLabel;
    m_result->setObjectName(QStringLiteral("result"));
    m_result->setTextFormat(Qt::RichText);
    m_result->setWordWrap(true);
    lay->addWidget(m_result);

    lay->addWidget(new QLabel(QStringLiteral("Власні ставки:")));
    m_overrides = table({"Префікс УКТЗЕД", "Країна", "Ставка, %", "Примітка"}, "overrides");
    m_overrides->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    lay->addWidget(m_overrides, 1);

    auto* add_row = new QHBoxLayout;
    m_prefix = new QLineEdit;
    m_prefix->setObjectName(QStringLiteral("prefix"));
    m_prefix->setPlaceholderText(QStringLiteral("Префікс"));
    // The same mark that add_override() stores when the box is left blank.
    m_origin = new QLineEdit(QStringLiteral("*"));
    m_origin->setObjectName(QStringLiteral("origin"));
    m_origin->setMaximumWidth(80);
    m_rate = forms::spin(0, 100, 0, 2, 0.5, " %");
    m_rate->setObjectName(QStringLiteral("rate"));
    m_note = new QLineEdit;
    m_note->setObjectName(QStringLiteral("note"));
    m_note->setPlaceholderText(QStringLiteral("Примітка (напр. з декларації №…)"));
    auto* add = button(QStringLiteral("Додати / змінити"), "#198754", "add_override");
    auto* remove = button(QStringLiteral("Видалити вибрану"), "#dc3545", "delete_override");
    connect(add, &QPushButton::clicked, this, &CustomsSettingsWidget::add_override);
    connect(remove, &QPushButton::clicked, this, &CustomsSettingsWidget::delete_override);
    add_row->addWidget(m_prefix);
    add_row->addWidget(m_origin);
    add_row->addWidget(m_rate);
    add_row->addWidget(m_note, 1);
    add_row->addWidget(add);
    add_row->addWidget(remove);
    lay->addLayout(add_row);

    load();
}

// Writes the status line and rebuilds the list of overrides. It also serves to clear the loading
// text after a refresh, whether that succeeded or failed.
void CustomsSettingsWidget::load()
{
    // An empty table gets a prompt to download it instead of a count of 0. Otherwise both values
    // go into one arg() call, which replaces them in a single pass, so a "%1" inside the source
    // text is not taken for a placeholder.
    QString line =
        customs::table_size() == 0
            ? QStringLiteral("Таблиці базових ставок мита ще немає — завантажте її кнопкою «Оновити зі "
                             "Світового банку».")
            : QStringLiteral(
                  "Таблиця базових ставок мита: <b>%1</b> шестизначних кодів товарів • джерело: %2.")
                  .arg(util::qs(util::fmt_thousands(double(customs::table_size()), ' ')),
                       util::qs(util::html_escape(customs::table_source())));
    // Tested apart from the size, so a problem is shown in red beside a filled table as well as an
    // empty one.
    if (const std::string problem = customs::table_problem(); !problem.empty())
        line += QStringLiteral(" <span style=\"color:#dc3545\">") + util::qs(util::html_escape(problem)) +
                QStringLiteral("</span>");
    line += QStringLiteral(
        " Для ЄС/ЕАВТ/Великої Британії/Канади/Ізраїлю/Грузії/Молдови та ін. застосовується 0 % за ЗВТ (гр. "
        "25–97, "
        "за наявності сертифіката походження EUR.1). Точну ставку для 10-значного коду перевіряйте в УКТЗЕД "
        "(<a href=\"https://qdpro.com.ua/uktzed\">qdpro.com.ua</a>, "
        "<a href=\"https://customs.gov.ua\">customs.gov.ua</a>) і додавайте нижче.");
    m_table_line->setText(line);

    m_overrides->setRowCount(0);
    for (const auto& o : customs::get_overrides()) {
        // A rate that does not read as a number leaves its cell blank; showing 0 would look like a
        // real zero duty.
        const auto rate = util::to_number(util::field(o, "rate"));
        // The first two columns carry the stored prefix and origin unchanged, because
        // delete_override() reads them back from the cells to name the entry to remove.
        append_row(m_overrides,
                   {util::qs(util::text_of(util::field(o, "prefix"))),
                    util::qs(util::text_of(util::field(o, "origin"))), rate ? num(*rate) : QString(),
                    util::qs(util::text_of(util::field(o, "note")))});
    }
}

void CustomsSettingsWidget::lookup()
{
    // The country is trimmed and raised to capitals, so " cn " is looked up as "CN".
    const auto info =
        customs::duty_rate(util::ss(m_code->text()), util::ss(m_country->text().trimmed().toUpper()));
    if (!info) {
        m_result->setText(
            QStringLiteral("Код не знайдено в таблиці — автосмета використає оцінку AI або 5 %."));
        return;
    }
    // arg() treats a percent sign as a placeholder when a digit follows, so the one before the
    // closing tag stays as text. A rate of 5 for code 847130 gives "5 %" in bold, then the source
    // and the code.
    QString text = QStringLiteral("<b>%1 %</b> • %2 • код %3")
                       .arg(num(info->rate), util::qs(util::html_escape(info->source)), util::qs(info->hs));
    // The range is added when its ends differ: 0 and 10 are shown, while 5 and 5 would tell
    // nothing beyond the rate itself.
    if (info->range && info->range->first != info->range->second)
        text += QStringLiteral(" • діапазон у групі %1–%2 %")
                    .arg(num(info->range->first), num(info->range->second));
    if (!info->exact)
        text += QStringLiteral(" • (середнє по групі — уточніть код)");
    m_result->setText(text);
}

void CustomsSettingsWidget::add_override()
{
    const QString prefix = m_prefix->text().trimmed();
    // Built once and kept for later calls. "84" and "8471300000" pass; "8", "8471 30" and an empty
    // box do not.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{2,10}$"));
    if (!digits.match(prefix).hasMatch()) {
        common::warn(this, QStringLiteral("Мито"), QStringLiteral("Префікс — від 2 до 10 цифр."));
        return;
    }
    const QString origin = m_origin->text().trimmed();
    try {
        // A blank origin is stored as "*", so the entry has a second part that delete_override()
        // can pass back.
        customs::set_override(util::ss(prefix), origin.isEmpty() ? std::string("*") : util::ss(origin),
                              m_rate->value(), util::ss(m_note->text().trimmed()));
    } catch (const util::Error& e) {
        // After a refusal the list and the typed fields stay as they are, ready to be corrected.
        common::warn(this, QStringLiteral("Мито"), util::qs(e.what()));
        return;
    }
    load();
}

void CustomsSettingsWidget::delete_override()
{
    // currentRow() is -1 when nothing is chosen. The two cells are tested as well, since both are
    // read below.
    const int r = m_overrides->currentRow();
    if (r < 0 || !m_overrides->item(r, 0) || !m_overrides->item(r, 1))
        return;
    // Prefix and origin together name the entry: the same prefix may be listed with another
    // origin.
    customs::delete_override(util::ss(m_overrides->item(r, 0)->text()),
                             util::ss(m_overrides->item(r, 1)->text()));
    load();
}

void CustomsSettingsWidget::refresh_wits()
{
    // One refresh at a time: a call made while a job is held does nothing.
    if (worker)
        return;
    // Enabled again in on_finished, not in the result or error handler, so that step is written
    // once for both outcomes.
    m_wits_button->setEnabled(false);
    // The progress handler keeps its own copy, because it runs after this function has returned
    // and the local is gone.
    const QString loading = QStringLiteral("Завантаження ставок зі Світового банку (може тривати 1–2 хв)…");
    m_table_line->setText(loading);
    // The job's function captures nothing of the page and returns its result as Json; the widgets
    // are touched in the handlers alone.
    worker = start_job(
        this, "wits_refresh",
        [](const util::Job& job) { return customs::refresh_from_wits(std::nullopt, 60, job); },
        JobHandlers<Json>{
            .on_result =
                [this](Json r) {
                    // The new count and source replace the loading text before the message opens.
                    load();
                    common::inform(this, QStringLiteral("Мито"),
                                   QStringLiteral("Оновлено: %1 кодів, рік %2")
                                       .arg(util::qs(util::text_of(util::field(r, "codes"))),
                                            util::qs(util::text_of(util::field(r, "year")))));
                },
            .on_error =
                [this](const QString& message) {
                    // Without this the line would go on showing the loading text after a failure.
                    load();
                    common::warn(this, QStringLiteral("Мито"), message);
                },
            .on_progress =
                [this, loading](int, const QString& message) {
                    // Built from the fixed text each time, so messages replace one another instead
                    // of piling up.
                    m_table_line->setText(loading + QStringLiteral(" ") + message.toHtmlEscaped());
                },
            .on_finished = [this] { m_wits_button->setEnabled(true); },
        });
}

} // namespace pricing_settings
