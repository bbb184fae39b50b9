#pragma once
// The feasibility page of the tender workspace ("Доцільність"). `set_tender(t, autostart)` shows
// a tender with its preliminary verdict (the stored estimate, the works and the deadline alone);
// "Аналізувати" runs the job of feasibility_job.h in a Worker and `on_done(res)` shows its result:
// the participants with their histories and counterparty checks, two charts, the verdict with its
// factors and the AI risks, and writes the verdict's summary into the tenders cache.
// "Оновити вердикт" (`show_verdict`) computes the verdict again from what is stored, without a
// request and without writing the cache. The counterparty results are the run's shared map
// (cp_check::CP_RESULTS). Signal: `verdict_stored(QString key)` after the cache was written.

#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "core/ui/step_page.h"
#include "core/ui/tender_page.h"
#include "core/util.h"
#include "feasibility/cp_check.h"
#include "feasibility/ui/feasibility_job.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTextBrowser;
class Worker;

namespace run_panel {
class RunPanel;
}
namespace common {
class BarPlot;
}

namespace feasibility_tab {

// The participants table's headers, and the counterparty column.
extern const QStringList PART_HEADERS;
inline constexpr int PC_CHECK = 14;
// Column 0 keeps the tender id of the party's latest contract, column 14 "cp:" and the code.
inline constexpr int HIDDEN_ROLE = Qt::UserRole + 1;

// What the works give the verdict for a tender: its coverage and an assembled solution's cost
// basis (which replaces the estimate's); absent while the tender has none.
struct WorksInputs
{
    std::optional<analysis::Coverage> coverage;
    std::optional<analysis::EstimateBasis> solution;
};
WorksInputs works_inputs_for(const std::string& tender_key);

class FeasibilityWidget final : public QWidget, public pages::StepPage, public pages::TenderPage
{
    Q_OBJECT
public:
    explicit FeasibilityWidget(QWidget* parent = nullptr);

    void set_tender(const Json& t, bool autostart = false);
    void on_run();
    void on_stop();
    void on_done(FeasibilityResult res);
    // Recomputes and shows the verdict; nothing without a tender. Makes no request.
    void show_verdict();
    void on_check_counterparties();
    void on_export();

    const std::optional<Json>& tender() const { return m_tender; }
    const std::optional<FeasibilityResult>& result() const { return m_result; }
    Worker* worker() const;
    Worker* cp_worker() const;
    cp_check::Results& cp_results() const { return cp_check::CP_RESULTS(); }

    // "result": the job's result is shown.
    bool holds(const std::string& what) const override;
    Worker* start_step(const std::string& action, const Json& tender, const Json& items) override;
    void strip_chrome() override;

    Json page_tender() const override;
    Worker* running_job() const override;
    void open_tender(const Json& tender, bool autostart, const Json& items) override;
    std::any snapshot() const override;
    void restore(const std::any& snap) override;
    void reset() override;
    void merge_tender(const Json& t) override;
    void show_again() override;
    void busy_for(const Json& current) override;

    QLabel* tender_lbl() const { return m_tender_lbl; }
    QLabel* status_lbl() const { return m_status; }
    QLabel* verdict_lbl() const { return m_verdict; }
    QLabel* part_lbl() const { return m_part_lbl; }
    QTableWidget* factor_table() const { return m_factors; }
    QTableWidget* part_table() const { return m_table; }
    QTextBrowser* risk_view() const { return m_risks; }
    QProgressBar* progress_bar() const { return m_progress; }
    QSpinBox* count_spin() const { return m_count; }
    QComboBox* scope_combo() const { return m_scope; }
    QCheckBox* ai_chk() const { return m_ai; }
    QPushButton* run_btn() const { return m_run_btn; }
    QPushButton* stop_btn() const { return m_stop_btn; }
    QPushButton* verdict_btn() const { return m_verdict_btn; }
    QPushButton* export_btn() const { return m_export_btn; }
    QPushButton* cp_btn() const { return m_cp_btn; }
    common::BarPlot* rate_plot() const { return m_rate_plot; }
    common::BarPlot* won_plot() const { return m_won_plot; }

signals:
    void verdict_stored(const QString& key);

private:
    struct Snapshot
    {
        FeasibilityResult result;
        cp_check::Results cp;
    };
    void clear_views();
    void fill();
    void draw_charts();
    void show_risks();
    void write_cache();
    void open_row(int row, int column);

    std::optional<Json> m_tender;
    std::optional<FeasibilityResult> m_result;
    QPointer<Worker> m_worker;
    QPointer<Worker> m_cp_worker;
    bool m_running = false;
    unsigned m_job = 0;
    std::string m_job_key, m_job_id;

    QLabel* m_title = nullptr;
    QLabel* m_tender_lbl = nullptr;
    QSpinBox* m_count = nullptr;
    QComboBox* m_scope = nullptr;
    QCheckBox* m_ai = nullptr;
    QPushButton* m_run_btn = nullptr;
    QPushButton* m_stop_btn = nullptr;
    QPushButton* m_verdict_btn = nullptr;
    QPushButton* m_export_btn = nullptr;
    QPushButton* m_cp_btn = nullptr;
    run_panel::RunPanel* m_panel = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_busy = nullptr;
    QLabel* m_verdict = nullptr;
    QTableWidget* m_factors = nullptr;
    QTextBrowser* m_risks = nullptr;
    QLabel* m_part_lbl = nullptr;
    QTableWidget* m_table = nullptr;
    common::BarPlot* m_rate_plot = nullptr;
    common::BarPlot* m_won_plot = nullptr;
};

} // namespace feasibility_tab
