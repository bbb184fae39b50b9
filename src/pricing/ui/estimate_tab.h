#pragma once
// The item prices page of the tender workspace ("Ціни позицій"): a tender's items priced by the
// automatic estimate.
//
// `AutoEstimateWidget` takes its items from the tender (`set_tender(t, autostart)`), from the
// documentation (`set_items(t, items, autostart)`) or typed by hand ("Рахувати вручну"). "Розрахувати"
// runs the estimate in a Worker: the items' requirements from the stored documents first when the
// check is on, then the offer search. "Повторити невдалі" repeats only the requirement items that
// failed, "Перерахувати" computes the landed cost again with the current fees without a new search.
// Every result ends in `on_done(est, persist)`: the table, the charts and the summary are shown,
// and for a tender with a key the estimate is stored, its summary written into the tenders cache
// and the funnel row told (estimate_cache::record), and `estimate_done(key, landed, rating)`
// emitted — in that order, and nothing after a store that failed. `show_saved(est)` shows a stored estimate
// only. Signals: `estimate_done(QString key, double landed_uah, QVariant rating)` (rating null without a
// budget), `go_feasibility(QVariant tender)`.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include "core/ui/step_page.h"
#include "core/ui/tender_page.h"
#include "core/util.h"

class QCheckBox;
class QDialog;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTableWidget;
class Worker;

namespace run_panel {
class RunPanel;
}
namespace common {
class BarPlot;
}

namespace estimate_tab {

class AutoEstimateWidget final : public QWidget, public pages::StepPage, public pages::TenderPage
{
    Q_OBJECT
public:
    explicit AutoEstimateWidget(QWidget* parent = nullptr);

    void set_tender(const Json& t, bool autostart = true);
    void set_items(const Json& t, const std::vector<Json>& items, bool autostart = false);
    void show_saved(const Json& est);
    void on_done(Json est, bool persist = true);
    // The window's current tender changed: the same tender is merged, another one replaces the
    // page's (its result dropped, its stored estimate shown). While a job runs, the tender waits
    // for its end.
    void follow_tender(const Json& t);

    void on_run();
    void on_stop();
    void on_recalc();
    void on_retry();
    void on_manual();
    void on_export();
    void show_details(int row);

    // "result": a result in which some item got a price; one where every item failed counts as none.
    bool holds(const std::string& what) const override;
    Worker* start_step(const std::string& action, const Json& tender, const Json& items) override;
    void strip_chrome() override;
    // The page takes the height the window gives it (its parts share it in a splitter), so it asks
    // for no more than its minimum and never pushes the window's other pages to scroll.
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return false; }
    int heightForWidth(int) const override { return -1; }
    std::string take_failure() override;
    std::string take_note() override;

    // The window keeps the page in step with the current tender through these.
    Json page_tender() const override;
    Worker* running_job() const override;
    void open_tender(const Json& tender, bool autostart, const Json& items) override;
    std::any snapshot() const override;
    void restore(const std::any& snap) override;
    void show_stored() override;
    void reset() override;
    void merge_tender(const Json& t) override;
    void busy_for(const Json& current) override;

    const std::optional<Json>& tender() const { return m_tender; }
    const std::optional<Json>& result() const { return m_result; }
    // The running job, or null.
    Worker* worker() const;
    bool busy() const;
    // The estimate settings the next computation gets.
    Json current_settings() const;

    QLabel* tender_lbl() const { return m_tender_lbl; }
    QLabel* status_lbl() const { return m_status; }
    // Shown while the page's job runs for a tender other than the current one, naming it.
    QLabel* busy_lbl() const { return m_busy; }
    QLabel* summary() const { return m_summary; }
    QTableWidget* table() const { return m_table; }
    QProgressBar* progress_bar() const { return m_progress; }
    QPlainTextEdit* manual_edit() const { return m_manual; }
    QLineEdit* budget_edit() const { return m_budget; }
    QCheckBox* web_chk() const { return m_web; }
    QSpinBox* web_items_spin() const { return m_web_items; }
    QSpinBox* broker_spin() const { return m_broker; }
    QDoubleSpinBox* bank_spin() const { return m_bank; }
    QCheckBox* vat_chk() const { return m_vat; }
    QCheckBox* facts_chk() const { return m_facts; }
    QCheckBox* req_chk() const { return m_req; }
    QPushButton* run_btn() const { return m_run_btn; }
    QPushButton* stop_btn() const { return m_stop_btn; }
    QPushButton* recalc_btn() const { return m_recalc_btn; }
    QPushButton* retry_btn() const { return m_retry_btn; }
    QPushButton* export_btn() const { return m_export_btn; }
    QPushButton* details_btn() const { return m_details_btn; }
    QPushButton* next_btn() const { return m_next_btn; }
    QPushButton* manual_btn() const { return m_manual_btn; }
    common::BarPlot* item_plot() const { return m_item_plot; }
    common::BarPlot* total_plot() const { return m_total_plot; }
    // The details window last opened, while it is open.
    QDialog* details() const;

signals:
    void estimate_done(const QString& key, double landed_uah, const QVariant& rating);
    void go_feasibility(const QVariant& tender);

private:
    using JobFn = std::function<Json(const util::Job&)>;
    void start(const char* name, JobFn job);
    void clear_result();
    void show_tender_label(const Json& t, const QString& items_text);
    // Stores the shown result, its cache entry and the funnel row; false after a failed store.
    bool persist(const std::string& key);
    void on_cell_double_clicked(int row, int column);
    // Shows the summary's part of the splitter the first time a result comes, sharing the height
    // so that the table keeps the larger part.
    void show_summary_area();

    std::optional<Json> m_tender;
    std::optional<Json> m_result;
    std::optional<Json> m_waiting; // a tender handed over while the job ran
    QPointer<Worker> m_worker;
    unsigned m_job = 0; // the job whose result is still wanted
    bool m_running = false;
    std::string m_job_key, m_job_id; // the tender the job runs for
    std::string m_failure;           // why the last result was not stored, until taken
    std::string m_note;              // what a stopped run kept, until taken

    QLabel* m_title = nullptr;
    QLabel* m_tender_lbl = nullptr;
    QPlainTextEdit* m_manual = nullptr;
    // The tender whose documentation items fill the box (set_items); absent for typed lines.
    std::optional<std::string> m_manual_of;
    QLineEdit* m_budget = nullptr;
    QPushButton* m_manual_btn = nullptr;
    QCheckBox* m_web = nullptr;
    QSpinBox* m_web_items = nullptr;
    QSpinBox* m_broker = nullptr;
    QDoubleSpinBox* m_bank = nullptr;
    QCheckBox* m_vat = nullptr;
    QCheckBox* m_facts = nullptr;
    QCheckBox* m_req = nullptr;
    QPushButton* m_run_btn = nullptr;
    QPushButton* m_stop_btn = nullptr;
    QPushButton* m_recalc_btn = nullptr;
    QPushButton* m_retry_btn = nullptr;
    QPushButton* m_export_btn = nullptr;
    QPushButton* m_details_btn = nullptr;
    QPushButton* m_next_btn = nullptr;
    run_panel::RunPanel* m_panel = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_busy = nullptr;
    QLabel* m_summary = nullptr;
    QWidget* m_summary_area = nullptr; // the summary's scrolling part of the splitter
    QSplitter* m_split = nullptr;      // summary, table and charts
    QTableWidget* m_table = nullptr;
    common::BarPlot* m_item_plot = nullptr;
    common::BarPlot* m_total_plot = nullptr;
    QPointer<QDialog> m_details;
};

} // namespace estimate_tab
