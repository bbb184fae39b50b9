#include "app/wiring.h"

#include <string>
#include <vector>

#include "feasibility/analysis.h"
#include "pricing/winprices.h"

namespace wiring {

void connect_areas()
{
    // The winners' prices read the contracts of the feasibility area's similar tenders.
    winprices::set_similar_search(
        {[](const Json& tender, const std::string& scope, int max_details,
            const std::vector<std::string>& statuses, const util::Job& job) {
             return analysis::similar_tenders(tender, scope, 40, max_details, statuses, {}, job).tenders;
         },
         analysis::SCOPE_OPTIONS});
}

} // namespace wiring
