#pragma once
// The works tab's page "4. Рішення": the weights of price, reliability and term, the overheads and
// the goods amount of the automatic estimate, "Зібрати рішення" (assembly::assemble over the
// shown works and offers, stored with the tender), the chosen option of every work with a
// drop-down of the others from the last assembly in this window (choosing one assembles again with
// that choice forced), and the summary with the margin, the verdict, the gaps and the warnings. An
// assembly with a cost above 0 writes the cost and margin into the tender's funnel row.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <QStringList>
#include <QWidget>

#include "works/assembly.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace works_tab {
class WorksWidget;
}

namespace solution_page {

// The solution table's columns.
extern const QStringList SOL_HEADERS;

class SolutionPage final : public QWidget
{
    Q_OBJECT
public:
    explicit SolutionPage(works_tab::WorksWidget& frame);

    // "Зібрати рішення": without forced choices.
    void on_assemble();
    // Assembles with the given choices forced (work id → quote id, 0 for own execution).
    void assemble_with(const std::map<std::string, std::int64_t>& forced);
    // Shows the frame's solution.
    void fill();
    void set_goods(double amount);

    QSpinBox* price_spin() const { return m_price; }
    QSpinBox* rel_spin() const { return m_rel; }
    QSpinBox* term_spin() const { return m_term; }
    QSpinBox* overhead_spin() const { return m_overhead; }
    QCheckBox* goods_box() const { return m_goods_box; }
    QDoubleSpinBox* goods_spin() const { return m_goods; }
    QPushButton* asm_btn() const { return m_asm_btn; }
    QPushButton* feas_btn() const { return m_feas_btn; }
    QTableWidget* table() const { return m_table; }
    QLabel* summary_lbl() const { return m_summary; }

private:
    works_tab::WorksWidget& m_frame;
    // The option lists of the last assembly in this window, by work id.
    std::map<std::string, std::vector<assembly::SolutionOption>> m_options;
    QSpinBox* m_price = nullptr;
    QSpinBox* m_rel = nullptr;
    QSpinBox* m_term = nullptr;
    QSpinBox* m_overhead = nullptr;
    QCheckBox* m_goods_box = nullptr;
    QDoubleSpinBox* m_goods = nullptr;
    QPushButton* m_asm_btn = nullptr;
    QPushButton* m_feas_btn = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_summary = nullptr;
};

} // namespace solution_page
