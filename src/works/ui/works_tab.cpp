#include "works/ui/works_tab.h"

#include <algorithm>
#include <utility>

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ai/usage.h"
#include "core/prozorro.h"
#include "core/storage.h"
#include "core/tender_select.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "core/ui/run_panel.h"
#include "core/ui/tables.h"
#include "core/worker.h"
#include "partners/partners.h"
#include "core/tender_cache_entry.h"
#include "search/directions.h"
#include "search/profiles.h"
#include "search/sources.h"
#include "works/ui/executors_page.h"
#include "works/ui/offers_page.h"
#include "works/ui/solution_page.h"
#include "works/ui/work_dialog.h"

namespace works_tab {

const QStringList TREE_HEADERS = {QStringLiteral("Робота"),       QStringLiteral("Тип"),
                                  QStringLiteral("Обсяг"),        QStringLiteral("Од."),
                                  QStringLiteral("Строк"),        QStringLiteral("Ліцензії"),
                                  QStringLiteral("Хто"),          QStringLiteral("Статус"),
                                  QStringLiteral("Собівартість"), QStringLiteral("Чому")};

namespace {

const char* const TITLE = "Роботи";
const char* const NO_DIRECTION = "— без напряму —";
const char* const AI_TIP =
    "AI розбиває документацію на роботи з обсягами, строками й ліцензіями (≈0,05–0,3 $)";
const char* const NO_KEY_TIP = "Потрібен ключ xAI (Налаштування → AI)";
constexpr std::size_t MAX_RISK_LINES = 60;
// The sources ticked without a direction, or for a direction without a list of its own.
const std::vector<std::string> DEFAULT_SOURCES = {sources::PARTNERS, sources::CAPTURE, sources::PROZORRO,
                                                  sources::LICENSES, sources::PLACES,  sources::ROBOTA,
                                                  sources::OLX,      sources::BROWSER};
constexpr int EXECUTORS_TAB = 1;
constexpr int OFFERS_TAB = 2;
constexpr int SOLUTION_TAB = 3;

using common::button;

std::string who_text(const works::WorkItem& w)
{
    return w.who == "self" ? "самі" : "виконавець";
}

std::string tender_line(const Json& t)
{
    const double amount = util::num_field(util::field(t, "value"), "amount");
    std::string region =
        util::trim(util::text_field(util::field(util::field(t, "procuringEntity"), "address"), "region"));
    if (region.empty())
        region = "—";
    return "<b>" + util::html_escape(prozorro::public_id(t)) + "</b> — " +
           util::html_escape(util::left(util::text_field(t, "title"), 160)) + " • " +
           util::fmt_money(amount) + " грн • " + util::html_escape(region);
}

// The result of the AI breakdown job: the tender as it was read in full, and the new works.
struct AiOutcome
{
    Json tender;
    works::WorksRecord record;
};

} // namespace

WorksWidget::WorksWidget(QWidget* parent) : QWidget(parent)
{
    m_title = new QLabel(QString::fromUtf8(TITLE));
    m_title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
    m_title->setToolTip(
        QStringLiteral("Розбивка тендера на роботи, хто виконує, пошук виконавців, КП і підсумкове рішення"));
    m_tender_lbl = new QLabel(QStringLiteral("Тендер не вибрано"));
    m_tender_lbl->setTextFormat(Qt::RichText);
    m_tender_lbl->setWordWrap(true);
    m_busy = common::busy_note();

    m_tabs = new QTabWidget;
    m_tabs->addTab(build_breakdown_page(), QStringLiteral("1. Розбивка"));
    m_tabs->setTabToolTip(0, QStringLiteral("Дерево робіт і карта покриття"));
    m_executors = new executors_page::ExecutorsPage(*this);
    add_page(m_executors, QStringLiteral("2. Виконавці"),
             QStringLiteral("Пошук виконавців для кожної роботи"));
    m_offers = new offers_page::OffersPage(*this);
    add_page(m_offers, QStringLiteral("3. КП"), QStringLiteral("Надіслані запити й отримані пропозиції"));
    m_solution_page = new solution_page::SolutionPage(*this);
    add_page(m_solution_page, QStringLiteral("4. Рішення"),
             QStringLiteral("Найкраща комбінація виконавців, собівартість, маржа, GO/NO-GO"));
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == OFFERS_TAB)
            m_offers->fill();
        else if (index == SOLUTION_TAB)
            m_solution_page->fill();
    });

    m_status = plain_text::label(new QLabel); // names of partners and candidates, servers' messages
    m_status->setWordWrap(true);
    // The page's jobs start from the buttons of its sub-pages: the panel holds the bar and the line.
    auto* panel = new run_panel::RunPanel(nullptr, nullptr, m_status);
    panel->thin_bar();
    m_progress = panel->bar();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(m_tender_lbl);
    layout->addWidget(m_busy);
    // The line that tells what a button did stands above the sub-pages, near their buttons: under
    // them it would be below a low window's fold, and the button would seem to do nothing.
    layout->addWidget(panel);
    layout->addWidget(m_tabs, 1);

    enable_buttons();
}

