#pragma once
// What one area needs of a higher one, handed down once at start: the lower area offers a small
// interface, and the program fills it here before any window or headless run begins.

namespace wiring {

// Installs the similar-tender search of the feasibility area into the winners' prices.
// Repeated calls change nothing.
void connect_areas();

} // namespace wiring
