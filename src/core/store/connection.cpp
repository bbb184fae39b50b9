// The store's connections: one per thread, reopened when config::DB_PATH changes, in the
// write-ahead journal with the busy time-out; the statement calls, the nested transactions and
// the process-wide write lock.
#include "core/store/connection.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "core/config.h"
#include "core/journal.h"
#include "core/schema.h"
#include "core/storage.h"
#include "core/store/legacy.h"
#include "core/store/schema.h"

namespace fs = std::filesystem;

namespace storage {

namespace {

constexpr int BUSY_TIMEOUT_MS = 30000;

struct Connection
{
    std::string path;
    std::unique_ptr<SQLite::Database> db;
    int depth = 0;                       // nesting of begin()
    int orphans = 0;                     // outer begin() levels whose transaction an inner rollback() ended
    std::uint64_t schema_generation = 0; // the declarations the connection's tables follow
    std::pair<dev_t, ino_t> file{};      // the file it opened, so a replaced file is not read stale
};

std::pair<dev_t, ino_t> file_identity(const std::string& path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {st.st_dev, st.st_ino};
}
// Connections of threads that have ended, kept for the threads that start next: the fan-outs start
// their pool threads by the dozen, and opening and checking a connection costs more than most of
// the reads it then serves. A connection is handed on only outside any transaction. The list is
// never destroyed (threads may end during the program's exit); its connections are closed at exit.
struct Idle
{
    std::mutex mutex;
    std::vector<Connection> list;
    bool closed = false; // the program is exiting: connections are closed, not kept
};
constexpr std::size_t IDLE_MAX = 16;

Idle& idle()
{
    static Idle* const list = [] {
        auto* l = new Idle;
        std::atexit([] {
            std::vector<Connection> closing;
            {
                std::lock_guard lock(idle().mutex);
                idle().closed = true;
                closing.swap(idle().list);
            }
        });
        return l;
    }();
    return *list;
}

// Checkpoints of the write-ahead log run in a thread of their own. SQLite would copy the log into
// the database file (and sync it) inside the commit that filled the log past its threshold, so a
// writer (a document download storing its rows, say) would wait for the disk; here that commit
// only asks for the copy, and a thread makes it with a connection of its own, without waiting for
// readers or writers (a passive checkpoint: what it cannot copy yet is copied at the next one).
constexpr int CHECKPOINT_PAGES = 1000; // SQLite's own threshold

class Checkpointer
{
public:
    static Checkpointer& get()
    {
        // Never destroyed: threads may still commit during the program's exit. The thread is
        // stopped at exit, after the checkpoint it may be making.
        static Checkpointer* const c = new Checkpointer;
        return *c;
    }

    void request(const std::string& path)
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_wanted.insert(path);
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { run(); });
            std::atexit([] { get().stop(); });
        }
        m_changed.notify_one();
    }

