/*
 * Turns a stored estimate (`est`, a JSON object with rows, totals, margin, shipments, rates and
 * warnings) into what the user sees: the table, the HTML summary, two bar charts and the export
 * lines. The five public renderers each read the same `est` and don't change it, so they share no
 * mutable state and can run in any order. Table, charts and export go through the same key lists
 * for the cost parts, and table, summary and export decide what a source is by the same flags,
 * with a "fact" ahead of a "verified" page. A row without a `best` object is an item that got no
 * offer, and a row without a `costs` object has no amounts; the renderers test for these before
 * they show such values. The budget comes through one helper, so a missing budget and a zero one
 * look alike everywhere.
 */
#include "pricing/ui/estimate_view.h"

#include <algorithm>
#include <array>
#include <utility>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QTableWidget>

#include "ai/offer_check.h"
#include "ai/usage.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "pricing/estimate.h"

namespace estimate_view {

// fill_table addresses these columns by position, partly by literal numbers (0 to 5, 8, 9, 16, 17)
// and partly by named column constants. Inserting or moving a header means changing those numbers
// too. The six money totals belong under the headers at positions 10 to 15, counted from 0.
const QStringList EST_HEADERS = {
    QStringLiteral("№"),
    QStringLiteral("Позиція"),
    QStringLiteral("К-сть"),
    QStringLiteral("Од."),
    QStringLiteral("Країна"),
    QStringLiteral("Постачальник"),
    QStringLiteral("Джерело"),
    QStringLiteral("Відповідність ТЗ"),
    QStringLiteral("Ціна од., вал."),
    QStringLiteral("Ціна од., грн"),
    QStringLiteral("Товар, грн"),
    QStringLiteral("Логістика, грн"),
    QStringLiteral("Мито, грн"),
    QStringLiteral("ПДВ, грн"),
    QStringLiteral("Інші збори, грн"),
    QStringLiteral("Під ключ, грн"),
    QStringLiteral("Доставка"),
    QStringLiteral("Примітка"),
};

// export_rows builds its lines by appending cells in exactly this order, 19 per line, and places
// the totals by index. The link and the check result have a column each here, while the table
// joins them in one source cell, so money columns sit one place further right than in EST_HEADERS.
const std::vector<std::string> EXPORT_HEADERS = {"№",
                                                 "Позиція",
                                                 "К-сть",
                                                 "Од.",
                                                 "Країна",
                                                 "Постачальник",
                                                 "Посилання",
                                                 "Перевірено",
                                                 "Відповідність ТЗ",
                                                 "Ціна од., вал.",
                                                 "Ціна од., грн",
                                                 "Товар, грн",
                                                 "Логістика, грн",
                                                 "Мито, грн",
                                                 "ПДВ, грн",
                                                 "Інші збори, грн",
                                                 "Під ключ, грн",
                                                 "Доставка",
                                                 "Примітка"};

// The three marks explained here are the ones source_mark produces; change both together.
const QString TABLE_TIP = QStringLiteral(
    "Подвійний клік по «Джерело» — відкрити сторінку; по іншій клітинці — деталі: вимоги ТЗ, хід "
    "пошуку, перевірка кожної пропозиції. ✓ факт — ваша закупівля, ✓ — сторінку знайдено пошуком, ≈ — "
    "оцінка AI");

namespace {

// The hex strings serve both QColor in the table cells and the style attribute in the summary's
// HTML, so they must stay in a form that both accept.
const char* const BLUE = "#0b5ed7";
const char* const GREEN = "#198754";
const char* const ORANGE = "#fd7e14";
const char* const RED = "#dc3545";

// The six money totals of the table and the export, in column order.
const std::array<const char*, 6> TOTAL_KEYS = {"goods", "logistics", "duty", "vat", "fees", "landed"};
// The cost components of the charts with their legend names.
const std::array<std::pair<const char*, const char*>, 5> PARTS = {{{"goods", "Товар"},
                                                                   {"logistics", "Логістика"},
                                                                   {"duty", "Мито"},
                                                                   {"vat", "ПДВ"},
                                                                   {"fees", "Інші збори"}}};

// A stored value as text: a number in its shortest form.
std::string stored_text(const Json& v)
{
    // Both conditions matter: a string that merely holds a number is not reformatted but goes
    // through text_of below.
    if (const auto n = util::to_number(v); n && v.is_number())
        return util::num_shortest(*n);
    return util::text_of(v);
}

// The cell has no owner until the caller passes it to setItem, which hands it to the table.
QTableWidgetItem* text_cell(const QString& text)
{
    auto* cell = new QTableWidgetItem(text);
    cell->setToolTip(plain_text::tip(text));
    return cell;
}

// An offer has no id, so the chosen one is recognised by comparing the whole JSON value. Two
// identical offers both count as the best, and a field present in only one of the two copies makes
// them differ, which would list the chosen offer among the alternatives in row_note.
bool is_best(const Json& offer, const Json& best)
{
    return best.is_object() && offer == best;
}

// Counts over the item's whole offer list, so it also explains a row that ended without a chosen
// offer: the search may have found some and the check turned them down.
int rejected_offers(const Json& item)
{
    int n = 0;
    for (const Json& o : util::list(item, "offers"))
        n += util::text_field(o, "compliance") == "rejected" ? 1 : 0;
    return n;
}

// The mark before a source: own purchase, page found by the search, or an AI estimate.
std::pair<std::string, const char*> source_mark(const Json& best)
{
    // The order of the tests is the rule: an own purchase stays a "fact" even when its page was
    // verified as well. summary_html and export_rows test the flags in the same order, which keeps
    // their counts and labels in line with the marks.
    if (util::flag(best, "fact"))
        return {"✓ факт", BLUE};
    if (util::flag(best, "verified"))
        return {"✓", GREEN};
    return {"≈", ORANGE};
}

// With a mode "X" and 12 days the result is "X ~12 дн.". Without a mode a service shows "-", since
// nothing is shipped, and goods show an empty cell.
std::string delivery_text(const Json& item, const Json& costs)
{
    const std::string mode = util::text_field(costs, "mode");
    if (!mode.empty())
        return mode + " ~" + util::text_of(util::field(costs, "days")) + " дн.";
    return util::flag(item, "is_service") ? "-" : "";
}

std::string shipment_text(const Json& s)
{
    const std::string group = util::text_field(s, "group");
    // Only these four groups are translated to a country name; another group code is shown as it
    // is stored. The result is plain text, and summary_html escapes it before it goes into the
    // HTML.
    const bool named = group == "UA" || group == "PL" || group == "CN" || group == "TR";
    return (named ? estimate::country_label(group) : group) + ": " + util::text_field(s, "mode") + ", " +
           util::fmt_fixed(util::num_field(s, "weight"), 0) + " кг / " +
           util::fmt_fixed(util::num_field(s, "volume"), 2) + " м³, ~" +
           util::text_of(util::field(s, "days")) + " дн., " +
           util::fmt_short(util::num_field(s, "freight_uah")) + " грн";
}

// The limits are inclusive: 15 is green, 14.9 and 0 are orange, and -0.1 is red.
QString margin_color(double percent)
{
    return QString::fromLatin1(percent >= 15 ? GREEN : percent >= 0 ? ORANGE : RED);
}

} // namespace

// A missing, non-numeric, zero or negative amount gives nullopt, so callers can drop everything
// about the budget with one test and need no check against zero.
std::optional<double> budget_of(const Json& tender)
{
    const auto amount = util::to_number(util::field(util::field(tender, "value"), "amount"));
    if (amount && *amount > 0)
        return amount;
    return std::nullopt;
}

// Builds the note in a fixed order: service or duty, the offer's own note, then the other offers.
// The export writes just the offer's own note, so a change here shows in the table alone.
std::string row_note(const Json& row)
{
    const Json& item = util::field(row, "item");
    const Json& best = util::field(row, "best");
    const Json& costs = util::field(row, "costs");
    std::string note;
    // A service gets no duty text even when its supplier is abroad, and goods of the UA group get
    // neither text. For other goods a rate of 5 with the source "S" reads "Мито 5% (S). ".
    if (util::flag(item, "is_service"))
        note += "Послуга. ";
    else if (estimate::origin_group(util::text_field(best, "country_code")) != "UA")
        note += "Мито " + util::num_general(util::num_field(costs, "duty_pct")) + "% (" +
                util::text_field(costs, "duty_source") + "). ";
    note += util::text_field(best, "note");
    const Json& offers = util::list(item, "offers");
    // A single offer has nothing to be compared with, so the list of alternatives starts at two.
    if (offers.size() > 1) {
        std::vector<std::string> others;
        for (const Json& o : offers) {
            if (is_best(o, best))
                continue;
            // Alternatives are shown by this stored amount, not by their unit price. Offers where
            // it is absent or zero are left out, so the list can be shorter than the offers minus
            // one.
            const double alone = util::num_field(o, "_landed_alone");
            if (alone > 0)
                others.push_back(estimate::country_label(util::text_field(o, "country_code")) + " " +
                                 util::fmt_short(alone));
        }
        note += " Інші варіанти: " + util::join(others, ", ");
    }
    return note;
}

void fill_table(QTableWidget* table, const Json& est)
{
    const Json& rows = util::list(est, "rows");
    // Sorting has to be off before the first setItem: with it on, Qt moves a row as soon as its
    // sorted column is set, and later cells of that item would land in another row. It is not
    // switched on again here, which also keeps the totals row last.
    table->setSortingEnabled(false);
    table->clearContents();
    table->setColumnCount(static_cast<int>(EST_HEADERS.size()));
    table->setHorizontalHeaderLabels(EST_HEADERS);
    // One row more than the items, for the totals: three items take rows 0 to 2 and the totals row
    // 3.
    table->setRowCount(static_cast<int>(rows.size()) + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int r = static_cast<int>(i);
        const Json& row = rows[i];
        const Json& item = util::field(row, "item");
        const Json& best = util::field(row, "best");
        const Json& costs = util::field(row, "costs");
        table->setItem(r, 0, new common::NumItem(static_cast<double>(i + 1), 0));
        table->setItem(r, 1, text_cell(util::qs(util::text_field(item, "description"))));
        const auto qty = util::number_field(item, "quantity");
        auto* qty_cell = new common::NumItem(qty, 0);
        // Replaces the text that the item made from its number, so that fractional quantities are
        // not shown with zero decimals; an unknown quantity stays blank.
        qty_cell->setText(qty ? util::qs(util::num_general(*qty, 3)) : QString());
        table->setItem(r, 2, qty_cell);
        table->setItem(r, 3, text_cell(util::qs(util::text_field(item, "unit"))));
        // An item without an offer still gets an item in each of its 18 columns: dashes for
        // country and supplier, a text in the source column and valueless numeric cells for the
        // hryvnia amounts. The `continue` then skips the code below, which relies on `best` being
        // an object.
        if (!best.is_object()) {
            table->setItem(r, 4, text_cell(QStringLiteral("-")));
            table->setItem(r, 5, text_cell(QStringLiteral("-")));
            table->setItem(r, SOURCE_COL, text_cell(QStringLiteral("немає пропозицій")));
            const int rejected = rejected_offers(item);
            table->setItem(
                r, COMPLIANCE_COL,
                text_cell(rejected > 0 ? QStringLiteral("✗ відхилено %1").arg(rejected) : QString()));
            // Column 8 holds text in priced rows too, because price and currency share the cell; 9
            // to 15 are numeric in both cases, so each column keeps one kind of item.
            for (int c = 8; c <= 15; ++c)
                table->setItem(r, c, c == 8 ? text_cell(QString()) : new common::NumItem(std::nullopt));
            table->setItem(r, 16, text_cell(QString()));
            table->setItem(r, 17, text_cell(QString()));
            continue;
        }
        table->setItem(r, 4,
                       text_cell(util::qs(estimate::country_label(util::text_field(best, "country_code")))));
        table->setItem(r, 5, text_cell(util::qs(util::text_field(best, "supplier"))));

        const auto [mark, color] = source_mark(best);
        const std::string url = util::text_field(best, "url");
        // The link is preferred as the visible text; without one the cell says whether the price
        // is an own purchase or an AI estimate.
        const std::string after = !url.empty()               ? url
                                  : util::flag(best, "fact") ? std::string("моя закупівля")
                                                             : std::string("оцінка AI");
        auto* source = text_cell(util::qs(mark + " " + after));
        source->setForeground(QColor(QString::fromLatin1(color)));
        // The visible text starts with the mark, so the bare link is kept apart under URL_ROLE for
        // code that needs to open it. It is an empty string when the offer has no link.
        source->setData(URL_ROLE, util::qs(url));
        table->setItem(r, SOURCE_COL, source);

        const std::string verdict = util::text_field(best, "compliance");
        // An offer without a verdict gets a dash instead of a summary, and below it falls into the
        // orange case, which takes every verdict other than "ok" and "rejected".
        std::string mark_text = verdict.empty() ? "—" : compliance::summary(best);
        // Appended whatever the verdict is: when the item's requirements could not be extracted,
        // the reader should know that beside the result of the check.
        if (util::text_field(util::field(item, "requirements"), "status") == "failed")
            mark_text += " • ⚠ ТЗ не витягнуто";
        // Not made with text_cell, because the tooltip here gives the reason for the verdict
        // rather than repeating the cell's text.
        auto* comp = new QTableWidgetItem(util::qs(mark_text));
        comp->setForeground(QColor(QString::fromLatin1(verdict == "ok"         ? GREEN
                                                       : verdict == "rejected" ? RED
                                                                               : ORANGE)));
        const std::string reason = util::text_field(best, "compliance_reason");
        comp->setToolTip(reason.empty() ? QStringLiteral("не перевірялось") : plain_text::tip(reason));
        table->setItem(r, COMPLIANCE_COL, comp);

        const auto price = util::number_field(best, "unit_price");
        // Without a unit price the cell still shows the currency. The alignment is set by hand
        // since this is a text cell standing among numeric ones.
        auto* price_cell = text_cell((price ? common::num_text(*price, 2) : QString()) + QStringLiteral(" ") +
                                     util::qs(estimate::currency_shown(best)));
        price_cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter); // an amount: kept whole
        table->setItem(r, 8, price_cell);
        const bool has_costs = costs.is_object();
        // A null optional leaves the amount without a value, so a row that was not costed is not
        // mistaken for one that costs 0.
        table->setItem(r, 9,
                       new common::NumItem(has_costs ? util::number_field(costs, "unit_uah") : std::nullopt));
        // The k-th key goes to the k-th column from TOTAL_FIRST_COL, and the totals row repeats
        // the same mapping, so the order of TOTAL_KEYS must follow the headers.
        for (std::size_t k = 0; k < TOTAL_KEYS.size(); ++k)
            table->setItem(
                r, TOTAL_FIRST_COL + static_cast<int>(k),
                new common::NumItem(has_costs ? util::number_field(costs, TOTAL_KEYS[k]) : std::nullopt));
        table->setItem(r, 16, text_cell(util::qs(delivery_text(item, costs))));
        table->setItem(r, 17, text_cell(util::qs(row_note(row))));
    }
    // Only the label and the six totals get cells in this row. For its other columns
    // `table->item()` returns null, and code that walks the table has to check for that.
    const int total_row = static_cast<int>(rows.size());
    auto* label = new QTableWidgetItem(QStringLiteral("РАЗОМ"));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    table->setItem(total_row, 1, label);
    const Json& totals = util::field(est, "totals");
    for (std::size_t k = 0; k < TOTAL_KEYS.size(); ++k) {
        auto* cell = new common::NumItem(util::num_field(totals, TOTAL_KEYS[k]));
        cell->setFont(bold);
        table->setItem(total_row, TOTAL_FIRST_COL + static_cast<int>(k), cell);
    }
}

