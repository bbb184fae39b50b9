#pragma once
// The pages of the AI area: the AI settings page (key, models, budgets, private mode, balance)
// and the documents step of the tender workspace.

namespace ai_pages {

// The documents step's page.
extern const char* const DOCUMENTS_PAGE;

// Registers the pages with the page registry (core/ui/pages.h).
void register_pages();

} // namespace ai_pages
