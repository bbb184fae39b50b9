// The run panel's part of a page's job: the run button off while the job runs and on again as the
// page allows, the stop button, the bar and the status line following the job's progress, and the
// panel's end coming before the page's own, which may start the next job.
#include "core/ui/run_panel.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "core/worker.h"
#include "support/wait.h"

namespace {

struct PanelPage
{
    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
    QPushButton* run = new QPushButton(QStringLiteral("Запустити"));
    QPushButton* stop = new QPushButton(QStringLiteral("Стоп"));
    run_panel::RunPanel* panel = new run_panel::RunPanel(run, stop, nullptr, root.get());
    bool may_run = true;

    PanelPage()
    {
        panel->set_can_run([this] { return may_run; });
    }
    // A job that reports 40 % and returns 7 once `gate` is open, with the page's own end.
    Worker* start(std::function<void()> own_end, std::shared_ptr<std::atomic<bool>> gate = nullptr)
    {
        panel->started();
        return start_job(
            root.get(), "panel_test",
            [gate](const util::Job& job) {
                job.report(40, "крок");
                while (gate && !*gate)
                    std::this_thread::yield();
                return 7;
            },
            panel->handlers<int>({.on_finished = std::move(own_end)}));
    }
};

TEST(RunPanel, AJobTurnsTheRunButtonOffAndBackAsThePageAllows)
{
    for (const bool may_run : {true, false}) {
        PanelPage page;
        page.may_run = may_run;
        bool ended = false;
        QPointer<Worker> job = page.start([&] { ended = true; });
        EXPECT_FALSE(page.run->isEnabled());
        EXPECT_TRUE(page.stop->isEnabled());
        ASSERT_TRUE(support::wait_until([&] { return ended; }));
        EXPECT_EQ(page.panel->bar()->value(), 40);
        EXPECT_EQ(page.panel->status()->text(), QStringLiteral("крок"));
        EXPECT_EQ(page.run->isEnabled(), may_run);
        EXPECT_FALSE(page.stop->isEnabled());
        ASSERT_TRUE(support::wait_until([&] { return job.isNull(); }));
    }
}

// A page whose end starts the next job keeps the panel in the running state for that job.
TEST(RunPanel, ThePagesEndMayStartTheNextJob)
{
    PanelPage page;
    auto gate = std::make_shared<std::atomic<bool>>(false);
    int ended = 0;
    QPointer<Worker> second;
    page.start([&] {
        ++ended;
        second = page.start([&] { ++ended; }, gate);
    });
    ASSERT_TRUE(support::wait_until([&] { return ended == 1; }));
    EXPECT_FALSE(page.run->isEnabled());
    EXPECT_TRUE(page.stop->isEnabled());
    *gate = true;
    ASSERT_TRUE(support::wait_until([&] { return ended == 2; }));
    EXPECT_TRUE(page.run->isEnabled());
    EXPECT_FALSE(page.stop->isEnabled());
    ASSERT_TRUE(support::wait_until([&] { return second.isNull(); }));
}

} // namespace