// Stored strings are put through html_escape before they join the markup; new text taken from
// `est` needs the same. `tender_ai_cost` is the AI cost of the whole tender, shown next to that of
// this estimate, and 0 leaves it out.
QString summary_html(const Json& est, double tender_ai_cost)
{
    const Json& totals = util::field(est, "totals");
    const Json& rows = util::list(est, "rows");
    const Json& tender = util::field(est, "tender");
    const Json& margin = util::field(est, "margin");
    QString html =
        QStringLiteral("<b>Собівартість під ключ: ") +
        util::qs(util::fmt_money(util::num_field(totals, "landed"))) + QStringLiteral(" грн</b> (без ПДВ: ") +
        util::qs(util::fmt_money(util::num_field(totals, "landed_net"))) + QStringLiteral(") • товар ") +
        util::qs(util::fmt_short(util::num_field(totals, "goods"))) + QStringLiteral(", логістика ") +
        util::qs(util::fmt_short(util::num_field(totals, "logistics"))) + QStringLiteral(", мито ") +
        util::qs(util::fmt_short(util::num_field(totals, "duty"))) + QStringLiteral(", ПДВ ") +
        util::qs(util::fmt_short(util::num_field(totals, "vat"))) + QStringLiteral(", інші ") +
        util::qs(util::fmt_short(util::num_field(totals, "fees"))) + QStringLiteral("<br>");

    // The margin and the rating depend on the budget, so without one the whole line is dropped
    // rather than shown with empty figures.
    if (const auto budget = budget_of(tender)) {
        // Both flags count as true when absent: a budget that does not mention VAT is labelled as
        // including it, and settings without the flag are read as those of a VAT payer. The second
        // one only selects the wording; the margin itself is taken as stored.
        const bool with_vat = util::flag(util::field(tender, "value"), "valueAddedTaxIncluded", true);
        const bool payer = util::flag(util::field(est, "settings"), "vat_payer", true);
        const double percent = util::num_field(margin, "margin_percent");
        html += QStringLiteral("Бюджет: ") + util::qs(util::fmt_money(*budget)) + QStringLiteral(" грн (") +
                (with_vat ? QStringLiteral("з ПДВ") : QStringLiteral("без ПДВ")) + QStringLiteral(") • ") +
                QStringLiteral("<b><span style=\"color:%1\">").arg(margin_color(percent)) +
                QStringLiteral("Маржа ") +
                (payer ? QStringLiteral("без ПДВ (платник ПДВ)") : QStringLiteral("з ПДВ")) +
                QStringLiteral(": ") + util::qs(util::fmt_money(util::num_field(margin, "margin_uah"))) +
                QStringLiteral(" грн (") + util::qs(util::fmt_fixed(percent, 1)) +
                QStringLiteral("%) • рейтинг ") +
                util::qs(util::fmt_fixed(util::num_field(margin, "rating"), 1)) +
                QStringLiteral("/10</span></b><br>");
    }

    // Each row adds to at most one counter, so the AI estimates can be found by subtraction below.
    // With 10 rows, 2 own purchases, 5 verified and 1 missing, 10 - 5 - 2 - 1 leaves 2 estimates.
    // `missing` is read from the estimate and not counted here, so it has to agree with the rows
    // that have no `best`.
    int own = 0, verified = 0;
    for (const Json& row : rows) {
        const Json& best = util::field(row, "best");
        if (!best.is_object())
            continue;
        if (util::flag(best, "fact"))
            ++own;
        else if (util::flag(best, "verified"))
            ++verified;
    }
    const int missing = static_cast<int>(util::num_field(est, "missing"));
    const int n_rows = static_cast<int>(rows.size());
    std::vector<std::string> ships;
    for (const Json& s : util::list(est, "shipments"))
        ships.push_back(shipment_text(s));
    // The shipments are joined on after the last arg() call. Inside the template, a "%1" in their
    // text could be taken for a placeholder by a later arg().
    html += QStringLiteral("Позицій: %1, ✓ факт (мої закупівлі): %2, підтверджено на сторінці (✓): %3, "
                           "оцінки AI (≈): %4, без пропозицій: %5 • Доставка: ")
                .arg(n_rows)
                .arg(own)
                .arg(verified)
                .arg(n_rows - verified - own - missing)
                .arg(missing) +
            (ships.empty() ? QStringLiteral("-") : util::qs(util::html_escape(util::join(ships, "; ")))) +
            QStringLiteral("<br>");

    // Entries whose value is not a number are skipped, so one bad rate does not spoil the line.
    std::vector<std::string> rates;
    const Json& rate_map = util::field(est, "rates");
    if (rate_map.is_object())
        for (const auto& [code, v] : rate_map.items())
            if (const auto rate = util::to_number(v))
                rates.push_back(code + " " + util::fmt_fixed(*rate, 2));
    // Rates the bank did not give are named as the built-in ones they are.
    html += (util::flag(est, "rates_builtin") ? QStringLiteral("Вбудовані курси (сервіс НБУ недоступний): ")
                                              : QStringLiteral("Курси НБУ: ")) +
            util::qs(util::html_escape(util::join(rates, ", "))) +
            QStringLiteral(" • AI цього розрахунку ≈ ") +
            util::qs(usage::usd_text(util::num_field(est, "ai_cost_usd")));
    // The prefilter's own cost and the number of items that went on to the web search are shown
    // only for an estimate that used it; a missing count reads as 0.
    if (util::flag(est, "prefiltered"))
        html += QStringLiteral(" (префільтр ") +
                util::qs(usage::usd_text(util::num_field(est, "prefilter_cost_usd"))) +
                QStringLiteral(", веб-пошук для ") +
                util::qs(util::text_of(util::field(est, "n_web_items"), "0")) + QStringLiteral(" поз.)");
    if (tender_ai_cost != 0)
        html += QStringLiteral(", усього по тендеру ") + util::qs(usage::usd_text(tender_ai_cost));
    html += QStringLiteral(" • ") + util::qs(util::html_escape(util::text_field(est, "created"))) +
            QStringLiteral("<br><i>Мито — за таблицею УКТЗЕД (WITS/UNCTAD, MFN 2023) або власними ставками; "
                           "логістика — тарифи з налаштувань; ціни AI перевіряйте за посиланнями.</i>");

    // The figures have two bases. `ok` and `unknown` count chosen offers, at most one per row,
    // while the others count over all offers of all items, chosen or not. An offer counts as
    // checked when its `check` object is not empty. A page may be neither read nor dead, so those
    // two need not add up to the checked ones, and a rejected offer counts even without a check.
    if (util::flag(est, "verified_pages")) {
        int ok = 0, unknown = 0, checked = 0, read = 0, dead = 0, rejected = 0;
        for (const Json& row : rows) {
            const std::string verdict = util::text_field(util::field(row, "best"), "compliance");
            ok += verdict == "ok" ? 1 : 0;
            unknown += verdict == "unknown" ? 1 : 0;
            for (const Json& o : util::list(util::field(row, "item"), "offers")) {
                const Json& check = util::field(o, "check");
                if (check.is_object() && !check.empty()) {
                    ++checked;
                    read += util::flag(check, "page_ok") ? 1 : 0;
                    dead += util::flag(check, "dead") ? 1 : 0;
                }
                rejected += util::text_field(o, "compliance") == "rejected" ? 1 : 0;
            }
        }
        html += QStringLiteral(
                    "<br>Відповідність ТЗ (обрані): ✓ %1, ? %2 • перевірено сторінок %3: прочитано %4, "
                    "битих посилань %5, відхилено пропозицій %6")
                    .arg(ok)
                    .arg(unknown)
                    .arg(checked)
                    .arg(read)
                    .arg(dead)
                    .arg(rejected);
    }

    std::vector<std::string> warnings;
    for (const Json& w : util::list(est, "warnings"))
        warnings.push_back(util::text_of(w));
    // The text is cut to WARNINGS_CHARS before it is escaped. The other way round the cut could
    // fall inside an entity such as "&amp;" and leave broken markup. The "⚠ " counts towards the
    // limit.
    if (!warnings.empty())
        html += QStringLiteral("<br><span style=\"color:#dc3545\">") +
                util::qs(util::html_escape(util::left("⚠ " + util::join(warnings, "; "), WARNINGS_CHARS))) +
                QStringLiteral("</span>");
    return html;
}

