// The background-job runner: results, cancellation, errors and the journal of programming errors.
#include <any>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "core/maintenance.h"
#include "core/worker.h"
#include "support/data_dir.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// What run() gathers from one worker's signals. The counts stand beside the values because a
// second delivery would overwrite result or error unseen. If the time limit and not the worker
// ends the loop, finished stays false.
struct Outcome
{
    std::vector<std::pair<int, QString>> progress;
    std::optional<QVariant> result;
    std::optional<QString> error;
    int results = 0;
    int errors = 0;
    bool finished = false;
};

class WorkerTest : public support::DataDirTest
{
protected:
    static void SetUpTestSuite()
    {
        if (!QCoreApplication::instance()) {
            // QCoreApplication keeps references to argc and argv for as long as it lives, so they
            // are static and outlast this call. The application is created once and shared by
            // later suites, which is why an existing instance is left alone.
            static int argc = 1;
            static char name[] = "test_core";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }

    // Runs the worker to its end in an event loop, as the GUI thread would.
    Outcome run(Worker* w, const std::function<void(Worker*)>& after_start = {})
    {
        Outcome out;
        // These three lambdas have no context object, so Qt calls them directly in the thread that
        // emits the signal. They are connected before start(), so nothing a quick job sends is
        // missed, and out is read once the loop below has ended.
        QObject::connect(w, &Worker::progress,
                         [&out](int p, const QString& m) { out.progress.emplace_back(p, m); });
        QObject::connect(w, &Worker::result, [&out](const QVariant& v) {
            out.result = v;
            ++out.results;
        });
        QObject::connect(w, &Worker::error, [&out](const QString& e) {
            out.error = e;
            ++out.errors;
        });
        QEventLoop loop;
        // With the loop as context object, the call is queued into the test's thread. A job that
        // ends before exec() is still noticed, because the call waits until the loop runs; a
        // direct quit() at that moment would be lost.
        QObject::connect(w, &QThread::finished, &loop, [&] {
            out.finished = true;
            loop.quit();
        });
        // After five seconds the loop ends without the worker and finished stays false, so a hung
        // job does not hold the loop for ever.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        w->start();
        // The hook runs after the start and before the loop, so the job may already be under way.
        // Tests that depend on the order hold the job back with an atomic flag.
        if (after_start)
            after_start(w);
        loop.exec();
        // A deleteLater() may still be pending when the loop quits. Sending it here destroys a
        // worker that removes itself before the caller looks at its QPointer.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return out;
    }

    std::string journal() const { return maintenance::read_error_log(); }
};

TEST_F(WorkerTest, DeliversResultAndProgressThenLeavesTheLiveSet)
{
    QPointer<Worker> w = new Worker(
        [](const util::Job& job) {
            job.report(10, "крок");
            job.report(100, "готово");
            return QVariant::fromValue(Json{{"n", 3}, {"text", "так"}});
        },
        "count");
    // The worker belongs to the live set from its construction on, before start() is called.
    EXPECT_TRUE(Worker::live_workers().count(w.data()));
    const Outcome out = run(w);
    EXPECT_TRUE(out.finished);
    ASSERT_EQ(out.results, 1);
    EXPECT_EQ(out.errors, 0);
    EXPECT_EQ(out.result->value<Json>(), (Json{{"n", 3}, {"text", "так"}}));
    ASSERT_EQ(out.progress.size(), 2u);
    EXPECT_EQ(out.progress[0], std::make_pair(10, QStringLiteral("крок")));
    EXPECT_TRUE(Worker::live_workers().empty());
    EXPECT_TRUE(w.isNull()); // a finished worker removes itself
}

TEST_F(WorkerTest, CancelledJobThatStillReturnsDeliversNothing)
{
    std::atomic<bool> go{false};
    auto* w = new Worker(
        [&go](const util::Job& job) {
            // The job waits until the test has called cancel() and then set go. Without the wait
            // it could return 42 before the cancellation, and that result would rightly be
            // delivered.
            while (!go)
                QThread::msleep(1);
            EXPECT_TRUE(job.is_cancelled());
            return QVariant(42);
        },
        "slow");
    const Outcome out = run(w, [&go](Worker* worker) {
        worker->cancel();
        go = true;
    });
    EXPECT_TRUE(out.finished);
    EXPECT_EQ(out.results, 0);
    EXPECT_EQ(out.errors, 0);
}

TEST_F(WorkerTest, CancelledSearchIsReportedAndNotJournalled)
{
    // Two ways to the same outcome. With false, nothing was cancelled and the job reaches its own
    // throw; with true, cancel() comes before go, so check() already meets a cancelled job. Both
    // must give one error with the same text.
    for (const bool cancel_first : {false, true}) {
        std::atomic<bool> go{false};
        auto* w = new Worker(
            [&go](const util::Job& job) -> QVariant {
                while (!go)
                    QThread::msleep(1);
                job.check();
                throw util::SearchCancelled();
            },
            "search");
        const Outcome out = run(w, [&](Worker* worker) {
            if (cancel_first)
                worker->cancel();
            go = true;
        });
        ASSERT_EQ(out.errors, 1);
        EXPECT_EQ(*out.error, QStringLiteral("Скасовано"));
        EXPECT_EQ(out.results, 0);
    }
    // Read after both rounds, so an entry left by either of them would show.
    EXPECT_EQ(journal(), "");
}

TEST_F(WorkerTest, MissingKeyInAJobIsJournalledWithTheJobsName)
{
    auto* w = new Worker(
        [](const util::Job&) -> QVariant {
            // The record holds a title and no amount, so at() throws the JSON library's
            // out-of-range exception, whose text names the missing key.
            const Json record = {{"title", "x"}};
            return QString::fromStdString(record.at("amount").get<std::string>());
        },
        "job");
    const Outcome out = run(w);
    ASSERT_EQ(out.errors, 1);
    // The page reads the cause in Ukrainian; the parser's English text, naming the key, is journalled.
    EXPECT_EQ(out.error->toStdString(), "Дані не прочитано: неочікувана будова даних");
    const std::string log = journal();
    EXPECT_THAT(log, HasSubstr(" [фонова задача job]\n"));
    EXPECT_THAT(log, HasSubstr("amount"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2); // one entry: head line and text
}

struct ErrorCase
{
    // Label shown when a check fails, since all the cases share the same lines below.
    const char* what;
    std::function<void()> raise;
    bool journalled;
};

TEST_F(WorkerTest, OnlyProgrammingErrorsReachTheJournal)
{
    // Broken assumptions in the code are journalled: the standard logic errors, bad casts, empty
    // optionals and functions, and a wrong JSON type. Failures that come from outside or from
    // input are reported to the user alone. JSON stands on both sides: get() with the wrong type
    // is journalled, unparsable text is not.
    const std::vector<ErrorCase> cases = {
        {"wrong type", [] { Json(5).get<std::string>(); }, true},
        {"index", [] { std::vector<int>{}.at(3); }, true},
        {"any cast", [] { std::any_cast<int>(std::any(std::string("x"))); }, true},
        {"empty optional", [] { (void)std::optional<int>().value(); }, true},
        {"empty function", [] { std::function<void()>()(); }, true},
        {"division by zero", [] { throw std::domain_error("division by zero"); }, true},
        {"failed assertion", [] { throw std::logic_error("assertion failed: rows"); }, true},
        {"program error", [] { throw util::Error("Сервер недоступний"); }, false},
        {"value error", [] { throw util::ValueError("Порожня назва"); }, false},
        {"runtime", [] { throw std::runtime_error("network down"); }, false},
        {"bad json text", [] { [[maybe_unused]] const Json j = Json::parse("{oops"); }, false},
    };
    for (const auto& c : cases) {
        // Cleared before each case, so the check for an empty journal speaks of this case and not
        // of an earlier one.
        maintenance::clear_error_log();
        auto* w = new Worker(
            [&c](const util::Job&) -> QVariant {
                c.raise();
                return {};
            },
            "case");
        const Outcome out = run(w);
        EXPECT_EQ(out.errors, 1) << c.what;
        EXPECT_FALSE(out.error->isEmpty()) << c.what;
        // The JSON library puts this marker into its own messages; finding it would mean that raw
        // library text had reached the user.
        EXPECT_THAT(out.error->toStdString(), Not(HasSubstr("json.exception"))) << c.what;
        EXPECT_EQ(!journal().empty(), c.journalled) << c.what;
    }
}

TEST_F(WorkerTest, EmptyMessageIsReportedByTheErrorClassAndSecretsStayMasked)
{
    // With an empty what() there is no text to show, so the name of the exception class takes its
    // place and the error is not blank.
    auto* w = new Worker([](const util::Job&) -> QVariant { throw std::runtime_error(""); }, "quiet");
    EXPECT_EQ(*run(w).error, QStringLiteral("std::runtime_error"));

    auto* leaky = new Worker(
        [](const util::Job&) -> QVariant {
            // A logic_error is used because it is journalled, as the table in the test above
            // shows. The text holds a value after a key and a value known by its prefix alone;
            // both must be masked, while the key itself stays readable.
            throw std::logic_error("config token=tok123secret xai-abcdef123456");
        },
        "leaky");
    run(leaky);
    const std::string log = journal();
    EXPECT_THAT(log, HasSubstr("token=***"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("tok123secret")));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("xai-abcdef123456")));
}

