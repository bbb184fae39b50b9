#pragma once
// The pages and dialogs of the works area: the works tab, the similar-work tab, the partners tab
// and the sources settings page.

namespace works_pages {

// Registers them with the page registry (core/ui/pages.h).
void register_pages();

} // namespace works_pages
