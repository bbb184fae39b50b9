#pragma once
// Winners' unit prices: the contracts of similar finished procurements read from the Prozorro
// public API, every priced contract item turned into a unit price in UAH without VAT, and the
// lines of a commercial estimate compared with them by name (median, minimum, maximum and how far
// our price lies from the median). Contracts are kept 7 days in table `web_cache` under
// "contract:" + id (an empty record for a contract the API did not give); a run's prices are kept
// there under "winprices:" + the tender key, without the comparison, which is made again with the
// current lines whenever the result is shown.
//
// The similar tenders come from the feasibility area's search (`analysis::similar_tenders`), in
// one of its scopes (`analysis::SCOPE_OPTIONS`).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/util.h"
#include "pricing/smeta.h"

namespace winprices {

// How long a contract read from the API is reused.
inline constexpr double CONTRACT_TTL_S = 604800;
// The divisor that removes VAT from a price that includes it.
inline constexpr double VAT_K = 1.2;
// Matches kept per line.
inline constexpr int MAX_MATCHES = 30;

// The commercial estimate's sections whose lines are compared.
extern const std::vector<std::string> COMPARED_SECTIONS;
// How a unit price was taken.
extern const char* const HOW_UNIT_PRICE; // "ціна за од. у договорі"
extern const char* const HOW_SUM_BY_QTY; // "сума договору / кількість"

// What is kept of a contract. `value`, `suppliers` and `items` (description, quantity, unit with
// name and value) are as the API gives them.
struct ContractExtract
{
    std::string id;
    std::string status;
    Json value = Json::object();
    std::string dateSigned;
    Json suppliers = Json::array();
    Json items = Json::array();
};
Json to_json(const ContractExtract& c);
ContractExtract contract_from_json(const Json& j);

// One unit price taken from a contract of a similar tender.
struct WinnerUnitPrice
{
    std::string tenderID;
    std::string customer;
    std::string proc; // the tender's procurementMethodType
    std::string date; // yyyy-mm-dd of the signing, else of the tender's last change
    std::string supplier;
    std::string description;
    std::optional<double> qty;
    std::string unit;
    double price = 0; // UAH without VAT, 2 decimals
    std::string how;  // HOW_UNIT_PRICE or HOW_SUM_BY_QTY
};
Json to_json(const WinnerUnitPrice& p);
WinnerUnitPrice price_from_json(const Json& j);

struct WinnerMatch
{
    WinnerUnitPrice price;
    double score = 0; // 2 decimals
};

// One estimate line compared with the matched prices.
struct WinnerPriceRow
{
    smeta::SmetaLine line;
    std::vector<WinnerMatch> matches; // best first, at most MAX_MATCHES
    int n = 0;                        // matches with a price above 0
    std::optional<double> median, min, max;
    std::optional<double> delta_pct; // (our price − median) / median × 100, 1 decimal
    std::string signal;              // empty without delta_pct
};

struct WinnerPricesResult
{
    std::vector<WinnerUnitPrice> prices;
    std::vector<WinnerPriceRow> rows;
    int n_tenders = 0;
    std::string created; // local time "yyyy-MM-dd HH:mm"
    std::string scope;
    std::vector<std::string> warnings; // contract prices left out (a currency the rates lack)
};

// The unit price in UAH without VAT of an amount (converted at the central-bank rate; a missing
// currency counts as UAH), divided by VAT_K when `vat_included` is true; nothing without an amount
// or in a currency the rates lack.
std::optional<double> net_price(const Json& amount, const Json& vat_included, const Json& currency);

// The contract from the store (7 days; an empty record gives nothing) or from the public API. A
// status other than 200 stores an empty record; a failed call stores nothing and gives nothing.
std::optional<ContractExtract> fetch_contract(const std::string& contract_id);

using ContractReader = std::function<std::optional<ContractExtract>(const std::string&)>;
// The unit prices of one full tender's active, terminated and pending contracts. A price in a
// currency the rates lack is left out, with a line in `warnings` when given.
std::vector<WinnerUnitPrice> unit_prices_from_tender(const Json& tender,
                                                     const ContractReader& read = fetch_contract,
                                                     std::vector<std::string>* warnings = nullptr);
// All unit prices of the tenders, in tender order, `threads` tenders at a time. Progress 50..95
// "Договори: done/total" after every fifth tender; it does not look at the cancellation. The
// prices left out are named in `warnings` when given, in the tenders' order.
std::vector<WinnerUnitPrice> collect(const std::vector<Json>& tenders, int threads = 8,
                                     const util::Job& job = {}, std::vector<std::string>* warnings = nullptr);

// The lines compared: those of COMPARED_SECTIONS, else one pseudo-line (name, price 0, quantity)
// per item of the tender.
std::vector<smeta::SmetaLine> lines_to_compare(const smeta::Smeta& sm, const Json& tender);
// One row per line, in line order: the prices whose description matches the line's name with a
// score of at least `threshold`.
std::vector<WinnerPriceRow> compare(const std::vector<smeta::SmetaLine>& lines,
                                    const std::vector<WinnerUnitPrice>& prices, double threshold = 0.5);

// A long job: the finished similar tenders, complete or awarded, in `scope` (at most
// `max_tenders`, progress 0..50), their unit prices (50..95), the comparison. Throws what the
// similar-tender search throws.
WinnerPricesResult run_for(const Json& tender, const std::vector<smeta::SmetaLine>& lines,
                           const std::string& scope = "near", int max_tenders = 60,
                           const util::Job& job = {});

// The result under "winprices:" + the tender key, without its rows; read back at any age.
void store_result(const std::string& tender_key, const WinnerPricesResult& result);
std::optional<WinnerPricesResult> load_result(const std::string& tender_key);

} // namespace winprices
