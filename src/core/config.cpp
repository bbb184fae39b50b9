#include "core/config.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <QCoreApplication>
#include <QString>
#include <QUrl>

#include "core/reasons.h"

namespace fs = std::filesystem;

namespace config {

const std::vector<std::string> DEFAULT_REGIONS = {"Вінницька область",
                                                  "Волинська область",
                                                  "Дніпропетровська область",
                                                  "Донецька область",
                                                  "Житомирська область",
                                                  "Закарпатська область",
                                                  "Запорізька область",
                                                  "Івано-Франківська область",
                                                  "Київська область",
                                                  "Кіровоградська область",
                                                  "Луганська область",
                                                  "Львівська область",
                                                  "Миколаївська область",
                                                  "Одеська область",
                                                  "Полтавська область",
                                                  "Рівненська область",
                                                  "Сумська область",
                                                  "Тернопільська область",
                                                  "Харківська область",
                                                  "Херсонська область",
                                                  "Хмельницька область",
                                                  "Черкаська область",
                                                  "Чернівецька область",
                                                  "Чернігівська область",
                                                  "м. Київ"};

const std::vector<std::pair<std::string, std::string>> STATUS_LABELS = {
    {"active.enquiries", "Період уточнень"},
    {"active.tendering", "Подання пропозицій"},
    {"active.pre-qualification", "Прекваліфікація"},
    {"active.auction", "Аукціон"},
    {"active.qualification", "Кваліфікація"},
    {"active.awarded", "Пропозиції розглянуто"},
    {"complete", "Завершено"},
    {"cancelled", "Скасовано"},
    {"unsuccessful", "Не відбувся"},
};

std::string status_label(const std::string& status)
{
    for (const auto& [s, label] : STATUS_LABELS)
        if (s == status)
            return label;
    return status;
}

bool FROZEN = false;
std::string APP_DIR;
std::string APPDATA_DIR;
std::string OLD_APPDATA_DIR;
std::string DATA_DIR;
std::string DB_PATH;
std::string DOCS_DIR;
std::string RESOURCE_DIR;
std::string LEGACY_DIR;
std::string V4_DB;

#ifndef KORVELIN_UPDATE_SERVER
#define KORVELIN_UPDATE_SERVER ""
#endif

namespace {

std::mutex g_base_mutex;
std::map<std::string, std::string>& bases()
{
    static std::map<std::string, std::string> m = {
        {"prozorro_api", "https://public-api.prozorro.gov.ua"},
        {"portal", "https://prozorro.gov.ua"},
        {"xai", "https://api.x.ai"},
        {"xai_mgmt", "https://management-api.x.ai"},
        {"telegram", "https://api.telegram.org"},
        {"opendatabot", "https://opendatabot.com"},
        {"youscore", "https://api.youscore.com.ua"},
        // Public pages about a company, linked from the counterparty checks.
        {"opendatabot_site", "https://opendatabot.ua"},
        {"youcontrol_site", "https://youcontrol.com.ua"},
        {"minjust", "https://usr.minjust.gov.ua"},
        {"olx", "https://www.olx.ua"},
        {"places", "https://places.googleapis.com"},
        {"robota", "https://api.robota.ua"},
        // The job site's own pages (the interface above is another host).
        {"robota_site", "https://robota.ua"},
        {"workua", "https://www.work.ua"},
        // The construction directory and the marketplace of the manual search links.
        {"budport", "https://budport.com.ua"},
        {"prom", "https://prom.ua"},
        // The home pages of the licence registries and the open-data portal, linked from the
        // executor search.
        {"construction_register", "https://e-construction.gov.ua"},
        {"dsns", "https://dsns.gov.ua"},
        {"labour_service", "https://dsp.gov.ua"},
        {"interior_ministry", "https://mvs.gov.ua"},
        {"open_data", "https://data.gov.ua"},
        {"nbu", "https://bank.gov.ua"},
        {"wits", "https://wits.worldbank.org"},
        // The program's own update server (manifest, files, feedback): a build setting.
        {"update", KORVELIN_UPDATE_SERVER},
        // Not an address: the domain suffix of the state bodies' official sites, which the
        // critical-enterprise documents must come from.
        {"official_domain", "gov.ua"},
        // The web search page that the manual search links open.
        {"web_search", "https://www.google.com"},
    };
    return m;
}

std::optional<std::string> env(const char* name)
{
    const char* v = std::getenv(name);
    if (!v)
        return std::nullopt;
    return std::string(v);
}

std::string strip_slashes(std::string s)
{
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

fs::path executable_dir()
{
    if (QCoreApplication::instance())
        return fs::path(QCoreApplication::applicationDirPath().toStdString());
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        return p.parent_path();
    return fs::current_path();
}

// The installed program's folder holds this file beside the executable (`cmake --install` writes
// it); a build folder never does, wherever it lies, so a build is always a development run.
const char* const INSTALL_MARK = "korvelin.installed";

bool detect_frozen(const fs::path& exe_dir)
{
    std::error_code ec;
    return fs::is_regular_file(exe_dir / INSTALL_MARK, ec);
}

fs::path user_root()
{
    const std::string home = env("HOME").value_or("");
#if defined(_WIN32)
    const auto appdata = env("APPDATA").value_or("");
    return appdata.empty() ? fs::path(env("USERPROFILE").value_or(home)) : fs::path(appdata);
#elif defined(__APPLE__)
    return fs::path(home) / "Library" / "Application Support";
#else
    const auto xdg = env("XDG_DATA_HOME").value_or("");
    return xdg.empty() ? fs::path(home) / ".local" / "share" : fs::path(xdg);
#endif
}

std::string find_seed_source(const fs::path& app_dir)
{
    const fs::path own = app_dir / "data" / "prozorro.db";
    std::error_code ec;
    for (const char* v : {"v5", "v4"}) {
        const fs::path p = app_dir.parent_path() / v / "data" / "prozorro.db";
        if (fs::exists(p, ec) && !fs::equivalent(p, own, ec))
            return p.string();
    }
    return (app_dir.parent_path() / "v4" / "data" / "prozorro.db").string();
}

// A step of the folder copy that failed; what() says which entry and why, in Ukrainian.
class CopyFailed : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A time that cannot be read or kept loses no data; the copy goes on.
void keep_time(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    const auto t = fs::last_write_time(from, ec);
    if (!ec)
        fs::last_write_time(to, t, ec);
}

// Copies the folder `from` into `to` (which does not exist yet) with everything below it. Files
// and folders keep their modification times, so documents, logs and backups keep their order by
// date; symbolic links are copied as links. Anything else (a device, a pipe, a socket) or an
// entry that cannot be read fails the whole copy.
void copy_tree(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::create_directory(to, ec);
    if (ec)
        throw CopyFailed("не вдалося створити папку " + to.string() + " (" + reasons::of(ec) + ")");
    for (fs::directory_iterator it(from, ec), end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const fs::path src = it->path();
        const fs::path dst = to / src.filename();
        const fs::file_status st = fs::symlink_status(src, ec);
        if (ec)
            throw CopyFailed("не вдалося прочитати " + src.string() + " (" + reasons::of(ec) + ")");
        if (fs::is_symlink(st)) {
            fs::copy_symlink(src, dst, ec);
            if (ec)
                throw CopyFailed("не вдалося скопіювати посилання " + src.string() + " (" + reasons::of(ec) +
                                 ")");
            continue;
        }
        if (fs::is_directory(st)) {
            copy_tree(src, dst);
            continue;
        }
        if (!fs::is_regular_file(st))
            throw CopyFailed(src.string() + " не є звичайним файлом чи папкою");
        fs::copy_file(src, dst, ec);
        if (ec)
            throw CopyFailed("не вдалося скопіювати файл " + src.string() + " (" + reasons::of(ec) + ")");
        keep_time(src, dst);
    }
    if (ec)
        throw CopyFailed("не вдалося прочитати папку " + from.string() + " (" + reasons::of(ec) + ")");
    keep_time(from, to);
}

fs::path resource_dir(const fs::path& exe_dir, bool frozen)
{
    // The installed program reads only the resources of its own folder.
    if (frozen)
        return exe_dir / "resources";
    std::error_code ec;
    for (const auto& p : {exe_dir / "resources", exe_dir.parent_path() / "resources",
                          fs::path(KORVELIN_SOURCE_DIR) / "build" / "resources"})
        if (fs::is_directory(p, ec))
            return p;
    return exe_dir / "resources";
}

} // namespace

void load(std::optional<bool> frozen)
{
    const fs::path exe_dir = executable_dir();
    FROZEN = frozen.value_or(detect_frozen(exe_dir));
    APP_DIR = FROZEN ? exe_dir.string() : std::string(KORVELIN_SOURCE_DIR);
    const fs::path root = user_root();
    APPDATA_DIR = (root / APP_NAME_LATIN).string();
    OLD_APPDATA_DIR = (root / "Quorvane").string();

    const auto data_env = env("ZT_DATA_DIR");
    const bool data_override = data_env && !data_env->empty();
    std::string migration_error;
    if (FROZEN && !data_override)
        migrate_old_appdata(OLD_APPDATA_DIR, APPDATA_DIR, &migration_error);

    DATA_DIR = data_override ? *data_env : FROZEN ? APPDATA_DIR : (fs::path(APP_DIR) / "data").string();
    if (const auto legacy = env("ZT_LEGACY_DIR"))
        LEGACY_DIR = *legacy;
    else
        LEGACY_DIR = FROZEN ? std::string() : fs::path(APP_DIR).parent_path().string();
    if (const auto v4 = env("ZT_V4_DB"))
        V4_DB = *v4;
    else
        V4_DB = FROZEN ? std::string() : find_seed_source(APP_DIR);
    RESOURCE_DIR = resource_dir(exe_dir, FROZEN).string();
    DB_PATH = (fs::path(DATA_DIR) / "prozorro.db").string();
    DOCS_DIR = (fs::path(DATA_DIR) / "docs").string();

    {
        std::lock_guard lock(g_base_mutex);
        for (auto& [name, url] : bases()) {
            std::string var = "ZT_BASE_";
            for (char c : name)
                var += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (const auto v = env(var.c_str()); v && !v->empty())
                url = strip_slashes(*v);
        }
    }

    // Neither the data folder nor a database may appear before a needed migration finished: an
    // empty database there would stop every later start from copying the old data.
    if (!migration_error.empty())
        throw MigrationFailed("Не вдалося перенести дані зі старої папки " + OLD_APPDATA_DIR + " у " +
                              APPDATA_DIR + ": " + migration_error +
                              ". Стару папку не змінено. Перенесення повториться під час наступного "
                              "запуску; якщо помилка повторюється, перевірте названий файл або "
                              "папку (доступ, місце на диску).");

    std::error_code ec;
    fs::create_directories(DATA_DIR, ec);
    if (ec || !fs::is_directory(DATA_DIR))
        throw std::runtime_error("Не вдалося створити папку даних " + DATA_DIR + ": " + reasons::of(ec));
}

bool migrate_old_appdata(const std::string& old_dir, const std::string& new_dir, std::string* error)
{
    std::error_code ec;
    const fs::path old_p(old_dir), new_p(new_dir);
    if (!fs::is_directory(old_p, ec))
        return false;
    if (fs::absolute(old_p, ec).lexically_normal() == fs::absolute(new_p, ec).lexically_normal())
        return false;
    if (fs::exists(new_p / "prozorro.db", ec) || fs::exists(new_p / MIGRATION_MARK, ec))
        return false;
    if (!fs::exists(old_p / "prozorro.db", ec))
        return false;

    try {
        const fs::path tmp(strip_slashes(new_dir) + ".migrating");
        fs::remove_all(tmp, ec); // a leftover of an earlier failed start
        copy_tree(old_p, tmp);
        if (fs::exists(new_p, ec)) {
            std::vector<fs::path> entries;
            for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec))
                entries.push_back(it->path());
            if (ec)
                throw CopyFailed("не вдалося прочитати папку " + tmp.string() + " (" + reasons::of(ec) + ")");
            // The database goes last, after its journals: a database in the new folder stops every
            // later retry, so it must not arrive before the rest.
            std::stable_partition(entries.begin(), entries.end(),
                                  [](const fs::path& p) { return p.filename() != "prozorro.db"; });
            for (const fs::path& entry : entries) {
                const fs::path target = new_p / entry.filename();
                if (fs::exists(fs::symlink_status(target, ec)))
                    continue; // existing entries win
                fs::rename(entry, target, ec);
                if (ec)
                    throw CopyFailed("не вдалося перенести " + entry.filename().string() + " у " +
                                     new_p.string() + " (" + reasons::of(ec) + ")");
            }
            std::error_code ignore;
            fs::remove_all(tmp, ignore);
        } else {
            fs::rename(tmp, new_p, ec);
            if (ec)
                throw CopyFailed("не вдалося перейменувати " + tmp.string() + " на " + new_p.string() + " (" +
                                 reasons::of(ec) + ")");
        }
        std::ofstream mark(new_p / MIGRATION_MARK, std::ios::binary);
        mark << "Дані скопійовано з " << old_dir << " (стара папка не змінювалась).\n";
        mark.close();
        if (!mark)
            throw CopyFailed("не вдалося записати файл " + (new_p / MIGRATION_MARK).string());
    } catch (const CopyFailed& e) {
        if (error)
            *error = e.what();
        return false;
    }
    return true;
}

