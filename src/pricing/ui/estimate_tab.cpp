/*
 * Prices a tender's items in a background job and shows, stores and exports the resulting
 * estimate. The page holds the current tender in m_tender and the shown estimate in m_result; run,
 * retry and recalculation copy their inputs, pass them to start() and return a new estimate to
 * on_done. From there fresh results go on to persist, while saved and restored ones are only
 * displayed. One job runs at a time: a tender that follow_tender receives meanwhile waits in
 * m_waiting until the job finishes. Job functions work on copies alone and touch no widget.
 */
#include "pricing/ui/estimate_tab.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "ai/compliance.h"
#include "ai/docs.h"
#include "ai/offer_check.h"
#include "ai/usage.h"
#include "core/prozorro.h"
#include "core/tender_select.h"
#include "core/ui/common.h"
#include "core/ui/forms.h"
#include "core/ui/plain_text.h"
#include "core/ui/run_panel.h"
#include "core/worker.h"
#include "pricing/auto_estimate.h"
#include "pricing/estimate.h"
#include "pricing/estimate_cache.h"
#include "pricing/ui/estimate_view.h"

namespace estimate_tab {

namespace {

const char* const TITLE = "Автосмета";
// run_retry drops old warnings that begin with this text before adding the new status. The failure
// note composed in run_estimate starts the same way, so it goes too; rewording either one breaks
// that replacement.
const std::string REQ_NOTE_HEAD = "Вимоги з ТЗ";
const std::string NO_DOCS_NOTE = "Документи не завантажено — перевірено лише посилання (вкладка «Документи»)";

// A member's number (a number or a text that reads as one), 0 otherwise.
double num(const Json& obj, const char* key)
{
    return util::num_field(obj, key);
}

QPushButton* button(const QString& text, const char* color, const QString& tip = {})
{
    auto* b = new QPushButton(text);
    b->setStyleSheet(common::style_button(QString::fromLatin1(color)));
    if (!tip.isEmpty())
        b->setToolTip(tip);
    return b;
}

// An empty array counts as well: such a tender is priced from its empty manual list and not from
// its own items.
bool has_manual_items(const Json& t)
{
    return util::field(t, "manual_items").is_array();
}

std::vector<Json> manual_items(const Json& t)
{
    std::vector<Json> out;
    for (const Json& item : util::list(t, "manual_items"))
        out.push_back(item);
    return out;
}

// The stored documents of the tender that carry text.
std::vector<docs::DocumentRecord> docs_with_text(const std::string& key)
{
    std::vector<docs::DocumentRecord> out;
    for (docs::DocumentRecord& d : docs::stored_docs(key))
        if (!util::trim(d.text).empty())
            out.push_back(std::move(d));
    return out;
}

// Builds the hint about the purchase that goes to the estimate: the title cut to 300, then the
// buyer's region. A blank region becomes "Ukraine", giving for example "Laptops; buyer region:
// Ukraine".
std::string context_of(const Json& tender)
{
    std::string region =
        util::text_field(util::field(util::field(tender, "procuringEntity"), "address"), "region");
    if (util::trim(region).empty())
        region = "Ukraine";
    return util::left(util::text_field(tender, "title"), 300) + "; buyer region: " + region;
}

// Budget typed by the user: blanks of any kind removed, a comma read as the decimal point.
std::optional<double> typed_budget(const QString& text)
{
    QString t = text;
    // With these two steps "1 250 000,50" becomes "1250000.50" before parsing. Text that does not
    // parse and a plain 0 both end as no budget.
    t.remove(QRegularExpression(QStringLiteral("\\s")));
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    const auto v = util::parse_number(t.toStdString());
    if (v && *v != 0)
        return v;
    return std::nullopt;
}

// Everything the pricing job needs, taken from the widgets beforehand on the window's thread. A
// web_items of 0 stands for web search switched off.
struct RunInput
{
    Json tender;
    std::size_t web_items = 0;
    Json settings;
    bool use_facts = true;
    bool check_requirements = true;
    bool ai = true; // an AI key is set
};

// Works in three stages: complete the tender record if needed, extract requirements from its
// documents, then price the items. The requirements stage is optional, and its failure does not
// stop the pricing. The returned estimate carries the tender it was computed for, which on_done
// relies on.
Json run_estimate(const RunInput& in, const util::Job& job)
{
    Json tender = in.tender;
    const bool detailed = util::truthy(util::field(tender, "_detailed"));
    // A reload is needed only for a record that is neither marked as detailed nor carrying its own
    // item list, and only when there is a key to fetch it by.
    if (!has_manual_items(tender) && !detailed && !prozorro::tender_key(tender).empty()) {
        job.report(1, "Завантаження позицій тендера...");
        tender = prozorro::fetch_full_by_any_id(tender, job);
        // The items handed in come through a reload of the record.
        if (has_manual_items(in.tender))
            tender["manual_items"] = in.tender["manual_items"];
    }
    const std::vector<Json> items =
        has_manual_items(tender) ? manual_items(tender) : estimate::items_from_tender(tender);
    const std::string key = prozorro::tender_key(tender);

    std::optional<std::string> note;
    std::optional<Json> req_result;
    std::optional<std::vector<Json>> requirements;
    // Pricing owns the whole progress range unless requirements are extracted first; then
    // extraction reports within 1 to 15 and pricing within 15 to 100.
    util::Job est_job = job;
    if (in.check_requirements && in.ai && !key.empty()) {
        const auto documents = docs_with_text(key);
        if (!documents.empty()) {
            job.report(1, "Вимоги до позицій з документації (AI, з цитатами)...");
            try {
                compliance::ExtractOptions options;
                options.tender = tender;
                options.tender_key = key;
                options.job = job.sub(1, 15);
                Json rq = compliance::extract_requirements(items, documents, options);
                std::vector<Json> records;
                for (const Json& r : util::list(rq, "items"))
                    records.push_back(r);
                requirements = std::move(records);
                note = compliance::requirements_status_text(rq);
                req_result = std::move(rq);
            } catch (const std::exception& e) {
                // A cancelled job must end as cancelled, so its exception goes on. Other errors
                // turn into a warning, and pricing continues without requirements.
                if (job.is_cancelled())
                    throw;
                note = std::string("Вимоги з ТЗ не витягнуто: ") + e.what();
            }
            est_job = job.sub(15, 100);
        } else {
            // This note appears only when the check was requested, a key for the AI service is set
            // and the tender has a key, yet no stored document contains text.
            note = NO_DOCS_NOTE;
        }
    }

    estimate::AutoOptions options;
    options.context = context_of(tender);
    options.settings = in.settings;
    options.web_items = in.web_items;
    options.job = est_job;
    options.tender_key = key;
    options.use_facts = in.use_facts;
    // Left empty when extraction was skipped or failed, which differs from an extracted list that
    // has no records.
    options.requirements = requirements;
    options.verify = in.check_requirements;
    options.ai = in.ai;
    Json est = estimate::run_auto_estimate(items, options);

    if (note) {
        // The requirements note is put ahead of the warnings from pricing, so it is the first one
        // in the list.
        Json warnings = Json::array({*note});
        for (const Json& w : util::list(est, "warnings"))
            warnings.push_back(w);
        est["warnings"] = std::move(warnings);
    }
    // Kept in the estimate because a later retry reads the failed indices and the earlier records
    // from it.
    if (req_result)
        est["req_result"] = *req_result;
    est["tender"] = std::move(tender);
    return est;
}

// Item records of the shown rows, copied, for a computation that must not change the result.
std::vector<Json> row_items(const Json& est)
{
    std::vector<Json> items;
    for (const Json& row : util::list(est, "rows"))
        items.push_back(util::field(row, "item").is_object() ? row["item"] : Json::object());
    return items;
}

// Facts about the original search, which a recomputation from the rows alone does not produce
// again. A new field of this kind has to be listed here to survive a recalculation or a retry.
const char* const KEPT_FIELDS[] = {
    "ai_cost_usd",   "rates",          "rates_builtin", "created",     "tender",
    "n_facts",       "n_fact_covered", "n_web_items",   "prefiltered", "prefilter_cost_usd",
    "verified_pages"};

// Copies a field only if the shown result has it, so a missing one does not erase what the fresh
// estimate computed.
void take_over(Json& fresh, const Json& shown)
{
    for (const char* k : KEPT_FIELDS)
        if (shown.contains(k))
            fresh[k] = shown[k];
}

struct RetryInput
{
    Json tender;
    std::string key;
    Json settings;
    Json shown; // the shown result (a copy)
};

// Asks again for the requirements of the failed items only, optionally checks the supplier pages
// for those that recovered, and recomputes the totals over all rows. There is no new price search:
// the offers come from the shown result.
Json run_retry(const RetryInput& in, const util::Job& job)
{
    const Json& shown = in.shown;
    std::vector<Json> items = row_items(shown);
    const auto documents = in.key.empty() ? std::vector<docs::DocumentRecord>() : docs_with_text(in.key);
    Json previous = util::field(shown, "req_result");
    if (!previous.is_object())
        previous = Json::object();
    // The earlier records must line up with the items by index. If their number differs, they are
    // rebuilt from the requirements stored in each item, with an empty object where an item has
    // none.
    if (!previous["items"].is_array() || previous["items"].size() != items.size()) {
        Json rebuilt = Json::array();
        for (const Json& item : items) {
            const Json& r = util::field(item, "requirements");
            rebuilt.push_back(r.is_object() ? r : Json::object());
        }
        previous["items"] = std::move(rebuilt);
    }
    std::vector<int> failed;
    // Entries that do not read as numbers are skipped; whether an index fits the lists is checked
    // further down.
    for (const Json& i : util::list(previous, "failed_indices"))
        if (const auto n = util::to_number(i))
            failed.push_back(static_cast<int>(*n));
    job.report(1, "Повтор вимог ТЗ для " + std::to_string(failed.size()) + " поз. ...");

    compliance::ExtractOptions options;
    options.tender = in.tender;
    options.tender_key = in.key;
    options.only_indices = failed;
    options.previous = previous;
    options.job = job.sub(1, 61);
    Json rq = compliance::extract_requirements(items, documents, options);

    std::vector<std::size_t> fixed;
    const Json& fresh = util::list(rq, "items");
    for (int i : failed) {
        const auto idx = static_cast<std::size_t>(i);
        // The indices come from stored data, so negative ones and those beyond either list are
        // passed over before anything is read through them.
        if (i < 0 || idx >= items.size() || idx >= fresh.size())
            continue;
        // An item that failed again keeps its previous data and is not sent to the page check.
        if (util::text_field(fresh[idx], "status") == "failed")
            continue;
        items[idx]["requirements"] = fresh[idx];
        items[idx]["req_brief"] = compliance::req_brief(fresh[idx]);
        fixed.push_back(idx);
    }
    double check_cost = 0;
    // Pages are checked only if something recovered and the shown estimate had its pages verified,
    // so a retry does not add a paid check to an estimate made without one.
    if (!fixed.empty() && util::flag(shown, "verified_pages")) {
        job.report(65, "Перевірка сторінок постачальників для відновлених позицій...");
        std::vector<Json> part;
        std::vector<Json> reqs;
        for (std::size_t idx : fixed) {
            part.push_back(items[idx]);
            reqs.push_back(items[idx]["requirements"]);
        }
        check_cost = compliance::check_offers(part, reqs, in.key, 4,
                                              [&job](const std::string& m) { job.report(80, m); });
        // The check worked on a compact list, so each item returns to its own row: with fixed =
        // {2, 5}, part[0] goes to items[2] and part[1] to items[5].
        for (std::size_t k = 0; k < fixed.size(); ++k)
            items[fixed[k]] = std::move(part[k]);
    }

    Json est = estimate::compute_estimate(items, in.settings);
    take_over(est, shown);
    // The new requirements cost is treated as a running total, so only its growth is added. With
    // 0.50 shown overall, requirements going from 0.10 to 0.14 and a page check of 0.03, the
    // result is 0.50 + 0.03 + 0.04 = 0.57. A lower new total adds nothing instead of reducing the
    // sum.
    const double old_req = num(util::field(shown, "req_result"), "cost_usd");
    const double grown = std::max(0.0, num(rq, "cost_usd") - old_req);
    est["ai_cost_usd"] = std::max(0.0, num(shown, "ai_cost_usd") + check_cost + grown);
    // The new status replaces the earlier requirements notes, while the other warnings are carried
    // over in their order.
    Json warnings = Json::array({compliance::requirements_status_text(rq)});
    for (const Json& w : util::list(shown, "warnings"))
        if (util::text_of(w).rfind(REQ_NOTE_HEAD, 0) != 0)
            warnings.push_back(w);
    est["warnings"] = std::move(warnings);
    est["req_result"] = std::move(rq);
    job.report(100, "Готово");
    return est;
}

// Recomputes the estimate from the same items under new settings. Warnings and requirements are
// copied over unchanged, because no search or extraction takes place that could alter them.
Json run_recalc(std::vector<Json> items, const Json& settings, const Json& shown)
{
    Json est = estimate::compute_estimate(items, settings);
    take_over(est, shown);
    for (const char* k : {"warnings", "req_result"})
        if (shown.contains(k))
            est[k] = shown[k];
    return est;
}

// Counts the items whose requirements could not be extracted; an estimate without a requirements
// result gives 0. This number decides whether the retry button is offered.
int failed_count(const Json& est)
{
    return static_cast<int>(util::list(util::field(est, "req_result"), "failed_indices").size());
}

// No row got an offer with a price (every batch failed, say): nothing worth storing or holding.
bool nothing_priced(const Json& est)
{
    const Json& rows = util::list(est, "rows");
    // An estimate without any rows also counts as unpriced, since none_of is true for an empty
    // list.
    return std::none_of(rows.begin(), rows.end(),
                        [](const Json& r) { return util::field(r, "best").is_object(); });
}

// What a run told to wind down left out ("розрахунок зупинено після 1 з 3 пакетів пошуку"), empty
// for a whole run.
std::string stopped_text(const Json& est)
{
    const Json& st = util::field(est, "stopped");
    if (!st.is_object())
        return {};
    const auto count = [&st](const char* k) {
        return std::to_string(static_cast<long long>(util::to_number(util::field(st, k)).value_or(0)));
    };
    std::vector<std::string> parts{"розрахунок зупинено"};
    // The batch counts are added only when batches were planned: answered 1 of 3 gives the "після
    // 1 з 3" part, and 0 batches leaves just the statement that the run stopped.
    if (util::to_number(util::field(st, "batches")).value_or(0) > 0)
        parts.back() += " після " + count("answered") + " з " + count("batches") + " пакетів пошуку";
    if (util::flag(st, "checks_left"))
        parts.push_back("сторінки постачальників перевірено не всі");
    return util::join(parts, ", ");
}

// The cause of such a result: a stop before the search was asked, a failed offer batch
// ("Позиції 1, 2: …") when there is one, else the first warning that is not the note of a single
// row without an offer.
std::string unpriced_reason(const Json& est)
{
    // A run stopped before its search left the items unpriced, whatever else went wrong.
    if (std::string stopped = stopped_text(est); !stopped.empty())
        return stopped;
    const Json& warnings = util::list(est, "warnings");
    std::string first_other;
    for (const Json& w : warnings) {
        const std::string text = util::text_of(w);
        // The plural prefix marks a failed batch and wins at once, even if another warning came
        // earlier. The singular one belongs to a single row and is kept out of first_other. Texts
        // are cut to 200 so they fit a status line.
        if (text.rfind("Позиції ", 0) == 0)
            return util::left(text, 200);
        if (first_other.empty() && text.rfind("Позиція ", 0) != 0)
            first_other = text;
    }
    // Reached with nothing found when the warnings are all notes on single rows; the first of them
    // is then better than no reason. Without warnings the result is empty, and on_done leaves the
    // reason out.
    if (first_other.empty() && !warnings.empty())
        first_other = util::text_of(warnings.front());
    return util::left(first_other, 200);
}

} // namespace

// Builds the page from top to bottom: items and parameters, the button row, then a splitter with
// summary, table and charts. The signals are connected last, so setting the initial values
// triggers none of the page's handlers.
AutoEstimateWidget::AutoEstimateWidget(QWidget* parent) : QWidget(parent)
{
    const Json defaults = estimate::get_estimate_defaults();
    auto* root = new QVBoxLayout(this);

    m_title = new QLabel(QString::fromUtf8(TITLE));
    m_title->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: bold; color: #0b5ed7;"));
    m_title->setToolTip(QStringLiteral("Найвигідніша ціна у світі з логістикою та розмитненням в Україні"));
    root->addWidget(m_title);

    auto* top = new QHBoxLayout;
    auto* items_box = new QGroupBox(QStringLiteral("Позиції"));
    auto* items_lay = new QVBoxLayout(items_box);
    m_tender_lbl = new QLabel(QStringLiteral("Тендер не вибрано — виберіть вище або введіть позиції вручну"));
    m_tender_lbl->setObjectName(QStringLiteral("tender_lbl"));
    m_tender_lbl->setWordWrap(true);
    m_tender_lbl->setTextFormat(Qt::RichText);
    items_lay->addWidget(m_tender_lbl);
    m_manual = new QPlainTextEdit;
    m_manual->setMaximumHeight(80); // the results below keep their room in a short window
    m_manual->setPlaceholderText(QStringLiteral("Ручне введення, по рядку на позицію:\n"
                                                "Назва; кількість; одиниця\n"
                                                "Ноутбук 15.6\" i5/16GB/512GB; 10; шт\n"
                                                "Кабель UTP cat.6; 305; м"));
    items_lay->addWidget(m_manual);
    auto* manual_row = new QHBoxLayout;
    m_budget = new QLineEdit;
    m_budget->setPlaceholderText(QStringLiteral("Бюджет, грн (для ручного режиму)"));
    m_manual_btn = button(QStringLiteral("Рахувати вручну"), "#6c757d");
    manual_row->addWidget(m_budget, 1);
    manual_row->addWidget(m_manual_btn);
    items_lay->addLayout(manual_row);
    top->addWidget(items_box, 3);

    auto* params = new QGroupBox(QStringLiteral("Параметри"));
    // The switches in one column, the numbers with their labels beside them: four rows, so the
    // results below keep their room in a short window.
    auto* form = new QGridLayout(params);
    form->setColumnStretch(2, 1);
    // Places a label in column 1 and its field in column 2; column 0 is left to the switches.
    const auto add_number = [form](int row, const QString& label, QWidget* field) {
        form->addWidget(new QLabel(label), row, 1);
        form->addWidget(field, row, 2);
    };
    m_web = new QCheckBox(QStringLiteral("Ціни з інтернету"));
    m_web->setChecked(true);
    m_web->setToolTip(
        QStringLiteral("AI-пошук в інтернеті (xAI): реальні пропозиції постачальників (платно)"));
    form->addWidget(m_web, 0, 0);
    m_web_items = new QSpinBox;
    m_web_items->setRange(0, 200);
    m_web_items->setValue(12);
    m_web_items->setToolTip(QStringLiteral("Скільки перших позицій шукати в інтернеті; решта — оцінка AI без "
                                           "пошуку (веб-пошук ≈ 0,3–1 $ і 1–3 хв на пакет з 4 позицій)"));
    add_number(0, QStringLiteral("Позицій з веб-пошуком:"), m_web_items);
    m_broker = new QSpinBox;
    m_broker->setRange(0, 200000);
    m_broker->setSingleStep(500);
    // The stored fee is a floating-point number and the box holds whole hryvnias, so it is
    // rounded: 1500.6 would appear as 1501. Values outside the range are clamped by the box.
    m_broker->setValue(
        static_cast<int>(std::lround(settings_table::get(defaults, estimate::keys::BROKER_FEE_UAH))));
    m_broker->setToolTip(QStringLiteral("Брокер, митна декларація, термінал — на одну поставку"));
    add_number(1, QStringLiteral("Брокер, грн/поставку:"), m_broker);
    m_bank = forms::spin(0, 10, settings_table::get(defaults, estimate::keys::BANK_FEE_PCT), 2, 1);
    add_number(2, QStringLiteral("Банк/валютний контроль, %:"), m_bank);
    m_vat = new QCheckBox(QStringLiteral("Платник ПДВ"));
    m_vat->setObjectName(QStringLiteral("vat_chk"));
    m_vat->setChecked(settings_table::get(defaults, estimate::keys::VAT_PAYER));
    m_vat->setToolTip(QStringLiteral("Імпортний ПДВ відшкодовується; маржа рахується без ПДВ"));
    form->addWidget(m_vat, 1, 0);
    m_facts = new QCheckBox(QStringLiteral("Мої ціни (✓ факт)"));
    m_facts->setChecked(true);
    m_facts->setToolTip(QStringLiteral("Ціни з вкладки «Ціни (факт)» мають найвищий пріоритет; позиції зі "
                                       "збігом ≥75 % не шукаються в інтернеті (економія AI)"));
    form->addWidget(m_facts, 2, 0);
    m_req = new QCheckBox(QStringLiteral("Перевірка відповідності ТЗ"));
    m_req->setChecked(true);
    m_req->setToolTip(QStringLiteral(
        "Вимоги до кожної позиції — з документів тендера (з цитатами); програма відкриває сторінки "
        "постачальників і звіряє вимоги: ✓ підтверджено / ? не видно / ✗ відхилено. Потрібні завантажені "
        "документи (вкладка «Документи»); ≈ 0,05–0,2 $ на тендер"));
    // Spans all three columns, as no number shares this row.
    form->addWidget(m_req, 3, 0, 1, 3);
    top->addWidget(params, 2);
    root->addLayout(top);

    m_run_btn = button(QStringLiteral("Розрахувати"), "#fd7e14");
    m_stop_btn = button(QStringLiteral("Стоп"), "#6c757d");
    m_recalc_btn =
        button(QStringLiteral("Перерахувати"), "#0b5ed7",
               QStringLiteral("Перерахувати з новими параметрами (брокер, банк, ПДВ) без нового пошуку"));
    m_retry_btn =
        button(QStringLiteral("Повторити невдалі"), "#dc3545",
               QStringLiteral("Повторно витягнути вимоги ТЗ лише для позицій, де AI не відповів (тайм-аут / "
                              "обрив); готові фрагменти беруться з кешу і вдруге не оплачуються"));
    m_export_btn = button(QStringLiteral("Експорт"), "#198754");
    m_details_btn = button(QStringLiteral("Деталі позиції"), "#495057",
                           QStringLiteral("Вимоги ТЗ, хід пошуку, чому обрано / відхилено кожну пропозицію"));
    m_next_btn = button(QStringLiteral("Доцільність →"), "#6f42c1");
    m_panel = new run_panel::RunPanel(m_run_btn, m_stop_btn);
    // The panel asks this when it needs to know whether a run is possible, so the answer reflects
    // the tender held at that moment.
    m_panel->set_can_run([this] { return m_tender.has_value(); });
    for (QPushButton* b : {m_recalc_btn, m_retry_btn, m_export_btn, m_details_btn})
        m_panel->row()->addWidget(b);
    // The progress bar runs beside the buttons that start and stop the job, saving a line of height.
    m_panel->row()->addSpacing(8);
    m_panel->bar_in_row(1);
    m_panel->row()->addWidget(m_next_btn);
    m_progress = m_panel->bar();
    for (QPushButton* b : {m_run_btn, m_stop_btn, m_recalc_btn, m_export_btn})
        b->setEnabled(false);
    m_retry_btn->hide();

    m_status = m_panel->status();
    m_status->setStyleSheet(QStringLiteral("font-weight: bold; color: #0b5ed7;"));
    root->addWidget(m_panel);
    m_busy = common::busy_note();
    root->addWidget(m_busy);

    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setTextFormat(Qt::RichText);
    m_summary->setWordWrap(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_summary->setStyleSheet(
        QStringLiteral("QLabel{font-size: 14px; background: #eef1f5; padding: 6px; border-radius: 6px;}"));

    m_table = new QTableWidget(0, static_cast<int>(estimate_view::EST_HEADERS.size()));
    m_table->setObjectName(QStringLiteral("estimate_table"));
    m_table->setHorizontalHeaderLabels(estimate_view::EST_HEADERS);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_table->verticalHeader()->setVisible(false);
    m_table->setToolTip(estimate_view::TABLE_TIP);
    common::style_table(m_table);
    // Row numbers of the table are used directly as indices into the result's rows by the double
    // click and the details dialog. Sorting would break that correspondence.
    m_table->setSortingEnabled(false);

    m_item_plot = common::make_plot(QStringLiteral("Структура собівартості по позиціях, грн"));
    m_total_plot = common::make_plot(QStringLiteral("Бюджет і собівартість, грн"));
    auto* charts = new QWidget;
    auto* charts_lay = new QHBoxLayout(charts);
    charts_lay->setContentsMargins(0, 0, 0, 0);
    charts_lay->addWidget(m_item_plot, 3);
    charts_lay->addWidget(m_total_plot, 2);
    // The summary, the table and the charts share the page's height: the summary and the charts
    // scroll within their part, so a short window still shows all three.
    auto* summary_scroll = new QScrollArea;
    summary_scroll->setWidgetResizable(true);
    summary_scroll->setFrameShape(QFrame::NoFrame);
    summary_scroll->setWidget(m_summary);
    m_summary->hide();
    summary_scroll->hide(); // with the summary, until a result is shown
    m_summary_area = summary_scroll;
    auto* charts_scroll = new QScrollArea;
    charts_scroll->setWidgetResizable(true);
    charts_scroll->setFrameShape(QFrame::NoFrame);
    charts_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    charts_scroll->setWidget(charts);
    auto* split = new QSplitter(Qt::Vertical);
    m_split = split;
    split->setChildrenCollapsible(false);
    split->addWidget(summary_scroll);
    split->addWidget(m_table);
    split->addWidget(charts_scroll);
    // When the page grows, the summary keeps its height, and the table and the charts share the
    // extra room in the ratio 3 to 2.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 3);
    split->setStretchFactor(2, 2);
    split->setSizes({110, 300, 220});
    root->addWidget(split, 1);

    connect(m_run_btn, &QPushButton::clicked, this, &AutoEstimateWidget::on_run);
    connect(m_stop_btn, &QPushButton::clicked, this, &AutoEstimateWidget::on_stop);
    connect(m_recalc_btn, &QPushButton::clicked, this, &AutoEstimateWidget::on_recalc);
    connect(m_retry_btn, &QPushButton::clicked, this, &AutoEstimateWidget::on_retry);
    connect(m_export_btn, &QPushButton::clicked, this, &AutoEstimateWidget::on_export);
    connect(m_manual_btn, &QPushButton::clicked, this, &AutoEstimateWidget::on_manual);
    // currentRow() is -1 when nothing is selected; show_details ignores such a row.
    connect(m_details_btn, &QPushButton::clicked, this, [this] { show_details(m_table->currentRow()); });
    connect(m_next_btn, &QPushButton::clicked, this, [this] {
        if (m_tender)
            emit go_feasibility(QVariant::fromValue(*m_tender));
    });
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &AutoEstimateWidget::on_cell_double_clicked);
}

// Gives the job only while it is running; a worker that is still referenced after its end is not
// reported.
Worker* AutoEstimateWidget::worker() const
{
    return m_running ? m_worker.data() : nullptr;
}

QDialog* AutoEstimateWidget::details() const
{
    return m_details.data();
}

bool AutoEstimateWidget::busy() const
{
    return m_running && m_worker;
}

// Collects the parameters a computation depends on. Insurance has no field on the page, so its
// value is read from the stored defaults each time, while broker fee, bank fee and VAT status come
// from the widgets.
Json AutoEstimateWidget::current_settings() const
{
    return {{"broker_fee_uah", static_cast<double>(m_broker->value())},
            {"bank_fee_pct", m_bank->value()},
            {estimate::keys::INSURANCE_PCT.name,
             settings_table::get(estimate::get_estimate_defaults(), estimate::keys::INSURANCE_PCT)},
            {"vat_payer", m_vat->isChecked()}};
}

// The label interprets rich text, so the id and the title are escaped before they join the markup.
// Callers supply items_text, which is inserted as it is.
void AutoEstimateWidget::show_tender_label(const Json& t, const QString& items_text)
{
    const std::string id = prozorro::public_id(t);
    m_tender_lbl->setText(common::keep_numbers_whole(
        QStringLiteral("<b>") + util::qs(util::html_escape(id)) + QStringLiteral("</b> — ") +
        util::qs(util::html_escape(util::text_field(t, "title"))) + QStringLiteral("<br>Бюджет: ") +
        util::qs(util::fmt_money(util::field(util::field(t, "value"), "amount"))) +
        QStringLiteral(" грн • ") + items_text));
}

// Makes the record the page's tender but leaves a shown result in place; follow_tender clears the
// result before calling this. With autostart the run is attempted at once, and on_run declines it
// while another job is running.
void AutoEstimateWidget::set_tender(const Json& t, bool autostart)
{
    // Items taken from another tender's documentation are not this tender's: «Рахувати вручну»
    // would price them under its name.
    if (m_manual_of && *m_manual_of != prozorro::tender_key(t)) {
        m_manual->clear();
        m_manual_of.reset();
    }
    m_tender = t;
    const std::size_t n = util::list(t, "items").size();
    show_tender_label(t,
                      n ? QStringLiteral("позицій: %1").arg(n) : QStringLiteral("позицій: завантаження..."));
    if (!busy())
        m_run_btn->setEnabled(true);
    if (autostart)
        on_run();
}

// Takes over a tender together with a separate item list, which is stored in the record as
// manual_items and from then on takes the place of the tender's own items. The same items are
// written into the text box for editing, but edits count only after the manual button is pressed.
void AutoEstimateWidget::set_items(const Json& t, const std::vector<Json>& items, bool autostart)
{
    Json copy = t.is_object() ? t : Json::object();
    Json list = Json::array();
    QStringList lines;
    for (const Json& item : items) {
        list.push_back(item);
        // A missing or unreadable quantity is shown as 1 and a blank unit as "шт", so an item with
        // only a name reads "Кабель; 1; шт". The item stored in the list is not changed.
        const auto qty = util::to_number(util::field(item, "quantity"));
        std::string unit = util::text_field(item, "unit");
        if (util::trim(unit).empty())
            unit = "шт";
        lines << util::qs(util::text_field(item, "description") + "; " + util::num_general(qty.value_or(1)) +
                          "; " + unit);
    }
    copy["manual_items"] = std::move(list);
    m_tender = std::move(copy);
    clear_result();
    m_manual->setPlainText(lines.join(QLatin1Char('\n')));
    // Remembers whose items fill the text box, so that set_tender can empty it when another tender
    // arrives.
    m_manual_of = prozorro::tender_key(*m_tender);
    show_tender_label(*m_tender, QStringLiteral("позицій з документації: %1").arg(items.size()));
    if (!busy())
        m_run_btn->setEnabled(true);
    if (autostart)
        on_run();
}

// Drops the result and everything on the page that depends on having one. The tender, the status
// text and the progress bar stay, so callers that need them reset do it themselves.
void AutoEstimateWidget::clear_result()
{
    m_result.reset();
    m_table->setRowCount(0);
    m_summary->clear();
    m_summary->hide();
    m_summary_area->hide();
    m_recalc_btn->setEnabled(false);
    m_export_btn->setEnabled(false);
    m_retry_btn->hide();
}

// Reacts to a change of the current tender elsewhere: it waits, merges or switches over. On a
// switch the previous result is removed first, then the stored estimate of the new tender is shown
// if there is one.
void AutoEstimateWidget::follow_tender(const Json& t)
{
    if (busy()) {
        // Only the latest tender is remembered, so several changes during one job lead to a single
        // switch at its end.
        m_waiting = t;
        return;
    }
    if (!t.is_object() || t.empty())
        return; // no current tender: the page keeps what it shows
    const std::string key = prozorro::tender_key(t);
    // An empty key does not prove that two records are the same tender, so such a record goes
    // through the full switch.
    if (m_tender && !key.empty() && prozorro::tender_key(*m_tender) == key) {
        // A fuller record of the same tender: merged, the result stays.
        Json merged = *m_tender;
        // Fields of the new record win, and fields known only to the old one are kept, including
        // manual_items.
        for (const auto& [k, v] : t.items())
            merged[k] = v;
        m_tender = std::move(merged);
        return;
    }
    clear_result();
    m_status->clear();
    m_progress->setValue(0);
    set_tender(t, false);
    try {
        if (const auto stored = estimate::load_estimate(key))
            show_saved(*stored);
    } catch (const std::exception& e) {
        // The tender has already been switched by now, so a stored estimate that cannot be read
        // costs only its display, and a new run remains possible.
        m_status->setText(QStringLiteral("Збережену автосмету не відкрито: ") + util::qs(e.what()));
    }
}

// Common entry for run, retry and recalculation. Callers must have checked busy() before, as
// nothing here prevents a second job. Notes from the previous job are cleared, so take_failure and
// take_note speak of this one.
void AutoEstimateWidget::start(const char* name, JobFn job)
{
    m_running = true;
    m_failure.clear();
    m_note.clear();
    // Key and id are fixed now, because m_tender may be replaced while the job runs and busy_for
    // must still name the tender being priced.
    m_job_key = m_tender ? prozorro::tender_key(*m_tender) : std::string();
    m_job_id = m_tender ? prozorro::public_id(*m_tender) : std::string();
    // Each job gets its own number, and the handlers compare it with the latest one, so callbacks
    // of an outdated job are ignored.
    const unsigned id = ++m_job;
    m_retry_btn->setEnabled(false);
    m_recalc_btn->setEnabled(false);
    m_panel->started();
    m_worker = start_job(
        this, name, std::move(job),
        while_current<Json>([this, id] { return id == m_job; },
                            m_panel->handlers<Json>(
                                {.on_result = [this](Json est) { on_done(std::move(est), true); },
                                 .on_error =
                                     [this](const QString& message) {
                                         m_status->setText(QStringLiteral("Помилка автосмети: ") + message);
                                         m_progress->setValue(0);
                                     },
                                 .on_finished =
                                     [this] {
                                         // Has to be cleared before follow_tender below: that
                                         // method checks busy() and would otherwise put the tender
                                         // back into the waiting slot.
                                         m_running = false;
                                         m_busy->hide();
                                         // on_done keeps this button disabled while the job still
                                         // counts as running, and start() disabled it even if the
                                         // job then failed. It comes back here whenever a result
                                         // is held, be it the new one or the earlier one.
                                         m_recalc_btn->setEnabled(m_result.has_value());
                                         if (m_waiting) {
                                             // The slot is emptied before the switch, so the same
                                             // tender is not processed again after the next job.
                                             const Json t = std::exchange(m_waiting, std::nullopt).value();
                                             follow_tender(t);
                                         }
                                     }})));
}

void AutoEstimateWidget::on_run()
{
    if (!m_tender || busy())
        return;
    const bool have_key = usage::get_ai_key().has_value();
    // With neither the AI service nor the own prices there is no source of prices, so the user is
    // told what to enable and no job starts.
    if (!have_key && !m_facts->isChecked()) {
        // Without the AI service only the own prices can give a price.
        common::inform(this, QString::fromUtf8(TITLE),
                       QStringLiteral("Без ключа xAI автосмета бере ціни лише з «Мої ціни»: увімкніть «Мої "
                                      "ціни (✓ факт)» або додайте ключ («Налаштування → AI»)."));
        return;
    }
    RunInput in;
    in.ai = have_key;
    in.tender = *m_tender;
    // A cleared switch is passed on as 0 items, whatever number the box shows.
    in.web_items = m_web->isChecked() ? static_cast<std::size_t>(m_web_items->value()) : 0;
    in.settings = current_settings();
    in.use_facts = m_facts->isChecked();
    in.check_requirements = m_req->isChecked();
    start("estimate_run", [in = std::move(in)](const util::Job& job) { return run_estimate(in, job); });
    m_status->setText(QStringLiteral("Запуск...") +
                      (!have_key ? QStringLiteral(" Без ключа xAI — лише ваші ціни.")
                       : m_web->isChecked() ? QStringLiteral(" Веб-пошук цін займає 1–3 хв.")
                                            : QString()));
}

void AutoEstimateWidget::on_stop()
{
    // This only requests the end; the button states change when the worker reports that it has
    // finished. A run may also wind down with a partial result marked "stopped", which on_done
    // displays as such.
    if (m_worker)
        m_worker->cancel();
}

// Needs a result with failed requirements and no running job. The whole shown estimate is copied
// into the input, so the page can change while the retry works.
void AutoEstimateWidget::on_retry()
{
    if (!m_result || busy() || failed_count(*m_result) == 0)
        return;
    RetryInput in;
    // The tender stored with the result is preferred, since the failed items and their documents
    // belong to it. The page's own tender serves only when the result has none.
    const Json& shown_tender = util::field(*m_result, "tender");
    in.tender = shown_tender.is_object() && !shown_tender.empty() ? shown_tender
                                                                  : (m_tender ? *m_tender : Json::object());
    in.key = prozorro::tender_key(in.tender);
    in.settings = current_settings();
    in.shown = *m_result;
    start("estimate_retry", [in = std::move(in)](const util::Job& job) { return run_retry(in, job); });
}

void AutoEstimateWidget::on_recalc()
{
    if (!m_result || busy())
        return;
    // The landed cost converts prices at the bank's rates, which may have to be fetched: the
    // computation runs in a worker so that a slow or unreachable rate service never holds up
    // the window.
    start("estimate_recalc", [items = row_items(*m_result), settings = current_settings(), shown = *m_result](
                                 const util::Job&) { return run_recalc(items, settings, shown); });
    m_status->setText(QStringLiteral("Перерахунок..."));
}

// Prices the lines typed into the text box. They either replace the item list of a tender whose
// items were already handed in, or become a new estimate without a tender.
void AutoEstimateWidget::on_manual()
{
    const std::vector<Json> items = estimate::parse_manual_items(m_manual->toPlainText().toStdString());
    if (items.empty()) {
        common::inform(this, QString::fromUtf8(TITLE),
                       QStringLiteral("Введіть хоча б одну позицію: «Назва; кількість; одиниця»."));
        return;
    }
    if (busy())
        return;
    const std::optional<double> budget = typed_budget(m_budget->text());
    Json list = Json::array();
    for (const Json& item : items)
        list.push_back(item);
    // Keeping the tender's identity lets the estimate be stored under its key. It requires both a
    // key and an existing manual list; a tender with only its own items is replaced by the
    // nameless record below.
    if (m_tender && has_manual_items(*m_tender) && !prozorro::tender_key(*m_tender).empty()) {
        Json t = *m_tender;
        t["manual_items"] = std::move(list);
        if (budget) {
            // Other fields of the value, such as a currency, are preserved. A typed budget is
            // taken to include VAT, and without one the tender's own budget stays.
            Json value = util::field(t, "value").is_object() ? t["value"] : Json::object();
            value["amount"] = *budget;
            value["valueAddedTaxIncluded"] = true;
            t["value"] = std::move(value);
        }
        m_tender = std::move(t);
    } else {
        // The ids are empty because no tender stands behind these items. A missing budget is
        // written as null, not as 0.
        m_tender = Json{
            {"id", ""},
            {"tenderID", ""},
            {"title", "Ручна смета"},
            {"manual_items", std::move(list)},
            {"value", {{"amount", budget ? Json(*budget) : Json(nullptr)}, {"valueAddedTaxIncluded", true}}}};
    }
    m_tender_lbl->setText(common::keep_numbers_whole(
        QStringLiteral("Ручна смета: %1 позицій, бюджет ").arg(items.size()) +
        util::qs(budget ? util::fmt_money(*budget) : std::string("-")) + QStringLiteral(" грн")));
    m_run_btn->setEnabled(true);
    on_run();
}

// Shows any estimate, whether fresh, saved or restored, and works out its margin. The flag
// persist_it is true only for a job's result: it allows storing and sets the failure and the note
// that a caller can collect afterwards. A value that is not an object is ignored.
void AutoEstimateWidget::on_done(Json est, bool persist_it)
{
    if (!est.is_object())
        return;
    Json tender = util::field(est, "tender");
    if (!tender.is_object() || tender.empty())
        tender = m_tender ? *m_tender : Json::object();
    // A run may have loaded the full record, so the page adopts it along with its item count. A
    // tender with manual items is left alone, as its list takes precedence.
    if (!util::list(tender, "items").empty() && m_tender && !has_manual_items(*m_tender)) {
        m_tender = tender;
        const std::size_t n = util::list(tender, "items").size();
        show_tender_label(tender, QStringLiteral("позицій: %1").arg(n));
    }
    const Json& totals = util::field(est, "totals");
    const Json& value = util::field(tender, "value");
    // The margin is derived here and not taken from the estimate, so a saved one is rated against
    // the budget in the merged tender record. Missing VAT flags count as true, both for the budget
    // and for the payer.
    est["margin"] = estimate::calc_margin_and_rating(
        num(value, "amount"), num(totals, "landed"), util::to_number(util::field(totals, "landed_net")),
        util::flag(value, "valueAddedTaxIncluded", true),
        util::flag(util::field(est, "settings"), "vat_payer", true));
    if (!util::field(est, "tender").is_object())
        est["tender"] = tender;
    // The reference totals points into est, so everything that reads it has to stand above this
    // move. The code below works through shown instead.
    m_result = std::move(est);
    const Json& shown = *m_result;
    const std::string key = prozorro::tender_key(tender);

    estimate_view::fill_table(m_table, shown);
    estimate_view::draw_item_chart(m_item_plot, shown);
    estimate_view::draw_total_chart(m_total_plot, shown);
    m_summary->setText(
        common::keep_numbers_whole(estimate_view::summary_html(shown, usage::tender_ai_cost(key))));
    m_summary->show();
    show_summary_area();
    m_status->setText(QStringLiteral("Автосмета готова"));
    m_progress->setValue(100);
    m_recalc_btn->setEnabled(!busy());
    m_export_btn->setEnabled(true);

    // The status is set in rising order of importance: ready, then failed requirements, then a
    // stopped run, then no price at all. A later message replaces an earlier one, so the order of
    // these blocks matters.
    const int failed = failed_count(shown);
    m_retry_btn->setVisible(failed > 0);
    m_retry_btn->setEnabled(failed > 0);
    m_retry_btn->setText(failed > 0 ? QStringLiteral("Повторити невдалі (%1)").arg(failed)
                                    : QStringLiteral("Повторити невдалі"));
    if (failed > 0)
        m_status->setText(QStringLiteral("Автосмета готова частково: вимоги ТЗ не витягнуто для %1 поз. — "
                                         "«Повторити невдалі»")
                              .arg(failed));
    if (const std::string stopped = stopped_text(shown); !stopped.empty()) {
        m_status->setText(QStringLiteral("Автосмета готова частково: ") + util::qs(stopped));
        if (persist_it)
            m_note = "збережено частково: " + stopped;
    }
    if (nothing_priced(shown)) {
        // Shown with its warnings, but neither stored nor counted as the step's result, so the
        // next run prices the items again.
        const std::string reason = unpriced_reason(shown);
        m_status->setText(
            QStringLiteral("⚠ Жодна позиція не отримала ціни") +
            (key.empty() || !persist_it ? QString() : QStringLiteral(" — автосмету не збережено")) +
            (reason.empty() ? QString() : QStringLiteral(": ") + util::qs(reason)));
        if (persist_it)
            m_failure = "жодна позиція не отримала ціни" + (reason.empty() ? "" : " (" + reason + ")");
        return;
    }
    // An estimate without a tender key has nothing to be stored under and stays on the screen
    // only.
    if (!key.empty() && persist_it)
        persist(key);
}

// Stores the shown estimate, then records its summary for the tender list, and only after both
// announces it. Returns false as soon as one step fails; the status line then says which one.
// Requires m_result to be set.
bool AutoEstimateWidget::persist(const std::string& key)
{
    const Json& est = *m_result;
    try {
        estimate::save_estimate(key, est);
    } catch (const std::exception& e) {
        // Nothing else may claim an estimate that is not stored: the cache, the funnel and the
        // signal wait for a store that succeeded; the result stays on screen.
        const QString message = QStringLiteral("Автосмету не збережено: ") + util::qs(e.what());
        m_status->setText(message);
        common::warn(
            this, QString::fromUtf8(TITLE),
            message + QStringLiteral("\nРезультат показано, але не збережено — спробуйте «Перерахувати»."));
        return false;
    }
    const estimate_cache::EstimateFields fields = estimate_cache::fields_of(est);
    const double landed = num(util::field(est, "totals"), "landed");
    try {
        estimate_cache::record(key, est);
    } catch (const std::exception& e) {
        // The estimate itself is stored; the summary and the funnel catch up at the next store.
        m_status->setText(
            QStringLiteral("Автосмету збережено, але не записано в список тендерів і воронку: ") +
            util::qs(e.what()));
        return false;
    }
    // An estimate without a rating sends an invalid QVariant, so receivers can tell a missing
    // rating from a real value.
    emit estimate_done(util::qs(key), landed, fields.rating ? QVariant(*fields.rating) : QVariant());
    state_changed();
    return true;
}

// Displays a stored estimate without storing it again. The page's record is merged into the stored
// tender first, because on_done takes the budget for the margin from there.
void AutoEstimateWidget::show_saved(const Json& est)
{
    Json copy = est;
    Json tender = util::field(est, "tender").is_object() ? est["tender"] : Json::object();
    if (m_tender)
        tender_select::merge_over(tender, *m_tender);
    copy["tender"] = std::move(tender);
    on_done(std::move(copy), false);
    // Set after on_done, which writes its own status text. It has also filled m_result by now, so
    // reading the creation time from it is valid.
    m_status->setText(QStringLiteral("Збережена автосмета від ") +
                      util::qs(util::text_field(*m_result, "created")) +
                      QStringLiteral(" — «Розрахувати», щоб оновити"));
}

// A double click in the source column opens the offer's address, and one in another column opens
// the details. A source cell without a web address does nothing.
void AutoEstimateWidget::on_cell_double_clicked(int row, int column)
{
    if (!m_result || row < 0 || row >= static_cast<int>(util::list(*m_result, "rows").size()))
        return;
    if (column == estimate_view::SOURCE_COL) {
        const QTableWidgetItem* cell = m_table->item(row, column);
        const QString url = cell ? cell->data(estimate_view::URL_ROLE).toString() : QString();
        if (url.startsWith(QStringLiteral("http")))
            common::open_url(this, url);
        return;
    }
    show_details(row);
}

// Opens a window-modal dialog about one row without blocking the caller. Its HTML is built once at
// opening, so a later change of the result does not reach a dialog already on screen.
void AutoEstimateWidget::show_details(int row)
{
    if (!m_result || row < 0 || row >= static_cast<int>(util::list(*m_result, "rows").size()))
        return;
    const Json& r = util::list(*m_result, "rows")[static_cast<std::size_t>(row)];
    auto* dialog = new QDialog(this);
    // The dialog deletes itself when closed, so nobody else may delete it; details() hands out the
    // pointer kept in m_details.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(QStringLiteral("Позиція %1: перевірка і хід пошуку").arg(row + 1));
    common::resize_within_screen(dialog, 980, 720);
    auto* lay = new QVBoxLayout(dialog);
    auto* view = new QTextBrowser;
    // The browser must not follow links itself, as that would try to load the address into this
    // view.
    view->setOpenLinks(false);
    // Only web addresses leave the program, through the shared opener.
    connect(view, &QTextBrowser::anchorClicked, dialog,
            [dialog](const QUrl& url) { common::open_url(dialog, url.toString()); });
    view->setHtml(common::keep_numbers_whole(
        util::qs(compliance::detail_html(util::field(r, "item"), util::field(r, "best")))));
    lay->addWidget(view, 1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    lay->addWidget(box);
    m_details = dialog;
    dialog->show();
}

void AutoEstimateWidget::on_export()
{
    const QString title = QStringLiteral("Експорт");
    if (!m_result) {
        common::inform(this, title, QStringLiteral("Спочатку порахуйте ціни позицій («Розрахувати»)."));
        return;
    }
    // The number saved with the result names the file, then that of the page's tender, and finally
    // "manual", which gives "smeta_manual".
    std::string tid = util::text_field(util::field(*m_result, "tender"), "tenderID");
    if (tid.empty() && m_tender)
        tid = util::text_field(*m_tender, "tenderID");
    const QString path =
        common::ask_export_path(this, QStringLiteral("Зберегти автосмету"),
                                util::qs("smeta_" + (tid.empty() ? std::string("manual") : tid)));
    if (path.isEmpty())
        return;
    try {
        // The message shows the path returned by the writer, not the one chosen in the dialog.
        const std::string written = common::export_rows(path.toStdString(), estimate_view::EXPORT_HEADERS,
                                                        estimate_view::export_rows(*m_result));
        common::inform(this, title, QStringLiteral("Збережено: ") + util::qs(written));
    } catch (const std::exception& e) {
        common::warn(this, title, QStringLiteral("Помилка збереження: ") + util::qs(e.what()));
    }
}

// Knows one kind of content, "result", and reports it only if at least one row has an offer. An
// unpriced estimate on screen does not count.
bool AutoEstimateWidget::holds(const std::string& what) const
{
    return what == "result" && m_result && !nothing_priced(*m_result);
}

// Hands the text over and empties it, so one failure is reported once. An empty string means there
// is nothing to report.
std::string AutoEstimateWidget::take_failure()
{
    return std::exchange(m_failure, std::string());
}

std::string AutoEstimateWidget::take_note()
{
    return std::exchange(m_note, std::string());
}

// Starts the pricing for a caller that runs several steps and returns the job to wait for. The
// result is null for another action, and also when on_run declined and nothing is running.
Worker* AutoEstimateWidget::start_step(const std::string& action, const Json& tender, const Json& items)
{
    if (action != "estimate")
        return nullptr;
    if (items.is_array() && !items.empty()) {
        std::vector<Json> list(items.begin(), items.end());
        set_items(tender, list, true);
    } else {
        set_tender(tender, true);
    }
    return worker();
}

Json AutoEstimateWidget::page_tender() const
{
    return m_tender ? *m_tender : Json::object();
}

Worker* AutoEstimateWidget::running_job() const
{
    return worker();
}

// A non-empty item array replaces the tender's own items; an empty or missing one means the tender
// is opened as it is.
void AutoEstimateWidget::open_tender(const Json& tender, bool autostart, const Json& items)
{
    if (items.is_array() && !items.empty())
        set_items(tender, std::vector<Json>(items.begin(), items.end()), autostart);
    else
        set_tender(tender, autostart);
}

// The snapshot is a copy of the estimate, independent of later changes. An empty std::any stands
// for nothing worth keeping, which includes an unpriced estimate.
std::any AutoEstimateWidget::snapshot() const
{
    return holds("result") ? std::any(*m_result) : std::any();
}

void AutoEstimateWidget::restore(const std::any& snap)
{
    // The pointer form of any_cast gives null for an empty snapshot or another type, so these are
    // ignored without an exception. The estimate is shown but not stored again.
    if (const Json* est = std::any_cast<Json>(&snap))
        on_done(*est, false);
}

// Loads the stored estimate of the current tender, if both exist. Unlike follow_tender it does not
// catch errors, so a failed load reaches the caller.
void AutoEstimateWidget::show_stored()
{
    if (!m_tender)
        return;
    if (const auto stored = estimate::load_estimate(prozorro::tender_key(*m_tender)))
        show_saved(*stored);
}

void AutoEstimateWidget::reset()
{
    clear_result();
    m_status->clear();
    m_progress->setValue(0);
}

// Tells the user that the rows on the page belong to another tender than the one now selected. The
// note is hidden when no job runs, when the job is for the selected tender, or when the job has no
// tender key, as with a manual estimate.
void AutoEstimateWidget::busy_for(const Json& current)
{
    if (!busy() || m_job_key.empty() || prozorro::tender_key(current) == m_job_key) {
        m_busy->hide();
        return;
    }
    m_busy->setText(QStringLiteral("⏳ Ще триває пошук цін для тендера <b>") +
                    util::qs(util::html_escape(m_job_id)) +
                    QStringLiteral("</b> — нижче його позиції; тендер <b>") +
                    util::qs(util::html_escape(prozorro::public_id(current))) +
                    QStringLiteral("</b> з'явиться тут, щойно робота завершиться."));
    m_busy->show();
}

// Adds a record's fields to the tender without touching the result or the label. The caller has to
// make sure it is the same tender, as the keys are not compared.
void AutoEstimateWidget::merge_tender(const Json& t)
{
    if (!m_tender || !t.is_object())
        return;
    tender_select::merge_over(*m_tender, t);
}

// Divides the height when the summary first appears. While the area is visible it returns at once,
// so sizes the user has dragged survive a recalculation.
void AutoEstimateWidget::show_summary_area()
{
    if (!m_summary_area->isHidden())
        return;
    m_summary_area->show();
    // Before the page is first laid out its height means nothing: the shares of a usual height.
    const int total = m_split->isVisible() ? std::max(m_split->height(), 120) : 300;
    // The table of results keeps the larger part; the summary and the charts scroll in theirs.
    const int summary = std::min(m_summary->sizeHint().height() + 4, total / 4);
    // The summary gets at most a quarter, the charts a third of the rest and the table what
    // remains. With a height of 600 and a summary hint of 120, that is 124, then (600 - 124) / 3 =
    // 158 for the charts and 318 for the table.
    const int charts = (total - summary) / 3;
    m_split->setSizes({summary, total - summary - charts, charts});
}

// The preferred height equals the minimum, so the page does not ask its container for more height
// than it needs; the splitter takes up whatever it is given.
QSize AutoEstimateWidget::sizeHint() const
{
    return {QWidget::sizeHint().width(), minimumSizeHint().height()};
}

// The widgets are only hidden, and the other methods go on writing to the tender label as before.
void AutoEstimateWidget::strip_chrome()
{
    // The workspace shows the tender in its selector and the steps in its bar.
    m_title->hide();
    m_tender_lbl->hide();
    m_next_btn->hide();
}

} // namespace estimate_tab
