#pragma once
// The pages of the pricing area: the estimate and commercial estimate steps of the tender
// workspace, the catalog and winners' prices sub-tabs, the purchases tab and the logistics and
// customs settings pages.

namespace pricing_pages {

// Registers the pages with the page registry (core/ui/pages.h).
void register_pages();

} // namespace pricing_pages
