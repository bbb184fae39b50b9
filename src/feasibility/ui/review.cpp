/*
 * Builds the dialog that compares our bids with the award results. The constructor creates the
 * widgets and ends with load(), which reads the stored reviews, fills the table, derives the
 * suggestions and shows the current tuning. run() starts a background job; when its result
 * arrives, only the failed entries are kept in m_errors and load() runs again, so the table shows
 * those failures above whatever the store now holds. apply_selected() relies on the list rows and
 * m_suggestions sharing the same order, which load() sets up by filling both together.
 */
#include "feasibility/ui/review.h"

#include <cmath>

#include <QBrush>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/prozorro.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "core/ui/run_panel.h"
#include "core/util.h"
#include "core/worker.h"

namespace review {

using util::qs;

// fill_table() writes its cells by column number, 0 to 8, so adding, removing or moving a header
// here needs the same change there.
const std::vector<const char*> HEADERS = {"Тендер",         "Результат",  "Наша ціна", "Місце",  "Переможець",
                                          "Ціна переможця", "Різниця, %", "Учасників", "Причина"};

namespace {

const char* const TITLE = "Розбір";

// Money with two decimals, "—" when absent or 0.
QString money_or_dash(const std::optional<double>& v)
{
    return v && *v != 0 ? qs(util::fmt_money(*v)) : QStringLiteral("—");
}

// Table items are editable by default, so only that flag is cleared and selection keeps working.
// The item has no owner until setItem() hands it to the table.
QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

// An outcome missing from the list gets a null label, not an empty one; fill_table() tests for it
// and prints the raw outcome text on white.
OutcomeLook outcome_look(const std::string& outcome)
{
    static const std::vector<std::pair<std::string, OutcomeLook>> looks = {
        {"won", {"виграли", "#d1e7dd"}},
        {"lost", {"програли", "#f8d7da"}},
        {"disqualified", {"відхилено", "#f8d7da"}},
        {"cancelled", {"скасовано", "#e9ecef"}},
        {"pending", {"очікує", "#fff3cd"}},
        {"error", {"помилка", "#e9ecef"}},
    };
    for (const auto& [name, look] : looks)
        if (name == outcome)
            return look;
    return {nullptr, "#ffffff"};
}

std::string signed_pct(double v)
{
    std::string text = util::fmt_fixed(v, 1);
    // A small negative such as -0.04 rounds to "-0.0", which would show a minus on a zero; it is
    // turned into "0.0" first and so comes out as "+0.0".
    if (text == "-0.0")
        text = "0.0";
    return text.front() == '-' ? text : "+" + text;
}

ReviewDialog::ReviewDialog(QWidget* parent, postmortem::Fetch fetch)
    : QDialog(parent), m_fetch(std::move(fetch))
{
    // An empty std::function throws when called, so the default is put in place here, before run()
    // can copy it into a job.
    if (!m_fetch)
        m_fetch = [](const Json& lookup) { return prozorro::fetch_full_by_any_id(lookup); };
    setWindowTitle(QStringLiteral("Розбір після підсумків"));
    resize(1100, 640);

    auto* lay = new QVBoxLayout(this);
    lay->addWidget(common::hint_label(
        QStringLiteral("Наша ціна проти переможця, причини відхилення з рішень замовника і підказки для "
                       "вердикту go/no-go."),
        QStringLiteral("Дані беруться з Prozorro для тендерів воронки зі статусами «подали / виграли / "
                       "програли». Ваш ЄДРПОУ — з «Налаштування → Моніторинг» або профілю компанії. Якщо "
                       "пропозиції ще приховані, наша ціна береться з колонки «Наша ціна» воронки. Підказки "
                       "застосовуються лише після натискання «Застосувати».")));

    m_run = new QPushButton(QStringLiteral("🔄 Розібрати з Prozorro"));
    m_run->setStyleSheet(common::style_button(QStringLiteral("#0b5ed7")));
    m_codes = new QLabel;
    m_codes->setObjectName(QStringLiteral("codes"));
    // One row: the run button, the bar and the codes the review looks for.
    m_panel = new run_panel::RunPanel(m_run, nullptr, m_codes);
    // The panel sets no condition of its own on starting; a second start is refused by the
    // running() check in run().
    m_panel->set_can_run([] { return true; });
    m_panel->bar_in_row(0);
    m_panel->status_in_row(1);
    m_progress = m_panel->bar();
    m_progress->setMaximumWidth(220);
    lay->addWidget(m_panel);

    // The column count comes from HEADERS, so the labels set below always match the number of
    // columns.
    m_table = new QTableWidget(0, static_cast<int>(HEADERS.size()));
    QStringList headers;
    for (const char* h : HEADERS)
        headers << QString::fromUtf8(h);
    m_table->setHorizontalHeaderLabels(headers);
    common::style_table(m_table);
    m_table->horizontalHeader()->setStretchLastSection(true);
    lay->addWidget(m_table, 2);

    auto* heading = new QLabel(QStringLiteral("Висновки і налаштування вердикту"));
    heading->setStyleSheet(QStringLiteral("font-weight:bold;"));
    lay->addWidget(heading);

    m_list = new QListWidget;
    m_list->setWordWrap(true);
    lay->addWidget(m_list, 1);

    auto* bottom = new QHBoxLayout;
    auto* apply = new QPushButton(QStringLiteral("Застосувати вибране"));
    apply->setStyleSheet(common::style_button(QStringLiteral("#198754")));
    auto* reset_button = new QPushButton(QStringLiteral("Скинути налаштування вердикту"));
    m_tuning = new QLabel;
    m_tuning->setObjectName(QStringLiteral("tuning"));
    bottom->addWidget(apply);
    bottom->addWidget(reset_button);
    bottom->addStretch(1);
    bottom->addWidget(m_tuning);
    lay->addLayout(bottom);

    connect(m_run, &QPushButton::clicked, this, &ReviewDialog::run);
    connect(apply, &QPushButton::clicked, this, &ReviewDialog::apply_selected);
    connect(reset_button, &QPushButton::clicked, this, &ReviewDialog::reset);

    // Comes last because load() writes to the codes label, the table, the list and the tuning
    // line, which must all exist by then.
    load();
}

void ReviewDialog::load()
{
    const auto codes = postmortem::our_codes();
    m_codes->setText(QStringLiteral("Наш ЄДРПОУ: ") +
                     (codes.empty() ? QStringLiteral("не вказано — результат за ціною з воронки")
                                    : qs(util::join(codes, ", "))));

    // The suggestions are drawn from the stored reviews alone; the errors of the last run reach
    // the table through fill_table() but have no influence on the advice.
    const auto reviews = postmortem::list_reviews();
    fill_table(reviews);

    m_suggestions = postmortem::suggestions(reviews);
    // The list is rebuilt from nothing on each load, so ticks that were set but not applied are
    // lost, also when a finished run triggers the reload.
    m_list->clear();
    for (const auto& s : m_suggestions) {
        auto* item =
            new QListWidgetItem((s.change ? QStringLiteral("⚙ ") : QStringLiteral("• ")) + qs(s.text));
        // Only a suggestion that carries a change gets a tick box, and it starts unticked so
        // nothing is applied without a choice. List items are user-checkable by default, hence the
        // flag is removed from the purely informative ones.
        if (s.change) {
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
        } else {
            item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
        }
        m_list->addItem(item);
    }
    refresh_tuning();
}

void ReviewDialog::fill_table(const std::vector<postmortem::Review>& reviews)
{
    // Holds pointers, not copies: m_errors and the caller's vector both stay unchanged until this
    // method returns. Errors are added first, which puts them in the top rows.
    std::vector<const postmortem::Review*> shown;
    for (const auto& e : m_errors)
        shown.push_back(&e);
    for (const auto& r : reviews)
        shown.push_back(&r);

    // With sorting on, setting an item in the sorted column could move the row at once, and the
    // remaining cells would land in another tender's row.
    m_table->setSortingEnabled(false);
    m_table->setRowCount(static_cast<int>(shown.size()));
    for (int row = 0; row < static_cast<int>(shown.size()); ++row) {
        const auto& r = *shown[static_cast<std::size_t>(row)];
        const auto look = outcome_look(r.outcome);
        auto* outcome = cell(look.label ? QString::fromUtf8(look.label) : qs(r.outcome));
        outcome->setBackground(QBrush(QColor(QString::fromLatin1(look.background))));

        QString place = QStringLiteral("—");
        // Rank 2 among 5 bids reads "2 з 5"; without a rank the dash stays.
        if (r.our_rank)
            place = QStringLiteral("%1 з %2").arg(*r.our_rank).arg(r.n_bids);

        auto* reason = cell(qs(r.reason));
        if (r.is_error())
            // A load error's text is long and the column narrow.
            reason->setToolTip(plain_text::tip(r.reason));
        // One line per rejected bidder, as "name: reason". This runs after the error case, so if a
        // review had both, the rejections would replace the error text in the tooltip.
        if (!r.rejected.empty()) {
            QStringList lines;
            for (const auto& rej : r.rejected)
                lines << qs(rej.name + ": " + rej.reason);
            reason->setToolTip(plain_text::tip(lines.join(QLatin1Char('\n'))));
        }

        // Entry 1 is an empty placeholder that keeps the array index equal to the column number;
        // the loop below puts the coloured outcome item there instead. The reason is set
        // separately because it carries a tooltip.
        const QString cells[] = {
            qs(r.tenderID),
            {},
            money_or_dash(r.our_price),
            place,
            r.winner && !r.winner->name.empty() ? qs(r.winner->name) : QStringLiteral("—"),
            money_or_dash(r.winner ? r.winner->amount : std::nullopt),
            r.delta_pct ? qs(signed_pct(*r.delta_pct)) : QStringLiteral("—"),
            r.n_bids > 0 ? QString::number(r.n_bids) : QStringLiteral("—"),
        };
        for (int col = 0; col < 8; ++col)
            m_table->setItem(row, col, col == 1 ? outcome : cell(cells[col]));
        m_table->setItem(row, 8, reason);
    }
    // Column widths are measured from the contents, so this has to follow the filling of the rows.
    m_table->resizeColumnsToContents();
    m_table->horizontalHeader()->setStretchLastSection(true);
}

void ReviewDialog::refresh_tuning()
{
    m_tuning->setText(qs(postmortem::tuning_line(postmortem::tuning_cfg())));
}

void ReviewDialog::run()
{
    // m_worker is a QPointer, so it turns null by itself when the worker object is destroyed, and
    // a new run becomes possible.
    if (running())
        return;
    m_panel->started();
    // The fetch function is captured by value, so the job works on its own copy and does not reach
    // into the dialog for it while running in the background.
    m_worker = start_job(
        this, "review_run",
        [fetch = m_fetch](const util::Job& job) {
            return postmortem::run_reviews(fetch, postmortem::REVIEW_STATUSES, job);
        },
        m_panel->handlers<std::vector<postmortem::Review>>({
            .on_result =
                [this](std::vector<postmortem::Review> out) {
                    // Errors of the previous run are dropped first, so a tender that now loads
                    // leaves no old error row. Successful entries are ignored here because load()
                    // reads them back from the store; it must come after the loop, since
                    // fill_table() shows m_errors.
                    m_errors.clear();
                    for (auto& r : out)
                        if (r.is_error())
                            m_errors.push_back(std::move(r));
                    load();
                },
            .on_error =
                [this](const QString& message) { common::warn(this, QString::fromUtf8(TITLE), message); },
            // The line beside the bar keeps the codes the review looks for.
            .on_progress = [this](int percent, const QString&) { m_progress->setValue(percent); },
            .on_finished = [this] { m_progress->setValue(100); },
        }));
}

void ReviewDialog::apply_selected()
{
    // One flag per suggestion, by index. With three suggestions where only the first and third
    // propose a change and the third is ticked, the result is false, false, true.
    std::vector<bool> ticked(m_suggestions.size(), false);
    for (int i = 0; i < m_list->count() && i < static_cast<int>(ticked.size()); ++i) {
        const auto* item = m_list->item(i);
        ticked[static_cast<std::size_t>(i)] =
            (item->flags() & Qt::ItemIsUserCheckable) && item->checkState() == Qt::Checked;
    }
    // The tuning line is refreshed whatever the count, while the message appears only when at
    // least one change was applied.
    const int applied = postmortem::apply_ticked(m_suggestions, ticked);
    refresh_tuning();
    if (applied > 0)
        common::inform(
            this, QString::fromUtf8(TITLE),
            QStringLiteral("Застосовано: %1. Нові ваги діють у вкладці «Доцільність».").arg(applied));
}

// Redraws only the tuning line; the table and the suggestion list stay as they were.
void ReviewDialog::reset()
{
    postmortem::reset_tuning();
    refresh_tuning();
}

} // namespace review
