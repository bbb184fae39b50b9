#pragma once
// The pages of the pricing area: the estimate and commercial estimate steps of the tender
// workspace, the catalog and winners' prices sub-tabs, the purchases tab and the logistics and
// customs settings pages.

namespace pricing_pages {

// The item prices and the commercial estimate, which the workspace links to each other.
extern const char* const ESTIMATE_PAGE;
extern const char* const SMETA_PAGE;

// Registers the pages with the page registry (core/ui/pages.h).
void register_pages();

} // namespace pricing_pages
