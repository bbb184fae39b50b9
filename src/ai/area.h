#pragma once
// What the AI area adds to the store at start: its tables (usage ledger, documents and their
// analysis, requirements), the credential keys of its settings sections and the documents step of
// the tender workspace with its done-check. Called by the program's wiring (and by test programs) before the
// store loads; repeated calls change nothing.

namespace ai::area {

// The id of the documents step.
extern const char* const DOCS_STEP;

void declare();

} // namespace ai::area