void draw_item_chart(common::BarPlot* plot, const Json& est)
{
    // Holds pointers into the rows of `est` instead of copies, so `est` must stay alive and
    // unchanged until the chart is drawn. Only rows with a `costs` object get in, which is what
    // the direct `["costs"]` lookups below depend on.
    std::vector<const Json*> costed;
    for (const Json& row : util::list(est, "rows"))
        if (util::field(row, "costs").is_object())
            costed.push_back(&row);
    // Most expensive first, so the cut to CHART_ITEMS drops the cheapest items. Being stable, the
    // sort keeps items of equal cost in table order.
    std::stable_sort(costed.begin(), costed.end(), [](const Json* a, const Json* b) {
        return util::num_field((*a)["costs"], "landed") > util::num_field((*b)["costs"], "landed");
    });
    if (costed.size() > CHART_ITEMS)
        costed.resize(CHART_ITEMS);
    std::vector<std::string> labels;
    for (const Json* row : costed)
        labels.push_back(util::text_field(util::field(*row, "item"), "description"));
    std::vector<common::BarSeries> series;
    // One series per cost part, with one value per item in the order of the labels; the values and
    // labels must come from the same sorted list. Each key of PARTS needs a colour in PALETTE.
    for (const auto& [key, name] : PARTS) {
        std::vector<Json> values;
        for (const Json* row : costed)
            values.emplace_back(util::num_field((*row)["costs"], key));
        series.emplace_back(name, std::move(values), common::PALETTE.at(key));
    }
    common::draw_hbars(plot, labels, series);
}

