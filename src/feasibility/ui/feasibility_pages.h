#pragma once
// The pages and dialogs of the feasibility area.

namespace feasibility_pages {

// The feasibility step's page.
extern const char* const FEASIBILITY_PAGE;

// Registers them with the page registry (core/ui/pages.h).
void register_pages();

} // namespace feasibility_pages
