#pragma once
// "Ціни переможців", a sub-tab of the workspace's cost step: the lines of the commercial
// estimate next to the unit prices at which winners of similar procurements were contracted.
// The page works on the tender and estimate of the commercial estimate tab, read through an
// `EstimateSource` (the page list binds it to that tab); `refresh()` shows the result held or
// stored for the tender compared with the current lines, and is called whenever the sub-tab
// becomes current. The button runs the search in a Worker; a click during a run does nothing.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/ui/tender_page.h"
#include "core/worker.h"
#include "pricing/winprices.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace run_panel {
class RunPanel;
}
namespace smeta_tab {
class SmetaWidget;
}

namespace winprices_tab {

// The result table's column headers.
extern const std::vector<std::string> WIN_HEADERS;

// What the page reads of the commercial estimate tab: its tender (an empty object when none) and
// a copy of its estimate.
struct EstimateSource
{
    std::function<Json()> tender;
    std::function<smeta::Smeta()> estimate;
};

// The tender and estimate of a commercial estimate tab.
EstimateSource source_of(smeta_tab::SmetaWidget* smeta);

// The details of one row: an HTML table of its matches.
std::string details_html(const winprices::WinnerPriceRow& row);

class WinnerPricesWidget final : public QWidget, public pages::TenderPage
{
    Q_OBJECT
public:
    explicit WinnerPricesWidget(EstimateSource source = {}, QWidget* parent = nullptr);

    void set_source(EstimateSource source);
    void refresh();

    const std::optional<winprices::WinnerPricesResult>& result() const { return m_result; }
    Worker* worker() const { return m_worker; }

    // It works on the commercial estimate page's tender and reads afresh whenever the window
    // hands it a new current tender (a store that cannot be read leaves it as it was).
    Json page_tender() const override { return current_tender(); }
    Worker* running_job() const override { return m_worker; }
    void open_tender(const Json&, bool, const Json&) override;

private:
    Json current_tender() const;
    std::vector<smeta::SmetaLine> current_lines(const Json& tender) const;
    void run();
    void fill();
    void show_details(int row);
    // "" for the tender shown, else a head naming the tender a run still works for.
    QString for_tender(const std::string& key, const std::string& id) const;

    EstimateSource m_source;
    std::string m_seen_key;
    std::optional<winprices::WinnerPricesResult> m_result;
    QPointer<Worker> m_worker;

    QComboBox* m_scope;
    QPushButton* m_run_btn;
    run_panel::RunPanel* m_panel;
    QProgressBar* m_bar;
    QLabel* m_status;
    QTableWidget* m_table;
};

// Binds the page to the commercial estimate tab built beside it (in the same window); nothing
// when there is none.
void bind_to_estimate(WinnerPricesWidget* page);

} // namespace winprices_tab