void draw_total_chart(common::BarPlot* plot, const Json& est)
{
    const Json& totals = util::field(est, "totals");
    const auto budget = budget_of(util::field(est, "tender"));
    std::vector<std::string> labels;
    std::vector<std::string> extra;
    // `labels`, `extra` and the values of each series run in parallel, so the budget bar adds an
    // empty `extra` entry to keep the margin text beside the cost bar.
    if (budget) {
        labels.emplace_back("Бюджет тендера");
        extra.emplace_back();
    }
    labels.emplace_back("Собівартість під ключ");
    extra.push_back(
        budget ? "маржа " +
                     util::fmt_fixed(util::num_field(util::field(est, "margin"), "margin_percent"), 1) + "%"
               : std::string());
    std::vector<common::BarSeries> series;
    // Zeros keep each series on its own bar. With a budget of 500000 and goods of 300000 the
    // budget series is {500000, 0} and the goods series {0, 300000}; without a budget there is one
    // bar and each part has a single value.
    if (budget)
        series.emplace_back("Бюджет", std::vector<Json>{*budget, 0.0}, common::PALETTE.at("budget"));
    for (const auto& [key, name] : PARTS) {
        std::vector<Json> values;
        if (budget)
            values.emplace_back(0.0);
        values.emplace_back(util::num_field(totals, key));
        series.emplace_back(name, std::move(values), common::PALETTE.at(key));
    }
    common::draw_hbars(plot, labels, series, {}, true, extra, 34, false);
}

