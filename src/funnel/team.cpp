#include "funnel/team.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <QCryptographicHash>
#include <QRandomGenerator>

#include "core/journal.h"
#include "core/reasons.h"
#include "core/storage.h"
#include "funnel/funnel.h"
#include "funnel/log.h"
#include "partners/partners.h"

namespace fs = std::filesystem;

namespace team {

const settings_table::Section TEAM_SETTINGS{
    "team", {keys::ENABLED, keys::USER, keys::ROLE, keys::FOLDER, keys::LAST_SYNC}};
const Json TEAM_DEFAULTS = TEAM_SETTINGS.defaults();

// Made from the funnel's constant table rather than copied from EDITABLE, which another file
// initialises, perhaps after this one.
const std::vector<std::string> PIPE_SYNC = funnel::field_names();
const std::vector<std::string> PARTNER_SYNC = {"name",         "code",   "work_types", "region",
                                               "phone",        "email",  "telegram",   "website",
                                               "contact_name", "rating", "notes",      "licenses"};

namespace {

// The place of `status` among PIPE_SYNC.
const std::size_t STATUS_AT =
    static_cast<std::size_t>(std::find(PIPE_SYNC.begin(), PIPE_SYNC.end(), "status") - PIPE_SYNC.begin());

const std::string DEFAULT_ROLE = "менеджер";
const std::string FULL_ROLE = "керівник";
const std::string SOURCE_PREFIX = "Команда: ";
constexpr std::size_t NAME_CHARS = 60;

const std::map<std::string, std::vector<std::string>> PERMS = {
    {"assign", {"керівник"}},
    {"delete", {"керівник"}},
    {"edit", {"керівник", "менеджер", "кошторисник"}},
    {"take", {"керівник", "менеджер", "кошторисник"}},
};

// The lengths a colleague's texts are cut to, as any outside text is: a snapshot is a file anyone
// with the shared folder can write.
constexpr std::size_t PERSON_CHARS = 100; // a member's name and role
constexpr std::size_t KEY_CHARS = 200;    // a row with a longer key is no funnel row
constexpr std::size_t FIELD_CHARS = 300;  // any text field not named below
constexpr std::size_t LIST_ITEMS = 200;   // of a partner's list field
const std::map<std::string, std::size_t> TEXT_CHARS = {
    {"title", 500}, {"notes", 10000}, {"url", 2000}, {"website", 2000}, {"work_types", FIELD_CHARS}};

// The kept readings of a colleague's future row times (see merge_snapshot): per colleague, per row
// key, the time as the file gives it and the local time it was read as.
const std::string FUTURE_KEY = "team.future_times";
// What the last sync read of each colleague's file (see sync), and how many local deletes of
// funnel rows there have been.
const std::string MERGED_KEY = "team.merged_files";
const std::string DELETES_KEY = "team.local_deletes";
// A file changed less than this long before it is looked at may be written again within the same
// modification time: its time is not trusted the next time.
constexpr double SETTLE_S = 2;
const std::string JOURNAL_PLACE = "[команда]";

fs::path fs_path(const std::string& utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_of(const fs::path& p)
{
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

std::string cut_text(const std::string& field, const std::string& text)
{
    const auto it = TEXT_CHARS.find(field);
    return util::left(text, it == TEXT_CHARS.end() ? FIELD_CHARS : it->second);
}

bool is_number_field(const std::string& field)
{
    return std::any_of(funnel::FIELDS.begin(), funnel::FIELDS.end(),
                       [&](const funnel::Field& f) { return f.number && f.name == field; });
}

// A field of a colleague's row as the local column takes it: numbers for the amounts, texts (or
// null) for the rest, so an odd value in a file cannot put a list or a map into a column.
Json column_value(const std::string& field, const Json& v)
{
    if (is_number_field(field))
        return util::number_or_null(util::to_number(v));
    if (v.is_null() || v.is_structured())
        return nullptr;
    return cut_text(field, util::text_of(v));
}

// A field of a colleague's partner as the upsert takes it, its texts cut: a list keeps its first
// LIST_ITEMS texts; a map is left out (nothing).
std::optional<Json> partner_value(const std::string& field, const Json& v)
{
    if (v.is_string())
        return Json(cut_text(field, v.get<std::string>()));
    if (v.is_array()) {
        Json items = Json::array();
        for (const Json& item : v) {
            if (items.size() >= LIST_ITEMS)
                break;
            if (item.is_string())
                items.push_back(cut_text(field, item.get<std::string>()));
        }
        return items;
    }
    if (v.is_object())
        return std::nullopt;
    return v;
}

// The time as the shortest text that reads back to it: the key of a kept reading.
std::string time_text(double t)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, t);
    return std::string(buf, r.ptr);
}

// A time past the reader's clock by more than MAX_AHEAD_S.
bool ahead(double t, double now)
{
    return t > now + MAX_AHEAD_S;
}

// Removes the temporary files snapshot writers left in the team folder, "<name>.json.<hex>.tmp":
// those of `own` (a snapshot file name) whatever their age, or with `own` empty any writer's
// unchanged for STALE_TEMP_S. A writer renames its file within moments, so one this old belongs to
// a writer killed between the two steps; anything else in the folder is left alone.
void remove_temps(const fs::path& dir, const std::string& own = {})
{
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = utf8_of(it->path().filename());
        const auto mark = file.rfind(".json.");
        if (file.size() < 4 || file.compare(file.size() - 4, 4, ".tmp") != 0 || mark == std::string::npos ||
            mark == 0)
            continue;
        const std::string suffix = file.substr(mark + 6, file.size() - 4 - (mark + 6));
        if (suffix.empty() || suffix.size() > 16 ||
            suffix.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        if (!own.empty() && file.substr(0, mark + 5) != own)
            continue;
        std::error_code fe;
        if (!it->is_regular_file(fe) || fe)
            continue;
        if (own.empty()) {
            const auto changed = it->last_write_time(fe);
            if (fe || std::chrono::duration<double>(now - changed).count() < STALE_TEMP_S)
                continue;
        }
        fs::remove(it->path(), fe);
    }
}

std::string random_suffix()
{
    char buf[17];
    const auto r = std::to_chars(buf, buf + sizeof buf, QRandomGenerator::global()->generate64(), 16);
    return std::string(buf, r.ptr);
}

// The text of a colleague's file, or nothing when it cannot be read or is too large to be one.
std::optional<std::string> read_snapshot_text(const fs::path& path)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > MAX_SNAPSHOT_BYTES)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    std::string text = std::move(out).str();
    if (text.size() > MAX_SNAPSHOT_BYTES)
        return std::nullopt;
    return text;
}

