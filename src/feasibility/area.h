#pragma once
// What the feasibility area adds to the store at start: the counterparty checks and the post-award
// reviews, the credential keys of the counterparty registries and the done-check of the
// feasibility step. Called by the program's wiring (and by test programs) before the store loads;
// repeated calls change nothing.

namespace feasibility::area {

void declare();

} // namespace feasibility::area
