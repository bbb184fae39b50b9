#pragma once
// The pages of the search area: the Tenders page, and the company and directions settings pages.

namespace search_pages {

// Registers the pages with the page registry (core/ui/pages.h).
void register_pages();

} // namespace search_pages
