#include "support/paths.h"

#include <cstdlib>
#include <filesystem>

namespace support {

std::string test_data(const std::string& rel)
{
    return rel.empty() ? KORVELIN_TEST_DATA : KORVELIN_TEST_DATA "/" + rel;
}

std::string shared_data(const std::string& rel)
{
    // A checkout elsewhere than beside the data (a second working tree) names it in
    // ZT_SHARED_DATA.
    const char* env = std::getenv("ZT_SHARED_DATA");
    const std::string base = env && *env ? env : KORVELIN_SHARED_DATA;
    return rel.empty() ? base : base + "/" + rel;
}

bool has_shared_data(const std::string& rel)
{
    return std::filesystem::exists(shared_data(rel));
}

} // namespace support
