#pragma once
// The page "Кошторис" of the workspace's cost tab: the current tender's commercial estimate.
//
// `SmetaWidget` shows one tender's estimate (`set_tender`), builds it from the automatic
// estimate, the works and the assembled solution ("Зібрати з джерел"), lets the user edit lines,
// percentages and the VAT-payer switch `vat_chk` while the summary and the sensitivity grid
// follow every change, saves it and exports it as a workbook or a PDF. The estimate tab's current
// result comes through the estimate provider the window sets. Other pages (the catalog, the
// winners' prices) change `sm().lines` in place and then call `_fill()`. Unsaved edits survive a
// repeated sync of the same tender; before another tender is shown the user is asked whether to
// save them. Signal: `changed()` after every edit of the estimate in memory.

#include <functional>
#include <optional>
#include <string>

#include <QStringList>
#include <QWidget>

#include "core/ui/step_page.h"
#include "core/ui/tender_page.h"
#include "core/util.h"
#include "pricing/smeta.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class Worker;

namespace smeta_tab {

// The ten columns of the lines table.
extern const QStringList COLS;

// Returns the estimate tab's current EstimateResult, or nothing.
using EstimateProvider = std::function<std::optional<Json>()>;

// A number typed into the table: blanks and no-break spaces dropped, a comma read as the decimal
// point; empty text is 0, text that is no number gives nothing.
std::optional<double> read_number(const QString& text);

// Prints the estimate's rich text to a PDF on A4 landscape with 10 mm margins at 96 dpi.
void export_pdf(const smeta::Smeta& sm, const std::string& path);

class SmetaWidget final : public QWidget, public pages::StepPage, public pages::TenderPage
{
    Q_OBJECT
public:
    explicit SmetaWidget(EstimateProvider provider = {}, QWidget* parent = nullptr);

    void set_estimate_provider(EstimateProvider provider) { m_provider = std::move(provider); }
    // Shows tender `t` (null or an empty object: none); `autostart` has no effect.
    void set_tender(const Json& t, bool autostart = false);
    // Refills the table, the percentages and the switch from the estimate, then recomputes.
    void _fill();

    void on_build();
    void on_add();
    void on_remove();
    void on_save();
    void on_excel();
    void on_pdf();

    const std::optional<Json>& tender() const { return m_tender; }
    smeta::Smeta& sm() { return m_sm; }
    const smeta::Smeta& sm() const { return m_sm; }
    Worker* worker() const { return nullptr; } // the page runs no job
    // The estimate in memory holds edits not yet stored.
    bool dirty() const { return m_dirty; }

    // The window hands it every new current tender.
    Json page_tender() const override { return m_tender ? *m_tender : Json(); }
    Worker* running_job() const override { return nullptr; }
    void open_tender(const Json& t, bool autostart, const Json&) override { set_tender(t, autostart); }

    bool holds(const std::string& what) const override;
    Worker* start_step(const std::string& action, const Json& tender, const Json& items) override;
    void strip_chrome() override;
    // The page takes the height the window gives it (the table and the summary share it in a
    // splitter), so it asks for no more than its minimum and its status line stays in view.
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return false; }
    int heightForWidth(int) const override { return -1; }
    // The item prices of tender `key` were just stored: for the tender shown with no lines yet the
    // estimate is built from the sources at once (as by "Зібрати з джерел"); over lines of its
    // own the hint says that button takes the new prices over.
    void take_item_prices(const std::string& key);

    QLabel* title_lbl() const { return m_title; }
    QLabel* tender_lbl() const { return m_tender_lbl; }
    QCheckBox* vat_chk() const { return m_vat; }
    QDoubleSpinBox* overhead_box() const { return m_overhead; }
    QDoubleSpinBox* risk_box() const { return m_risk; }
    QDoubleSpinBox* profit_box() const { return m_profit; }
    QComboBox* section_box() const { return m_section; }
    QTableWidget* table() const { return m_table; }
    QTableWidget* grid() const { return m_grid; }
    QLabel* summary_lbl() const { return m_summary; }
    QLabel* status_lbl() const { return m_status; }
    // What to press next (shown only then): "Зібрати з джерел" for a tender without an estimate.
    QLabel* hint_lbl() const { return m_hint; }
    QPushButton* build_btn() const { return m_build_btn; }
    QPushButton* add_btn() const { return m_add_btn; }
    QPushButton* remove_btn() const { return m_remove_btn; }
    QPushButton* save_btn() const { return m_save_btn; }
    QPushButton* excel_btn() const { return m_excel_btn; }
    QPushButton* pdf_btn() const { return m_pdf_btn; }

signals:
    void changed();

private:
    std::string key() const;
    void update_label(bool stored);
    void show_stored_state(bool built);
    void recompute();
    void on_cell_changed(QTableWidgetItem* item);
    void on_settings_changed();
    void write_row_sums(int row, const smeta::SmetaLine& line);
    // Writes the quantity and price cells of a row from its line, in the page's number format.
    void write_number_cells(int row, const smeta::SmetaLine& line);
    void touch();

    EstimateProvider m_provider;
    std::optional<Json> m_tender;
    smeta::Smeta m_sm;
    bool m_filling = false;
    bool m_dirty = false;

    QLabel* m_title = nullptr;
    QLabel* m_tender_lbl = nullptr;
    QPushButton* m_build_btn = nullptr;
    QPushButton* m_add_btn = nullptr;
    QPushButton* m_remove_btn = nullptr;
    QPushButton* m_save_btn = nullptr;
    QPushButton* m_excel_btn = nullptr;
    QPushButton* m_pdf_btn = nullptr;
    QComboBox* m_section = nullptr;
    QDoubleSpinBox* m_overhead = nullptr;
    QDoubleSpinBox* m_risk = nullptr;
    QDoubleSpinBox* m_profit = nullptr;
    QCheckBox* m_vat = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_summary = nullptr;
    QTableWidget* m_grid = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_hint = nullptr;
};

} // namespace smeta_tab
