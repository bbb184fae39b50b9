#include "funnel/team.h"

#include <algorithm>
#include <map>
#include <set>

#include "funnel/funnel.h"

namespace team {

namespace {

// Who may do what by hand on the Funnel tab.
const std::map<std::string, std::set<std::string>> PERMS = {
    {"assign", {"керівник"}},
    {"delete", {"керівник"}},
    {"edit", {"керівник", "менеджер", "кошторисник"}},
    {"take", {"керівник", "менеджер", "кошторисник"}},
};

} // namespace

const settings_table::Section TEAM_SETTINGS{
    "team", {keys::ENABLED, keys::USER, keys::ROLE, keys::FOLDER, keys::LAST_SYNC}};
const Json TEAM_DEFAULTS = TEAM_SETTINGS.defaults();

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
        return ROLES.front();
    const std::string r = util::trim(settings_table::get(cfg, keys::ROLE));
    return r.empty() ? "менеджер" : r;
}

bool can(const std::string& action, const std::string& role)
{
    const auto it = PERMS.find(action);
    return it != PERMS.end() && it->second.count(role) != 0;
}

bool can(const std::string& action)
{
    return can(action, role());
}

TeamSyncStats sync()
{
    const Json cfg = team_cfg();
    if (util::trim(settings_table::get(cfg, keys::FOLDER)).empty() ||
        util::trim(settings_table::get(cfg, keys::USER)).empty())
        throw util::ValueError("Вкажіть спільну папку і своє ім'я («Налаштування → Команда»).");
    return {};
}

void assign(const std::string& key, const std::string& owner)
{
    const std::optional<funnel::FunnelRow> row = funnel::pipeline_get(key);
    if (!row)
        throw util::ValueError("Тендера немає у воронці");
    const std::string who = role();
    const bool allowed = can("assign", who) || (can("take", who) && !owner.empty() &&
                                                owner == current_user() && row->owner.empty());
    if (!allowed)
        throw util::PermissionError(
            "Призначати відповідальних може лише керівник (взяти вільний тендер на себе — будь-хто).");
    funnel::pipeline_update(key, Json{{"owner", owner}});
}

std::vector<std::string> known_people()
{
    std::set<std::string> names;
    names.insert(util::trim(settings_table::get(team_cfg(), keys::USER)));
    for (const funnel::FunnelRow& r : funnel::pipeline_list())
        names.insert(util::trim(r.owner));
    names.erase(std::string());
    return {names.begin(), names.end()};
}

} // namespace team
