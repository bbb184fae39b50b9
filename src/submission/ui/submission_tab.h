#pragma once
// The submission tab of the tender workspace ("Подання"): the bid package, the documentation
// risks with drafts of questions, and the cash-flow gap, as three sub-tabs. `set_tender(t)` hands
// the tender to the three pages in that order; the bid package page's `ask` shows the question
// draft on the risk page and brings that page forward. The tab never reports a running job, so the
// window may change its tender at any time: the background jobs of its pages (the bid package's
// build, the risk scan, the cash flow's guess) are dropped when their tender is no longer shown.

#include <optional>
#include <string>

#include <QWidget>

#include "core/ui/step_page.h"
#include "core/ui/tender_page.h"
#include "core/util.h"

class QTabWidget;

namespace bidpack_page {
class BidPackWidget;
}
namespace tdrisk_page {
class TdRiskWidget;
}
namespace cashflow_page {
class CashflowWidget;
}

namespace submission_tab {

class SubmissionWidget final : public QWidget, public pages::StepPage, public pages::TenderPage
{
    Q_OBJECT
public:
    explicit SubmissionWidget(QWidget* parent = nullptr);

    // `autostart` is ignored: the pages start nothing of their own.
    void set_tender(const Json& t, bool autostart = false);

    const std::optional<Json>& tender() const { return m_tender; }
    QTabWidget* tabs() const { return m_tabs; }
    bidpack_page::BidPackWidget* pack() const { return m_pack; }
    tdrisk_page::TdRiskWidget* risks() const { return m_risks; }
    cashflow_page::CashflowWidget* cash() const { return m_cash; }

    // The conveyor plans no submission step: the tab holds nothing it asks for and starts nothing.
    bool holds(const std::string& what) const override;
    Worker* start_step(const std::string& action, const Json& tender, const Json& items) override;

    Json page_tender() const override;
    Worker* running_job() const override;
    void open_tender(const Json& tender, bool autostart, const Json& items) override;

private:
    std::optional<Json> m_tender;
    QTabWidget* m_tabs = nullptr;
    bidpack_page::BidPackWidget* m_pack = nullptr;
    tdrisk_page::TdRiskWidget* m_risks = nullptr;
    cashflow_page::CashflowWidget* m_cash = nullptr;
};

} // namespace submission_tab
