#pragma once
// The pages and dialogs of the works area: the works tab, the similar-work tab, the partners tab
// and the sources settings page.

namespace works_pages {

// The works step's pages: the works tab and who did similar work.
extern const char* const WORKS_PAGE;
extern const char* const SIMILAR_WORK_PAGE;

// Registers them with the page registry (core/ui/pages.h).
void register_pages();

} // namespace works_pages
