#pragma once
// What the AI area adds to the store at start: its tables (usage ledger, documents and their
// analysis, requirements), the credential keys of its settings sections and the done-check of the
// documents step. Called by the program's wiring (and by test programs) before the store loads;
// repeated calls change nothing.

namespace ai::area {

void declare();

} // namespace ai::area
