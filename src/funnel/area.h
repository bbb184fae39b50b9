#pragma once
// What the funnel area adds to the store at start: the funnel records, the notification claims and
// the credential key of the notifications. Called by the program's wiring (and by test programs)
// before the store loads; repeated calls change nothing.

namespace funnel::area {

void declare();

} // namespace funnel::area
