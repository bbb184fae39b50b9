// Mapping the program's own code ahead of its first use: after the call every page of the
// executable's code is in the process's page tables (its resident size is its whole size), and
// the bytes it reports are the executable's read-only segments.
#include "core/code_pages.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Segment
{
    long long size_kb = -1;
    long long rss_kb = -1;
    long long read_only_kb = 0; // every mapping of the executable that is not written
};

// The executable's code mapping ("r-xp") as /proc/self/smaps gives it.
Segment code_segment()
{
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::ifstream smaps("/proc/self/smaps");
    Segment seg;
    bool in_code = false;
    bool in_read_only = false;
    for (std::string line; std::getline(smaps, line);) {
        std::istringstream in(line);
        std::string first, second;
        in >> first >> second;
        if (first.find('-') != std::string::npos && second.size() == 4) {
            std::string path;
            for (std::string field; in >> field;)
                path = field;
            in_code = second == "r-xp" && path == exe;
            in_read_only = second[1] == '-' && path == exe;
            continue;
        }
        if (in_read_only && first == "Size:")
            seg.read_only_kb += std::stoll(second);
        if (in_code && first == "Size:")
            seg.size_kb = std::stoll(second);
        else if (in_code && first == "Rss:")
            seg.rss_kb = std::stoll(second);
    }
    return seg;
}

TEST(CodePages, MapsTheWholeCodeOfTheExecutable)
{
    const std::size_t mapped = code_pages::map_program_code();
#if !defined(__linux__)
    EXPECT_EQ(mapped, 0u);
#else
    if (mapped == 0)
        GTEST_SKIP() << "this kernel cannot map pages ahead";
    const Segment code = code_segment();
    ASSERT_GT(code.size_kb, 0);
    EXPECT_EQ(code.rss_kb, code.size_kb);
    // The code and the constant data around it, never a written segment or a library.
    EXPECT_GE(mapped, static_cast<std::size_t>(code.size_kb) * 1024);
    EXPECT_LE(mapped, static_cast<std::size_t>(code.read_only_kb) * 1024);
#endif
}

} // namespace