std::string folder_error(const std::string& what, const fs::path& path, const std::error_code& ec)
{
    return what + " " + utf8_of(path) + ": " + reasons::of(ec);
}

// The ".json" files of the team subfolder in file-name order, with their paths; none when the
// subfolder does not exist.
std::vector<std::pair<std::string, fs::path>> snapshot_files(const fs::path& dir)
{
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return {};
    std::vector<std::pair<std::string, fs::path>> files;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = utf8_of(it->path().filename());
        if (file.size() > 5 && file.compare(file.size() - 5, 5, ".json") == 0 && it->is_regular_file(ec))
            files.emplace_back(file, it->path());
    }
    if (ec)
        throw util::Error(folder_error("Не вдалося прочитати папку команди", dir, ec));
    std::sort(files.begin(), files.end());
    return files;
}

// The member a file's text makes, or nothing when it is no snapshot.
std::optional<TeamMember> member_of(const std::string& file, const std::string& text)
{
    auto data = storage::loads(text);
    if (!data || !data->is_object())
        return std::nullopt; // half-written, not JSON, nested too deep: not a snapshot
    TeamMember m;
    const Json& user = util::field(*data, "user");
    m.user =
        util::left(user.is_string() && !user.get<std::string>().empty() ? user.get<std::string>()
                                                                        : file.substr(0, file.size() - 5),
                   PERSON_CHARS);
    m.role = util::left(util::str(util::field(*data, "role")), PERSON_CHARS);
    m.ts = util::num_field(*data, "ts");
    if (const double now = util::now_ts(); ahead(m.ts, now))
        m.ts = now;
    m.n = static_cast<int>(util::list(*data, "pipeline").size());
    m.file = file;
    m.data = std::move(*data);
    return m;
}

