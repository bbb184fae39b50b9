#include "app/wiring.h"

#include <string>
#include <vector>

#include "ai/area.h"
#include "ai/privacy.h"
#include "app/later.h"
#include "feasibility/analysis.h"
#include "feasibility/area.h"
#include "funnel/area.h"
#include "pricing/area.h"
#include "pricing/purchases.h"
#include "pricing/smeta.h"
#include "pricing/winprices.h"
#include "search/area.h"

namespace wiring {

void connect_areas()
{
    // In the order of areas, so a fresh database lists its tables the same way on every start.
    search::area::declare();
    ai::area::declare();
    funnel::area::declare();
    feasibility::area::declare();
    pricing::area::declare();
    later::declare_tables();

    // The private mode hides the partners' names and the suppliers of the own purchases.
    privacy::set_name_sources({later::partner_names, purchases::supplier_names});
    // The commercial estimate builds on the works area's breakdown and solution.
    smeta::set_works_source({later::stored_works, later::stored_solution});

    // The winners' prices read the contracts of the feasibility area's similar tenders.
    winprices::set_similar_search(
        {[](const Json& tender, const std::string& scope, int max_details,
            const std::vector<std::string>& statuses, const util::Job& job) {
             return analysis::similar_tenders(tender, scope, 40, max_details, statuses, {}, job).tenders;
         },
         analysis::SCOPE_OPTIONS});
}

} // namespace wiring