QWidget* WorksWidget::build_breakdown_page()
{
    auto* page = new QWidget;
    m_dir_combo = new QComboBox;
    m_dir_combo->setToolTip(QStringLiteral("Типи робіт, ліцензії і джерела виконавців беруться з напряму"));
    m_dir_combo->setMinimumWidth(200);
    m_ai_btn = button("AI-розбивка", "#6f42c1", AI_TIP);
    m_items_btn =
        button("З позицій", "#0b5ed7", "Без AI: 1 позиція тендера / аналізу документації = 1 робота");
    m_add_btn = button("+ Робота", "#198754");
    m_edit_btn = button("Змінити", "#495057");
    m_del_btn = button("Видалити", "#dc3545");
    m_flip_btn = button("Самі ⇄ Виконавець", "#fd7e14", "Змінити, хто виконує вибрану роботу");
    m_export_btn = button("Експорт", "#20c997");

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Напрям:")));
    row->addWidget(m_dir_combo);
    for (QPushButton* b : {m_ai_btn, m_items_btn, m_add_btn, m_edit_btn, m_del_btn, m_flip_btn, m_export_btn})
        row->addWidget(b);
    row->addStretch(1);

    m_coverage = new QLabel;
    m_coverage->setTextFormat(Qt::RichText);
    m_coverage->setWordWrap(true);

    m_tree = new QTreeWidget;
    m_tree->setColumnCount(static_cast<int>(TREE_HEADERS.size()));
    m_tree->setHeaderLabels(TREE_HEADERS);
    m_tree->setAlternatingRowColors(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setToolTip(
        QStringLiteral("Подвійний клік — редагувати. Колір статусу: зелений — самі, синій — партнер, "
                       "помаранчевий — кандидати, червоний — нікого (ризик)"));
    // Names get the room they need; the short columns keep their titles' width.
    tables::fit_tree(m_tree);

    m_risks = new QLabel;
    m_risks->setTextFormat(Qt::RichText);
    m_risks->setWordWrap(true);
    m_risks->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto* risks_area = new QScrollArea;
    risks_area->setFrameShape(QFrame::NoFrame);
    risks_area->setWidgetResizable(true);
    risks_area->setMaximumHeight(140);
    risks_area->setWidget(m_risks);

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(row);
    layout->addWidget(m_coverage);
    layout->addWidget(m_tree, 1);
    layout->addWidget(risks_area);

    connect(m_dir_combo, &QComboBox::currentIndexChanged, this, [this] { apply_direction(); });
    connect(m_ai_btn, &QPushButton::clicked, this, &WorksWidget::on_ai);
    connect(m_items_btn, &QPushButton::clicked, this, &WorksWidget::on_items);
    connect(m_add_btn, &QPushButton::clicked, this, &WorksWidget::on_add);
    connect(m_edit_btn, &QPushButton::clicked, this, &WorksWidget::on_edit);
    connect(m_del_btn, &QPushButton::clicked, this, &WorksWidget::on_delete);
    connect(m_flip_btn, &QPushButton::clicked, this, &WorksWidget::on_flip);
    connect(m_export_btn, &QPushButton::clicked, this, &WorksWidget::on_export);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        const QString id = item ? item->data(0, WORK_ID_ROLE).toString() : QString();
        if (!id.isEmpty())
            edit_work(util::ss(id));
    });
    return page;
}

