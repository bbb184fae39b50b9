#pragma once
// Every page of the program, registered in the order of the areas: the pages each area offers,
// the hosts the shell itself provides, and one entry per page not part of the program yet.

namespace page_list {

// Registers every page once per run; later calls change nothing.
void register_all();

} // namespace page_list
