#pragma once
// The works tab of the tender workspace ("Роботи і виконавці"): a frame of inner pages over one
// tender with a shared progress bar and status line, and its first page, the breakdown ("1.
// Розбивка"): the works tree with the coverage map and the risks, the breakdown from the items or
// by AI, the work dialog, the flip of who does a work, and the export.
//
// `set_tender(t, autostart)` shows a tender with its stored works (with `autostart` and no works,
// it builds them from the items at once); every change of the works is saved and then emits
// `data_changed()`. The conveyor's works step is `start_step("breakdown", ...)`: the AI breakdown
// in `ai_worker()` with an AI key, else the breakdown from the items.
//
// The frame also holds the other pages over the same tender: "2. Виконавці" (the executor search,
// its job in `worker()`, and the captured candidates through `on_captured`), "3. КП" (requests and
// received offers) and "4. Рішення" (the assembled solution; `go_feasibility(tender)` from its
// button). Those pages read and change the frame's works, search results and solution, and save
// through it. Further pages join the frame through `add_page`.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "core/ui/step_page.h"
#include "core/ui/tender_page.h"
#include "core/util.h"
#include "search/directions.h"
#include "works/assembly.h"
#include "works/engine.h"
#include "works/receiver.h"
#include "works/works.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class Worker;

namespace executors_page {
class ExecutorsPage;
}
namespace offers_page {
class OffersPage;
}
namespace solution_page {
class SolutionPage;
}

namespace works_tab {

// The columns of the works tree.
extern const QStringList TREE_HEADERS;
// The tree entry's role that carries the work id.
inline constexpr int WORK_ID_ROLE = Qt::UserRole + 1;

class WorksWidget final : public QWidget, public pages::StepPage, public pages::TenderPage
{
    Q_OBJECT
public:
    explicit WorksWidget(QWidget* parent = nullptr);

    void set_tender(const Json& t, bool autostart = false);
    // Refills the tree, the coverage and the risks from the works and the tender's quotes.
    void refresh_all();
    // The breakdown from the items, in the GUI thread.
    void on_items();
    // Starts the AI breakdown in ai_worker().
    void on_ai();
    void on_add();
    void on_edit();
    void on_delete();
    void on_flip();
    void on_export();

    const std::optional<Json>& tender() const { return m_tender; }
    const works::WorksRecord& data() const { return m_data; }
    const std::vector<works::WorkItem>& works() const { return m_data.works; }
    const std::optional<directions::Direction>& direction() const { return m_direction; }
    const std::optional<assembly::Solution>& solution() const { return m_solution; }
    Worker* ai_worker() const;
    // The running executor search, or nullptr.
    Worker* worker() const;
    // Work id → the result of the last search for it since the tender was set.
    const std::map<std::string, executors::ExecutorSearchResult>& results() const { return m_results; }
    // On the executors page the work selected in its list, elsewhere the work of the selected tree
    // entry; nothing for a section entry or no selection.
    std::optional<works::WorkItem> selected_work() const;
    // Candidates captured from the browser (the receiver's bridge, in the GUI thread).
    void on_captured(const receiver::CaptureEvent& event);

    // A further inner page of the frame, after those there.
    void add_page(QWidget* page, const QString& label, const QString& tip);

    // "works": the tender has a stored breakdown.
    bool holds(const std::string& what) const override;
    Worker* start_step(const std::string& action, const Json& tender, const Json& items) override;
    void strip_chrome() override;

    Json page_tender() const override;
    Worker* running_job() const override;
    void open_tender(const Json& tender, bool autostart, const Json& items) override;
    void merge_tender(const Json& t) override;
    void busy_for(const Json& current) override;

    QLabel* title_lbl() const { return m_title; }
    QLabel* tender_lbl() const { return m_tender_lbl; }
    QLabel* status_lbl() const { return m_status; }
    QLabel* coverage_lbl() const { return m_coverage; }
    QLabel* risks_lbl() const { return m_risks; }
    QTabWidget* inner_tabs() const { return m_tabs; }
    QProgressBar* progress_bar() const { return m_progress; }
    QComboBox* direction_combo() const { return m_dir_combo; }
    QTreeWidget* tree() const { return m_tree; }
    QPushButton* ai_btn() const { return m_ai_btn; }
    QPushButton* items_btn() const { return m_items_btn; }
    QPushButton* add_btn() const { return m_add_btn; }
    QPushButton* edit_btn() const { return m_edit_btn; }
    QPushButton* delete_btn() const { return m_del_btn; }
    QPushButton* flip_btn() const { return m_flip_btn; }
    QPushButton* export_btn() const { return m_export_btn; }
    QPushButton* find_btn() const;
    QPushButton* find_all_btn() const;
    QPushButton* asm_btn() const;
    QPushButton* feas_btn() const;
    executors_page::ExecutorsPage* executors_view() const { return m_executors; }
    offers_page::OffersPage* offers_view() const { return m_offers; }
    solution_page::SolutionPage* solution_view() const { return m_solution_page; }

signals:
    void data_changed();
    // A copy of the shown tender, from the solution page's "→ Доцільність".
    void go_feasibility(const Json& tender);

private:
    friend class executors_page::ExecutorsPage;
    friend class offers_page::OffersPage;
    friend class solution_page::SolutionPage;

    QWidget* build_breakdown_page();
    void fill_directions();
    void apply_direction();
    void enable_buttons();
    void show_status_line();
    void fill_tree();
    void save();
    // A job of the page has ended: the busy banner stays only while the other job still runs.
    void job_ended();
    // The busy banner for the tender last asked for (`busy_for`), hidden when no job holds the page.
    void show_busy();
    // The tender's quotes, none without a tender key.
    std::vector<partners::Quote> quotes() const;
    std::string key() const;
    // Carries the kept fields of equal works over to a new breakdown and stores it (the caller
    // asked before replacing works there were).
    void replace_breakdown(works::WorksRecord fresh);
    void edit_work(const std::string& id);
    std::vector<std::string> work_types() const;

    std::optional<Json> m_tender;
    works::WorksRecord m_data;
    bool m_stored = false; // the tender has a stored record
    std::optional<directions::Direction> m_direction;
    std::vector<directions::Direction> m_dirs;
    std::optional<assembly::Solution> m_solution;
    QPointer<Worker> m_ai_worker;
    bool m_ai_running = false;
    unsigned m_ai_job = 0;
    std::string m_job_key, m_job_id;
    std::string m_search_key, m_search_id; // the tender of the running executor search
    std::string m_wanted_key, m_wanted_id; // the tender asked for while a job holds the page

    QLabel* m_title = nullptr;
    QLabel* m_tender_lbl = nullptr;
    QLabel* m_busy = nullptr;
    QTabWidget* m_tabs = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QComboBox* m_dir_combo = nullptr;
    QPushButton* m_ai_btn = nullptr;
    QPushButton* m_items_btn = nullptr;
    QPushButton* m_add_btn = nullptr;
    QPushButton* m_edit_btn = nullptr;
    QPushButton* m_del_btn = nullptr;
    QPushButton* m_flip_btn = nullptr;
    QPushButton* m_export_btn = nullptr;
    QLabel* m_coverage = nullptr;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_risks = nullptr;

    std::map<std::string, executors::ExecutorSearchResult> m_results;
    executors_page::ExecutorsPage* m_executors = nullptr;
    offers_page::OffersPage* m_offers = nullptr;
    solution_page::SolutionPage* m_solution_page = nullptr;
};

} // namespace works_tab