// A file's size and modification time as the file system gives them; the time is null when the
// file changed within SETTLE_S, since a write in that moment may leave both as they are.
std::optional<Json> file_state(const fs::path& path)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec)
        return std::nullopt;
    const auto changed = fs::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    const bool settled =
        std::chrono::duration<double>(fs::file_time_type::clock::now() - changed).count() >= SETTLE_S;
    return Json{{"size", size},
                {"mtime", settled ? Json(static_cast<std::int64_t>(changed.time_since_epoch().count()))
                                  : Json(nullptr)}};
}

// What a snapshot says, whenever it was written: the digest of its text without its `ts`, so a
// colleague's sync that changed nothing else gives the same digest.
std::string content_digest(Json data)
{
    data.erase("ts");
    const std::string text = storage::dumps(data);
    return QCryptographicHash::hash(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// The local rows' times and partners the merges of one sync compare with, read once and kept up
// to date by the merges themselves. They are read again when another connection (the window, a
// job in another thread, another running program) has written to the store since, which SQLite
// tells by the store's data version.
class LocalView
{
public:
    // Called inside the merge's transaction, so nothing else writes while the view is used.
    void renew_if_stale()
    {
        const auto version =
            static_cast<std::int64_t>(util::number_or(storage::query("PRAGMA data_version").at(0)[0]));
        if (m_version && *m_version == version)
            return;
        times.clear();
        for (const auto& r : storage::query("SELECT key, updated FROM pipeline"))
            times[util::text_of(r[0])] = util::number_or(r[1]);
        partners.emplace();
        m_version = version;
    }
    // After a merge whose transaction did not commit: what the view holds may not be stored.
    void drop() { m_version.reset(); }

    std::map<std::string, double> times; // key → `updated`
    std::optional<partners::PartnerMerger> partners;

private:
    std::optional<std::int64_t> m_version;
};

MergeCounts merge_into(const Json& snapshot, LocalView& local);

} // namespace

Json team_cfg()
{
    return TEAM_SETTINGS.read();
}

std::string current_user()
{
    const Json cfg = team_cfg();
    if (!settings_table::get(cfg, keys::ENABLED))
        return {};
    return util::trim(settings_table::get(cfg, keys::USER));
}

std::string role()
{
    const Json cfg = team_cfg();
    if (!settings_table::get(cfg, keys::ENABLED))
        return FULL_ROLE;
    const std::string r = util::trim(settings_table::get(cfg, keys::ROLE));
    return r.empty() ? DEFAULT_ROLE : r;
}

bool can(const std::string& action)
{
    return can(action, role());
}

bool can(const std::string& action, const std::string& role)
{
    const auto it = PERMS.find(action);
    return it != PERMS.end() && std::find(it->second.begin(), it->second.end(), role) != it->second.end();
}

std::string team_dir(const std::string& folder)
{
    return utf8_of(fs_path(folder) / fs_path(SUBDIR));
}

std::string snapshot_file_name(const std::string& user)
{
    std::string safe = util::re_replace(user, R"([^\p{L}\p{N}_-]+)", "_");
    const auto first = safe.find_first_not_of('_');
    safe = first == std::string::npos ? std::string()
                                      : safe.substr(first, safe.find_last_not_of('_') - first + 1);
    safe = util::left(safe, NAME_CHARS);
    return (safe.empty() ? std::string("user") : safe) + ".json";
}

Json snapshot(const std::string& user, const std::string& role)
{
    Json pipeline = Json::array();
    for (const funnel::FunnelRow& row : funnel::pipeline_list()) {
        const Json all = row;
        Json item{{"key", row.key}, {"updated", row.updated}};
        for (const auto& f : PIPE_SYNC)
            item[f] = all[f];
        pipeline.push_back(std::move(item));
    }
    Json partners = Json::array();
    for (const partners::Partner& p : partners::list_partners()) {
        const Json all = p;
        Json item = Json::object();
        for (const auto& f : PARTNER_SYNC)
            item[f] = all[f];
        partners.push_back(std::move(item));
    }
    return Json{{"format", 1},          {"user", user},         {"role", role},
                {"ts", util::now_ts()}, {"pipeline", pipeline}, {"partners", partners}};
}

std::string export_snapshot(const std::string& folder, const std::string& user, const std::string& role)
{
    const fs::path dir = fs_path(team_dir(folder));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw util::Error(folder_error("Не вдалося створити папку команди", dir, ec));
    const std::string name = snapshot_file_name(user);
    const fs::path target = dir / fs_path(name);
    // A temporary name of this writer's own: two members whose names make the same file name (or
    // two syncs of one member at once) never write into one temporary file, and the last rename wins
    // with a whole snapshot.
    const fs::path part = dir / fs_path(name + "." + random_suffix() + ".tmp");
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << storage::dumps(snapshot(user, role));
        out.close();
        if (!out) {
            fs::remove(part, ec);
            throw util::Error("Не вдалося записати знімок команди " + utf8_of(target));
        }
    }
    fs::rename(part, target, ec);
    if (ec) {
        const std::string message = folder_error("Не вдалося записати знімок команди", target, ec);
        fs::remove(part, ec);
        throw util::Error(message);
    }
    return utf8_of(target);
}

