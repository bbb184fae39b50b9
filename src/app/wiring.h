#pragma once
// What one area needs of a higher one, handed down once at start: the lower area offers a small
// interface, and the program fills it here before any window or headless run begins. The areas
// also declare their tables, credential keys and step checks here, before the store loads.

namespace wiring {

// Declares every area's tables, credential keys and step checks, and installs the similar-tender
// search of the feasibility area into the winners' prices, the name readers of the private mode
// and the works records of the commercial estimate. Repeated calls change nothing.
void connect_areas();

} // namespace wiring
