#pragma once
// Runs a script with the system's Python 3 (/usr/bin first), for fixtures written and files read
// back by independent libraries such as openpyxl.

#include <optional>
#include <string>
#include <vector>

namespace support {

// The script's standard output, or nothing when Python is missing or the script fails (a module
// it imports is not installed); tests skip then.
std::optional<std::string> run_python(const std::string& script, const std::vector<std::string>& args = {});

} // namespace support
