#pragma once
// How much of the company's money a tender freezes and for how long: the bid and performance
// securities (money on an account, or a bank guarantee with its fee), the payments to suppliers,
// the buyer's advance, payment term and the treasury's days, laid out as money events counted in
// days from the submission. The walk of the running balance gives the peak of frozen money, the
// days it is out, its cost at a yearly rate and the margin before and after financing. Amounts are
// hryvnias; the price includes 20% VAT, unless the company pays no VAT (`vat_payer` false): its
// price holds no VAT and is the price without VAT itself.
//
// `guess_params` fills the parameters from the tender, its documents, the analysis and the
// estimate's cost; the user edits them; `compute` walks them; `summary_text` says it in a line.

#include <optional>
#include <string>
#include <vector>

#include "ai/docs.h"
#include "core/util.h"

namespace cashflow {

// The parameters of the model. Day counts may arrive fractional from number fields; the model
// takes their whole part.
struct CashflowParams
{
    double price = 0;                            // our bid price with VAT
    double cost = 0;                             // our cost without VAT
    double bid_security = 0;                     // UAH
    std::string bid_security_mode = "guarantee"; // "guarantee" or "cash"
    double perf_security_pct = 0;                // % of the price
    std::string perf_security_mode = "cash";
    double guarantee_fee_pct = 2.5; // % a year
    double days_to_contract = 30;
    double prepay_pct = 0;            // the buyer's advance, % of the price
    double supplier_prepay_pct = 100; // share of the cost paid at the signing
    double execution_days = 30;
    double payment_delay_days = 30;
    double treasury_days = 7;
    double perf_release_days = 30;
    double rate_pct = 20;           // the cost of money, % a year
    bool vat_payer = true;          // false: the price holds no VAT (stored only then)
    std::vector<std::string> found; // what was guessed from what
    Json extra = Json::object();    // stored keys beyond these, kept as stored
};
// The 15 parameters with their defaults.
extern const Json DEFAULTS;
void to_json(Json& j, const CashflowParams& p);
// Keys other than the parameters and `found` are kept in `extra`; missing ones take the defaults.
void from_json(const Json& j, CashflowParams& p);

struct CashflowEvent
{
    long long day = 0; // days after the submission
    double amount = 0; // + in, − out, 2 decimals
    std::string what;
    bool frozen = true; // false for guarantee fees: money spent, not frozen
    double balance = 0; // after the event, 2 decimals
};

struct CashflowResult
{
    std::vector<CashflowEvent> events; // in walk order
    double peak = 0;                   // the largest negative balance, as a positive amount
    long long peak_day = 0;
    long long start_day = 0;
    long long end_day = 0;
    long long frozen_days = 0;
    double financing_cost = 0;
    double fees = 0;
    double margin = 0;
    double margin_after = 0;
    std::optional<double> margin_pct; // none when the price is 0
    std::optional<double> margin_after_pct;
    long long paid_day = 0;
    double perf_amount = 0;
};

// The parameters guessed from the tender (value, lots' guarantees, items' delivery dates, the
// submission period), the documents' texts and the analysis (null: none), the estimate's cost
// and our price (0: not given), and whether the company pays VAT; each guess is explained in
// `found`.
CashflowParams guess_params(const Json& tender, const std::vector<docs::DocumentRecord>& documents = {},
                            const Json& analysis = nullptr, double cost = 0, double price = 0,
                            bool vat_payer = true);

CashflowResult compute(const CashflowParams& params);

// One or two Ukrainian sentences on the result.
std::string summary_text(const CashflowResult& result);

// The stored parameters of a tender; nothing when none are stored or the key is empty.
std::optional<CashflowParams> load_params(const std::string& key);
void save_params(const std::string& key, const CashflowParams& params);

} // namespace cashflow