void WorksWidget::add_page(QWidget* page, const QString& label, const QString& tip)
{
    const int index = m_tabs->addTab(page, label);
    m_tabs->setTabToolTip(index, tip);
}

Worker* WorksWidget::ai_worker() const
{
    return m_ai_running ? m_ai_worker.data() : nullptr;
}

Worker* WorksWidget::worker() const
{
    return m_executors->worker();
}

QPushButton* WorksWidget::find_btn() const
{
    return m_executors->find_btn();
}

QPushButton* WorksWidget::find_all_btn() const
{
    return m_executors->find_all_btn();
}

QPushButton* WorksWidget::asm_btn() const
{
    return m_solution_page->asm_btn();
}

QPushButton* WorksWidget::feas_btn() const
{
    return m_solution_page->feas_btn();
}

std::string WorksWidget::key() const
{
    return m_tender ? prozorro::tender_key(*m_tender) : std::string();
}

std::vector<partners::Quote> WorksWidget::quotes() const
{
    const std::string k = key();
    return k.empty() ? std::vector<partners::Quote>{} : partners::list_quotes(k);
}

void WorksWidget::on_captured(const receiver::CaptureEvent& event)
{
    m_executors->on_captured(event);
}

void WorksWidget::set_tender(const Json& t, bool autostart)
{
    m_tender = t.is_object() ? t : Json::object();
    const std::string key = prozorro::tender_key(*m_tender);
    const std::optional<works::WorksRecord> stored = works::load_works(key);
    m_stored = stored.has_value();
    m_data = stored ? *stored : works::WorksRecord{};
    m_results.clear();
    m_solution = assembly::get_solution(key);
    fill_directions();
    m_tender_lbl->setText(common::keep_numbers_whole(util::qs(tender_line(*m_tender))));
    enable_buttons();
    double goods = 0;
    if (!key.empty())
        if (const auto entry = storage::cache_tenders().get(key))
            if (const auto fields = tender_cache_entry::estimate_fields(*entry))
                goods = fields->cost_basis;
    m_solution_page->set_goods(goods);
    show_status_line();
    refresh_all();
    if (autostart && m_data.works.empty())
        on_items();
}

void WorksWidget::show_status_line()
{
    std::string text = m_data.works.empty() ? std::string("Робіт ще немає: «AI-розбивка» або «З позицій»")
                                            : "Робіт: " + std::to_string(m_data.works.size()) + " (з " +
                                                  m_data.updated.value_or("") + ")";
    if (!profiles::company_filled())
        text +=
            " • ⚠ Заповніть профіль компанії (Налаштування → Компанія), інакше все — «потрібен виконавець»";
    m_status->setText(util::qs(text));
}

void WorksWidget::enable_buttons()
{
    const bool has = m_tender.has_value();
    const bool key = usage::get_ai_key().has_value();
    m_ai_btn->setEnabled(has && key && !ai_worker());
    m_ai_btn->setToolTip(QString::fromUtf8(key ? AI_TIP : NO_KEY_TIP));
    m_items_btn->setEnabled(has);
    m_add_btn->setEnabled(has);
    m_executors->enable_buttons();
    m_solution_page->asm_btn()->setEnabled(has);
}

void WorksWidget::fill_directions()
{
    m_dirs = directions::load();
    int index = 0;
    const std::string stored = m_data.direction.value_or("");
    std::string wanted = stored;
    if (wanted.empty() && m_tender)
        if (const auto best = directions::match_direction(*m_tender, m_dirs))
            wanted = best->name;
    {
        const QSignalBlocker block(m_dir_combo);
        m_dir_combo->clear();
        m_dir_combo->addItem(QString::fromUtf8(NO_DIRECTION));
        for (std::size_t i = 0; i < m_dirs.size(); ++i) {
            m_dir_combo->addItem(util::qs(m_dirs[i].name));
            if (index == 0 && !wanted.empty() && m_dirs[i].name == wanted)
                index = static_cast<int>(i) + 1;
        }
        m_dir_combo->setCurrentIndex(index);
    }
    apply_direction();
}

