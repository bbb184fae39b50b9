#pragma once
// Readers of one tender record as the Tenders page shows it: the result table's cells, the
// tender card's lines, the export row, and the page's info line about the last search. Pure
// functions of their arguments (and the current time where days left are read), so the page's
// texts are checked without widgets.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/tender_steps.h"
#include "core/util.h"
#include "search/filters.h"
#include "search/search.h"

namespace rows {

// The number in an amount text: blanks and no-break spaces dropped, a comma read as the decimal
// point; 0 when the text is empty or is not a number.
double num(const std::string& text);
// The buyer's legal name, else its name, trimmed; "" when neither.
std::string buyer(const Json& t);
// The buyer's locality, else its region, else "".
std::string locality(const Json& t);
// The first `limit` hits ("CPV <code>" or «phrase») joined by ", ", then "+<n>" for the rest.
std::string hits_text(const Json& t, int limit = 3);
// "—" unknown, "завершено" below 0, "<h> год" below one day (at least 1), else "<d> дн".
std::string left_text(std::optional<double> days);
// Grey unknown, red below 3 days, orange below 7, green otherwise ("#rrggbb").
std::string left_color(std::optional<double> days);
// The tender's direction labels (`_directions`).
std::vector<std::string> direction_labels(const Json& t);

// Short stage names of the table: "Подання", "Уточнення", else the status label.
std::string stage_short(const std::string& status);

// The verdict column's text for a tender's verdict entry (none: "—").
std::string verdict_text(const tender_steps::VerdictEntry* entry);
// The head of a verdict column's text, read whole where the column is narrow: the verdict's words
// in capitals up to their colon or a bracket ("ОБЕРЕЖНО:", "НЕ ВАРТО", "ВАРТО, ЯКЩО"); a text that
// does not open with capitals is its own head ("Недостатньо даних", "маржа 12%").
std::string verdict_head(const std::string& text);

// Columns of the export, in order, and one export row of a tender.
extern const std::vector<std::string> EXPORT_HEADERS;
std::vector<Json> export_row(const Json& t);

// The card's info lines (rich text): buyer and locality, id link and status, amount, deadline
// and publication, directions and hits.
std::string card_info_html(const Json& t);
// The card's details (rich text) of a full record: codes, items, counts and description.
std::string card_details_html(const Json& t);

// The page's info line after a filtering (rich text) and its tool-tip listing every query.
struct InfoCounts
{
    int shown = 0;
    int new_count = 0;
    filters::DropCounts drops;
};
std::string info_html(const search::DirectionSearchResult& result, const InfoCounts& counts,
                      const std::string& time_hm);
std::string info_tooltip(const search::DirectionSearchResult& result);

} // namespace rows
