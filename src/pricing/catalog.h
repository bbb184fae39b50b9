#pragma once
// The own purchases as a price catalog: suppliers' price lists (workbooks with several sheets
// or CSV files, with letterheads, untidy headers and section rows) imported into table
// `purchases`, the staleness of a catalog price, the matching of the commercial estimate's lines
// against the catalog, fresh catalog prices put into lines without a price, and the prices of a
// finished commercial estimate remembered for the next tender.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"
#include "pricing/purchases.h"
#include "pricing/smeta.h"

namespace catalog {

// A catalog price older than this many days, or a price list past its valid-until day, is stale.
inline constexpr int STALE_DAYS = 180;
// The loose header keys per field, in field order: a header cell containing a key maps to it.
extern const std::vector<std::pair<std::string, std::vector<std::string>>> FUZZY;
// The columns of the catalog tab.
extern const std::vector<std::string> CAT_HEADERS;

// The field each header cell of one row maps to (column → field): the exact header texts of the
// purchases import first, else the loose keys; each field at most once, the leftmost column.
std::map<int, std::string> map_header_row(const std::vector<Json>& row);

struct Header
{
    int index = -1;                     // the header row's index among the rows; -1 when none
    std::map<int, std::string> columns; // column → field
};
// The header among the first `scan` rows: a row mapping both a name and a price; the first one
// with three or more fields at once, else the one with the most fields (the earliest on ties).
Header detect_header(const std::vector<std::vector<Json>>& rows, int scan = 30);

// Whether a price column's header says the prices include VAT: it names VAT ("ПДВ", "НДС",
// "VAT") and does not say the prices are without it ("без ПДВ", "excl. VAT", "net").
bool header_includes_vat(const std::string& header);

struct PricelistResult
{
    int imported = 0;
    int skipped = 0;
    int sheets = 0; // sheets with a header row
    std::string source;
};
// Imports every sheet of a price list (XLSX, XLSM or CSV) as purchases of `supplier`
// ("постачальник" when empty). `price_includes_vat` absent: taken from each sheet's price
// header. Rows without a name or a price (section titles) and rows that do not clean are
// skipped. Throws util::ValueError when no sheet has a header row, and the reader's util::Error
// for an unreadable file; nothing is stored then.
PricelistResult import_pricelist(const std::string& path, const std::string& supplier,
                                 const std::string& valid_until = {},
                                 std::optional<bool> price_includes_vat = std::nullopt,
                                 const std::string& currency = "UAH", const std::string& country_code = "UA");

// `today` is a day written "YYYY-MM-DD"; empty means the current local day.
// Whole days from the purchase's date ("YYYY-MM-DD" or "DD.MM.YYYY", its first 10 characters) to
// today; nothing when the date does not read.
std::optional<int> age_days(const Json& p, const std::string& today = {});
// The text after "прайс до " in the purchase's note, up to the next blank; "" when none.
std::string valid_until(const Json& p);
// Past its valid-until day when the note names one that reads; else older than STALE_DAYS.
bool is_stale(const Json& p, const std::string& today = {});

// The sections whose lines the catalog prices: equipment, works, subcontract, design.
extern const std::vector<std::string> CATALOG_SECTIONS;

// One commercial-estimate line with its best catalog purchase, if any.
struct CatalogMatch
{
    smeta::SmetaLine line;
    std::optional<Json> match; // the Purchase
    double score = 0;
    double price_net_uah = 0; // the purchase's price in UAH without VAT, to two decimals
    std::optional<int> age;   // days since the purchase's date
    bool stale = false;
    std::string supplier;
    // Set when a purchase in a currency the rates lack matched the line at least as well as the
    // match (or when it alone matched): it was left out.
    std::string warning;
};
// The purchase's unit price in UAH without VAT, to two decimals; nothing when its currency is one
// the exchange rates lack ("UAH" when it names none).
std::optional<double> net_uah(const Json& p);
// Per line, in order, the best purchase scoring at least `threshold` by the line's name; every
// stored purchase when no catalog is given. Purchases in a currency the rates lack are left out.
std::vector<CatalogMatch> catalog_matches(const std::vector<smeta::SmetaLine>& lines,
                                          double threshold = purchases::MATCH_USED,
                                          const std::optional<std::vector<Json>>& catalog = std::nullopt);
// Puts fresh catalog prices (never stale ones) into the lines of CATALOG_SECTIONS, with
// `only_empty` only into lines priced 0; returns how many lines got a price. The caller stores
// the estimate.
int apply_to_smeta(smeta::Smeta& sm, double threshold = 0.6, bool only_empty = true);
// Adds the priced lines of CATALOG_SECTIONS whose price came from an offer, the web or the user
// as purchases, each (name, supplier, price) once; returns how many were added.
int remember_smeta(const smeta::Smeta& sm);

} // namespace catalog
