// Data of earlier versions: the first filling of a missing database from an older one, and the
// one-time import of the legacy JSON files (recorded in table `migrations`), with the notices it
// leaves for the user.
#include "core/store/legacy.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "core/config.h"
#include "core/credentials.h"
#include "core/storage.h"
#include "core/store/settings.h"

namespace fs = std::filesystem;

namespace storage {

namespace {

constexpr int SEED_BUSY_TIMEOUT_MS = 10000;

// The seeding report of the last successful seed, taken by the connection that made it.
std::optional<Json> g_seed_report;

// Messages for the user gathered during the store's load (take_notices).
std::mutex g_notices_mutex;
std::vector<std::string> g_notices;

void add_notice(std::string text)
{
    std::lock_guard lock(g_notices_mutex);
    g_notices.push_back(std::move(text));
}

std::optional<Json> read_legacy(const std::string& file)
{
    if (config::LEGACY_DIR.empty())
        return std::nullopt;
    const fs::path p = fs::path(config::LEGACY_DIR) / file;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec))
        return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return loads(buf.str());
}

const char* const AI_KEY_WAITS =
    "Ключ xAI зі старої версії програми (файл ai_key.json) ще не перенесено: сховище паролів "
    "операційної системи недоступне, а в базі даних ключі не зберігаються. Ключ лишається у старому "
    "файлі й буде перенесений під час запуску, коли сховище паролів стане доступним (у Linux — "
    "служба Secret Service, наприклад gnome-keyring або KWallet, у розблокованому сеансі).";

enum class KeyImport {
    stored,     // the legacy key is now in the credential store
    kept,       // the store already held an AI key, which wins
    unavailable // no credential store: the key stays in the legacy file
};

// The legacy AI key goes to the credential store only, never into the database.
KeyImport import_legacy_ai_key(const std::string& key)
{
    try {
        if (credentials::read("ai", "XAI_API_KEY"))
            return KeyImport::kept;
        credentials::set("ai", "XAI_API_KEY", key);
        return KeyImport::stored;
    } catch (const credentials::StoreUnavailable&) {
        return KeyImport::unavailable;
    }
}

// Records in the import's counts that the legacy key waits for a credential store, and tells the
// user so once per database.
void mark_key_waiting(Json& counts)
{
    counts["ai_key"] = 0;
    counts["ai_key_pending"] = 1;
    if (counts.value("ai_key_told", 0) != 1) {
        counts["ai_key_told"] = 1;
        add_notice(AI_KEY_WAITS);
    }
}

std::string legacy_ai_key()
{
    const auto key_file = read_legacy(config::AI_KEY_FILE);
    if (!key_file || !key_file->is_object())
        return {};
    return util::json_text(key_file->value("XAI_API_KEY", Json()));
}

// A later start after an import whose AI key could not be stored: while the legacy file still
// holds a key, try the credential store again. Rows written before a key was counted only once
// stored say `ai_key` 1 also for a key that never reached the store; such a row is checked once.
void retry_legacy_ai_key(const std::string& stored_info)
{
    Json info = loads(stored_info).value_or(Json());
    if (!info.is_object())
        return;
    const bool pending =
        info.contains("ai_key_pending") ? info["ai_key_pending"] == 1 : info.value("ai_key", 0) == 1;
    if (!pending)
        return;
    const std::string key = legacy_ai_key();
    if (!key.empty()) {
        if (import_legacy_ai_key(key) == KeyImport::unavailable) {
            const bool told = info.value("ai_key_told", 0) == 1;
            mark_key_waiting(info);
            if (!told)
                execute("UPDATE migrations SET info=? WHERE name='json_v3'", {dumps(info)});
            return;
        }
        info["ai_key"] = 1;
    }
    info["ai_key_pending"] = 0;
    execute("UPDATE migrations SET info=? WHERE name='json_v3'", {dumps(info)});
}

} // namespace