// Returns one line per item, then the totals line and a closing line with budget, margin and
// rating, so an estimate without rows still gives two lines. The headers are not included.
std::vector<std::vector<Json>> export_rows(const Json& est)
{
    std::vector<std::vector<Json>> out;
    const Json& rows = util::list(est, "rows");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Json& row = rows[i];
        const Json& item = util::field(row, "item");
        const Json& best = util::field(row, "best");
        const Json& costs = util::field(row, "costs");
        const bool has_best = best.is_object();
        std::vector<Json> line;
        line.emplace_back(static_cast<int>(i + 1));
        line.emplace_back(util::text_field(item, "description"));
        // Passed on as the stored JSON value, so a numeric quantity remains a number in the export
        // instead of becoming text.
        line.push_back(util::field(item, "quantity"));
        line.emplace_back(util::text_field(item, "unit"));
        line.emplace_back(has_best ? estimate::country_label(util::text_field(best, "country_code"))
                                   : std::string());
        line.emplace_back(util::text_field(best, "supplier"));
        line.emplace_back(util::text_field(best, "url"));
        line.emplace_back(!has_best                      ? std::string()
                          : util::flag(best, "fact")     ? std::string("факт")
                          : util::flag(best, "verified") ? std::string("так")
                                                         : std::string("оцінка AI"));
        const std::string verdict = util::text_field(best, "compliance");
        // An offer that was not checked leaves the cell empty, where the table shows a dash.
        // Otherwise the reason is written out after the summary, since an exported cell has no
        // tooltip to carry it.
        line.emplace_back(verdict.empty() ? std::string()
                                          : compliance::summary(best) + " " +
                                                util::text_field(best, "compliance_reason"));
        // Price and currency share one text cell; stored_text keeps the digits of the price, where
        // the table rounds it to two decimals.
        line.emplace_back(has_best ? stored_text(util::field(best, "unit_price")) + " " +
                                         estimate::currency_shown(best)
                                   : std::string());
        const bool has_costs = costs.is_object();
        // The seven keys fill the columns from "Ціна од., грн" to "Під ключ, грн" in header order.
        // Without costs they are null, so the line keeps its length and the cells stay blank
        // rather than 0.
        for (const char* k : {"unit_uah", "goods", "logistics", "duty", "vat", "fees", "landed"})
            line.push_back(has_costs ? Json(util::num_field(costs, k)) : Json(nullptr));
        line.emplace_back(util::text_field(costs, "mode"));
        line.emplace_back(util::text_field(best, "note"));
        out.push_back(std::move(line));
    }
    const Json& totals = util::field(est, "totals");
    // Sized from the headers and filled by index: 11 is "Товар, грн" and 11 + 5 = 16 is "Під ключ,
    // грн". A column added before these would shift the headers but not this number.
    std::vector<Json> total(EXPORT_HEADERS.size(), Json(nullptr));
    total[1] = "РАЗОМ";
    for (std::size_t k = 0; k < TOTAL_KEYS.size(); ++k)
        total[11 + k] = util::num_field(totals, TOTAL_KEYS[k]);
    out.push_back(std::move(total));

    const Json& margin = util::field(est, "margin");
    const auto budget = budget_of(util::field(est, "tender"));
    std::vector<Json> closing(EXPORT_HEADERS.size(), Json(nullptr));
    // The closing line is one sentence in the item column, with the other cells null; a tender
    // without a budget shows "-" in place of the amount.
    closing[1] = "Бюджет: " + (budget ? util::num_shortest(*budget) : std::string("-")) + "; маржа " +
                 util::fmt_fixed(util::num_field(margin, "margin_percent"), 1) + "%; рейтинг " +
                 util::fmt_fixed(util::num_field(margin, "rating"), 1) + "/10";
    out.push_back(std::move(closing));
    return out;
}

} // namespace estimate_view