std::vector<TeamMember> members(const std::string& folder)
{
    std::vector<TeamMember> out;
    for (const auto& [file, path] : snapshot_files(fs_path(team_dir(folder)))) {
        const auto text = read_snapshot_text(path);
        if (auto m = text ? member_of(file, *text) : std::nullopt)
            out.push_back(std::move(*m));
    }
    return out;
}

MergeCounts merge_snapshot(const Json& snapshot)
{
    LocalView local;
    return merge_into(snapshot, local);
}

namespace {

MergeCounts merge_into(const Json& snapshot, LocalView& view)
{
    MergeCounts counts;
    if (!snapshot.is_object())
        return counts;
    const std::string who = util::left(util::text_field(snapshot, "user"), PERSON_CHARS);
    const double now = util::now_ts();

    // One transaction for the snapshot: the local times and partners the view holds stay true
    // while it is merged.
    storage::Transaction tx;
    struct Drop
    {
        LocalView& view;
        bool committed = false;
        ~Drop()
        {
            if (!committed)
                view.drop();
        }
    } drop{view};
    view.renew_if_stale();
    std::map<std::string, double>& local = view.times;
    // A row time ahead of the clock is read as now the first time it is met, and as that same
    // moment while the colleague's file keeps it: read as now at every sync, it would win over
    // every local edit made since the sync before.
    Json future = storage::get_setting(FUTURE_KEY, Json::object());
    if (!future.is_object())
        future = Json::object();
    const Json& read_before = util::field(future, who.c_str());
    Json read_now = Json::object();
    int first_read = 0;
    std::string example;

    std::string cols;
    std::string sets;
    for (const auto& f : PIPE_SYNC) {
        cols += ", " + f;
        sets += f + "=?, ";
    }
    std::string marks;
    for (std::size_t i = 0; i < PIPE_SYNC.size() + 4; ++i)
        marks += i ? ",?" : "?";
    const std::string insert =
        "INSERT OR IGNORE INTO pipeline(key" + cols + ", reminders, created, updated) VALUES(" + marks + ")";
    const std::string update = "UPDATE pipeline SET " + sets + "updated=? WHERE key=?";

    for (const Json& entry : util::list(snapshot, "pipeline")) {
        if (!entry.is_object())
            continue;
        const Json& key_v = util::field(entry, "key");
        const std::string key = key_v.is_structured() ? std::string() : util::text_of(key_v);
        if (key.empty() || key.size() > KEY_CHARS)
            continue;
        std::vector<Json> values;
        for (const auto& f : PIPE_SYNC)
            values.push_back(column_value(f, util::field(entry, f.c_str())));
        Json& status = values[STATUS_AT];
        if (!status.is_string() || !funnel::is_status(status.get<std::string>()))
            status = funnel::STATUSES.front();
        double ts = util::num_field(entry, "updated");
        if (ahead(ts, now)) {
            const std::string given = time_text(ts);
            const Json& seen = read_before.is_object() ? util::field(read_before, key.c_str()) : Json();
            if (seen.is_array() && seen.size() == 2 && seen[0] == given && seen[1].is_number()) {
                ts = seen[1].get<double>();
            } else {
                ts = now;
                if (++first_read == 1)
                    example = key + " (" + given + ")";
            }
            read_now[key] = Json::array({given, ts});
        }

        const auto it = local.find(key);
        if (it == local.end()) {
            const double t = ts == 0 ? now : ts;
            std::vector<Json> params{key};
            params.insert(params.end(), values.begin(), values.end());
            params.insert(params.end(), {"[]", t, t});
            if (storage::execute(insert, params).changes == 1)
                ++counts.added;
            local.emplace(key, t);
        } else if (ts > it->second + 1) {
            std::vector<Json> params = values;
            params.insert(params.end(), {ts, key});
            storage::execute(update, params);
            it->second = ts;
            ++counts.updated;
        }
    }

    if (read_now != read_before && !(read_now.empty() && read_before.is_null())) {
        if (read_now.empty())
            future.erase(who);
        else
            future[who] = read_now;
        storage::set_setting(FUTURE_KEY, future);
    }
    if (first_read > 0)
        journal::write(
            lc_funnel(),
            "Знімок колеги «" + who + "»: час змін у рядках воронки (" + std::to_string(first_read) +
                ", напр. " + example + ") пізніший за годинник цього комп'ютера більше ніж на " +
                std::to_string(static_cast<int>(MAX_AHEAD_S / 60)) + " хв; його прочитано як теперішній час.",
            JOURNAL_PLACE);

    partners::PartnerMerger& merger = *view.partners;
    for (const Json& p : util::list(snapshot, "partners")) {
        const Json& name = util::field(p, "name");
        if (!name.is_string() || util::trim(name.get<std::string>()).empty())
            continue;
        Json record = Json::object();
        for (const auto& f : PARTNER_SYNC)
            if (p.contains(f))
                if (auto v = partner_value(f, p[f]))
                    record[f] = std::move(*v);
        record["sources"] = Json::array({SOURCE_PREFIX + who});
        try {
            merger.upsert(record);
            ++counts.partners;
        } catch (...) {
            // one partner that cannot be merged leaves the others
            journal::write_current(lc_funnel(), "Партнера зі знімка " + who + " не об'єднано");
        }
    }
    tx.commit();
    drop.committed = true;
    return counts;
}

} // namespace

