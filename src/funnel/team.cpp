#include "funnel/team.h"

namespace team {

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

} // namespace team