// A value of a type Qt knows nothing of, with the thread that made it.
struct Made
{
    std::vector<std::string> rows;
    // Filled in by the job, to be compared with the thread in which the handler runs.
    std::thread::id thread;
};

// Runs the event loop until the worker has ended and deleted itself.
void wait_gone(QPointer<Worker> w)
{
    // start_job() returns a worker that is already started, so a connection to its finished signal
    // could come too late. Polling the QPointer works whether the worker is running, finished or
    // already deleted.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (w.isNull())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(w.isNull());
}

TEST_F(WorkerTest, TypedJobDeliversItsValueInTheContextsThreadThenFinishes)
{
    QObject page;
    std::vector<std::string> events;
    std::optional<Made> got;
    std::thread::id handler_thread;
    // The handlers write to these locals without a lock, which is sound because they are called in
    // the thread of page, the same one that waits below.
    QPointer<Worker> w = start_job(
        &page, "typed",
        [](const util::Job& job) {
            job.report(50, "половина");
            return Made{{"а", "б"}, std::this_thread::get_id()};
        },
        {.on_result =
             [&](Made m) {
                 handler_thread = std::this_thread::get_id();
                 got = std::move(m);
                 events.push_back("result");
             },
         .on_error = [&](const QString& e) { events.push_back("error " + e.toStdString()); },
         .on_progress =
             [&](int p, const QString& m) { events.push_back(std::to_string(p) + " " + m.toStdString()); },
         .on_finished = [&] { events.push_back("finished"); }});
    // No event loop has run in this thread since the start, so the worker must still exist,
    // however quickly its job ended.
    ASSERT_FALSE(w.isNull());
    EXPECT_TRUE(w->isRunning() || w->isFinished());
    wait_gone(w);
    // The order is part of the contract: progress, then the value, then finished as the last call.
    EXPECT_EQ(events, (std::vector<std::string>{"50 половина", "result", "finished"}));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->rows, (std::vector<std::string>{"а", "б"}));
    EXPECT_EQ(handler_thread, std::this_thread::get_id());
    EXPECT_NE(got->thread, std::this_thread::get_id());
}

