#pragma once
// What the submission area adds to the store at start: the bid package, the documentation risks
// and the cash-flow parameters of each tender. Called by the program's wiring (and by test
// programs) before the store loads; repeated calls change nothing.

namespace submission::area {

void declare();

} // namespace submission::area
