#include "core/credentials.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include <qt6keychain/keychain.h>

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QObject>
#include <QThread>

#include "core/config.h"
#include "core/secrets.h"

namespace credentials {

StoreUnavailable::StoreUnavailable(bool removing)
    : util::Error(removing ? "Сховище паролів операційної системи недоступне, тому ключ не видалено: "
                             "він лишається у сховищі й буде знову використаний. Увімкніть сховище "
                             "паролів (у Linux — службу Secret Service, наприклад gnome-keyring або "
                             "KWallet, у розблокованому сеансі) і очистіть ключ ще раз."
                           : "Сховище паролів операційної системи недоступне, тому ключ не збережено. "
                             "Ключі й токени зберігаються лише там, а не в базі даних програми. "
                             "Увімкніть сховище паролів (у Linux — службу Secret Service, наприклад "
                             "gnome-keyring або KWallet, у розблокованому сеансі) і збережіть ключ ще раз.")
{
}

std::optional<std::string> MemoryBackend::read(const std::string& account)
{
    std::lock_guard lock(m_mutex);
    check();
    const auto it = m_values.find(account);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

void MemoryBackend::write(const std::string& account, const std::string& value)
{
    std::lock_guard lock(m_mutex);
    check();
    m_values[account] = value;
}

void MemoryBackend::remove(const std::string& account)
{
    std::lock_guard lock(m_mutex);
    check();
    m_values.erase(account);
}

void MemoryBackend::set_unavailable(bool unavailable)
{
    std::lock_guard lock(m_mutex);
    m_unavailable = unavailable;
}

void MemoryBackend::check() const
{
    if (m_unavailable)
        throw StoreUnavailable();
}

namespace {

constexpr double CACHE_TTL_S = 60;

// QtKeychain jobs are asynchronous and report through a signal, and their job queue is not meant
// to be shared between threads. All jobs therefore run on one thread of this module that does
// nothing else; callers hand it a task and wait for the job's answer.
//
// The thread must work before the program's QCoreApplication exists (the store loads first) and
// in unit tests, which have none. Without an application object Qt delivers no events, so the
// thread keeps its own task queue, starts each job directly instead of through a queued call,
// and only lets its event dispatcher run the GLib/D-Bus sources that bring the answers.
class KeychainThread final : public QThread
{
public:
    KeychainThread()
    {
        setObjectName(QStringLiteral("keychain"));
        start();
        m_ready.get_future().wait();
    }
    ~KeychainThread() override
    {
        post([this] { m_quit = true; });
        wait();
    }

    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        if (m_dispatcher)
            m_dispatcher.load()->wakeUp();
    }

    // A job whose answer has arrived; deleted on the next turn of the loop, outside its signal.
    void retire(QKeychain::Job* job) { m_retired.push_back(job); }

protected:
    void run() override
    {
        m_dispatcher = eventDispatcher();
        m_ready.set_value();
        while (!m_quit) {
            std::deque<std::function<void()>> tasks;
            {
                std::lock_guard lock(m_mutex);
                tasks.swap(m_tasks);
            }
            for (auto& task : tasks)
                task();
            for (QKeychain::Job* job : m_retired)
                delete job;
            m_retired.clear();
            if (m_quit || !m_dispatcher)
                break;
            bool idle = false;
            {
                std::lock_guard lock(m_mutex);
                idle = m_tasks.empty();
            }
            if (idle)
                m_dispatcher.load()->processEvents(QEventLoop::WaitForMoreEvents);
        }
    }

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    std::vector<QKeychain::Job*> m_retired;
    std::atomic<QAbstractEventDispatcher*> m_dispatcher{nullptr};
    std::promise<void> m_ready;
    bool m_quit = false;
};

KeychainThread& keychain_thread()
{
    static KeychainThread thread;
    return thread;
}

enum class Op { Read, Write, Remove };

struct Answer
{
    QKeychain::Error error = QKeychain::NoError;
    std::string text;
};

class KeychainBackend final : public Backend
{
public:
    KeychainBackend(double timeout_s, const std::string& service)
        : m_timeout_s(timeout_s), m_service(QString::fromStdString(service))
    {
    }

    std::optional<std::string> read(const std::string& account) override
    {
        const Answer answer = run(Op::Read, account, {});
        if (answer.error == QKeychain::EntryNotFound)
            return std::nullopt;
        check(answer);
        return answer.text;
    }
    void write(const std::string& account, const std::string& value) override
    {
        check(run(Op::Write, account, value));
    }
    void remove(const std::string& account) override
    {
        const Answer answer = run(Op::Remove, account, {});
        if (answer.error != QKeychain::EntryNotFound)
            check(answer);
    }

private:
    static void check(const Answer& answer)
    {
        if (answer.error != QKeychain::NoError)
            throw StoreUnavailable();
    }

    Answer run(Op op, const std::string& account, const std::string& value)
    {
        // While a job that failed to answer in time (a prompt nobody can see, a hung daemon) is
        // still outstanding, later jobs would queue behind it: refuse them at once instead of
        // making every caller wait the whole time-out.
        if (*m_stalled)
            throw StoreUnavailable();
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answer = promise->get_future();
        const QString service = m_service;
        const QString key = QString::fromStdString(account);
        const QString text = QString::fromStdString(value);
        const auto stalled = m_stalled;
        keychain_thread().post([=] {
            QKeychain::Job* job = nullptr;
            if (op == Op::Read) {
                job = new QKeychain::ReadPasswordJob(service);
            } else if (op == Op::Write) {
                auto* write = new QKeychain::WritePasswordJob(service);
                write->setTextData(text);
                job = write;
            } else {
                job = new QKeychain::DeletePasswordJob(service);
            }
            job->setAutoDelete(false);
            job->setInsecureFallback(false); // never a clear-text file instead of the store
            job->setKey(key);
            QObject::connect(job, &QKeychain::Job::finished, [promise, op, stalled](QKeychain::Job* done) {
                Answer a;
                a.error = done->error();
                if (op == Op::Read && a.error == QKeychain::NoError)
                    a.text = static_cast<QKeychain::ReadPasswordJob*>(done)->textData().toStdString();
                promise->set_value(std::move(a));
                *stalled = false;
                keychain_thread().retire(done);
            });
            // Started directly: a queued start() would need an application object.
            QMetaObject::invokeMethod(job, "doStart", Qt::DirectConnection);
        });
        const auto limit = std::chrono::duration<double>(m_timeout_s);
        if (answer.wait_for(limit) != std::future_status::ready) {
            *m_stalled = true;
            throw StoreUnavailable();
        }
        return answer.get();
    }

    double m_timeout_s;
    QString m_service;
    std::shared_ptr<std::atomic<bool>> m_stalled = std::make_shared<std::atomic<bool>>(false);
};

struct Cached
{
    std::optional<std::string> value;
    double ts = 0;
};

struct State
{
    std::mutex mutex;
    std::shared_ptr<Backend> backend;
    std::map<std::string, Cached> cache;
};

State& state()
{
    static State s;
    return s;
}

std::shared_ptr<Backend> backend()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.backend)
        s.backend = keychain_backend();
    return s.backend;
}

} // namespace

