#pragma once
// What the pricing area adds to the store at start: the automatic and commercial estimates, the
// own purchases, the customs overrides and the estimate step of the tender workspace with its
// done-check. Called by the
// program's wiring (and by test programs) before the store loads; repeated calls change nothing.

namespace pricing::area {

// The id of the estimate step.
extern const char* const ESTIMATE_STEP;

void declare();

} // namespace pricing::area
