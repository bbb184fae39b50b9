#pragma once
// The "Тендери" page: the user ticks directions, sets filters and runs the direction search in
// the background; the results fill one table, filters and views act at once on the rows in
// hand, tenders first seen in this run are marked new, tenders can be hidden, and the selected
// tender is shown on the card and handed to the window with its full record.
//
// The window connects `tender_selected` (a full record only), `analyze_requested`,
// `open_work_requested`, `funnel_requested` and `edit_directions`, and calls `on_search()`,
// `reload_directions()`, `refresh_verdicts()`, `on_external_estimate()` and `current_tenders()`.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QFrame>
#include <QPointer>
#include <QTableWidgetItem>
#include <QTimer>
#include <QWidget>

#include "core/ui/common.h"
#include "core/util.h"
#include "search/search.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QVBoxLayout;
class Worker;

namespace run_panel {
class RunPanel;
}
namespace filters {
struct FilterOptions;
}

namespace search {

// Views of the left panel: id and label.
extern const std::vector<std::pair<std::string, std::string>> VIEWS;
extern const std::vector<std::string> AMOUNT_FROM;
extern const std::vector<std::string> AMOUNT_TO;
// Publication windows: label and days (0: any time).
extern const std::vector<std::pair<std::string, int>> PUBLISHED;
// Headers of the results table.
extern const std::vector<std::string> HEADERS;
inline const std::string UI_STATE_KEY = "search_ui_v6";

// A table cell for the time left: sorts by days, ended ones first, unknown last.
class LeftItem : public QTableWidgetItem
{
public:
    explicit LeftItem(std::optional<double> days);
    double sort_value() const { return m_sort; }
    bool operator<(const QTableWidgetItem& other) const override;
    QTableWidgetItem* clone() const override;

private:
    std::optional<double> m_days;
    double m_sort;
};

// The panel that shows one tender with the analyse button and four smaller actions. It knows
// nothing of the page: `set_tender(t, hidden, loading)` shows a record (null: the empty card) and
// the buttons emit `analyze`, `open_work`, `funnel` (each with a copy) and `hide_toggled`.
class TenderCard final : public common::Panel
{
    Q_OBJECT
public:
    explicit TenderCard(QWidget* parent = nullptr);

    void set_tender(const Json& t, bool hidden = false, bool loading = false);
    // Replaces the details with a note (rich text), e.g. a loading or failure note.
    void set_details_note(const QString& html);
    // The funnel button reads "✓ У воронці" while the shown tender has a funnel row in the store.
    void show_funnel_mark();

    const Json& tender() const { return m_t; }
    bool is_hidden() const { return m_hidden; }

    QLabel* title() const { return m_title; }
    QLabel* info() const { return m_info; }
    QLabel* details() const { return m_details; }
    QLabel* steps() const { return m_steps; }
    QPushButton* analyze_btn() const { return m_analyze_btn; }
    QPushButton* work_btn() const { return m_work_btn; }
    QPushButton* funnel_btn() const { return m_funnel_btn; }
    QPushButton* hide_btn() const { return m_hide_btn; }
    QPushButton* web_btn() const { return m_web_btn; }

signals:
    void analyze(const Json& t);
    void open_work(const Json& t);
    void funnel(const Json& t);
    void hide_toggled(const QString& tid, bool hide);

private:
    Json m_t;
    bool m_hidden = false;
    common::WrapLabel* m_title = nullptr;
    common::WrapLabel* m_info = nullptr;
    common::WrapLabel* m_details = nullptr;
    common::WrapLabel* m_steps = nullptr;
    QPushButton* m_analyze_btn = nullptr;
    QPushButton* m_work_btn = nullptr;
    QPushButton* m_funnel_btn = nullptr;
    QPushButton* m_hide_btn = nullptr;
    QPushButton* m_web_btn = nullptr;
};

class TenderSearchWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit TenderSearchWidget(QWidget* parent = nullptr);
    ~TenderSearchWidget() override;

    void on_search();
    void on_stop();
    void reload_directions();
    // The enabled directions whose box is ticked, in list order.
    std::vector<directions::Direction> checked_directions() const;
    // Refill the table from the shown rows and redraw the card (verdicts and steps renewed).
    void refresh_verdicts();
    void on_external_estimate(const QString& key, double landed_uah, const QVariant& rating);
    // The shown records, each replaced by its full copy once that was loaded.
    std::vector<Json> current_tenders() const;
    void on_export_excel();
    void set_view(const std::string& id);
    void apply_filters();

    // Page state.
    const std::vector<Json>& all() const { return m_all; }
    const std::vector<Json>& shown() const { return m_shown; }
    const std::set<std::string>& new_ids() const { return m_new_ids; }
    const std::set<std::string>& hidden() const { return m_hidden; }
    const std::string& view() const { return m_view; }
    bool has_result() const { return m_result.has_value(); }
    bool history() const { return m_history; }
    Worker* worker() const; // the running search, or null
    bool detail_loading(const std::string& tid) const { return m_detail_workers.count(tid) > 0; }

