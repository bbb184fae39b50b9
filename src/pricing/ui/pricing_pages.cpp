#include "pricing/ui/pricing_pages.h"

#include "core/ui/pages.h"

namespace pricing_pages {

void register_pages()
{
    // Each page of the area adds its entry here.
}

} // namespace pricing_pages
