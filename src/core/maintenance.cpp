#include "core/maintenance.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>
#include <zip.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QtGlobal>

#include "core/config.h"
#include "core/journal.h"
#include "core/reasons.h"
#include "core/secrets.h"
#include "core/storage.h"
#include "core/store/schema.h"

namespace fs = std::filesystem;

namespace maintenance {

const settings_table::Section MAINT_SETTINGS{"maintenance",
                                             {keys::AUTO_BACKUP, keys::BACKUP_EVERY_DAYS, keys::KEEP_AUTO,
                                              keys::LAST_BACKUP_TS, keys::UPDATE_URL, keys::UPDATE_OPT_OUT,
                                              keys::UPDATE_CHECK_ON_START, keys::LAST_UPDATE_CHECK}};

const Json MAINT_DEFAULTS = MAINT_SETTINGS.defaults();

namespace {

constexpr std::size_t REPORT_LOG_BYTES = 1000000;

std::mutex& journal_mutex()
{
    static std::mutex m;
    return m;
}

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

fs::path fs_path(const std::string& utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// A positive whole number from a setting, else the fallback (0, missing or wrong type count as unset).
int positive_or(const Json& v, int fallback)
{
    const auto n = util::to_number(v);
    if (!n || *n <= 0)
        return fallback;
    return static_cast<int>(*n);
}

// The place of the journal entries about backups and restores.
const std::string JOURNAL_PLACE = "[резервні копії]";
// SQLite's account of a damaged file can run to thousands of lines; the journal keeps this much.
constexpr std::size_t DETAIL_BYTES = 8000;

// Keeps SQLite's own words about a file in the journal, where the user's message does not carry them.
void journal_detail(const std::string& what, const std::string& path, const std::string& detail)
{
    journal::write(lc_core(), what + " " + path + ":\n" + util::utf8_cut(detail, DETAIL_BYTES),
                   JOURNAL_PLACE);
}

// Copies the whole `src` database into `dst` through SQLite's online backup, waiting out a
// writer of another process for as long as the store's busy timeout. A failure is told in
// Ukrainian; SQLite's own text goes to the journal.
void online_copy(sqlite3* src, sqlite3* dst, const std::string& what)
{
    sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
    if (!backup) {
        journal_detail("Копіювання бази не почалося", what, sqlite3_errmsg(dst));
        throw util::Error("Не вдалося почати копіювання бази (подробиці — у журналі помилок).");
    }
    int rc = SQLITE_OK;
    for (int attempt = 0; attempt < 600; ++attempt) {
        rc = sqlite3_backup_step(backup, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED && rc != SQLITE_OK)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sqlite3_backup_finish(backup);
    if (rc == SQLITE_DONE)
        return;
    journal_detail("Копіювання бази не вдалося", what, sqlite3_errstr(rc));
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw util::Error("Не вдалося скопіювати базу: її тримає зайнятою інша програма. Спробуйте ще раз.");
    case SQLITE_FULL:
        throw util::Error("Не вдалося скопіювати базу: на диску немає місця.");
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        throw util::Error("Не вдалося скопіювати базу: файл пошкоджений.");
    default:
        throw util::Error("Не вдалося скопіювати базу (подробиці — у журналі помилок).");
    }
}

std::string kind_of(const std::string& name)
{
    if (ends_with(name, "_auto.db"))
        return "auto";
    if (ends_with(name, "_before_restore.db"))
        return "before_restore";
    return "manual";
}

void remove_quietly(const fs::path& p)
{
    std::error_code ec;
    fs::remove(p, ec);
}

// A temporary file of a backup left by a run that did not finish (a copy killed mid-way) stays
// this long after its last change before it is removed, in case another process still writes it.
constexpr double STALE_PART_AGE_S = 600;

// The ".part" paths of the backups this process is writing: a second backup in the same second
// takes another name, and the clean-up of stale temporary files leaves these alone.
std::mutex& running_mutex()
{
    static std::mutex m;
    return m;
}
std::set<std::string>& running_parts()
{
    static std::set<std::string> parts;
    return parts;
}

// Holds a backup's name for the time its copy is written.
class RunningBackup
{
public:
    explicit RunningBackup(std::string part) : m_part(std::move(part)) {}
    ~RunningBackup()
    {
        std::lock_guard lock(running_mutex());
        running_parts().erase(m_part);
    }
    RunningBackup(const RunningBackup&) = delete;
    RunningBackup& operator=(const RunningBackup&) = delete;

private:
    std::string m_part;
};

// The first free backup name of this second: "prozorro_<time>_<kind>.db", then
// "prozorro_<time>_2_<kind>.db" and so on; the kind stays at the end of the name.
std::string reserve_backup_path(const std::string& dir, const std::string& stamp, const std::string& kind)
{
    std::lock_guard lock(running_mutex());
    for (int n = 1;; ++n) {
        const std::string path = dir + "/prozorro_" + stamp +
                                 (n > 1 ? "_" + std::to_string(n) : std::string()) + "_" + kind + ".db";
        std::error_code ec;
        if (fs::exists(fs::symlink_status(fs_path(path), ec)) || running_parts().count(path + ".part"))
            continue;
        running_parts().insert(path + ".part");
        return path;
    }
}

// The backup's ".part" path that a temporary file belongs to (the copy itself or SQLite's
// journal files beside it), or nothing for any other file.
std::optional<std::string> part_of(const std::string& path)
{
    for (const char* suffix : {".db.part", ".db.part-journal", ".db.part-wal", ".db.part-shm"})
        if (ends_with(path, suffix))
            return path.substr(0, path.size() - std::strlen(suffix)) + ".db.part";
    return std::nullopt;
}

// Removes the temporary files of backups that never finished: not written by this process and
// unchanged for STALE_PART_AGE_S.
void remove_stale_parts(const std::string& dir)
{
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(fs_path(dir), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = dir + "/" + it->path().filename().string();
        const auto part = part_of(path);
        std::error_code fe;
        if (!part || !it->is_regular_file(fe))
            continue;
        {
            std::lock_guard lock(running_mutex());
            if (running_parts().count(*part))
                continue;
        }
        const auto changed = it->last_write_time(fe);
        if (fe || std::chrono::duration<double>(now - changed).count() < STALE_PART_AGE_S)
            continue;
        fs::remove(it->path(), fe);
    }
}

std::string utc_offset_text()
{
    const int secs = QDateTime::currentDateTime().offsetFromUtc();
    const int mins = std::abs(secs) / 60;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02d%02d", secs < 0 ? '-' : '+', (mins / 60) % 100, mins % 60);
    return buf;
}

std::string compiler_text()
{
#if defined(__clang__)
    return std::string("C++: Clang ") + __clang_version__;
#elif defined(__GNUC__)
    return std::string("C++: GCC ") + __VERSION__;
#elif defined(_MSC_VER)
    return "C++: MSVC " + std::to_string(_MSC_VER);
#else
    return "C++: ?";
#endif
}

// Adds one text entry, deflated, to an open archive; the text must outlive zip_close.
void zip_add_text(zip_t* zip, const char* name, const std::string& text)
{
    zip_source_t* src = zip_source_buffer(zip, text.data(), text.size(), 0);
    if (!src)
        throw util::Error("Не вдалося записати звіт: " + reasons::of_zip(zip));
    const zip_int64_t idx = zip_file_add(zip, name, src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
        zip_source_free(src);
        throw util::Error("Не вдалося записати звіт: " + reasons::of_zip(zip));
    }
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
}

// Copies the database file `path` over the live database `live`; the caller holds the write lock.
void copy_into_live(const std::string& path, SQLite::Database& live)
{
    SQLite::Database src(path, SQLite::OPEN_READONLY);
    const int live_page = live.execAndGet("PRAGMA page_size").getInt();
    if (src.execAndGet("PRAGMA page_size").getInt() == live_page) {
        online_copy(src.getHandle(), live.getHandle(), path);
        return;
    }
    // The live database keeps its write-ahead journal, and SQLite copies into such a database
    // only pages of its own size: the copy is first rewritten with the live page size in a
    // temporary file beside the backups.
    const std::string part =
        reserve_backup_path(backup_dir(), util::local_time_text("yyyyMMdd_HHmmss"), "restore") + ".part";
    const RunningBackup running(part);
    remove_quietly(fs_path(part));
    try {
        {
            SQLite::Database resized(part, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            online_copy(src.getHandle(), resized.getHandle(), path);
            resized.exec("PRAGMA journal_mode=DELETE");
            resized.exec("PRAGMA page_size=" + std::to_string(live_page));
            resized.exec("VACUUM");
            online_copy(resized.getHandle(), live.getHandle(), path);
        }
        remove_quietly(fs_path(part));
        remove_quietly(fs_path(part + "-journal"));
    } catch (...) {
        remove_quietly(fs_path(part));
        remove_quietly(fs_path(part + "-journal"));
        throw;
    }
}

// Copies the database file `path` over the live database, completes its schema as the next start
// would (the tables and late columns a copy of an older version lacks), and has the in-memory
// tables follow the data, so that no later save writes the replaced entries back.
void replace_live_data(const std::string& path)
{
    {
        std::lock_guard lock(storage::write_lock());
        SQLite::Database& live = storage::db();
        copy_into_live(path, live);
        live.exec("BEGIN IMMEDIATE");
        try {
            storage::detail::create_schema(live);
            live.exec("COMMIT");
        } catch (...) {
            if (!sqlite3_get_autocommit(live.getHandle()))
                live.exec("ROLLBACK");
            throw;
        }
    }
    // After the write lock is released: a cache's lock never nests inside it.
    storage::cache_tenders().reload();
    storage::participants_cache().reload();
}

} // namespace

Json maint_cfg()
{
    return MAINT_SETTINGS.read();
}

std::string backup_dir()
{
    return config::DATA_DIR + "/backups";
}

std::string error_log_path()
{
    return config::DATA_DIR + "/error.log";
}

std::string backup_db(const std::string& kind)
{
    const std::string dir = backup_dir();
    std::error_code ec;
    fs::create_directories(fs_path(dir), ec);
    if (ec)
        throw util::Error("Не вдалося створити папку резервних копій: " + reasons::of(ec));

    const std::string final_path = reserve_backup_path(dir, util::local_time_text("yyyyMMdd_HHmmss"), kind);
    const RunningBackup running(final_path + ".part");
    const fs::path part = fs_path(final_path + ".part");
    remove_quietly(part);
    remove_quietly(fs_path(final_path + ".part-journal"));
    try {
        {
            SQLite::Database copy(final_path + ".part", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            online_copy(storage::db().getHandle(), copy.getHandle(), final_path);
            // A backup is one self-contained file: no journal beside it.
            copy.exec("PRAGMA journal_mode=DELETE");
        }
        fs::rename(part, fs_path(final_path));
    } catch (const util::Error&) {
        remove_quietly(part);
        throw;
    } catch (const std::exception& e) {
        remove_quietly(part);
        journal_detail("Резервна копія не вдалася", final_path, e.what());
        throw util::Error("Не вдалося створити резервну копію (подробиці — у журналі помилок).");
    }
    storage::update_section("maintenance", {{"last_backup_ts", util::now_ts()}});
    return final_path;
}

std::vector<BackupInfo> list_backups()
{
    std::vector<BackupInfo> out;
    const QDir dir(QString::fromStdString(backup_dir()));
    if (!dir.exists())
        return out;
    remove_stale_parts(backup_dir());
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.db")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& fi : files) {
        BackupInfo b;
        b.path = fi.absoluteFilePath().toStdString();
        b.name = fi.fileName().toStdString();
        if (!ends_with(b.name, ".db"))
            continue; // the name filter ignores letter case; only ".db" counts
        b.size = fi.size();
        b.mtime = static_cast<double>(fi.lastModified().toMSecsSinceEpoch()) / 1000.0;
        b.kind = kind_of(b.name);
        out.push_back(std::move(b));
    }
    std::sort(out.begin(), out.end(), [](const BackupInfo& a, const BackupInfo& b) {
        return a.mtime != b.mtime ? a.mtime > b.mtime : a.name > b.name;
    });
    return out;
}

int prune_auto(int keep)
{
    const std::size_t kept = static_cast<std::size_t>(std::max(1, keep));
    std::size_t seen = 0;
    int deleted = 0;
    for (const BackupInfo& b : list_backups()) {
        if (b.kind != "auto" || ++seen <= kept)
            continue;
        std::error_code ec;
        if (fs::remove(fs_path(b.path), ec) && !ec)
            ++deleted;
    }
    return deleted;
}

std::optional<std::string> auto_backup_if_due()
{
    const Json cfg = maint_cfg();
    // A stored flag that is not true or false reads as the default instead of failing the check.
    if (!settings_table::get(cfg, keys::AUTO_BACKUP))
        return std::nullopt;
    const int every_days = positive_or(util::field(cfg, keys::BACKUP_EVERY_DAYS.name),
                                       static_cast<int>(keys::BACKUP_EVERY_DAYS.fallback));
    const double last = settings_table::get(cfg, keys::LAST_BACKUP_TS);
    if (util::now_ts() - last < every_days * 86400.0)
        return std::nullopt;
    std::string path = backup_db("auto");
    prune_auto(
        positive_or(util::field(cfg, keys::KEEP_AUTO.name), static_cast<int>(keys::KEEP_AUTO.fallback)));
    return path;
}

std::pair<bool, std::string> validate_backup(const std::string& path)
{
    const std::string not_ours = "Файл не є базою програми: це не база даних (пошкоджений або чужий файл).";
    const std::string damaged = "Копія пошкоджена: структура бази зруйнована, відновити з неї дані не можна.";
    const std::string not_korvelin = "Це не база Корвелін (немає потрібних таблиць).";
    std::optional<storage::detail::CopyProblem> problem;
    std::string answer;
    try {
        SQLite::Database db(path, SQLite::OPEN_READONLY);
        // What the next start would refuse is refused here, before the live data is replaced.
        problem = storage::detail::copy_problem(db, path);
        if (!problem) {
            SQLite::Statement check(db, "PRAGMA integrity_check");
            if (check.executeStep())
                answer = check.getColumn(0).getString();
        }
    } catch (const SQLite::Exception& e) {
        journal_detail("Копію відхилено", path, e.what());
        if ((e.getErrorCode() & 0xff) == SQLITE_CORRUPT)
            return {false, damaged};
        if ((e.getErrorCode() & 0xff) == SQLITE_NOTADB)
            return {false, not_ours};
        return {false, "Файл не вдалося прочитати як базу програми (подробиці — у журналі помилок)."};
    } catch (const std::exception& e) {
        journal_detail("Копію відхилено", path, e.what());
        return {false, "Файл не вдалося прочитати як базу програми (подробиці — у журналі помилок)."};
    }
    if (problem) {
        using Kind = storage::detail::CopyProblem::Kind;
        journal_detail("Копію відхилено", path, "файл " + problem->what);
        if (problem->kind == Kind::not_database)
            return {false, not_ours};
        if (problem->kind == Kind::not_ours)
            return {false, not_korvelin};
        std::string text = (problem->kind == Kind::damaged ? "Копія пошкоджена: файл "
                                                           : "Цю копію не можна відновити: файл ") +
                           problem->what + ".";
        if (!problem->advice.empty())
            text += " " + problem->advice;
        return {false, text};
    }
    if (answer != "ok") {
        journal_detail("Копію відхилено, перевірка цілісності знайшла", path, answer);
        return {false, damaged};
    }
    return {true, "OK"};
}

std::string restore_db(const std::string& path)
{
    const auto [ok, message] = validate_backup(path);
    if (!ok)
        throw util::Error(message);
    const std::string safety = backup_db("before_restore");
    std::string failure;
    try {
        replace_live_data(path);
        return safety;
    } catch (const util::Error& e) {
        failure = e.what();
    } catch (const std::exception& e) {
        journal_detail("Відновлення не вдалося", path, e.what());
        failure = "Не вдалося відновити базу (подробиці — у журналі помилок).";
    }
    // The data the restore replaced come back from the safety copy, so the program goes on with
    // the data it had rather than with a copy half taken in.
    try {
        replace_live_data(safety);
    } catch (const std::exception& e) {
        journal_detail("Попередні дані не повернуто з копії", safety, e.what());
        throw RestoreLeftReplaced(failure + " Попередні дані повернути не вдалося: вони збережені копією " +
                                  safety +
                                  ". Програму буде закрито — запустіть її знову і відновіть цю копію.");
    }
    throw util::Error(failure + " Попередні дані повернуто з копії " + safety + ".");
}

std::string sanitize(const std::string& text)
{
    return secrets::mask(text);
}

void log_error(const std::string& text, const std::string& where)
{
    std::string entry = "--- " + util::local_time_text("yyyy-MM-dd HH:mm:ss") + " v" + config::APP_VERSION;
    if (!where.empty())
        entry += " " + where;
    entry += "\n" + text + "\n";
    entry = sanitize(entry);
    try {
        std::lock_guard lock(journal_mutex());
        QFile f(QString::fromStdString(error_log_path()));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return;
        f.write(entry.data(), static_cast<qint64>(entry.size()));
    } catch (...) {
        // a journal that cannot be written is skipped
    }
}

std::string read_error_log(std::size_t max_bytes)
{
    std::lock_guard lock(journal_mutex());
    QFile f(QString::fromStdString(error_log_path()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = f.size();
    const qint64 start = std::max<qint64>(0, size - static_cast<qint64>(max_bytes));
    f.seek(start);
    const QByteArray bytes = f.readAll();
    // Invalid sequences (a character cut at the start) decode as the replacement character.
    return QString::fromUtf8(bytes).toStdString();
}

void clear_error_log()
{
    std::lock_guard lock(journal_mutex());
    QFile::remove(QString::fromStdString(error_log_path()));
}

std::string system_info()
{
    std::vector<std::string> lines;
    lines.push_back(config::APP_NAME + " " + config::APP_VERSION);
    lines.push_back(
        "OS: " + QSysInfo::kernelType().toStdString() + " " + QSysInfo::kernelVersion().toStdString() + " " +
        QSysInfo::prettyProductName().toStdString() + " " + QSysInfo::currentCpuArchitecture().toStdString());
    lines.push_back(compiler_text());
    const char* qt = qVersion();
    lines.push_back(std::string("Qt: ") + (qt ? qt : "?"));
    lines.push_back(std::string("Frozen: ") + (config::FROZEN ? "True" : "False"));

    std::string key;
    std::string model;
    std::string cheap;
    try {
        const Json ai = storage::get_section("ai");
        key = util::json_text(ai.value("XAI_API_KEY", Json()));
        model = util::json_text(ai.value("MODEL", Json()));
        cheap = util::json_text(ai.value("CHEAP_MODEL", Json()));
    } catch (const std::exception&) {
    }
    if (util::trim(key).empty()) {
        const char* env = std::getenv("XAI_API_KEY");
        key = env ? env : "";
    }
    // An unset model is the built-in one the AI calls use.
    if (util::trim(model).empty())
        model = config::DEFAULT_GROK_MODEL;
    if (util::trim(cheap).empty())
        cheap = config::DEFAULT_CHEAP_MODEL;
    lines.push_back(std::string("AI: key=") + (util::trim(key).empty() ? "немає" : "є") + ", model=" + model +
                    ", cheap=" + cheap);
    lines.push_back("Time: " + util::local_time_text("yyyy-MM-dd HH:mm:ss") + " " + utc_offset_text());

    try {
        std::vector<std::string> counts;
        for (const char* table : {"works", "partners", "pipeline", "ai_usage"}) {
            const storage::Rows rows = storage::query(std::string("SELECT COUNT(*) FROM ") + table);
            counts.push_back(std::string(table) + "=" + util::json_text(rows.at(0)[0]));
        }
        lines.push_back("Rows: " + util::join(counts, ", "));
    } catch (const std::exception&) {
        // counts that cannot be read are left out
    }
    return util::join(lines, "\n") + "\n";
}

std::string make_bug_report(const std::string& path)
{
    const std::string info = sanitize(system_info());
    std::string journal = sanitize(read_error_log(REPORT_LOG_BYTES));
    if (journal.empty())
        journal = "(журнал порожній)";

    const std::string part = path + ".part";
    remove_quietly(fs_path(part));
    int err = 0;
    zip_t* zip = zip_open(part.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip) {
        throw util::Error("Не вдалося записати звіт: " + reasons::of_zip_open(err));
    }
    try {
        zip_add_text(zip, "system.txt", info);
        zip_add_text(zip, "error.log", journal);
    } catch (...) {
        zip_discard(zip);
        remove_quietly(fs_path(part));
        throw;
    }
    if (zip_close(zip) != 0) {
        const std::string why = reasons::of_zip(zip);
        zip_discard(zip);
        remove_quietly(fs_path(part));
        throw util::Error("Не вдалося записати звіт: " + why);
    }
    std::error_code ec;
    fs::rename(fs_path(part), fs_path(path), ec);
    if (ec) {
        remove_quietly(fs_path(part));
        throw util::Error("Не вдалося записати звіт: " + reasons::of(ec));
    }
    return path;
}

} // namespace maintenance
