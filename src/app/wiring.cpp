#include "app/wiring.h"

#include <string>
#include <vector>

#include "app/later.h"
#include "pricing/funnel_link.h"
#include "search/directions.h"
#include "works/sources.h"

namespace wiring {

void connect_areas()
{
    std::vector<directions::SourceLabel> table;
    for (const sources::SourceInfo& s : sources::SOURCE_INFO)
        table.push_back({std::string(s.id), std::string(s.label), std::string(s.tip)});
    directions::set_source_table(std::move(table));
    // A stored estimate goes on the tender's funnel row.
    funnel_link::set_estimate_update(&later::pipeline_update_estimate);
}

} // namespace wiring