void WorksWidget::apply_direction()
{
    const int index = m_dir_combo->currentIndex();
    if (index > 0 && static_cast<std::size_t>(index) <= m_dirs.size())
        m_direction = m_dirs[static_cast<std::size_t>(index) - 1];
    else
        m_direction.reset();
    const bool key_set = usage::get_ai_key().has_value();
    m_executors->set_sources(
        m_direction && !m_direction->sources.empty() ? m_direction->sources : DEFAULT_SOURCES, key_set);
    // The works remember the direction they were built for; "no direction" forgets nothing.
    if (m_direction && m_tender && !m_data.works.empty() &&
        m_data.direction.value_or("") != m_direction->name) {
        m_data.direction = m_direction->name;
        save();
    }
}

std::vector<std::string> WorksWidget::work_types() const
{
    return m_direction ? m_direction->work_types : std::vector<std::string>{};
}

void WorksWidget::save()
{
    if (!m_tender)
        return;
    const std::string key = prozorro::tender_key(*m_tender);
    if (key.empty())
        return;
    m_data = works::save_works(key, m_data);
    m_stored = true;
    emit data_changed();
    state_changed();
}

void WorksWidget::refresh_all()
{
    fill_tree();
    m_executors->fill_wlist();
    if (m_tabs->currentIndex() == OFFERS_TAB)
        m_offers->fill();
    else if (m_tabs->currentIndex() == SOLUTION_TAB)
        m_solution_page->fill();
}

void WorksWidget::fill_tree()
{
    // The selected work stays selected across a refill.
    const QTreeWidgetItem* current = m_tree->currentItem();
    const QString keep = current ? current->data(0, WORK_ID_ROLE).toString() : QString();
    m_tree->clear();
    const std::vector<works::WorkItem>& list = m_data.works;
    if (list.empty()) {
        m_coverage->clear();
        m_risks->clear();
        return;
    }
    const std::string key = m_tender ? prozorro::tender_key(*m_tender) : std::string();
    const std::vector<partners::Quote> quotes =
        key.empty() ? std::vector<partners::Quote>{} : partners::list_quotes(key);
    const works::Coverage cov = works::coverage(list, quotes);

    std::vector<std::pair<std::string, QTreeWidgetItem*>> sections;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const works::WorkItem& w = list[i];
        const std::string section = w.section.empty() ? std::string("Роботи") : w.section;
        auto found =
            std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.first == section; });
        QTreeWidgetItem* parent = nullptr;
        if (found == sections.end()) {
            parent = new QTreeWidgetItem(m_tree, QStringList{util::qs(section)});
            QFont bold = parent->font(0);
            bold.setBold(true);
            parent->setFont(0, bold);
            sections.emplace_back(section, parent);
        } else {
            parent = found->second;
        }
        const std::string status = i < cov.rows.size() ? cov.rows[i].status : works::work_status(w, quotes);
        auto* item = new QTreeWidgetItem(
            parent,
            QStringList{util::qs(w.name), util::qs(w.work_type), util::qs(util::num_general(w.volume)),
                        util::qs(w.unit), util::qs(w.deadline), util::qs(util::join(w.licenses, "; ")),
                        util::qs(who_text(w)), util::qs(status),
                        w.self_cost && *w.self_cost != 0 ? util::qs(util::fmt_money(*w.self_cost))
                                                         : QString(),
                        util::qs(w.reason)});
        item->setData(0, WORK_ID_ROLE, util::qs(w.id));
        if (!keep.isEmpty() && keep == util::qs(w.id))
            m_tree->setCurrentItem(item);
        item->setToolTip(0, plain_text::tip(w.note.empty() ? w.name : w.name + "\nДжерело: " + w.note));
        const auto color = works::STATUS_COLORS.find(status);
        if (color != works::STATUS_COLORS.end()) {
            item->setBackground(7, QColor(util::qs(color->second)));
            item->setForeground(7, QColor(Qt::white));
        }
        if (const auto tip = works::STATUS_TIPS.find(status); tip != works::STATUS_TIPS.end())
            item->setToolTip(7, util::qs(tip->second));
    }
    m_tree->expandAll();

    std::string line = "<b>Карта покриття</b> (" + std::to_string(cov.n) + " робіт, закрито " +
                       util::fmt_fixed(cov.covered_pct, 0) + "%)";
    for (const auto& [status, count] : cov.counts) {
        const auto color = works::STATUS_COLORS.find(status);
        line +=
            " <span style=\"background:" + (color != works::STATUS_COLORS.end() ? color->second : "#6c757d") +
            "; color:white;\">&nbsp;" + util::html_escape(status) + ": " + std::to_string(count) +
            "&nbsp;</span>";
    }
    m_coverage->setText(util::qs(line));

    std::string risks;
    if (cov.risks.empty()) {
        risks = "<b style=\"color:#198754\">Усі роботи закриті</b>";
    } else {
        risks = "<b style=\"color:#dc3545\">Ризики:</b>";
        for (std::size_t i = 0; i < cov.risks.size() && i < MAX_RISK_LINES; ++i)
            risks += "<br>• " + util::html_escape(cov.risks[i]);
        if (cov.risks.size() > MAX_RISK_LINES)
            risks += "<br>… ще " + std::to_string(cov.risks.size() - MAX_RISK_LINES);
    }
    m_risks->setText(util::qs(risks));
}

