// The background-job runner: results, cancellation, errors and the journal of programming errors.
#include <any>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include "core/maintenance.h"
#include "core/worker.h"
#include "support/data_dir.h"

using ::testing::HasSubstr;

namespace {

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
        QObject::connect(w, &QThread::finished, &loop, [&] {
            out.finished = true;
            loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        w->start();
        if (after_start)
            after_start(w);
        loop.exec();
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
    EXPECT_EQ(journal(), "");
}

TEST_F(WorkerTest, MissingKeyInAJobIsJournalledWithTheJobsName)
{
    auto* w = new Worker(
        [](const util::Job&) -> QVariant {
            const Json record = {{"title", "x"}};
            return QString::fromStdString(record.at("amount").get<std::string>());
        },
        "job");
    const Outcome out = run(w);
    ASSERT_EQ(out.errors, 1);
    EXPECT_THAT(out.error->toStdString(), HasSubstr("amount"));
    const std::string log = journal();
    EXPECT_THAT(log, HasSubstr(" [фонова задача job]\n"));
    EXPECT_THAT(log, HasSubstr("amount"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2); // one entry: head line and text
}

struct ErrorCase
{
    const char* what;
    std::function<void()> raise;
    bool journalled;
};

TEST_F(WorkerTest, OnlyProgrammingErrorsReachTheJournal)
{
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
        EXPECT_EQ(!journal().empty(), c.journalled) << c.what;
    }
}

TEST_F(WorkerTest, EmptyMessageIsReportedByTheErrorClassAndSecretsStayMasked)
{
    auto* w = new Worker([](const util::Job&) -> QVariant { throw std::runtime_error(""); }, "quiet");
    EXPECT_EQ(*run(w).error, QStringLiteral("std::runtime_error"));

    auto* leaky = new Worker(
        [](const util::Job&) -> QVariant {
            throw std::logic_error("config token=tok123secret xai-abcdef123456");
        },
        "leaky");
    run(leaky);
    const std::string log = journal();
    EXPECT_THAT(log, HasSubstr("token=***"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("tok123secret")));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("xai-abcdef123456")));
}

} // namespace
