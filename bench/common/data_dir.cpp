/*
 * Points the configuration at a benchmark's folder: the environment is set before config::load()
 * runs.
 */
#include "common/data_dir.h"

#include <cstdlib>

#include "core/config.h"

namespace bench_support {

void use_data_dir(const std::string& dir)
{
    ::setenv("ZT_DATA_DIR", dir.c_str(), 1);
    ::setenv("ZT_LEGACY_DIR", "", 1);
    ::setenv("ZT_V4_DB", "", 1);
    config::load();
}

} // namespace bench_support