void WorksWidget::replace_breakdown(works::WorksRecord fresh)
{
    // Equal works (the name without case, the section exactly) keep what the user gave them, so
    // the requests and quotes tied to a work's id stay attached. Each old work passes its fields
    // on to one new work only, so two new works never share an id.
    std::vector<bool> used(m_data.works.size(), false);
    for (works::WorkItem& w : fresh.works) {
        const std::string name = util::lower(w.name);
        for (std::size_t i = 0; i < m_data.works.size(); ++i) {
            const works::WorkItem& old = m_data.works[i];
            if (used[i] || old.section != w.section || util::lower(old.name) != name)
                continue;
            used[i] = true;
            if (!old.id.empty())
                w.id = old.id;
            if (old.self_cost && *old.self_cost != 0)
                w.self_cost = old.self_cost;
            if (old.candidates.is_array() && !old.candidates.empty())
                w.candidates = old.candidates;
            if (!old.assigned.is_null() && !old.assigned.empty())
                w.assigned = old.assigned;
            break;
        }
    }
    works::WorksRecord r;
    r.works = std::move(fresh.works);
    r.source = fresh.source;
    r.direction = fresh.direction.value_or("");
    r.created = fresh.created;
    r.cost_usd = fresh.cost_usd;
    m_data = std::move(r);
    save();
    show_status_line();
    refresh_all();
}

namespace {

bool confirm_replace(QWidget* parent, const std::vector<works::WorkItem>& current)
{
    return current.empty() ||
           common::ask(
               parent, QString::fromUtf8(TITLE),
               QStringLiteral(
                   "Замінити поточну розбивку? Собівартість і кандидати однакових робіт збережуться."));
}

} // namespace

void WorksWidget::on_items()
{
    if (!m_tender || !confirm_replace(this, m_data.works))
        return;
    works::WorksRecord fresh = works::breakdown_from_items(*m_tender, m_direction);
    const std::size_t n = fresh.works.size();
    replace_breakdown(std::move(fresh));
    m_status->setText(
        QStringLiteral("З позицій: ") + QString::number(n) +
        QStringLiteral(
            " робіт. Для глибшої розбивки — «AI-розбивка» (краще після завантаження документів)."));
}

