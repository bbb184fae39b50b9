#pragma once
// What the partners area adds to the store at start: the partners, the requests for offers, the
// received quotes and the staffing status of each partner. Called by the program's wiring (and by
// test programs) before the store loads; repeated calls change nothing.

namespace partners::area {

void declare();

} // namespace partners::area
