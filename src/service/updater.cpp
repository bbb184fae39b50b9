/*
 * Finds out whether a newer program version exists and keeps the last positive answer for the user
 * interface. check_update settles the address, fetch_manifest streams the JSON under a size cap,
 * and parse_manifest turns it into an UpdateInfo with the platform's asset and the changelog.
 * Failures travel up as exceptions and become an "error" result only in check_update, so code
 * calling the lower functions directly must catch them itself. The held result and its listeners
 * are separate shared state behind one mutex; check_update does not touch them, so its caller
 * passes the result to hold_update.
 */
#include "service/updater.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

#include "core/maintenance.h"
#include "core/net.h"
#include "core/storage.h"

namespace updater {

namespace {

// Limits on what a manifest may bring into an UpdateInfo. Longer lists and texts are cut, not
// refused, unlike an answer above MAX_MANIFEST_BYTES, which fails the whole check.
constexpr std::size_t MAX_CHANGELOG = 10;
constexpr std::size_t MAX_ITEMS = 40;
constexpr std::size_t MAX_ITEM_CHARS = 400;
constexpr std::size_t MAX_DATE_CHARS = 20;
constexpr std::size_t MAX_NOTES_CHARS = 500;

// A manifest value as Python's str() would show a scalar; lists and maps as JSON.
std::string text_value(const Json& v)
{
    // Null becomes an empty text, so callers test for a missing value with empty() alone.
    if (v.is_null())
        return {};
    return util::text_of(v, util::json_text(v));
}

// The shape of a manifest the reading cannot use at all.
[[noreturn]] void bad_shape()
{
    // Thrown as UpdateError so that check_update shows this text as it stands instead of the
    // general message for a wrong value.
    throw UpdateError("Маніфест оновлень має невідомий формат.");
}

// The item's `size`: 0 when absent; a number or a text of digits; anything else is a value of
// the wrong kind.
std::int64_t asset_size(const Json& v)
{
    if (v.is_null())
        return 0;
    if (v.is_number_integer() || v.is_number_unsigned() || v.is_number_float()) {
        // A fraction is cut off: 12.9 gives 12. A negative number falls through to the throw at
        // the end.
        const double d = v.get<double>();
        if (d >= 0)
            return static_cast<std::int64_t>(d);
    } else if (v.is_string()) {
        const std::string s = util::trim(v.get<std::string>());
        // all_of is true for an empty text, hence the separate test. A sign or a decimal point is
        // refused, and a run of digits too long for 64 bits makes stoll throw; both end in
        // check_update's last catch.
        if (!s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::stoll(s);
    }
    throw std::invalid_argument("size");
}

// A result that carries only its status and message ("off", "error").
UpdateInfo outcome(std::string status, std::string message)
{
    UpdateInfo info;
    info.status = std::move(status);
    info.message = std::move(message);
    return info;
}

// Accepts lower-case digits only; parse_manifest lowers the manifest's value first, so upper-case
// sums pass too.
bool is_hex64(const std::string& s)
{
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The backslash separates folders only for the "windows" key, where the later of the two
// separators wins: "a/b\c.exe" gives "c.exe". For another key the same text gives "b\c.exe", which
// safe_file_name then refuses because of the backslash.
std::string last_component(const std::string& file, const std::string& key)
{
    std::size_t cut = file.rfind('/');
    if (key == "windows") {
        const std::size_t back = file.rfind('\\');
        if (back != std::string::npos && (cut == std::string::npos || back > cut))
            cut = back;
    }
    return cut == std::string::npos ? file : file.substr(cut + 1);
}

// Resolves as a browser would: a bare name replaces the last path component of the base, so
// "app.zip" against "/downloads/manifest.json" becomes "/downloads/app.zip".
std::string resolve(const std::string& base, const QUrl& relative)
{
    return QUrl(util::qs(base)).resolved(relative).toString(QUrl::FullyEncoded).toStdString();
}

} // namespace

std::string default_update_url()
{
    return config::base_url("update") + "/downloads/manifest.json";
}

std::strong_ordering Version::operator<=>(const Version& other) const
{
    // Comparing the lengths first works only because ver() strips leading zeros: "10" beats "9" by
    // having more digits, and equal lengths make text order the same as number order. No
    // conversion to an integer takes place, so a long run cannot overflow. When one sequence is
    // the beginning of the other, the longer one is greater.
    return std::lexicographical_compare_three_way(runs.begin(), runs.end(), other.runs.begin(),
                                                  other.runs.end(),
                                                  [](const std::string& x, const std::string& y) {
                                                      if (x.size() != y.size())
                                                          return x.size() <=> y.size();
                                                      return x.compare(y) <=> 0;
                                                  });
}

Version ver(const Json& value)
{
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    const QString text = util::qs(text_value(value));
    Version out;
    auto it = digits.globalMatch(text);
    // Everything between the runs is ignored: "v06.010-beta" gives "6" and "10". Runs after the
    // fourth are not read.
    while (it.hasNext() && out.runs.size() < 4) {
        const std::string run = util::ss(it.next().captured(0));
        const std::size_t first = run.find_first_not_of('0');
        out.runs.push_back(first == std::string::npos ? "0" : run.substr(first));
    }
    // At least one run is always present, so a text without digits compares as version 0, the
    // lowest there is, and is never newer than another.
    if (out.runs.empty())
        out.runs.push_back("0");
    return out;
}

bool newer(const std::string& a, const std::string& b)
{
    return ver(b) < ver(a);
}

std::string platform_key(std::optional<std::string> system, std::optional<std::string> machine)
{
    const std::string sys = util::lower(system ? *system : QSysInfo::kernelType().toStdString());
    const std::string mach =
        util::lower(machine ? *machine : QSysInfo::currentCpuArchitecture().toStdString());
    // A prefix test, because Qt names the Windows kernel "winnt" while a caller may pass
    // "windows". "darwin" does not begin with "win", so the order of the tests does no harm.
    if (sys.rfind("win", 0) == 0)
        return "windows";
    if (sys == "darwin")
        return mach == "arm64" || mach == "aarch64" ? "macos-arm64" : "macos-x86_64";
    // The fallback for every other system, whatever its processor.
    return "linux";
}

bool safe_url(const std::string& url)
{
    if (util::trim(url).empty())
        return false;
    const QUrl u(util::qs(url));
    if (!u.isValid())
        return false;
    const QString scheme = u.scheme().toLower();
    if (scheme == QStringLiteral("https"))
        return true;
    if (scheme != QStringLiteral("http"))
        return false;
    // QUrl gives an IPv6 host without its square brackets, hence the bare "::1". The host is
    // compared whole, so a name that merely begins with "localhost" does not pass.
    const QString host = u.host().toLower();
    return host == QStringLiteral("127.0.0.1") || host == QStringLiteral("localhost") ||
           host == QStringLiteral("::1");
}

bool safe_file_name(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // Read as unsigned so that the bytes of non-ASCII UTF-8 letters, which may be negative as
    // plain char, are not taken for control characters.
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == ':' || c == '/' || c == '\\')
            return false;
    // Windows reserves these device names, with or without an extension.
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    // The pattern is anchored at both ends: "con" and "con.txt" are refused, "console.txt" is not.
    // Trimming first also catches a device name with blanks around it.
    return !device.match(util::qs(util::trim(name))).hasMatch();
}

std::vector<ChangelogEntry> changelog_since(const Json& manifest, const std::string& current)
{
    std::vector<ChangelogEntry> out;
    const Json& log = manifest.is_object() ? util::field(manifest, "changelog") : Json();
    if (log.is_null())
        return out;
    if (!log.is_array())
        bad_shape();
    for (const Json& e : log) {
        if (!e.is_object())
            continue;
        ChangelogEntry entry;
        entry.version = text_value(util::field(e, "version"));
        // An entry without a version reads as version 0 and is therefore skipped here.
        if (!newer(entry.version, current))
            continue;
        const Json& items = util::field(e, "items");
        if (!items.is_null() && !items.is_array())
            bad_shape();
        // A null list passes the check above and simply yields no items; the entry is still kept
        // for its version and date.
        for (const Json& item : items) {
            const std::string text = text_value(item);
            if (util::trim(text).empty())
                continue;
            entry.items.push_back(util::first_chars(text, MAX_ITEM_CHARS));
            // Counts only the kept items, so blank ones do not use up the limit.
            if (entry.items.size() == MAX_ITEMS)
                break;
        }
        entry.date = util::first_chars(text_value(util::field(e, "date")), MAX_DATE_CHARS);
        out.push_back(std::move(entry));
    }
    // Sorting comes before the cut below, so the newest entries survive whatever order the
    // manifest has. Being stable, it leaves entries of equal version in manifest order.
    std::stable_sort(out.begin(), out.end(), [](const ChangelogEntry& a, const ChangelogEntry& b) {
        return ver(b.version) < ver(a.version);
    });
    if (out.size() > MAX_CHANGELOG)
        out.resize(MAX_CHANGELOG);
    return out;
}

std::string changelog_text(const std::vector<ChangelogEntry>& entries)
{
    std::vector<std::string> lines;
    for (const auto& e : entries) {
        lines.push_back("Версія " + e.version + (e.date.empty() ? "" : " (" + e.date + ")"));
        for (const auto& item : e.items)
            lines.push_back("  • " + item);
    }
    return util::join(lines, "\n");
}

UpdateInfo parse_manifest(const Json& manifest, const std::string& manifest_url, const std::string& current,
                          const std::string& key)
{
    if (!manifest.is_object())
        bad_shape();
    UpdateInfo info;
    info.latest = text_value(util::field(manifest, "version"));
    // The version is the one field a manifest must have; the others may be missing.
    if (info.latest.empty())
        throw UpdateError("У маніфесті немає поля version.");
    info.current = current;
    info.key = key.empty() ? platform_key() : key;

    const Json& items = util::field(manifest, "items");
    if (!items.is_null() && !items.is_array())
        bad_shape();
    for (const Json& item : items) {
        if (!item.is_object() || text_value(util::field(item, "key")) != info.key)
            continue;
        const std::string file = text_value(util::field(item, "file"));
        // An item without a file does not count as the platform's first, so the search goes on to
        // the next.
        if (file.empty())
            continue;
        // The first item for this platform decides, usable or not.
        const std::string name = last_component(file, info.key);
        const std::string sha = util::lower(text_value(util::field(item, "sha256")));
        // When either test fails, the asset stays empty but parsing continues: the status can
        // still be "new", with download_url as the way to the file.
        if (safe_file_name(name) && is_hex64(sha)) {
            // Only the last component is used, so the file's address lies beside the manifest
            // whatever folders `file` names. Encoding keeps special characters in the path:
            // "a#b.zip" becomes "a%23b.zip" rather than a name with a fragment.
            const QUrl rel = QUrl::fromEncoded(QUrl::toPercentEncoding(util::qs(name)));
            info.asset =
                UpdateAsset{name, sha, asset_size(util::field(item, "size")), resolve(manifest_url, rel)};
        }
        break;
    }

    info.changelog = changelog_since(manifest, current);
    info.changelog_text = changelog_text(info.changelog);
    std::string page = text_value(util::field(manifest, "download_url"));
    if (page.empty())
        page = resolve(manifest_url, QUrl(QStringLiteral("/#download")));
    // An unsuitable page is dropped without failing the check. The test also covers the default,
    // which inherits the manifest's scheme and host.
    info.download_url = safe_url(page) ? page : std::string();
    info.notes = util::first_chars(text_value(util::field(manifest, "notes")), MAX_NOTES_CHARS);
    info.status = newer(info.latest, current) ? "new" : "latest";
    return info;
}

UpdateInfo fetch_manifest(const std::string& url, const std::string& current, double timeout,
                          const std::string& key)
{
    if (!safe_url(url))
        throw UpdateError("Адреса оновлень має починатися з https://");
    net::Request req = net::get_request(url, {}, timeout);
    // Redirects must pass the same test as the first address, otherwise the manifest could come
    // from a plain http server after all.
    req.redirect_allowed = safe_url;
    // The answer is read as a stream so a long one (or one that never ends) stops at the cap.
    std::string body;
    bool oversize = false;
    // Each response head starts the body afresh, so text received with an earlier response does
    // not end up in front of the manifest.
    req.on_head = [&](const net::Response&) { body.clear(); };
    req.on_data = [&](const std::string& piece) {
        // Tested before appending, so the body never grows above the cap; exactly
        // MAX_MANIFEST_BYTES is still accepted. Returning false ends the reading, and the flag
        // tells that end from a normal one.
        if (body.size() + piece.size() > MAX_MANIFEST_BYTES) {
            oversize = true;
            return false;
        }
        body += piece;
        return true;
    };
    const net::Response r = net::http().send(req);
    // The status is judged before the size and the JSON, so a server's long or non-JSON error page
    // is reported as its HTTP status.
    if (r.status >= 400)
        throw net::TransportError(net::TransportError::Kind::Status, config::host_of(url),
                                  "HTTP " + std::to_string(r.status), r.status);
    if (oversize)
        throw UpdateError("Маніфест оновлень завеликий (понад " +
                          std::to_string(MAX_MANIFEST_BYTES / 1048576) + " МБ) — перевірку зупинено.");
    const Json manifest = net::parse_json(body, false);
    if (manifest.is_discarded())
        throw UpdateError("Маніфест оновлень пошкоджений (не JSON).");
    return parse_manifest(manifest, url, current, key);
}

std::string effective_update_url(const std::optional<Json>& section)
{
    const Json cfg = section ? *section : maintenance::maint_cfg();
    const std::string stored = util::trim(util::str(util::field(cfg, maintenance::keys::UPDATE_URL.name)));
    // With the opt-out set, the stored address is returned even when empty, which means checking
    // is off. An opt-out with an address stored still checks that address. Without it, an empty
    // setting means the default server.
    if (util::bool_of(util::field(cfg, maintenance::keys::UPDATE_OPT_OUT.name)))
        return stored;
    return stored.empty() ? default_update_url() : stored;
}

bool check_on_start()
{
    // The section is read once and handed on, so both conditions judge the same settings.
    const Json cfg = maintenance::maint_cfg();
    return !effective_update_url(cfg).empty() &&
           util::bool_of(util::field(cfg, maintenance::keys::UPDATE_CHECK_ON_START.name), true);
}

UpdateInfo check_update(const std::optional<std::string>& url, const std::string& current, double timeout)
{
    const std::string address = util::trim(url ? *url : effective_update_url());
    // Returns before the time stamp below, since no check took place.
    if (address.empty())
        return outcome("off", "Перевірку оновлень вимкнено.");
    UpdateInfo info;
    try {
        info = fetch_manifest(address, current, timeout);
        info.message = info.status == "new"
                           ? "Доступна нова версія " + info.latest + " (у вас " + current + ")."
                           : "У вас актуальна версія " + current + ".";
    } catch (const UpdateError& e) {
        info = outcome("error", e.what());
    } catch (const net::TransportError& e) {
        info = outcome("error", "Не вдалося перевірити оновлення: " + e.reason());
    } catch (const std::exception&) {
        // A manifest value of the wrong kind (a `size` that is not a number).
        info = outcome("error", "Не вдалося перевірити оновлення: невірне значення в маніфесті");
    }
    // Runs after failed checks too: the stamp says when a check was last tried, not when it last
    // succeeded.
    try {
        storage::update_section("maintenance", {{maintenance::keys::LAST_UPDATE_CHECK.name, util::now_ts()}});
    } catch (const std::exception&) {
        // A stamp that cannot be written does not change what the check found.
    }
    return info;
}

namespace {
// Guards the three variables below; every access to them takes it.
std::mutex g_held_mutex;
std::optional<UpdateInfo> g_held;
std::map<int, std::function<void()>> g_held_listeners;
int g_next_listener = 0;
} // namespace

void hold_update(const UpdateInfo& info)
{
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(g_held_mutex);
        if (info.status == "new")
            g_held = info;
        else
            g_held.reset();
        // Copied under the lock and called after it is released. std::mutex is not recursive, so a
        // listener calling held_update from inside the lock would block itself. Because of the
        // copy, a listener forgotten by another thread meanwhile may still be called once more.
        for (const auto& [id, listener] : g_held_listeners)
            listeners.push_back(listener);
    }
    for (const auto& listener : listeners) // outside the lock: a listener may read the held result
        listener();
}

int listen_held(std::function<void()> listener)
{
    std::lock_guard lock(g_held_mutex);
    // Numbers start at 1 and grow, so the map calls listeners in the order they registered, and 0
    // is free to mean "none" for a caller.
    const int id = ++g_next_listener;
    g_held_listeners[id] = std::move(listener);
    return id;
}

void forget_held_listener(int id)
{
    std::lock_guard lock(g_held_mutex);
    g_held_listeners.erase(id);
}

std::optional<UpdateInfo> held_update()
{
    std::lock_guard lock(g_held_mutex);
    // Returns a copy, which stays valid when another thread replaces or drops the held result.
    return g_held;
}

} // namespace updater
