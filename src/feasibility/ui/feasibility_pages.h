#pragma once
// The pages and dialogs of the feasibility area.

namespace feasibility_pages {

// Registers them with the page registry (core/ui/pages.h).
void register_pages();

} // namespace feasibility_pages
