/*
 * Builds the panel's nested layouts once and afterwards only moves widgets between them or changes
 * their state: the bar and the status line start in the outer column, and the buttons stand in the
 * row above them.
 */
#include "core/ui/run_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/ui/plain_text.h"

namespace run_panel {

RunPanel::RunPanel(QPushButton* run, QPushButton* stop, QLabel* status, QWidget* parent)
    : QWidget(parent), m_run(run), m_stop(stop), m_bar(new QProgressBar), m_status(status)
{
    setObjectName(QStringLiteral("run_panel"));
    if (!m_status) {
        m_status = plain_text::label(new QLabel);
        m_status->setObjectName(QStringLiteral("status"));
        m_status->setWordWrap(true);
    }
    m_bar->setRange(0, 100);
    m_bar->setValue(0);

    m_lay = new QVBoxLayout(this);
    m_lay->setContentsMargins(0, 0, 0, 0);
    m_row = new QHBoxLayout;
    // A null button is left out of the row, and started() and finished() test the same pointers
    // again.
    if (m_run)
        m_row->addWidget(m_run);
    if (m_stop)
        m_row->addWidget(m_stop);
    m_lay->addLayout(m_row);
    m_middle = new QVBoxLayout;
    m_lay->addLayout(m_middle);
    m_lay->addWidget(m_bar);
    m_lay->addWidget(m_status);
}

void RunPanel::bar_in_row(int stretch)
{
    // The row's end is its end at the time of this call: a widget the page adds to row() later
    // stands after the bar.
    m_lay->removeWidget(m_bar);
    m_row->addWidget(m_bar, stretch);
}

void RunPanel::status_in_row(int stretch)
{
    m_lay->removeWidget(m_status);
    m_row->addWidget(m_status, stretch);
}

void RunPanel::thin_bar()
{
    m_bar->setTextVisible(false);
    m_bar->setMaximumHeight(6);
}

void RunPanel::started()
{
    // Without set_can_run the run button is not touched, so its state stays the page's own.
    if (m_run && m_can_run)
        m_run->setEnabled(false);
    if (m_stop)
        m_stop->setEnabled(true);
    m_bar->setValue(0);
}

void RunPanel::progressed(int percent, const QString& message)
{
    // QProgressBar ignores a value outside its range of 0 to 100; the message changes all the
    // same.
    m_bar->setValue(percent);
    m_status->setText(message);
}

void RunPanel::finished()
{
    if (m_stop)
        m_stop->setEnabled(false);
    // The condition is asked anew, as it may have changed during the job.
    if (m_run && m_can_run)
        m_run->setEnabled(m_can_run());
}

} // namespace run_panel
