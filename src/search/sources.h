#pragma once
// The registry of executor sources: where the program looks for executors of a work. The order of
// SOURCE_INFO is the display order everywhere (direction source lists, check boxes).

#include <array>
#include <string_view>

namespace sources {

struct SourceInfo
{
    std::string_view id;
    std::string_view label;    // shown beside the check box and in search notes
    std::string_view tip;      // one-line description, shown as tool-tip
    std::string_view key_hint; // where to obtain the source's access key; empty without a key
};

extern const std::array<SourceInfo, 11> SOURCE_INFO;

} // namespace sources
