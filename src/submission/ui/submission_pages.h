#pragma once
// The pages of the submission area.

namespace submission_pages {

// The workspace tab that holds the submission page: a tab of its own, not a step of the bar.
extern const char* const SUBMISSION_TAB;

// Registers them with the page registry (core/ui/pages.h).
void register_pages();

} // namespace submission_pages
