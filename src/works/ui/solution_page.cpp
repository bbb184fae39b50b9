#include "works/ui/solution_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/ui/common.h"
#include "core/ui/forms.h"
#include "funnel/funnel.h"
#include "search/profiles.h"
#include "works/ui/works_tab.h"

namespace solution_page {

const QStringList SOL_HEADERS = {QStringLiteral("Робота"),       QStringLiteral("Виконавець (вибір)"),
                                 QStringLiteral("Ціна без ПДВ"), QStringLiteral("Строк, дн."),
                                 QStringLiteral("Надійність"),   QStringLiteral("Бал"),
                                 QStringLiteral("Варіантів")};

namespace {

constexpr std::size_t MAX_LISTED = 8;

using common::button;

QSpinBox* percent_spin(int value, const char* tip)
{
    auto* s = new QSpinBox;
    s->setRange(0, 100);
    s->setValue(value);
    s->setSuffix(QStringLiteral(" %"));
    s->setToolTip(QString::fromUtf8(tip));
    return s;
}

// The quote id an option stands for in the forced choices: 0 for own execution.
std::int64_t choice_id(const assembly::SolutionOption& o)
{
    return o.kind == "quote" ? o.quote_id.value_or(0) : 0;
}

std::string option_text(const assembly::SolutionOption& o)
{
    return util::left(o.name, 40) + " — " + util::fmt_money(o.net) + " грн • бал " +
           util::fmt_fixed(o.score, 0);
}

QTableWidgetItem* cell(const std::string& text)
{
    return new QTableWidgetItem(util::qs(text));
}

} // namespace

SolutionPage::SolutionPage(works_tab::WorksWidget& frame) : m_frame(frame)
{
    m_price = percent_spin(60, "Вага ціни");
    m_rel = percent_spin(25, "Вага надійності партнера");
    m_term = percent_spin(15, "Вага строку (вкладається у строк тендера)");
    m_overhead = percent_spin(5, "Накладні: координація, гарантія, банківська гарантія тощо");
    m_goods_box = new QCheckBox(QStringLiteral("+ товари з автосмети"));
    m_goods_box->setToolTip(QStringLiteral(
        "Додати собівартість товарів з «Автосмети» (не вмикайте, якщо постачання вже є в роботах)"));
    m_goods = forms::spin(0, 100000000000.0, 0, 0, 1.0, " грн");
    m_asm_btn = button("Зібрати рішення", "#198754",
                       "Для кожної роботи — найкращий варіант (самі або КП) за ціною, надійністю і строком");
    m_feas_btn = button("→ Доцільність", "#fd7e14");

    auto* row = new QHBoxLayout;
    const std::pair<const char*, QSpinBox*> spins[] = {
        {"Ціна", m_price}, {"Надійність", m_rel}, {"Строк", m_term}, {"Накладні", m_overhead}};
    for (const auto& [label, spin] : spins) {
        row->addWidget(new QLabel(QString::fromUtf8(label)));
        row->addWidget(spin);
    }
    row->addWidget(m_goods_box);
    row->addWidget(m_goods);
    row->addWidget(m_asm_btn);
    row->addWidget(m_feas_btn);
    row->addStretch(1);

    m_table = new QTableWidget(0, static_cast<int>(SOL_HEADERS.size()));
    m_table->setHorizontalHeaderLabels(SOL_HEADERS);
    common::style_table(m_table);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->setToolTip(
        QStringLiteral("У колонці «Виконавець» можна вибрати інший варіант — рішення перерахується"));
    m_summary = new QLabel;
    m_summary->setTextFormat(Qt::RichText);
    m_summary->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_summary);

    connect(m_asm_btn, &QPushButton::clicked, this, &SolutionPage::on_assemble);
    connect(m_feas_btn, &QPushButton::clicked, this, [this] {
        if (m_frame.tender())
            emit m_frame.go_feasibility(*m_frame.tender());
    });
    m_asm_btn->setEnabled(false);
}

void SolutionPage::set_goods(double amount)
{
    m_goods->setValue(amount);
}

void SolutionPage::on_assemble()
{
    assemble_with({});
}

void SolutionPage::assemble_with(const std::map<std::string, std::int64_t>& forced)
{
    const QString title = QStringLiteral("Рішення");
    if (!m_frame.tender() || m_frame.works().empty()) {
        common::inform(this, title, QStringLiteral("Спершу розбийте тендер на роботи"));
        return;
    }
    const std::map<std::string, double> weights = {
        {"price", m_price->value()}, {"rel", m_rel->value()}, {"term", m_term->value()}};
    assembly::Solution solution;
    try {
        solution = assembly::assemble(*m_frame.tender(), m_frame.works(), std::nullopt, weights,
                                      m_overhead->value(), m_goods_box->isChecked() ? m_goods->value() : 0.0,
                                      profiles::get_company().vat_payer, forced);
        if (!forced.empty())
            solution.forced = forced;
        assembly::save_solution(m_frame.key(), solution);
    } catch (const std::exception& e) {
        common::warn(this, title, util::qs(e.what()));
        return;
    }
    m_options.clear();
    for (const assembly::SolutionRow& r : solution.rows)
        m_options[r.work_id] = r.options;
    m_frame.m_solution = solution;
    // Only a priced solution goes into the funnel row; a failure there leaves the solution stored.
    if (solution.total_cost_net > 0) {
        try {
            funnel::pipeline_update_estimate(m_frame.key(), solution.total_cost_net, solution.margin_pct);
        } catch (const std::exception&) {
        }
    }
    fill();
    emit m_frame.data_changed();
}

