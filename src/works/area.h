#pragma once
// What the works area adds to the store at start: the tenders' works and assembled solutions, the
// pages captured from the browser, the works step of the tender workspace with its done-check,
// and the adapters of the executor search's sources. Called by the program's wiring (and by test programs)
// before the store loads; repeated calls change nothing.

namespace works::area {

// The id of the works step.
extern const char* const WORKS_STEP;

void declare();

} // namespace works::area
