#pragma once
// The program's own code mapped into memory ahead of its first use.

#include <cstddef>

namespace code_pages {

// Maps the read-only segments of the program's executable (its code and constant data, not its
// libraries' ones) into the process's page tables, from the page cache, in steps of 256 KiB.
// Each first touch of a page not yet mapped is a page fault; the window's start touches code
// spread over the whole executable, a fault every few pages. Returns the bytes mapped: 0 where
// the system cannot map ahead (Linux before 5.14, other systems).
std::size_t map_program_code();

// Runs map_program_code in a detached thread of its own.
void map_program_code_in_background();

} // namespace code_pages
