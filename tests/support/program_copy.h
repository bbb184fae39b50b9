#pragma once
// Runs the running test program again from another folder: where a program lies decides whether
// it is an installed one and where it finds its modules, so a test of that places a copy of
// itself (a hard link where the file system allows one) in a folder of its own making and runs
// one of its tests there as a child process.

#include <string>
#include <vector>

namespace support {

struct ChildRun
{
    int exit_code = -1; // -1 when the child did not start or did not end within its time
    std::string output; // standard output and error together
};

// Places the running program as `folder`/<its file name> (the folder is created) and runs it with
// --gtest_filter=`test`, the environment of this process and `env` ("NAME=value" entries) on top.
ChildRun run_copy(const std::string& folder, const std::string& test, const std::vector<std::string>& env,
                  int timeout_ms = 120000);

// The bytes of the module file `file` with the name of a system library it is linked with,
// `soname`, changed to `missing` (of the same length): a module that does not load for want of a
// library that is not installed.
std::string module_needing(const std::string& file, const std::string& soname, const std::string& missing);

// The full name of the running test ("Suite.Name"), for a test that runs itself in a copy.
std::string current_test();

} // namespace support