void SolutionPage::fill()
{
    const std::optional<assembly::Solution>& solution = m_frame.solution();
    m_table->setRowCount(0);
    if (!solution) {
        m_summary->setText(QStringLiteral(
            "Натисніть «Зібрати рішення». Потрібні: собівартість власних робіт і/або внесені КП."));
        return;
    }
    const assembly::Solution& s = *solution;
    m_table->setRowCount(static_cast<int>(s.rows.size()));
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
        const assembly::SolutionRow& row = s.rows[i];
        const int r = static_cast<int>(i);
        m_table->setItem(r, 0, cell(row.work));
        const auto kept = m_options.find(row.work_id);
        if (kept != m_options.end() && kept->second.size() > 1) {
            auto* combo = new QComboBox;
            int current = 0;
            for (std::size_t k = 0; k < kept->second.size(); ++k) {
                const assembly::SolutionOption& o = kept->second[k];
                combo->addItem(util::qs(option_text(o)), QVariant::fromValue<qlonglong>(choice_id(o)));
                if (row.choice && row.choice->kind == o.kind && choice_id(*row.choice) == choice_id(o))
                    current = static_cast<int>(k);
            }
            combo->setCurrentIndex(current);
            const std::string work_id = row.work_id;
            connect(combo, &QComboBox::activated, this, [this, combo, work_id](int index) {
                std::map<std::string, std::int64_t> forced =
                    m_frame.solution()
                        ? m_frame.solution()->forced.value_or(std::map<std::string, std::int64_t>{})
                        : std::map<std::string, std::int64_t>{};
                forced[work_id] = combo->itemData(index).toLongLong();
                // Assembled once the drop-down's own signal is done: the refill replaces it.
                QMetaObject::invokeMethod(
                    this, [this, forced] { assemble_with(forced); }, Qt::QueuedConnection);
            });
            m_table->setCellWidget(r, 1, combo);
        } else if (row.choice) {
            m_table->setItem(r, 1, cell(row.choice->name));
        } else {
            auto* none = cell("— немає виконавця —");
            none->setBackground(QColor(QStringLiteral("#f8d7da")));
            m_table->setItem(r, 1, none);
        }
        if (row.choice) {
            const assembly::SolutionOption& c = *row.choice;
            m_table->setItem(r, 2, cell(util::fmt_grouped(c.net, 0)));
            auto* term = cell(c.term_days ? std::to_string(*c.term_days) : std::string());
            if (!c.fits_deadline)
                term->setBackground(QColor(QStringLiteral("#fff3cd")));
            m_table->setItem(r, 3, term);
            m_table->setItem(r, 4, cell(util::fmt_fixed(c.rel, 0)));
            m_table->setItem(r, 5, cell(util::fmt_fixed(c.score, 0)));
        }
        m_table->setItem(r, 6, cell(std::to_string(row.alternatives)));
    }

    std::string text;
    if (s.total_cost_net != 0) {
        text = "Роботи: <b>" + util::fmt_money(s.works_cost_net) + "</b> грн";
        if (s.goods_cost != 0)
            text += " + товари " + util::fmt_money(s.goods_cost);
        text += " + накладні " + util::fmt_fixed(s.overhead_pct, 0) + "% = собівартість <b>" +
                util::fmt_money(s.total_cost_net) + "</b> грн (без ПДВ" +
                (s.vat_payer ? std::string() : std::string(", не платник ПДВ")) + ") • дохід " +
                util::fmt_money(s.revenue) + " грн";
        if (s.margin_pct)
            text += " • <b style=\"color:" + std::string(*s.margin_pct >= 10 ? "#198754" : "#dc3545") +
                    "\">маржа " + util::fmt_money(s.margin) + " грн (" + util::fmt_fixed(*s.margin_pct, 1) +
                    "%)</b>";
    } else {
        text = "Собівартість не визначена: вкажіть собівартість власних робіт або внесіть КП";
    }
    text += "<br><span style=\"font-size:16px; color:" + util::html_escape(s.verdict.color) + "\"><b>" +
            util::html_escape(s.verdict.verdict) + "</b></span>";
    if (s.verdict.score)
        text += " • бал " + util::fmt_fixed(*s.verdict.score, 0);
    if (!s.gaps.empty()) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < s.gaps.size() && i < MAX_LISTED; ++i)
            names.push_back(util::html_escape(util::left(s.gaps[i], 60)));
        text += "<br><b style=\"color:#dc3545\">Без виконавця:</b> " + util::join(names, "; ");
    }
    for (std::size_t i = 0; i < s.warnings.size() && i < MAX_LISTED; ++i)
        text += "<br><span style=\"color:#fd7e14\">⚠ " + util::html_escape(s.warnings[i]) + "</span>";
    text += "<br><span style=\"color:#6c757d\">Зібрано " + util::html_escape(s.created) + "</span>";
    m_summary->setText(common::keep_numbers_whole(util::qs(text)));
}

} // namespace solution_page
