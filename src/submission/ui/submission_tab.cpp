/*
 * Holds the bid package, risk and cash-flow pages as sub-tabs and passes one tender to all three.
 * The pages don't know each other: the bid package's request for a question travels through this
 * widget to the risk page. The conveyor's calls are answered with "nothing held, nothing running".
 */
#include "submission/ui/submission_tab.h"

#include <QTabWidget>
#include <QVBoxLayout>

#include "submission/ui/bidpack_page.h"
#include "submission/ui/cashflow_page.h"
#include "submission/ui/tdrisk_page.h"

namespace submission_tab {

SubmissionWidget::SubmissionWidget(QWidget* parent) : QWidget(parent)
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget;
    m_pack = new bidpack_page::BidPackWidget;
    m_risks = new tdrisk_page::TdRiskWidget;
    m_cash = new cashflow_page::CashflowWidget;
    m_tabs->addTab(m_pack, QStringLiteral("Пакет подання"));
    m_tabs->addTab(m_risks, QStringLiteral("Ризики ТД і питання"));
    m_tabs->addTab(m_cash, QStringLiteral("Касовий розрив"));
    root->addWidget(m_tabs);

    // The draft is written before the risk page comes forward, so the user lands on finished text.
    connect(m_pack, &bidpack_page::BidPackWidget::ask, this, [this](const bidpack::BidPackItem& line) {
        m_risks->ask_about(line);
        m_tabs->setCurrentWidget(m_risks);
    });
}

void SubmissionWidget::set_tender(const Json& t, bool)
{
    // Anything but an object, such as null, becomes an empty object, so the pages are handed an
    // object in every case.
    m_tender = t.is_object() ? t : Json::object();
    m_pack->set_tender(*m_tender);
    m_risks->set_tender(*m_tender);
    m_cash->set_tender(*m_tender);
}

bool SubmissionWidget::holds(const std::string&) const
{
    return false;
}

Worker* SubmissionWidget::start_step(const std::string&, const Json&, const Json&)
{
    return nullptr;
}

Json SubmissionWidget::page_tender() const
{
    return m_tender ? *m_tender : Json::object();
}

Worker* SubmissionWidget::running_job() const
{
    return nullptr;
}

void SubmissionWidget::open_tender(const Json& tender, bool autostart, const Json&)
{
    set_tender(tender, autostart);
}

} // namespace submission_tab
