#pragma once
// The procurement classifier DK 021:2015: the name of each code, the hierarchy of codes by their
// significant leading digits, and the look-ups that turn typed text into a code.
// The classifier is read once per run (from resources/dk021_uk.json.gz) on first use, even when
// several threads ask at once, and is shared by all threads; without a readable file every look-up
// degrades gracefully (empty names, codes expand to themselves).

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cpv {

// The whole classifier in the order of the file's keys ("classifier order").
class Dict
{
public:
    using Entry = std::pair<std::string, std::string>; // code in full form, Ukrainian name

    Dict() = default;
    explicit Dict(std::vector<Entry> entries);

    const std::vector<Entry>& entries() const { return m_entries; }
    bool empty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }
    bool contains(const std::string& code) const { return m_index.count(code) != 0; }
    std::string name(const std::string& code) const; // "" when absent
    // The name of entry i in the form words are compared in (util::fold_words), for word search.
    const std::string& lower_name(std::size_t i) const { return m_lower[i]; }
    // The entries whose code begins with `prefix`, as indices in classifier order: a range
    // look-up in the codes sorted once when the classifier is read.
    std::vector<std::size_t> with_prefix(const std::string& prefix) const;

private:
    std::vector<Entry> m_entries;
    std::vector<std::string> m_lower;
    std::unordered_map<std::string, std::size_t> m_index;
    std::vector<std::size_t> m_by_code; // entry indices ordered by code
};

inline constexpr std::size_t SUBCODE_CACHE_SIZE = 4096;

// The classifier, loaded on first use; an empty one when the file is missing or unreadable.
const Dict& cpv_dict();
// Starts reading the classifier in a background thread, once per run (the window calls it at
// start). A look-up that comes before the read ends waits for that same read.
void preload();
std::string cpv_name(const std::string& code);
// Eight digits without trailing zeros, at least two characters: 45440000-3 → "4544".
std::string cpv_prefix(const std::string& code);
// The code itself, then every classifier code below it in classifier order (cached).
std::vector<std::string> subcodes(const std::string& code);
// Codes to send in one request: each code (with its subcodes when asked), without repeats.
std::vector<std::string> expand(const std::vector<std::string>& codes, bool with_sub = true);
bool is_ancestor(const std::string& parent, const std::string& child);
// The codes of which no other code of the list is an ancestor, in order.
std::vector<std::string> drop_covered(const std::vector<std::string>& codes);
// Entries whose code begins with the typed digits, or whose name holds every typed word.
std::vector<Dict::Entry> search_cpv(const std::string& text, std::size_t limit = 30);
// One code in full form for what the user typed, or "".
std::string resolve_cpv(const std::string& text);

// Replaces the classifier with the one in `path` (gzip-compressed or plain JSON) and empties the
// subcode cache; a later cpv_dict() does not load the program's file. Only for tests and only
// while no other thread uses the classifier.
void load_classifier(const std::string& path);
// Forgets the loaded classifier so the next use reads the program's file again (tests).
void reset_classifier();

} // namespace cpv
