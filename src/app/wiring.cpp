#include "app/wiring.h"

#include "ai/area.h"
#include "ai/privacy.h"
#include "feasibility/area.h"
#include "funnel/area.h"
#include "partners/area.h"
#include "partners/partners.h"
#include "pricing/area.h"
#include "pricing/purchases.h"
#include "pricing/smeta.h"
#include "search/area.h"
#include "submission/area.h"
#include "works/area.h"
#include "works/assembly.h"
#include "works/works.h"

namespace wiring {

void connect_areas()
{
    // In the order of areas, so a fresh database lists its tables the same way on every start.
    search::area::declare();
    ai::area::declare();
    partners::area::declare();
    funnel::area::declare();
    feasibility::area::declare();
    pricing::area::declare();
    submission::area::declare();
    works::area::declare();

    // The private mode hides the partners' names and the suppliers of the own purchases.
    privacy::set_name_sources({partners::partner_names, purchases::supplier_names});
    // The commercial estimate builds on the works area's breakdown and solution.
    smeta::set_works_source({works::stored_works, assembly::stored_solution});
}

} // namespace wiring
