#pragma once
// A benchmark's own data folder: the configuration resolved on `dir`, with no legacy import and
// no seeding from an earlier version's database, so a run never touches the user's data.

#include <string>

namespace bench_support {

void use_data_dir(const std::string& dir);

} // namespace bench_support