namespace {

struct Declared
{
    std::mutex mutex;
    SectionKeys sections;
    std::atomic<std::uint64_t> generation{0};
};

Declared& declared()
{
    static Declared d;
    return d;
}

} // namespace

void declare(const std::string& section, const std::vector<std::string>& keys)
{
    Declared& d = declared();
    std::lock_guard lock(d.mutex);
    auto it = std::find_if(d.sections.begin(), d.sections.end(),
                           [&](const auto& entry) { return entry.first == section; });
    if (it == d.sections.end())
        it = d.sections.insert(d.sections.end(), {section, {}});
    bool added = false;
    for (const std::string& k : keys) {
        if (std::find(it->second.begin(), it->second.end(), k) == it->second.end()) {
            it->second.push_back(k);
            added = true;
        }
    }
    if (added)
        ++d.generation;
}

SectionKeys credential_keys()
{
    Declared& d = declared();
    std::lock_guard lock(d.mutex);
    return d.sections;
}

std::uint64_t generation()
{
    return declared().generation.load();
}

std::vector<std::string> keys_of(const std::string& section)
{
    Declared& d = declared();
    std::lock_guard lock(d.mutex);
    for (const auto& [name, keys] : d.sections)
        if (name == section)
            return keys;
    return {};
}

bool is_credential(const std::string& section, const std::string& key)
{
    for (const auto& k : keys_of(section))
        if (k == key)
            return true;
    return false;
}

std::string account(const std::string& section, const std::string& key)
{
    return section + "." + key;
}

std::shared_ptr<Backend> memory_backend()
{
    return std::make_shared<MemoryBackend>();
}

std::shared_ptr<Backend> keychain_backend(double timeout_s, const std::string& service)
{
    return std::make_shared<KeychainBackend>(timeout_s, service.empty() ? config::APP_NAME_LATIN : service);
}

void install_backend(std::shared_ptr<Backend> b)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.backend = std::move(b);
    s.cache.clear();
}

std::optional<std::string> read(const std::string& section, const std::string& key)
{
    const std::string name = account(section, key);
    State& s = state();
    const double now = util::now_ts();
    {
        std::lock_guard lock(s.mutex);
        const auto it = s.cache.find(name);
        if (it != s.cache.end() && now - it->second.ts < CACHE_TTL_S)
            return it->second.value;
    }
    const auto b = backend();
    std::optional<std::string> value = b->read(name);
    if (value && value->empty())
        value.reset();
    if (value)
        secrets::remember(*value);
    std::lock_guard lock(s.mutex);
    if (s.backend == b)
        s.cache[name] = {value, now};
    return value;
}

std::optional<std::string> get(const std::string& section, const std::string& key)
{
    try {
        return read(section, key);
    } catch (const StoreUnavailable&) {
        return std::nullopt;
    }
}

void set(const std::string& section, const std::string& key, const std::string& value)
{
    if (value.empty()) {
        remove(section, key);
        return;
    }
    const std::string name = account(section, key);
    secrets::remember(value);
    const auto b = backend();
    b->write(name, value);
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.backend == b)
        s.cache[name] = {value, util::now_ts()};
}

void remove(const std::string& section, const std::string& key)
{
    const std::string name = account(section, key);
    const auto b = backend();
    try {
        b->remove(name);
    } catch (const StoreUnavailable&) {
        throw StoreUnavailable(true);
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.backend == b)
        s.cache[name] = {std::nullopt, util::now_ts()};
}

} // namespace credentials
