#pragma once
// The workspace page "Хто виконував схоже (Prozorro)": for the tender shown it runs the
// similar-work finder in the background ("Знайти"), optionally adds AI web finds ("AI-пошук"),
// checks the listed firms in the business registries through the run's shared counterparty
// results ("🔎 Перевірити"), and shows the firms in a sortable table with a detail pane, two bar
// charts and an export. Nothing is stored: the window keeps and restores the rows per tender
// through the tender-page interface. Partner and AI texts are escaped in the detail pane; only
// http and https addresses become links or are opened.

#include <any>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "core/ui/step_page.h"
#include "core/ui/tender_page.h"
#include "core/util.h"
#include "feasibility/cp_check.h"
#include "works/subcontractors.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTableWidget;
class QTextBrowser;
class Worker;

namespace run_panel {
class RunPanel;
}
namespace common {
class BarPlot;
}

namespace subcontractors_tab {

extern const QStringList SUB_HEADERS;
// The text of a row's region relation ("" → "—"); any other value gives "".
std::string rel_label(const std::string& rel);

class SubcontractorsWidget final : public QWidget, public pages::StepPage, public pages::TenderPage
{
    Q_OBJECT
public:
    explicit SubcontractorsWidget(QWidget* parent = nullptr);

    // Shows the tender (rows stay); with `autostart` the search starts at once.
    void set_tender(const Json& t, bool autostart = false);
    void on_search();
    void on_stop();
    void on_ai_search();
    void on_check();
    void on_export();
    // Redraws the table and both charts from rows().
    void fill();

    std::vector<subcontractors::SubcontractorRow>& rows() { return m_rows; }
    const std::optional<Json>& tender() const { return m_tender; }
    Worker* worker() const;
    Worker* ai_worker() const;
    Worker* cp_worker() const;
    cp_check::Results& cp_results() const { return cp_check::CP_RESULTS(); }

    QLabel* status() const { return m_status; }
    QLabel* tender_lbl() const { return m_tender_lbl; }
    QTableWidget* table() const { return m_table; }
    QTextBrowser* detail() const { return m_detail; }
    QComboBox* scope_combo() const { return m_scope; }
    QSpinBox* count_spin() const { return m_count; }
    QLineEdit* query_edit() const { return m_query; }
    QPushButton* search_btn() const { return m_search_btn; }
    QPushButton* stop_btn() const { return m_stop_btn; }
    QPushButton* ai_btn() const { return m_ai_btn; }
    QPushButton* export_btn() const { return m_export_btn; }
    QPushButton* check_btn() const { return m_check_btn; }
    QProgressBar* progress_bar() const { return m_progress; }
    common::BarPlot* score_plot() const { return m_score_plot; }
    common::BarPlot* region_plot() const { return m_region_plot; }

    // The page holds no step of its own; the workspace shows the tender above its tabs.
    bool holds(const std::string&) const override { return false; }
    Worker* start_step(const std::string&, const Json&, const Json&) override { return nullptr; }
    void strip_chrome() override;

    Json page_tender() const override;
    Worker* running_job() const override;
    void open_tender(const Json& tender, bool autostart, const Json& items) override;
    // {rows, status text} while rows are shown.
    std::any snapshot() const override;
    void restore(const std::any& snap) override;
    void reset() override;
    void merge_tender(const Json& t) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Snapshot
    {
        std::vector<subcontractors::SubcontractorRow> rows;
        QString status;
    };
    void show_detail();
    void open_row(int row);
    const subcontractors::SubcontractorRow* row_at(int table_row) const;
    void draw_charts();
    // Gives the charts the height their bars and value axis need (common::cap_chart_height), taken
    // from the table above while it keeps its least; the page's least height stays as it is, so
    // the other pages of the Works tab are not made taller.
    void fit_charts();

    std::optional<Json> m_tender;
    std::vector<subcontractors::SubcontractorRow> m_rows;
    QPointer<Worker> m_worker;
    QPointer<Worker> m_ai_worker;
    QPointer<Worker> m_cp_worker;

    QLabel* m_title = nullptr;
    QLabel* m_tender_lbl = nullptr;
    QComboBox* m_scope = nullptr;
    QSpinBox* m_count = nullptr;
    QLineEdit* m_query = nullptr;
    QPushButton* m_search_btn = nullptr;
    QPushButton* m_stop_btn = nullptr;
    QPushButton* m_ai_btn = nullptr;
    QPushButton* m_export_btn = nullptr;
    QPushButton* m_check_btn = nullptr;
    run_panel::RunPanel* m_panel = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QTableWidget* m_table = nullptr;
    QTextBrowser* m_detail = nullptr;
    common::BarPlot* m_score_plot = nullptr;
    common::BarPlot* m_region_plot = nullptr;
    QSplitter* m_split = nullptr; // the table and its detail above, the charts below
    std::size_t m_score_bars = 0;
    std::size_t m_region_bars = 0;
};

} // namespace subcontractors_tab
