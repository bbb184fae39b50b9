#pragma once
// The registry of executor sources: where the program looks for executors of a work. This table
// is the one list of the source ids: the order of SOURCE_INFO is the display order everywhere
// (direction source lists, check boxes), and `run` gives the order the executor search runs them in.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sources {

// The source ids, as the table names them: code that means one source says it by these.
inline constexpr char PARTNERS[] = "partners";
inline constexpr char PROZORRO[] = "prozorro";
inline constexpr char LICENSES[] = "licenses";
inline constexpr char PLACES[] = "places";
inline constexpr char ODB_KVED[] = "odb_kved";
inline constexpr char OLX[] = "olx";
inline constexpr char ROBOTA[] = "robota";
inline constexpr char WORKUA[] = "workua";
inline constexpr char BROWSER[] = "browser";
inline constexpr char CAPTURE[] = "capture";
inline constexpr char AI_WEB[] = "ai_web";

struct SourceInfo
{
    std::string_view id;
    std::string_view label;    // shown beside the check box and in search notes
    std::string_view tip;      // one-line description, shown as tool-tip
    std::string_view key_hint; // where to obtain the source's access key; empty without a key
    int run = 0;               // the source's place in the executor search's run order (0 first)
};

// Constant-initialised, so other modules may read it while they build their own tables.
extern const std::span<const SourceInfo> SOURCE_INFO;

// The ids of SOURCE_INFO, in display order.
std::vector<std::string> ids();

} // namespace sources