TEST_F(WorkerTest, TypedJobErrorsArriveAsTheirText)
{
    struct Case
    {
        const char* what;
        std::function<int(const util::Job&)> job;
        bool cancel;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"failure",
         [](const util::Job&) -> int { throw util::Error("Сервер недоступний"); },
         false,
         {"error Сервер недоступний", "finished"}},
        {"cancelled search",
         [](const util::Job& job) {
             // Waiting for the cancellation makes the order certain: check() then throws, and the
             // return after it is not reached.
             while (!job.is_cancelled())
                 QThread::msleep(1);
             job.check();
             return 1;
         },
         true,
         {"error Скасовано", "finished"}},
        {"cancelled job that returns",
         [](const util::Job& job) {
             // This job notices the cancellation but returns normally. Its value is dropped
             // without an error, so finished is the one event left.
             while (!job.is_cancelled())
                 QThread::msleep(1);
             return 1;
         },
         true,
         {"finished"}},
    };
    for (const auto& c : cases) {
        QObject page;
        std::vector<std::string> events;
        QPointer<Worker> w =
            start_job(&page, "errors", c.job,
                      {.on_result = [&](int) { events.push_back("result"); },
                       .on_error = [&](const QString& e) { events.push_back("error " + e.toStdString()); },
                       .on_finished = [&] { events.push_back("finished"); }});
        if (c.cancel)
            w->cancel();
        wait_gone(w);
        EXPECT_EQ(events, c.events) << c.what;
    }
}

TEST_F(WorkerTest, DestroyedContextGetsNothing)
{
    std::atomic<bool> go{false};
    int calls = 0;
    // Owned by a pointer so that the context can be destroyed in the middle of the test, while go
    // still holds the job back.
    auto page = std::make_unique<QObject>();
    QPointer<Worker> w = start_job(page.get(), "orphan",
                                   [&go](const util::Job& job) {
                                       while (!go)
                                           QThread::msleep(1);
                                       job.report(100, "готово");
                                       return std::string("пізно");
                                   },
                                   {.on_result = [&](const std::string&) { ++calls; },
                                    .on_error = [&](const QString&) { ++calls; },
                                    .on_progress = [&](int, const QString&) { ++calls; },
                                    .on_finished = [&] { ++calls; }});
    page.reset(); // the page closes while its job runs
    go = true;
    // The worker must end and delete itself even though its context is gone.
    wait_gone(w);
    EXPECT_EQ(calls, 0);
}

} // namespace
