#pragma once
// Runs one long job off the GUI thread and reports back through queued signals.
//
// Usage (GUI thread): `m_job = start_job(this, "job_name", [copy](const util::Job& job) { ...;
// return value; }, {.on_result = [this](Value v) {...}, .on_error = [this](const QString& m) {...}});`
// keeps the returned worker in a `QPointer<Worker>` to cancel it or to tell a replaced job's
// late answer. The handlers run in the GUI thread and only while `this` lives.
// Underneath, `new Worker(fn, "job_name")` with `progress(int, QString)`, `result(QVariant)` and
// `error(QString)` connected, then `start()`.
// The job gets a `util::Job` whose progress emits `progress` and whose cancelled() reads the flag
// set by `cancel()`, its winding_down() the flag set by `wind_down()`. A worker is never parented: it lives
// in the class-wide live set while it runs and deletes itself once `finished` has been handled, so a holder's
// QPointer then reads null. A cancelled job that still returns delivers nothing; a cancelled search
// (SearchCancelled) arrives as the error "Скасовано". Programming errors are also written to the error log.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include <QThread>
#include <QVariant>

#include "core/util.h"

class Worker final : public QThread
{
    Q_OBJECT
public:
    using JobFn = std::function<QVariant(const util::Job&)>;

    // Built in the GUI thread; not yet running. `name` names the job in the error log.
    explicit Worker(JobFn job, std::string name = {});
    ~Worker() override;

    void cancel();             // sets the cancel flag; nothing else
    bool is_cancelled() const; // the job's cancelled() callback
    // Asks the job to wind down: the calls at work finish and their answers are kept, no further
    // paid call starts, and the job still delivers its result (util::Job::winding_down). A job of
    // one call simply finishes. A cancel still overrides it.
    void wind_down();
    bool is_winding_down() const; // the job's winding_down() callback
    const std::string& name() const { return m_name; }
    // The message of the error the job ended with ("Скасовано" for a cancelled search), empty when
    // it returned; read once the job has finished.
    const QString& error_text() const { return m_error; }

    // Every worker constructed and not yet finished (GUI thread only).
    static const std::set<Worker*>& live_workers();
    // Cancels every live worker, then waits up to `wait_ms` for each to end (GUI thread only).
    static void stop_all(unsigned long wait_ms);

signals:
    void progress(int percent, const QString& message);
    void result(const QVariant& value);
    void error(const QString& message);

protected:
    void run() override;

private:
    JobFn m_job;
    std::string m_name;
    QString m_error; // written by the job's thread before `finished`
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_winding_down{false};
};

// What a typed job's page does with its outcome; every handler is optional. `on_finished` runs
// last, also after a cancelled job that delivered nothing.
template <class T> struct JobHandlers
{
    std::function<void(T)> on_result{};
    std::function<void(const QString&)> on_error{}; // a cancel arrives as "Скасовано"
    std::function<void(int, const QString&)> on_progress{};
    std::function<void()> on_finished{};
};

// The same handlers, each run only while `current()` holds: a page that started a newer job, or
// moved on to another tender, drops what an older job still delivers.
template <class T> JobHandlers<T> while_current(const std::function<bool()>& current, JobHandlers<T> h)
{
    const auto guard = [&current]<class F>(F fn) -> F {
        if (!fn)
            return fn;
        return [current, fn = std::move(fn)](auto&&... args) {
            if (current())
                fn(std::forward<decltype(args)>(args)...);
        };
    };
    return JobHandlers<T>{.on_result = guard(std::move(h.on_result)),
                          .on_error = guard(std::move(h.on_error)),
                          .on_progress = guard(std::move(h.on_progress)),
                          .on_finished = guard(std::move(h.on_finished))};
}

// Starts `job` (util::Job -> T) in a new Worker named `name`. The handlers run in the thread of
// `context` and never after `context` is destroyed. Returns the running worker.
template <class Fn, class T = std::invoke_result_t<const Fn&, const util::Job&>>
Worker* start_job(QObject* context, std::string name, Fn job, JobHandlers<T> handlers)
{
    // The value goes from the job's thread to the handler beside the queued signal, which orders
    // the write before the read; so any movable type travels, unwrapped, without a QVariant.
    auto value = std::make_shared<std::optional<T>>();
    auto* worker = new Worker(
        [value, job = std::move(job)](const util::Job& j) {
            value->emplace(job(j));
            return QVariant();
        },
        std::move(name));
    if (handlers.on_progress)
        QObject::connect(worker, &Worker::progress, context, std::move(handlers.on_progress));
    if (handlers.on_result)
        QObject::connect(worker, &Worker::result, context,
                         [value, on_result = std::move(handlers.on_result)](const QVariant&) {
                             if (*value)
                                 on_result(std::move(**value));
                         });
    if (handlers.on_error)
        QObject::connect(worker, &Worker::error, context, std::move(handlers.on_error));
    if (handlers.on_finished)
        QObject::connect(worker, &QThread::finished, context, std::move(handlers.on_finished));
    worker->start();
    return worker;
}
