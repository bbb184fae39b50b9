#pragma once
// The search area's own tables: the stored directions (table `directions`, one record per row,
// in the user's order). The records are plain JSON objects here; module directions normalises
// them on load and writes them back in the current shape.

#include <vector>

#include "core/util.h"

namespace search::store {

// The stored directions in their order (JSON objects), leaving out rows that do not parse and
// records with none of `query`, `phrases` and `cpvs`.
std::vector<Json> load_directions();
// Replaces all stored directions by the list, in its order, in one transaction.
void save_directions(const std::vector<Json>& dirs);

} // namespace search::store
