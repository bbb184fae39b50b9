#pragma once
// Where test fixtures live.

#include <string>

namespace support {

std::string test_data(const std::string& rel = {});   // tests/data/<rel>
std::string shared_data(const std::string& rel = {}); // the public data files beside the project
                                                      // (or in ZT_SHARED_DATA)
bool has_shared_data(const std::string& rel = {});    // tests that need them skip when absent

} // namespace support
