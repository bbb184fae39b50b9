#include "app/wiring.h"

#include <string>
#include <vector>

#include "core/funnel_link.h"
#include "funnel/funnel.h"
#include "feasibility/analysis.h"
#include "pricing/winprices.h"
#include "search/directions.h"
#include "works/sources.h"

namespace wiring {

void connect_areas()
{
    std::vector<directions::SourceLabel> table;
    for (const sources::SourceInfo& s : sources::SOURCE_INFO)
        table.push_back({std::string(s.id), std::string(s.label), std::string(s.tip)});
    directions::set_source_table(std::move(table));
    funnel_link::set_estimate_hook([](const std::string& key, double cost, std::optional<double> margin_pct) {
        return funnel::pipeline_update_estimate(key, cost, margin_pct);
    });

    // The winners' prices read the contracts of the feasibility area's similar tenders.
    winprices::set_similar_search(
        {[](const Json& tender, const std::string& scope, int max_details,
            const std::vector<std::string>& statuses, const util::Job& job) {
             return analysis::similar_tenders(tender, scope, 40, max_details, statuses, {}, job).tenders;
         },
         analysis::SCOPE_OPTIONS});
}

} // namespace wiring