    // Widgets (the guided tour and tests find them by these names).
    QPushButton* edit_dirs_btn() const { return m_edit_dirs_btn; }
    QLineEdit* query() const { return m_query; }
    QPushButton* search_btn() const { return m_search_btn; }
    QPushButton* stop_btn() const { return m_stop_btn; }
    QPushButton* export_btn() const { return m_export_btn; }
    QTableWidget* table() const { return m_table; }
    TenderCard* card() const { return m_card; }
    QLabel* info() const { return m_info; }
    QProgressBar* progress() const { return m_progress; }
    QComboBox* amount_from() const { return m_amount_from; }
    QComboBox* amount_to() const { return m_amount_to; }
    QSpinBox* min_days() const { return m_min_days; }
    QComboBox* region() const { return m_region; }
    QComboBox* proc() const { return m_proc; }
    QComboBox* published() const { return m_published; }
    QCheckBox* tendering() const { return m_tendering; }
    QCheckBox* enquiries() const { return m_enquiries; }
    QSpinBox* limit() const { return m_limit; }
    QPushButton* view_button(const std::string& id) const;
    QCheckBox* direction_box(const std::string& label) const;
    QLabel* direction_name(const std::string& label) const;
    QLabel* count_label(const std::string& label) const;
    QLabel* no_directions_note() const { return m_no_dirs; }

signals:
    void tender_selected(const Json& t);
    void analyze_requested(const Json& t);
    void open_work_requested(const Json& t);
    void funnel_requested(const Json& t);
    void edit_directions();

private:
    struct DirectionRow
    {
        directions::Direction direction;
        std::string label;
        QCheckBox* box = nullptr;
        QLabel* name = nullptr;
        QLabel* count = nullptr;
    };
    struct DetailLoad
    {
        QPointer<Worker> worker;
        std::vector<std::function<void(const Json&)>> follow_ups;
    };

    void build_left(QFrame* panel);
    void build_centre(QWidget* centre);
    // The line above the results, in rich text.
    void set_info(const QString& html);
    void build_filters(QVBoxLayout* into);
    void apply_ui_state();
    void save_ui_state();
    Json server_signature() const;
    std::vector<std::string> statuses() const;
    void filter_changed(int interval_ms);
    void on_filter_timer();
    void on_direction_toggled();
    void on_result(const DirectionSearchResult& result, const std::set<std::string>& ticked);
    void on_search_error(const QString& message);
    void refresh_counts();
    // The panel's amount, deadline and publication limits with the hidden and new marks.
    filters::FilterOptions panel_filters() const;
    void fill();
    void on_selection_changed();
    std::string selected_tid() const;
    void load_details(const std::string& tid, std::function<void(const Json&)> follow_up = {});
    void on_details(const std::string& tid, const Json& loaded);
    void with_full(void (TenderSearchWidget::*signal)(const Json&));
    void on_hide_toggled(const QString& tid, bool hide);
    void redraw_card();
    std::set<std::string> unticked_labels() const;

    // State.
    std::vector<DirectionRow> m_dirs;
    std::set<std::string> m_unchecked;
    std::optional<DirectionSearchResult> m_result;
    std::set<std::string> m_result_dirs;
    std::vector<Json> m_all;
    std::map<std::string, std::size_t> m_by_tid; // tender id → index in m_all
    std::vector<Json> m_shown;
    std::set<std::string> m_new_ids;
    std::set<std::string> m_hidden;
    std::string m_view = "all";
    double m_last_min = 0;
    Json m_last_signature;
    double m_run_start = 0;
    bool m_history = false;
    QPointer<Worker> m_worker;
    std::map<std::string, DetailLoad> m_detail_workers;
    bool m_filling = false;
    QTimer m_filter_timer;

    // Widgets.
    QVBoxLayout* m_dirs_layout = nullptr;
    QLabel* m_no_dirs = nullptr;
    QPushButton* m_edit_dirs_btn = nullptr;
    std::vector<std::pair<std::string, QPushButton*>> m_view_btns;
    QPushButton* m_export_btn = nullptr;
    QLineEdit* m_query = nullptr;
    QPushButton* m_search_btn = nullptr;
    QPushButton* m_stop_btn = nullptr;
    QComboBox* m_amount_from = nullptr;
    QComboBox* m_amount_to = nullptr;
    QSpinBox* m_min_days = nullptr;
    QComboBox* m_region = nullptr;
    QComboBox* m_proc = nullptr;
    QComboBox* m_published = nullptr;
    QCheckBox* m_tendering = nullptr;
    QCheckBox* m_enquiries = nullptr;
    QSpinBox* m_limit = nullptr;
    run_panel::RunPanel* m_panel = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_info = nullptr;
    QTableWidget* m_table = nullptr;
    TenderCard* m_card = nullptr;
};

} // namespace search
