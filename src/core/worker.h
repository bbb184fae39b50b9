#pragma once
// Runs one long job off the GUI thread and reports back through queued signals.
//
// Usage (GUI thread): `auto* w = new Worker([copy](const util::Job& job) { ...; return
// QVariant::fromValue(res); }, "job_name");` connect `progress(int, QString)`,
// `result(QVariant)` and `error(QString)`, keep it in a `QPointer<Worker>` and call `start()`.
// The job gets a `util::Job` whose progress emits `progress` and whose cancelled() reads the flag
// set by `cancel()`. A worker is never parented: it lives in the class-wide live set while it
// runs and deletes itself once `finished` has been handled, so a holder's QPointer then reads
// null. A cancelled job that still returns delivers nothing; a cancelled search (SearchCancelled)
// arrives as the error "Скасовано". Programming errors are also written to the error log.

#include <atomic>
#include <functional>
#include <set>
#include <string>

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
    const std::string& name() const { return m_name; }

    // Every worker constructed and not yet finished (GUI thread only).
    static const std::set<Worker*>& live_workers();

signals:
    void progress(int percent, const QString& message);
    void result(const QVariant& value);
    void error(const QString& message);

protected:
    void run() override;

private:
    JobFn m_job;
    std::string m_name;
    std::atomic<bool> m_cancelled{false};
};