private:
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            m_changed.notify_one();
        }
        if (m_thread.joinable())
            m_thread.join();
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopped || !m_wanted.empty(); });
            if (m_stopped)
                return;
            const std::string path = *m_wanted.begin();
            m_wanted.erase(m_wanted.begin());
            lock.unlock();
            checkpoint(path);
            lock.lock();
        }
    }

    static void checkpoint(const std::string& path)
    {
        sqlite3* d = nullptr;
        if (sqlite3_open_v2(path.c_str(), &d, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(d, BUSY_TIMEOUT_MS);
            // A connection finds the log only once it has read the file: without a first read
            // the checkpoint would see no log and copy nothing.
            sqlite3_exec(d, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
            sqlite3_wal_checkpoint_v2(d, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        sqlite3_close(d); // also after a failed open, which leaves a handle to release
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::string> m_wanted; // the files whose log is to be copied
    std::thread m_thread;
    bool m_stopped = false;
};

// Called by SQLite after each commit with the pages now in the log.
int on_wal_commit(void*, sqlite3* d, const char* name, int pages)
{
    if (pages >= CHECKPOINT_PAGES)
        if (const char* file = sqlite3_db_filename(d, name); file && *file)
            Checkpointer::get().request(file);
    return SQLITE_OK;
}

struct ThreadConnection : Connection
{
    ThreadConnection() { idle(); } // the exit hook is registered before any connection is kept
    ThreadConnection(const ThreadConnection&) = delete;
    ThreadConnection& operator=(const ThreadConnection&) = delete;
    ~ThreadConnection()
    {
        if (!db || depth != 0 || !sqlite3_get_autocommit(db->getHandle()))
            return;
        std::lock_guard lock(idle().mutex);
        if (!idle().closed && idle().list.size() < IDLE_MAX)
            idle().list.push_back(std::move(static_cast<Connection&>(*this)));
    }
};
thread_local ThreadConnection t_conn;

// Takes a kept connection to `path` if there is one and the file is still the one it opened.
bool adopt_idle(const std::string& path)
{
    const auto file = file_identity(path);
    std::vector<Connection> stale; // closed outside the lock
    std::lock_guard lock(idle().mutex);
    auto& list = idle().list;
    for (std::size_t i = list.size(); i-- > 0;) {
        if (list[i].path != path)
            continue;
        Connection c = std::move(list[i]);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        if (c.file != file || file == std::pair<dev_t, ino_t>{}) {
            stale.push_back(std::move(c));
            continue;
        }
        static_cast<Connection&>(t_conn) = std::move(c);
        return true;
    }
    return false;
}

// Closes every kept connection.
void drop_idle()
{
    std::vector<Connection> closing;
    std::lock_guard lock(idle().mutex);
    closing.swap(idle().list);
}

void bind_all(SQLite::Statement& st, const std::vector<Json>& params)
{
    int i = 1;
    for (const Json& p : params) {
        switch (p.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            st.bind(i);
            break;
        case Json::value_t::boolean:
            st.bind(i, p.get<bool>() ? 1 : 0);
            break;
        case Json::value_t::number_integer:
            st.bind(i, static_cast<int64_t>(p.get<std::int64_t>()));
            break;
        case Json::value_t::number_unsigned:
            st.bind(i, static_cast<int64_t>(p.get<std::uint64_t>()));
            break;
        case Json::value_t::number_float:
            st.bind(i, p.get<double>());
            break;
        case Json::value_t::string:
            st.bind(i, p.get_ref<const std::string&>());
            break;
        default: // objects, lists and binary values are stored as their JSON text
            st.bind(i, dumps(p));
            break;
        }
        ++i;
    }
}

Json column_json(const SQLite::Column& c)
{
    switch (c.getType()) {
    case SQLITE_INTEGER:
        return Json(static_cast<std::int64_t>(c.getInt64()));
    case SQLITE_FLOAT:
        return Json(c.getDouble());
    case SQLITE_TEXT:
    case SQLITE_BLOB:
        return Json(
            std::string(static_cast<const char*>(c.getBlob()), static_cast<std::size_t>(c.getBytes())));
    default:
        return Json();
    }
}

// Creates what the schema holds and the file lacks, in one transaction under the write lock.
void create_schema(SQLite::Database& d, const std::optional<Json>& seeded)
{
    std::lock_guard lock(write_lock());
    d.exec("BEGIN IMMEDIATE");
    try {
        detail::create_schema(d);
        if (seeded)
            detail::record_seed(d, *seeded);
        d.exec("COMMIT");
    } catch (...) {
        if (!sqlite3_get_autocommit(d.getHandle()))
            d.exec("ROLLBACK");
        throw;
    }
}

// Keeps the stamp of a complete file's check, so the next connection need not read its schema
// again. A stamp that cannot be written (a busy or read-only file) only costs the next
// connection the whole check.
void stamp(SQLite::Database& d)
{
    std::lock_guard lock(write_lock());
    try {
        d.exec("BEGIN IMMEDIATE");
        detail::stamp_checked(d);
        d.exec("COMMIT");
    } catch (const SQLite::Exception& e) {
        if (!sqlite3_get_autocommit(d.getHandle()))
            d.exec("ROLLBACK");
        qCWarning(lc_core) << "database check not stamped:" << e.what();
    }
}

void open_connection(const std::string& path)
{
    t_conn.db.reset();
    t_conn.depth = 0;
    t_conn.orphans = 0;
    t_conn.path.clear();

    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty())
        fs::create_directories(parent);

    const std::optional<Json> seeded = detail::seed_if_missing(path);

    // Nothing is written to an existing file before it is known to be a database of ours that
    // this version can use: a damaged or foreign file stays as it is for the user to recover.
    std::unique_ptr<SQLite::Database> d;
    detail::FileCheck check = detail::FileCheck::incomplete;
    // Read before the check: a table declared meanwhile makes the connection check again.
    const std::uint64_t generation = schema::generation();
    try {
        d = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                               BUSY_TIMEOUT_MS);
        check = detail::check_file(*d, path);
        d->exec("PRAGMA journal_mode=WAL");
        d->exec("PRAGMA synchronous=NORMAL");
        // Deleted and replaced content is overwritten with zeros, so a credential moved out of a
        // stored section leaves no copy in the file's free space.
        d->exec("PRAGMA secure_delete=ON");
        // The log is copied into the file by the checkpoint thread, not inside a commit.
        sqlite3_wal_hook(d->getHandle(), on_wal_commit, nullptr);
    } catch (const SQLite::Exception& e) {
        if (!detail::unusable_code(e))
            throw;
        d.reset();
        detail::refuse_unusable(path, e);
    }
    // Every new thread opens a connection of its own: once the file has the whole schema, it opens
    // without taking the write lock (the pools of the histories and downloads open many at once).
    if (check == detail::FileCheck::incomplete || seeded)
        create_schema(*d, seeded);
    else if (check == detail::FileCheck::complete)
        stamp(*d);
    t_conn.db = std::move(d);
    t_conn.schema_generation = generation;
    t_conn.path = path;
    t_conn.file = file_identity(path);
}

} // namespace

namespace detail {

const Json& null_json()
{
    static const Json null;
    return null;
}

} // namespace detail

// ---- rows ----------------------------------------------------------------------------------

const Json& Row::operator[](const std::string& column) const
{
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
        if (names[i] == column)
            return values[i];
    return detail::null_json();
}

const Json& Row::operator[](std::size_t index) const
{
    return index < values.size() ? values[index] : detail::null_json();
}

// ---- connections and statements ------------------------------------------------------------

std::recursive_mutex& write_lock()
{
    static std::recursive_mutex lock;
    return lock;
}

SQLite::Database& db()
{
    const std::string path = config::DB_PATH;
    if (!t_conn.db || t_conn.path != path) {
        if (!adopt_idle(path))
            open_connection(path);
    }
    if (t_conn.schema_generation != schema::generation() && t_conn.depth == 0 &&
        sqlite3_get_autocommit(t_conn.db->getHandle())) {
        // Tables were declared after the connection opened: the file is checked against them and
        // gains them before the next statement (outside any transaction of the caller's).
        const std::uint64_t generation = schema::generation();
        try {
            const detail::FileCheck check = detail::check_file(*t_conn.db, path);
            if (check == detail::FileCheck::incomplete)
                create_schema(*t_conn.db, std::nullopt);
            else if (check == detail::FileCheck::complete)
                stamp(*t_conn.db);
        } catch (...) {
            close();
            throw;
        }
        t_conn.schema_generation = generation;
    }
    return *t_conn.db;
}

void close()
{
    drop_idle();
    t_conn.db.reset();
    t_conn.depth = 0;
    t_conn.orphans = 0;
    t_conn.path.clear();
}

ExecResult execute(const std::string& sql, const std::vector<Json>& params)
{
    std::lock_guard lock(write_lock());
    SQLite::Database& d = db();
    SQLite::Statement st(d, sql);
    bind_all(st, params);
    while (st.executeStep()) {
    }
    return {d.getChanges(), d.getLastInsertRowid()};
}

Rows query(const std::string& sql, const std::vector<Json>& params)
{
    SQLite::Statement st(db(), sql);
    bind_all(st, params);
    Rows rows;
    std::vector<std::string> names;
    for (int i = 0; i < st.getColumnCount(); ++i)
        names.emplace_back(st.getColumnName(i));
    while (st.executeStep()) {
        Row row;
        row.names = names;
        row.values.reserve(names.size());
        for (int i = 0; i < st.getColumnCount(); ++i)
            row.values.push_back(column_json(st.getColumn(i)));
        rows.push_back(std::move(row));
    }
    return rows;
}

void begin()
{
    SQLite::Database& d = db();
    // IMMEDIATE takes the database's write lock at once (waiting out the busy time-out), so a
    // batch never fails half-way because another process wrote between its read and its write.
    if (t_conn.depth == 0)
        d.exec("BEGIN IMMEDIATE");
    ++t_conn.depth;
}

void commit()
{
    if (t_conn.orphans > 0 && t_conn.depth == 0) {
        // An inner batch rolled the whole transaction back: the outer one has nothing to commit
        // and must not report success.
        --t_conn.orphans;
        throw util::Error("Зміни не збережено: транзакцію бази даних скасовано.");
    }
    if (t_conn.depth == 0 || !t_conn.db)
        return;
    if (--t_conn.depth > 0)
        return;
    if (sqlite3_get_autocommit(t_conn.db->getHandle()))
        throw util::Error("Зміни не збережено: базу даних скасувала транзакцію після помилки.");
    try {
        t_conn.db->exec("COMMIT");
    } catch (...) {
        // Leave no transaction open on the connection when the commit itself fails.
        if (!sqlite3_get_autocommit(t_conn.db->getHandle())) {
            try {
                t_conn.db->exec("ROLLBACK");
            } catch (...) {
            }
        }
        throw;
    }
}

void rollback()
{
    if (t_conn.orphans > 0 && t_conn.depth == 0) {
        --t_conn.orphans;
        return;
    }
    if (t_conn.depth == 0 || !t_conn.db)
        return;
    t_conn.orphans += t_conn.depth - 1;
    t_conn.depth = 0;
    if (!sqlite3_get_autocommit(t_conn.db->getHandle()))
        t_conn.db->exec("ROLLBACK");
}

Transaction::Transaction() : m_lock(write_lock())
{
    begin();
}

Transaction::~Transaction()
{
    if (m_done)
        return;
    try {
        rollback();
    } catch (...) {
    }
}

void Transaction::commit()
{
    storage::commit();
    m_done = true;
}

} // namespace storage