std::string region_key(const std::string& name)
{
    if (name.empty())
        return {};
    QString s = QString::fromStdString(name).toLower();
    for (const char* w : {"область", "обл.", "м."})
        s.remove(QString::fromUtf8(w));
    // Every Unicode blank counts (a no-break space often stands before "область").
    const auto strip = [](QChar c) { return c.isSpace() || c == QLatin1Char('.') || c == QLatin1Char(','); };
    qsizetype b = 0, e = s.size();
    while (b < e && strip(s[b]))
        ++b;
    while (e > b && strip(s[e - 1]))
        --e;
    // The first word: up to the first blank.
    qsizetype stop = b;
    while (stop < e && !s[stop].isSpace())
        ++stop;
    return s.mid(b, stop - b).toStdString();
}

std::string base_url(const std::string& service)
{
    std::lock_guard lock(g_base_mutex);
    const auto it = bases().find(service);
    return it == bases().end() ? std::string() : it->second;
}

void set_base_url(const std::string& service, const std::string& url)
{
    std::lock_guard lock(g_base_mutex);
    bases()[service] = strip_slashes(url);
}

std::string prozorro_api()
{
    return base_url("prozorro_api") + "/api/2.5";
}
std::string prozorro_search()
{
    return base_url("portal") + "/api/search/tenders";
}
std::string prozorro_search_contracts()
{
    return base_url("portal") + "/api/search/contracts";
}
std::string prozorro_summary(const std::string& tid)
{
    return base_url("portal") + "/api/tenders/" + tid + "/summary";
}
std::string tender_page(const std::string& id)
{
    return base_url("portal") + "/tender/" + id;
}
std::string portal_host()
{
    return host_of(base_url("portal"));
}
std::string xai_url()
{
    return base_url("xai") + "/v1/chat/completions";
}
std::string xai_responses_url()
{
    return base_url("xai") + "/v1/responses";
}

std::string official_domain()
{
    return base_url("official_domain");
}
std::string web_search_page()
{
    return base_url("web_search") + "/search";
}

std::string host_of(const std::string& url)
{
    const QUrl u(QString::fromStdString(url));
    QString host = u.host();
    if (u.port() > 0)
        host += QLatin1Char(':') + QString::number(u.port());
    return host.toStdString();
}

} // namespace config
