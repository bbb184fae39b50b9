#pragma once
// The WITS tariff service as its fake answers it: the path of one year's applied MFN rates of
// Ukraine and a structure-specific SDMX answer.

#include <cstddef>
#include <string>

namespace support {

std::string wits_path(int year);
// An answer with `n` six-digit codes from 847000 up, each at `rate`.
std::string wits_sdmx(std::size_t n, double rate = 20);

} // namespace support
