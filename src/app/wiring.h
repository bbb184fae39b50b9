#pragma once
// What one area needs of a higher one, handed down once at start: the lower area offers a small
// interface, and the program fills it here before any window or headless run begins.

namespace wiring {

// Installs every cross-area table: the executor sources of the works area into the directions,
// the funnel's update after an estimate for the pricing and works areas, and the similar-tender
// search of the feasibility area into the winners' prices.
// Repeated calls change nothing.
void connect_areas();

} // namespace wiring