void WorksWidget::on_ai()
{
    if (!m_tender || ai_worker() || !confirm_replace(this, m_data.works))
        return;
    const Json t = *m_tender;
    const std::optional<directions::Direction> dir = m_direction;
    m_ai_running = true;
    const unsigned id = ++m_ai_job;
    m_job_key = prozorro::tender_key(t);
    m_job_id = prozorro::public_id(t);
    m_ai_btn->setEnabled(false);
    m_progress->setRange(0, 0);
    m_status->setText(QStringLiteral("AI розбиває документацію на роботи (1–3 хв)…"));
    m_ai_worker = start_job(
        this, "works_ai_breakdown",
        [t, dir](const util::Job& job) {
            AiOutcome out;
            out.tender = util::flag(t, "_detailed") ? t : prozorro::fetch_full_by_any_id(t, job);
            job.check();
            out.record = works::ai_breakdown(out.tender, dir);
            return out;
        },
        JobHandlers<AiOutcome>{
            .on_result =
                [this, id](AiOutcome out) {
                    if (id != m_ai_job || !m_tender || prozorro::tender_key(*m_tender) != m_job_key)
                        return;
                    tender_select::merge_over(*m_tender, out.tender);
                    const std::size_t n = out.record.works.size();
                    const double cost = out.record.cost_usd.value_or(0.0);
                    const bool no_docs = out.record.had_docs.has_value() && !*out.record.had_docs;
                    replace_breakdown(std::move(out.record));
                    std::string text =
                        "AI-розбивка: " + std::to_string(n) + " робіт • ≈" + util::fmt_fixed(cost, 3) + " $";
                    if (no_docs)
                        text +=
                            " • ⚠ документів не завантажено — розбивка лише за описом (вкладка «Документи»)";
                    m_status->setText(util::qs(text));
                },
            .on_error =
                [this, id](const QString& message) {
                    if (id == m_ai_job)
                        m_status->setText(QStringLiteral("AI-розбивка: ") + message.left(300));
                },
            .on_finished =
                [this, id] {
                    if (id != m_ai_job)
                        return;
                    m_ai_running = false;
                    job_ended();
                    m_progress->setRange(0, 100);
                    m_progress->setValue(0);
                    enable_buttons();
                }});
}

std::optional<works::WorkItem> WorksWidget::selected_work() const
{
    if (m_tabs->currentIndex() == EXECUTORS_TAB)
        return m_executors->current_work();
    const QTreeWidgetItem* item = m_tree->currentItem();
    const std::string id = item ? util::ss(item->data(0, WORK_ID_ROLE).toString()) : std::string();
    if (id.empty())
        return std::nullopt;
    for (const works::WorkItem& w : m_data.works)
        if (w.id == id)
            return w;
    return std::nullopt;
}

void WorksWidget::on_add()
{
    if (!m_tender)
        return;
    works::WorkItem w;
    w.id = works::new_id();
    w.section = "Роботи";
    w.volume = 1;
    w.unit = "компл.";
    work_dialog::WorkDialog dlg(this, w, work_types());
    if (dlg.exec() != QDialog::Accepted)
        return;
    const std::vector<works::WorkItem> done =
        works::finalize(Json::array({Json(dlg.values())}), std::nullopt, true);
    if (done.empty())
        return;
    m_data.works.push_back(done.front());
    save();
    show_status_line();
    refresh_all();
}

void WorksWidget::on_edit()
{
    if (const auto w = selected_work())
        edit_work(w->id);
}

void WorksWidget::edit_work(const std::string& id)
{
    const auto it =
        std::find_if(m_data.works.begin(), m_data.works.end(), [&](const auto& w) { return w.id == id; });
    if (it == m_data.works.end())
        return;
    const works::WorkItem old = *it;
    work_dialog::WorkDialog dlg(this, old, work_types());
    if (dlg.exec() != QDialog::Accepted)
        return;
    const works::WorkItem edited = dlg.values();
    const bool by_hand = edited.who != old.who;
    std::vector<works::WorkItem> done = works::finalize(Json::array({Json(edited)}), std::nullopt, true);
    if (done.empty())
        return;
    works::WorkItem w = std::move(done.front());
    if (by_hand) {
        w.reason = "вручну";
    } else {
        // The decision stays as it was; where the profile now decides otherwise, the reason says so.
        const works::Decision rule = works::classify_work(w);
        if (rule.who != w.who)
            w.reason = works::reason_with_profile_note(old.reason, rule.reason);
    }
    const auto again =
        std::find_if(m_data.works.begin(), m_data.works.end(), [&](const auto& x) { return x.id == id; });
    if (again == m_data.works.end())
        return;
    *again = std::move(w);
    save();
    refresh_all();
}

void WorksWidget::on_delete()
{
    const auto w = selected_work();
    if (!w ||
        !common::ask(this, QString::fromUtf8(TITLE),
                     QStringLiteral("Видалити «") + util::qs(util::left(w->name, 80)) + QStringLiteral("»?")))
        return;
    std::erase_if(m_data.works, [&](const works::WorkItem& x) { return x.id == w->id; });
    save();
    show_status_line();
    refresh_all();
}