TeamSyncStats sync()
{
    const Json cfg = team_cfg();
    const std::string folder = util::trim(settings_table::get(cfg, keys::FOLDER));
    const std::string user = util::trim(settings_table::get(cfg, keys::USER));
    if (folder.empty() || user.empty())
        throw util::ValueError("Вкажіть спільну папку і своє ім'я («Налаштування → Команда»).");
    std::error_code ec;
    if (!fs::is_directory(fs_path(folder), ec))
        throw util::ValueError("Папка недоступна: " + folder);

    TeamSyncStats stats;
    const std::string own = snapshot_file_name(user);
    // A colleague's file that is as the last sync merged it is not merged again: the same size and
    // modification time, or, read again, the same content apart from its time of writing. What was
    // read stands for this folder only, and until a local delete, which the file would undo.
    const Json deletes = storage::get_setting(DELETES_KEY, 0);
    const Json recorded = storage::get_setting(MERGED_KEY, Json::object());
    const bool valid = recorded.is_object() && util::field(recorded, "folder") == folder &&
                       util::field(recorded, "deletes") == deletes;
    const Json& before = valid ? util::field(recorded, "files") : Json();
    Json files = Json::object();
    LocalView local;
    for (const auto& [file, path] : snapshot_files(fs_path(team_dir(folder)))) {
        if (file == own)
            continue;
        const auto state = file_state(path);
        if (!state)
            continue;
        const Json& was = before.is_object() ? util::field(before, file.c_str()) : Json();
        const bool known = was.is_object() && util::field(was, "user").is_string();
        if (known && !(*state)["mtime"].is_null() && util::field(was, "size") == (*state)["size"] &&
            util::field(was, "mtime") == (*state)["mtime"]) {
            files[file] = was;
            stats.members.push_back(util::str(was["user"]));
            continue;
        }
        const auto text = read_snapshot_text(path);
        auto m = text ? member_of(file, *text) : std::nullopt;
        if (!m)
            continue;
        const std::string digest = content_digest(m->data);
        if (!known || util::field(was, "digest") != digest) {
            if (!util::field(m->data, "user").is_string() || util::str(m->data["user"]).empty())
                m->data["user"] = m->user;
            const MergeCounts c = merge_into(m->data, local);
            stats.added += c.added;
            stats.updated += c.updated;
            stats.partners += c.partners;
        }
        Json seen = *state;
        seen["digest"] = digest;
        seen["user"] = m->user;
        files[file] = std::move(seen);
        stats.members.push_back(m->user);
    }
    const Json merged{{"folder", folder}, {"deletes", deletes}, {"files", std::move(files)}};
    if (merged != recorded)
        storage::set_setting(MERGED_KEY, merged);
    remove_temps(fs_path(team_dir(folder)));
    const std::string r = util::trim(settings_table::get(cfg, keys::ROLE));
    stats.file = export_snapshot(folder, user, r.empty() ? DEFAULT_ROLE : r);
    storage::update_section(TEAM_SETTINGS.name(), {{keys::LAST_SYNC.name, util::now_ts()}});
    return stats;
}

