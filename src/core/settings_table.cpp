/*
 * Turns stored settings into values the callers can use without checks. A section is read merged
 * over its table's defaults and then picked apart by get(), which falls back again per key, so a
 * stored value of the wrong kind yields the default.
 */
#include "core/settings_table.h"

#include <cmath>
#include <limits>
#include <utility>

#include "core/storage.h"

namespace settings_table {

Section::Section(std::string name, std::initializer_list<Entry> keys)
    : m_name(std::move(name)), m_defaults(Json::object())
{
    for (const Entry& k : keys)
        m_defaults[k.name] = k.fallback;
}

Json Section::read() const
{
    return storage::get_section(m_name, m_defaults);
}

Setting::Setting(std::string name, Json (*fallback)()) : m_name(std::move(name)), m_fallback(fallback) {}

std::optional<Json> Setting::stored() const
{
    Json v = storage::get_setting(m_name);
    // Types must match exactly: with a default of 5.0, a stored integer 5 is refused. empty()
    // holds for null, [] and {}, but not for "" or 0.
    if (v.type() != fallback().type() || v.empty())
        return std::nullopt;
    return v;
}

Json Setting::read() const
{
    return stored().value_or(fallback());
}

void Setting::write(const Json& value) const
{
    storage::set_setting(m_name, value);
}

bool get(const Json& cfg, const Flag& key)
{
    const Json& v = util::field(cfg, key.name);
    return v.is_boolean() ? v.get<bool>() : key.fallback;
}

double get(const Json& cfg, const Number& key)
{
    return util::to_number(util::field(cfg, key.name)).value_or(key.fallback);
}

long long get(const Json& cfg, const Whole& key)
{
    const auto v = util::to_number(util::field(cfg, key.name));
    // Beyond what a whole number holds, the value is not read as one.
    constexpr double limit = 9.0e18;
    // NaN passes the limit comparison, hence the separate test. The limit lies below 2^63, so the
    // cast cannot overflow; 2.9 gives 2.
    if (!v || !std::isfinite(*v) || std::fabs(*v) > limit)
        return key.fallback;
    return static_cast<long long>(*v);
}

std::string get(const Json& cfg, const Text& key)
{
    const Json& v = util::field(cfg, key.name);
    return v.is_string() ? v.get<std::string>() : key.fallback;
}

// The result may refer into cfg or to key.fallback, so both must outlive it.
const Json& get(const Json& cfg, const Value& key)
{
    const Json& v = util::field(cfg, key.name);
    return v.is_null() ? key.fallback : v;
}

} // namespace settings_table