void WorksWidget::on_flip()
{
    const auto w = selected_work();
    if (!w)
        return;
    for (works::WorkItem& x : m_data.works)
        if (x.id == w->id) {
            x.who = x.who == "self" ? "executor" : "self";
            x.reason = "вручну";
        }
    save();
    refresh_all();
}

void WorksWidget::on_export()
{
    const QString title = QStringLiteral("Експорт");
    if (m_data.works.empty()) {
        common::inform(this, title, QStringLiteral("Немає робіт для експорту — спочатку завантажте тендер."));
        return;
    }
    const QString path =
        common::ask_export_path(this, QStringLiteral("Зберегти роботи"), QStringLiteral("roboty"));
    if (path.isEmpty())
        return;
    const std::string key = m_tender ? prozorro::tender_key(*m_tender) : std::string();
    const std::vector<partners::Quote> quotes =
        key.empty() ? std::vector<partners::Quote>{} : partners::list_quotes(key);
    const works::Coverage cov = works::coverage(m_data.works, quotes);
    std::vector<std::string> headers = {"Розділ"};
    for (const QString& h : TREE_HEADERS)
        headers.push_back(util::ss(h));
    std::vector<std::vector<Json>> rows;
    for (std::size_t i = 0; i < m_data.works.size(); ++i) {
        const works::WorkItem& w = m_data.works[i];
        rows.push_back({w.section, w.name, w.work_type, w.volume, w.unit, w.deadline,
                        util::join(w.licenses, "; "), who_text(w),
                        i < cov.rows.size() ? cov.rows[i].status : std::string(),
                        w.self_cost && *w.self_cost != 0 ? Json(*w.self_cost) : Json(""), w.reason});
    }
    try {
        const std::string written = common::export_rows(util::ss(path), headers, rows);
        m_status->setText(QStringLiteral("Збережено: ") + util::qs(written));
    } catch (const std::exception& e) {
        common::warn(this, title, util::qs(e.what()));
    }
}

bool WorksWidget::holds(const std::string& what) const
{
    return what == "works" && m_stored;
}

Worker* WorksWidget::start_step(const std::string& action, const Json& tender, const Json&)
{
    if (action != "breakdown")
        return nullptr;
    if (!m_tender || !tender_select::same_tender(*m_tender, tender))
        set_tender(tender, false);
    if (usage::get_ai_key()) {
        on_ai();
        return ai_worker();
    }
    on_items();
    return nullptr;
}

void WorksWidget::strip_chrome()
{
    m_title->hide();
    m_tender_lbl->hide();
    feas_btn()->hide();
}

Json WorksWidget::page_tender() const
{
    return m_tender ? *m_tender : Json::object();
}

Worker* WorksWidget::running_job() const
{
    if (Worker* search = worker())
        return search;
    return ai_worker();
}

void WorksWidget::open_tender(const Json& tender, bool autostart, const Json&)
{
    set_tender(tender, autostart);
}

void WorksWidget::merge_tender(const Json& t)
{
    if (m_tender && t.is_object())
        tender_select::merge_over(*m_tender, t);
}

void WorksWidget::busy_for(const Json& current)
{
    m_wanted_key = prozorro::tender_key(current);
    m_wanted_id = prozorro::public_id(current);
    show_busy();
}

void WorksWidget::job_ended()
{
    // The other job may still hold the page on its tender: the banner then tells of that one.
    if (!m_busy->isHidden())
        show_busy();
}

void WorksWidget::show_busy()
{
    // The AI breakdown first, else the executor search: the job that keeps the page on its tender.
    const bool ai = ai_worker() != nullptr;
    const std::string& job_key = ai ? m_job_key : m_search_key;
    const std::string& job_id = ai ? m_job_id : m_search_id;
    if ((!ai && !worker()) || job_key.empty() || m_wanted_key == job_key) {
        m_busy->hide();
        return;
    }
    m_busy->setText(QString::fromUtf8(ai ? "⏳ Ще триває AI-розбивка тендера <b>"
                                         : "⏳ Ще триває пошук виконавців для тендера <b>") +
                    plain_text::html(job_id) + QStringLiteral("</b>; тендер <b>") +
                    plain_text::html(m_wanted_id) +
                    QStringLiteral("</b> з'явиться тут, щойно робота завершиться."));
    m_busy->show();
}

} // namespace works_tab