bool seed_from_v4(const std::string& db_path, const std::string& src)
{
    std::error_code ec;
    if (src.empty() || fs::exists(db_path, ec) || !fs::is_regular_file(src, ec))
        return false;
    const fs::path parent = fs::path(db_path).parent_path();
    if (!parent.empty())
        fs::create_directories(parent);
    const std::string tmp = db_path + ".seed";
    const auto drop_tmp = [&] {
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            fs::remove(tmp + suffix, ignored);
    };
    drop_tmp();
    try {
        try {
            SQLite::Database source(src, SQLite::OPEN_READONLY, SEED_BUSY_TIMEOUT_MS);
            SQLite::Database dest(tmp, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            SQLite::Backup backup(dest, source);
            int rc = SQLITE_OK;
            for (int attempt = 0; rc != SQLITE_DONE; ++attempt) {
                rc = backup.executeStep(-1);
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
                    if (attempt > SEED_BUSY_TIMEOUT_MS / 20)
                        throw SQLite::Exception("seed source stays locked", rc);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
        } catch (const SQLite::Exception&) {
            drop_tmp();
            fs::copy_file(src, tmp);
            if (fs::is_regular_file(src + "-wal", ec))
                fs::copy_file(src + "-wal", tmp + "-wal");
        }
        {
            SQLite::Database seeded(tmp, SQLite::OPEN_READWRITE);
            seeded.exec("PRAGMA wal_checkpoint(TRUNCATE)");
            seeded.exec("PRAGMA journal_mode=DELETE");
        }
        std::error_code ignored;
        fs::remove(tmp + "-wal", ignored);
        fs::remove(tmp + "-shm", ignored);
        fs::rename(tmp, db_path);
    } catch (...) {
        drop_tmp();
        throw;
    }
    g_seed_report = Json{{"from", src}, {"ts", util::now_ts()}};
    return true;
}

bool seed_from_v4()
{
    return seed_from_v4(config::DB_PATH, config::V4_DB);
}

namespace detail {

std::optional<Json> seed_if_missing(const std::string& path)
{
    std::optional<Json> seeded;
    std::lock_guard lock(write_lock());
    if (!fs::exists(path)) {
        try {
            if (seed_from_v4(path, config::V4_DB))
                seeded = g_seed_report;
        } catch (const std::exception&) {
            // A failed seeding leaves no file behind; the database starts empty.
        }
        g_seed_report.reset();
    }
    return seeded;
}

void record_seed(SQLite::Database& d, const Json& report)
{
    SQLite::Statement st(d, "INSERT OR IGNORE INTO migrations(name, ts, info) VALUES('from_v4', ?, ?)");
    st.bind(1, util::now_ts());
    st.bind(2, dumps(report));
    st.exec();
}

} // namespace detail

std::vector<std::string> take_notices()
{
    std::lock_guard lock(g_notices_mutex);
    return std::exchange(g_notices, {});
}

Json migrate_legacy()
{
    std::lock_guard lock(write_lock());
    if (const Rows done = query("SELECT info FROM migrations WHERE name='json_v3'"); !done.empty()) {
        retry_legacy_ai_key(util::json_text(done[0][0]));
        return Json::object();
    }
    Transaction tx;
    Json counts = {{"tenders", 0}, {"participants", 0}, {"directions", 0}, {"regions", 0}, {"ai_key", 0}};
    const double now = util::now_ts();

    const auto import_map = [&](const std::string& file, const std::string& table, const std::string& key_col,
                                const char* count) {
        const auto content = read_legacy(file);
        if (!content || !content->is_object())
            return;
        int n = 0;
        for (auto it = content->begin(); it != content->end(); ++it) {
            if (!it.value().is_object())
                continue;
            n +=
                execute("INSERT OR IGNORE INTO " + table + "(" + key_col + ", data, updated) VALUES(?, ?, ?)",
                        {it.key(), dumps(it.value()), now})
                    .changes;
        }
        counts[count] = n;
    };
    import_map(config::CACHE_TENDERS_FILE, "tenders", "key", "tenders");
    import_map(config::PARTICIPANTS_FILE, "participants", "code", "participants");

    if (const auto dirs = read_legacy(config::DIRECTIONS_FILE); dirs && dirs->is_array()) {
        if (query("SELECT 1 FROM directions LIMIT 1").empty()) {
            int pos = 0;
            for (const Json& d : *dirs) {
                if (!d.is_object() || !d.contains("query") || !d["query"].is_string() ||
                    d["query"].get_ref<const std::string&>().empty())
                    continue;
                execute("INSERT INTO directions(pos, data) VALUES(?, ?)", {pos++, dumps(d)});
            }
            counts["directions"] = pos;
        }
    }

    if (const auto regs = read_legacy(config::REGIONS_FILE); regs && regs->is_array() && !regs->empty()) {
        if (query("SELECT 1 FROM kv WHERE key='regions'").empty()) {
            REGIONS.write(*regs);
            counts["regions"] = regs->size();
        }
    }

    if (const auto key_file = read_legacy(config::AI_KEY_FILE); key_file && key_file->is_object()) {
        const std::string key = util::json_text(key_file->value("XAI_API_KEY", Json()));
        const std::string model = util::json_text(key_file->value("MODEL", Json()));
        if (!model.empty()) {
            Json ai = detail::stored_object("ai").value_or(Json::object());
            if (!ai.contains("MODEL")) {
                ai["MODEL"] = model;
                set_setting("ai", ai);
            }
        }
        // The file counts as taken only when its key (if any) reached the credential store or
        // the store already held one; otherwise the key waits in the file for a later start.
        if (!key.empty() && import_legacy_ai_key(key) == KeyImport::unavailable)
            mark_key_waiting(counts);
        else if (!key.empty() || !model.empty())
            counts["ai_key"] = 1;
    }

    execute("INSERT OR REPLACE INTO migrations(name, ts, info) VALUES('json_v3', ?, ?)",
            {now, dumps(counts)});
    tx.commit();
    return counts;
}

} // namespace storage
