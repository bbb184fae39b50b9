// Settings in table `kv`: single values, sections with their credentials routed to the OS
// credential store, and the region list.
#include "core/store/settings.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include "core/config.h"
#include "core/credentials.h"
#include "core/secrets.h"
#include "core/storage.h"

namespace storage {

namespace {

// Moves clear credential values found in a stored section into the credential store and removes
// them from the stored object. A value stays where it is while no credential store can be
// reached, so nothing is lost; it moves on a later read.
Json move_clear_credentials(const std::string& name)
{
    const auto& keys = credentials::keys_of(name);
    std::lock_guard lock(write_lock());
    Json stored = detail::stored_object(name).value_or(Json::object());
    bool changed = false;
    for (const auto& key : keys) {
        if (!stored.contains(key))
            continue;
        const std::string value = util::json_text(stored[key]);
        try {
            if (!value.empty() && !credentials::read(name, key))
                credentials::set(name, key, value);
            stored.erase(key);
            changed = true;
        } catch (const credentials::StoreUnavailable&) {
        }
    }
    if (changed) {
        execute("INSERT OR REPLACE INTO kv(key, value) VALUES(?, ?)", {name, dumps(stored)});
        // Carry the cleaned page into the database file and empty the write-ahead log, which may
        // still hold older copies of the page.
        if (sqlite3_get_autocommit(db().getHandle()))
            db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    return stored;
}

} // namespace

namespace detail {

std::optional<Json> stored_object(const std::string& name)
{
    const Rows rows = query("SELECT value FROM kv WHERE key=?", {name});
    if (rows.empty() || !rows[0][0].is_string())
        return std::nullopt;
    auto v = loads(rows[0][0].get<std::string>());
    if (!v || !v->is_object())
        return std::nullopt;
    return v;
}

void move_all_clear_credentials()
{
    for (const auto& [section, keys] : credentials::credential_keys()) {
        const auto stored = stored_object(section);
        bool has = false;
        for (const auto& k : keys)
            has = has || (stored && stored->contains(k));
        if (has)
            move_clear_credentials(section);
    }
}

void ensure_regions()
{
    if (!REGIONS.stored())
        REGIONS.write(REGIONS.fallback());
}

} // namespace detail

// ---- settings ------------------------------------------------------------------------------

Json get_setting(const std::string& key, const Json& fallback)
{
    const Rows rows = query("SELECT value FROM kv WHERE key=?", {key});
    if (rows.empty() || !rows[0][0].is_string())
        return fallback;
    auto v = loads(rows[0][0].get<std::string>());
    return v ? *v : fallback;
}

void set_setting(const std::string& key, const Json& value)
{
    execute("INSERT OR REPLACE INTO kv(key, value) VALUES(?, ?)", {key, dumps(value)});
}

Json get_section(const std::string& name, const Json& defaults)
{
    Json out = defaults.is_object() ? defaults : Json::object();
    std::optional<Json> stored = detail::stored_object(name);
    const auto& keys = credentials::keys_of(name);
    if (stored) {
        bool clear = false;
        for (const auto& k : keys)
            clear = clear || stored->contains(k);
        if (clear)
            stored = move_clear_credentials(name);
        // A clear value an unreachable store could not take is still a credential.
        for (const auto& k : keys)
            if (stored->contains(k))
                secrets::remember(util::json_text((*stored)[k]));
        for (auto it = stored->begin(); it != stored->end(); ++it)
            out[it.key()] = it.value();
    }
    for (const auto& k : keys)
        if (const auto value = credentials::get(name, k))
            out[k] = *value;
    return out;
}

void update_section(const std::string& name, const Json& values)
{
    if (!values.is_object())
        throw std::invalid_argument("storage::update_section: values must be an object");
    // Credentials first: when the credential store refuses, nothing of the section changes and
    // the caller shows the message.
    std::vector<std::string> given_credentials;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!credentials::is_credential(name, it.key()))
            continue;
        given_credentials.push_back(it.key());
        const std::string text = util::json_text(it.value());
        // An empty value deletes the entry; an unreachable store may still hold it, so that is
        // refused like a write.
        credentials::set(name, it.key(), text);
    }
    Transaction tx;
    Json stored = detail::stored_object(name).value_or(Json::object());
    for (const auto& k : given_credentials)
        stored.erase(k); // an older clear copy is superseded
    for (auto it = values.begin(); it != values.end(); ++it)
        if (!credentials::is_credential(name, it.key()))
            stored[it.key()] = it.value();
    execute("INSERT OR REPLACE INTO kv(key, value) VALUES(?, ?)", {name, dumps(stored)});
    tx.commit();
}

const settings_table::Setting REGIONS{"regions", [] { return Json(config::DEFAULT_REGIONS); }};

std::vector<std::string> regions()
{
    std::vector<std::string> out;
    for (const Json& r : REGIONS.read())
        if (r.is_string() && !r.get_ref<const std::string&>().empty())
            out.push_back(r.get<std::string>());
    if (out.empty())
        return REGIONS.fallback().get<std::vector<std::string>>();
    return out;
}

} // namespace storage
