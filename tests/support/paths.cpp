#include "support/paths.h"

#include <filesystem>

namespace support {

std::string test_data(const std::string& rel)
{
    return rel.empty() ? KORVELIN_TEST_DATA : KORVELIN_TEST_DATA "/" + rel;
}

std::string shared_data(const std::string& rel)
{
    return rel.empty() ? KORVELIN_SHARED_DATA : KORVELIN_SHARED_DATA "/" + rel;
}

bool has_shared_data(const std::string& rel)
{
    return std::filesystem::exists(shared_data(rel));
}

} // namespace support
