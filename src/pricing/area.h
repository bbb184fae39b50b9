#pragma once
// What the pricing area adds to the store at start: the automatic and commercial estimates, the
// own purchases, the customs overrides and the done-check of the estimate step. Called by the
// program's wiring (and by test programs) before the store loads; repeated calls change nothing.

namespace pricing::area {

void declare();

} // namespace pricing::area
