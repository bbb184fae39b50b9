#pragma once
// Directions: the user's business lines. A direction says what to search for on the portal
// (phrases, CPV codes, exclusion words), what work it involves (work types, licences,
// economic-activity codes) and where to look for executors (executor sources).
//
// Every stored or edited direction, of any earlier shape, goes through normalize_direction(),
// which upgrades it to the current shape; load() does that for every stored direction, so older
// records reach the table in the current shape the next time the list is saved.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"
#include "search/presets_catalog.h"

namespace directions {

struct Direction
{
    std::string name;
    bool enabled = true;
    std::vector<std::string> phrases; // one portal query each
    std::vector<std::string> cpvs;    // full-form codes ("45261000-4")
    std::vector<std::string> exclude; // a tender whose title holds one of them by stem is dropped
    bool cpv_sub = true;              // search each code with all its subcodes
    std::string query;                // join_query(phrases, cpvs), for display and older readers
    std::vector<std::string> work_types;
    std::vector<std::string> licenses;
    std::vector<std::string> kved; // economic-activity codes such as "43.21"
    std::vector<std::string> sources;
    int sources_v = 0;
    // Entries the user unticked in the editor: kept for re-ticking, never searched or used.
    std::vector<std::string> phrases_off;
    std::vector<std::string> cpvs_off;
    std::vector<std::string> exclude_off;
    std::vector<std::string> work_types_off;
};

// Fields in the order above; an `_off` list only when it is not empty.
void to_json(Json& j, const Direction& d);
// Reads any stored shape through normalize_direction().
void from_json(const Json& j, Direction& d);

// Raised by preset() for a name that no template has.
class KeyError : public util::Error
{
public:
    using util::Error::Error;
};

// The template catalog and its categories.
inline const auto& PRESETS = presets_catalog::TEMPLATES;
inline const std::vector<std::string>& CATEGORIES = presets_catalog::CATEGORIES;

// Executor sources: id with its label and description, in display order (sources::SOURCE_INFO).
struct SourceLabel
{
    std::string id;
    std::string label;
    std::string description;
};
extern const std::vector<SourceLabel>& SOURCES;
extern const std::vector<std::string>& SOURCE_ORDER;

// Version of the source list; lists written before it lack the three sources added in it.
inline constexpr int SOURCES_V = 51;
extern const std::vector<std::string> NEW_SOURCES_51;

// The one-line queries of the built-in directions of earlier versions, each with the name of the
// template that replaces it.
struct OldPresetQuery
{
    std::string query;
    std::string template_name;
};
extern const std::vector<OldPresetQuery> OLD_PRESET_QUERIES;

// The current shape of a direction given in any earlier shape (the input is not changed).
Direction normalize_direction(const Json& d);
Direction normalize_direction(const Direction& d);

// Word endings after which a word of an old query text is joined with the next one.
extern const std::vector<std::string> ADJ_END;
// Short words that stay phrases although shorter than 3 characters.
extern const std::vector<std::string> SHORT_OK;

// Blanks and punctuation stripped from both ends, inner white space collapsed.
std::string clean_term(const std::string& text);
// A list or a text (split at line breaks and semicolons) → cleaned non-empty texts.
std::vector<std::string> as_list(const Json& value);
// An old one-line query mixing phrases and codes → (phrases, codes in full form).
std::pair<std::vector<std::string>, std::vector<std::string>> split_query(const std::string& text);

// The phrases joined by ", ", a blank when both lists are non-empty, then the codes joined by blanks.
std::string join_query(const std::vector<std::string>& phrases, const std::vector<std::string>& codes);

// A new direction made from the template with exactly this name; KeyError for an unknown name.
Direction preset(const std::string& name);

// Every stored direction, normalised, in stored order.
std::vector<Direction> load();
// Replaces all stored directions by the given list, in its order.
void save(const std::vector<Direction>& list);

// How well a direction fits a tender: phrase words found among the tender's word stems, the
// longest code prefix each tender code starts with, and work types sharing a stem with it.
double match_score(const Json& tender, const Direction& d);

// The direction that fits the tender best, or nothing when none scores above 0 (the earlier one
// wins a tie). Without a list, the stored directions are used.
std::optional<Direction> match_direction(const Json& tender);
std::optional<Direction> match_direction(const Json& tender, const std::vector<Direction>& list);

} // namespace directions