void remove_own_temps()
{
    const Json cfg = team_cfg();
    const std::string folder = util::trim(settings_table::get(cfg, keys::FOLDER));
    const std::string user = util::trim(settings_table::get(cfg, keys::USER));
    if (!settings_table::get(cfg, keys::ENABLED) || folder.empty() || user.empty())
        return;
    remove_temps(fs_path(team_dir(folder)), snapshot_file_name(user));
}

void note_local_delete()
{
    const auto n = static_cast<std::int64_t>(util::number_or(storage::get_setting(DELETES_KEY, 0)));
    storage::set_setting(DELETES_KEY, n + 1);
}

void assign(const std::string& key, const std::string& owner)
{
    const auto row = funnel::pipeline_get(key);
    if (!row)
        throw util::ValueError("Тендера немає у воронці");
    const std::string r = role();
    const bool takes = can("take", r) && !owner.empty() && owner == current_user() && row->owner.empty();
    if (!can("assign", r) && !takes)
        throw util::PermissionError(
            "Призначати відповідальних може лише керівник (взяти вільний тендер на себе — будь-хто).");
    funnel::pipeline_update(key, {{"owner", owner}});
}

std::vector<std::string> known_people()
{
    const Json cfg = team_cfg();
    std::set<std::string> names{util::trim(settings_table::get(cfg, keys::USER))};
    const std::string folder = util::trim(settings_table::get(cfg, keys::FOLDER));
    if (!folder.empty()) {
        try {
            for (const TeamMember& m : members(folder))
                names.insert(m.user);
        } catch (...) {
            // a folder that cannot be read adds nobody
            journal::write_current(lc_funnel(), "Папку команди не прочитано");
        }
    }
    for (const auto& r : storage::query("SELECT DISTINCT owner FROM pipeline"))
        names.insert(util::text_of(r[0]));
    names.erase("");
    return {names.begin(), names.end()};
}

} // namespace team
