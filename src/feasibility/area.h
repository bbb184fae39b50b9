#pragma once
// What the feasibility area adds to the store at start: the counterparty checks and the post-award
// reviews, the credential keys of the counterparty registries and the feasibility step of the
// tender workspace with its done-check. Called by the program's wiring (and by test programs) before the
// store loads; repeated calls change nothing.

namespace feasibility::area {

// The id of the feasibility step.
extern const char* const FEASIBILITY_STEP;

void declare();

} // namespace feasibility::area
