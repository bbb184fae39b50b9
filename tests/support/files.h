#pragma once
// Whole files read back by the tests.

#include <fstream>
#include <iterator>
#include <string>

namespace support {

// The bytes of a file; empty when it cannot be read.
inline std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace support
