#pragma once
// The user's own purchase prices (prices really paid or quoted) in table `purchases`, their
// import from CSV or XLSX, and the matching of tender items against them. A matching purchase
// becomes a fact offer ("✓ факт") of an EstimateItem, which the best-offer choice ranks first.
// A `Purchase` is one stored row as a JSON map: `id`, the fifteen FIELDS, `source`, `created`.
// Items (EstimateItem) and offers (Offer) are JSON maps as in the estimate module.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"

namespace purchases {

// The stored fields in table order, with the column headers of the purchases tab, its template
// and its export.
extern const std::vector<std::string> FIELDS;
extern const std::vector<std::pair<std::string, std::string>> FIELD_LABELS;
// Lower-case country names (Ukrainian and English) → ISO 3166-1 alpha-2 code.
extern const std::vector<std::pair<std::string, std::string>> COUNTRY_ALIASES;
// Per field, in FIELDS order, the header texts (trimmed, lower-cased, whole) an import maps to it.
extern const std::vector<std::pair<std::string, std::vector<std::string>>> HEADER_ALIASES;
// Words left out of matching.
extern const std::vector<std::string> STOP;

// Files larger than this are refused by import_file before they are read.
inline constexpr std::size_t MAX_IMPORT_BYTES = std::size_t(20) * 1048576;
// The most cells (gaps between cells included) one import reads from its file; a file with more
// is refused.
inline constexpr std::size_t MAX_IMPORT_CELLS = 2000000;
// A price above this (or not finite) is taken for a typing or unit error, never for a price.
inline constexpr double MAX_PRICE = 1e12;

// The number in a loose value: a JSON number, or a text such as "1 234,56 грн"; nothing for
// null, empty or unreadable values ("1.234,56" does not read).
std::optional<double> to_num(const Json& v);
// The yes-word rule: "1", "true", "так", "yes", "да", "+", "з пдв", "y", "т" (trimmed, any case).
bool to_bool(const Json& v);
// Two upper-case letters: a two-letter value as it is, a known country name, else the first two
// characters; "UA" for an empty value.
std::string to_country(const Json& v);

// The fifteen fields in their stored form, or nothing when the description is empty or the
// price is no number above 0 (or above MAX_PRICE).
std::optional<Json> clean_record(const Json& rec);
// The new row's id, or nothing when the record does not clean.
std::optional<std::int64_t> add_purchase(const Json& rec, const std::string& source = "manual");
// Rewrites the fifteen fields of row `pid` (source and created stay); throws util::ValueError
// "Потрібні найменування і ціна > 0" for a record that does not clean.
void update_purchase(std::int64_t pid, const Json& rec);
void delete_purchase(std::int64_t pid);
// Every row, by date (as text) descending, then id descending.
std::vector<Json> list_purchases();
// The distinct suppliers of the stored purchases as stored (the private mode hides them); throws
// when the table cannot be read.
std::vector<std::string> supplier_names();

struct ImportCounts
{
    int imported = 0;
    int skipped = 0;
};

// Rows of a table whose first row holds the headers; the whole import is one transaction under
// the write lock. Throws util::ValueError when the description or price column is missing, or
// when a row's price is negative or absurd (nothing is imported then).
ImportCounts import_rows(const std::vector<std::vector<Json>>& rows, const std::string& source);
// One table of an import file: its rows (cells as JSON values: texts, whole numbers as integers,
// other numbers, booleans, null for a gap) and each row's number as the user sees it in the file.
struct Table
{
    std::vector<std::vector<Json>> rows;
    std::vector<int> numbers;
};
// The tables of a file, read as import_file reads it: a CSV gives one table, a workbook (a name
// ending in ".xlsx" or ".xlsm") one per worksheet in workbook order, or only its first with
// `first_sheet_only`. A worksheet's columns that hold no value are left out (the others keep
// their order). Throws util::Error as import_file does for an unreadable file, and for one of
// more than MAX_IMPORT_CELLS cells.
std::vector<Table> read_tables(const std::string& path, bool first_sheet_only = false);

// A CSV (UTF-8 or Windows-1251, ";", "," or tab) or XLSX/XLSM file, with the source "import:"
// and the file's name. Throws util::Error for a file over MAX_IMPORT_BYTES, unreadable, in an
// unknown encoding or with an undetectable delimiter, and what import_rows throws.
ImportCounts import_file(const std::string& path);
// The rows of a CSV text (quoted cells, doubled quotes, line breaks inside quotes).
std::vector<std::vector<std::string>> parse_csv(const std::string& text, char delimiter);
// The delimiter among ';', ',' and tab that splits the sample's lines most consistently; nothing
// when none splits them.
std::optional<char> sniff_delimiter(const std::string& sample);

// The matching words of a text: lower-cased runs of letters, digits, "_" and "-", without STOP
// words and one-character words; words without a digit are stemmed.
std::vector<std::string> tokens(const std::string& text);
// 0..1: how well an item (a map with `description`, optionally `hs_code` and `cpv`) matches a
// purchase.
double match_score(const Json& item, const Json& p);
// The match marks: from MATCH_USED a purchase or catalog row is used for an item, from
// MATCH_RELIABLE it counts as a reliable match.
inline constexpr double MATCH_USED = 0.55;
inline constexpr double MATCH_RELIABLE = 0.75;

using Fact = std::pair<double, Json>; // score, Purchase
// The purchases scoring at least `threshold`, by score to two decimals and then date (as text),
// both descending (equal keys keep the given order), at most `limit`.
std::vector<Fact> find_facts(const Json& item, const std::vector<Json>& purchases,
                             double threshold = MATCH_USED, int limit = 3);
// The same against every stored purchase.
std::vector<Fact> find_facts(const Json& item, double threshold = MATCH_USED, int limit = 3);
// The Offer made from a purchase that matched with `score`.
Json fact_offer(const Json& p, double score);
// Puts up to three fact offers in front of each matching item's other (non-fact) offers and sets
// its `fact_match` (and a missing `hs_code`); returns the number of items that matched.
int apply_facts(std::vector<Json>& items, double threshold = MATCH_USED);

} // namespace purchases
