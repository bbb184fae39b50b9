#pragma once
// What the search area adds to the store at start: its tables and the credential keys of its
// settings sections. Called by the program's wiring (and by test programs) before the store loads;
// repeated calls change nothing.

namespace search::area {

void declare();

} // namespace search::area
