#include "core/worker.h"

#include <any>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <variant>
#include <vector>

#include <cxxabi.h>

#include <QPointer>

#include "core/maintenance.h"
#include "core/journal.h"
#include "core/reasons.h"

namespace {

std::set<Worker*>& live_set()
{
    static std::set<Worker*> workers;
    return workers;
}

std::string demangle(const char* raw)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(raw, nullptr, nullptr, &status),
                                                    &std::free);
    return (status == 0 && out) ? std::string(out.get()) : std::string(raw);
}

// The name of the exception being handled, for messages and the journal.
std::string current_class_name()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? demangle(type->name()) : std::string("unknown");
}

// Faults in the program itself rather than in its data or surroundings: a wrong type, a missing
// key, attribute or index, an undefined name, a division by zero, a failed assertion. These go
// to the error journal; everything else (network, data, budget, cancel) reaches the page only.
bool is_programming_error(const std::exception_ptr& ep)
{
    try {
        std::rethrow_exception(ep);
    } catch (const util::Error&) {
        return false; // deliberate errors with a finished message
    } catch (const Json::parse_error&) {
        return false; // outside text that is not JSON
    } catch (const Json::exception&) {
        return true; // type_error, out_of_range (missing key or index), invalid_iterator
    } catch (const std::logic_error&) {
        return true; // out_of_range, invalid_argument, domain_error (division by zero), assertions
    } catch (const std::overflow_error&) {
        return true; // arithmetic faults
    } catch (const std::underflow_error&) {
        return true;
    } catch (const std::bad_cast&) {
        return true; // includes std::bad_any_cast
    } catch (const std::bad_variant_access&) {
        return true;
    } catch (const std::bad_optional_access&) {
        return true;
    } catch (const std::bad_function_call&) {
        return true; // a call through an empty function: an undefined name
    } catch (const std::bad_typeid&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

Worker::Worker(JobFn job, std::string name) : m_job(std::move(job)), m_name(std::move(name))
{
    live_set().insert(this);
    // Queued to the GUI thread, where the live set is kept; connected first so that it runs
    // before the holder's own finished handlers, and the deletion waits for all of them.
    connect(this, &QThread::finished, this, [this] {
        live_set().erase(this);
        deleteLater();
    });
}

Worker::~Worker()
{
    live_set().erase(this);
    if (isRunning()) {
        cancel();
        wait();
    }
}

void Worker::cancel()
{
    m_cancelled.store(true);
}

bool Worker::is_cancelled() const
{
    return m_cancelled.load();
}

void Worker::wind_down()
{
    m_winding_down.store(true);
}

bool Worker::is_winding_down() const
{
    return m_winding_down.load();
}

const std::set<Worker*>& Worker::live_workers()
{
    return live_set();
}

void Worker::stop_all(unsigned long wait_ms)
{
    // Copies of the pointers: a worker leaves the live set only from the event loop, which does
    // not run during these waits.
    std::vector<QPointer<Worker>> live(live_set().begin(), live_set().end());
    for (const auto& w : live)
        if (w)
            w->cancel();
    for (const auto& w : live)
        if (w)
            w->wait(wait_ms);
}

void Worker::run()
{
    util::Job job;
    job.progress = [this](int percent, const std::string& message) {
        emit progress(percent, QString::fromStdString(message));
    };
    job.cancelled = [this] { return is_cancelled(); };
    job.winding_down = [this] { return is_winding_down(); };

    try {
        QVariant value = m_job ? m_job(job) : QVariant();
        if (!is_cancelled())
            emit result(value);
    } catch (const util::SearchCancelled& e) {
        m_error = QString::fromStdString(e.what());
        emit error(m_error);
    } catch (...) {
        const std::string cls = current_class_name();
        std::string message;
        std::string raw;
        try {
            throw;
        } catch (const Json::exception& e) {
            // The parser's English text goes to the journal; the page reads the cause.
            raw = e.what();
            message = "Дані не прочитано: " + reasons::of_json(e);
        } catch (const std::exception& e) {
            message = raw = e.what();
        } catch (...) {
        }
        const std::string trace = cls + ": " + raw;
        std::fprintf(stderr, "Помилка у фоновій задачі %s\n%s\n", m_name.c_str(),
                     maintenance::sanitize(trace).c_str());
        if (is_programming_error(std::current_exception())) {
            try {
                journal::write(lc_core(), trace, "[фонова задача " + m_name + "]");
            } catch (...) {
                // the journal is a help, never a reason for the page to hear of a second failure
            }
        }
        m_error = QString::fromStdString(message.empty() ? cls : message);
        emit error(m_error);
    }
}
