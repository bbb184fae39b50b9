#pragma once
// A tender's commercial estimate (кошторис): lines grouped in sections, each with its unit,
// quantity, unit price in UAH without VAT, the source of that price, supplier, link and comment.
// `compute` gives the section sums, overhead and risk reserve on the direct costs, profit on the
// full cost, VAT for a payer, the prices with and without VAT and the comparison with the
// tender's budget; `sensitivity` the 3 × 3 grid of price shifts against exchange-rate shifts.
// `build_from_sources` makes a first version from the automatic estimate, the tender's works and
// the assembled solution's chosen offers; one estimate per tender is kept in table `smeta`.
//
// All prices are without VAT; VAT is added on the total. Other pages change `Smeta::lines` in
// place (the catalog fills prices, the winners' prices compare them).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"

namespace smeta {

// The nine sections in order: code, label.
extern const std::vector<std::pair<std::string, std::string>> SECTIONS;
extern const std::map<std::string, std::string> SECTION_LABELS;
// The six sections that hold lines, in order; overhead, risk and profit are computed.
extern const std::vector<std::string> DIRECT;
// Price sources in order: code, display label.
extern const std::vector<std::pair<std::string, std::string>> SOURCES;
// overhead 5, risk 3, profit 10 (percent), in that order.
extern const std::vector<std::pair<std::string, double>> DEFAULT_PCT;

// The label of a section or source code; the code itself when it has none.
std::string section_label(const std::string& code);
std::string source_label(const std::string& code);
bool is_direct(const std::string& section);

struct SmetaLine;
// The warning of a line whose price rests on a guessed import duty (kept under `duty_warning`
// while the price is the built one, source `tariff`); "" for every other line.
std::string line_warning(const SmetaLine& line);
// The line's source label as the tab and the exports show it, marked " ⚠ оцінка" when the line
// carries a warning.
std::string line_source_text(const SmetaLine& line);

struct SmetaLine
{
    std::string id; // 10 lower-case hexadecimal digits, unique within the estimate
    std::string section;
    std::string name;
    std::string unit = "шт";
    double qty = 0;
    double price = 0; // UAH per unit, without VAT
    std::string source = "manual";
    std::string supplier;
    std::string url;
    std::string comment;
    bool fx = false;             // follows the rate shift of the sensitivity grid
    std::string origin;          // origin group of a line made from an estimate row; empty otherwise
    Json extra = Json::object(); // further stored keys, written back as read
};
void to_json(Json& j, const SmetaLine& line);
void from_json(const Json& j, SmetaLine& line);

struct Smeta
{
    Json tender = Json::object(); // id, tenderID, title
    std::string customer;
    double budget = 0;
    bool budget_vat = true; // the budget includes VAT
    double vat_rate = 20.0;
    bool vat_payer = true;
    std::map<std::string, double> pct; // overhead, risk, profit in percent; missing keys use DEFAULT_PCT
    std::vector<SmetaLine> lines;
    std::string created; // local "%Y-%m-%d %H:%M"
    std::string updated;
    Json extra = Json::object(); // further stored keys, written back as read

    SmetaLine* find(const std::string& id);
};
void to_json(Json& j, const Smeta& sm);
void from_json(const Json& j, Smeta& sm);

struct SmetaTotals
{
    std::map<std::string, double> sections; // every one of the nine sections
    double direct = 0;
    double cost = 0;      // direct + overhead + risk
    double total_net = 0; // cost + profit
    double vat = 0;
    double total = 0; // with VAT
    double budget = 0;
    double budget_net = 0; // the budget without VAT (the budget itself when not divided)
    // The price compared with the budget on the budget's own basis: with VAT for a budget that
    // includes VAT, without VAT for a budget declared without it.
    std::optional<bool> fits;
    std::optional<double> reserve; // budget − the compared price
    std::optional<double> margin_at_budget;
    std::optional<double> margin_at_budget_pct;
    int n_zero = 0;
    std::vector<std::pair<std::string, double>> by_source; // in order of first occurrence

    double section(const std::string& code) const;
};

struct SensitivityPoint
{
    double price = 0; // shifts as fractions
    double fx = 0;
    double cost = 0;
    double total = 0;
    std::optional<double> margin_at_budget;
    std::optional<double> margin_at_budget_pct;
    std::optional<bool> fits;
};

// A new line with a fresh id; `origin` and further keys of `extra` are taken over.
SmetaLine new_line(const std::string& section, const std::string& name = {}, const std::string& unit = "шт",
                   double qty = 1.0, double price = 0.0, const std::string& source = "manual",
                   const std::string& supplier = {}, const std::string& url = {},
                   const std::string& comment = {}, bool fx = false, const Json& extra = Json::object());
// Appends a line, drawing a new id while its id is already taken in the estimate.
SmetaLine& add_line(Smeta& sm, SmetaLine line);

// A new estimate for the tender (null: none) without lines, with the default percentages.
Smeta empty_smeta(const Json& tender = nullptr);
// A new estimate built from the sources; each may be null. `estimate` is an EstimateResult,
// `works` the list of WorkItem maps, `solution` the stored Solution map.
Smeta build_from_sources(const Json& tender, const Json& estimate = nullptr, const Json& works = nullptr,
                         const Json& solution = nullptr);

double line_sum(const SmetaLine& line, double price_factor = 1.0, double rate_factor = 1.0);
// The shifts are fractions (0.1 is +10 %).
SmetaTotals compute(const Smeta& sm, double price_shift = 0.0, double rate_shift = 0.0);
// Every price shift (outer) with every rate shift (inner).
std::vector<SensitivityPoint> sensitivity(const Smeta& sm,
                                          const std::vector<double>& steps = {-0.1, 0.0, 0.1});
// The percent in force: the estimate's, else the default.
double pct_of(const Smeta& sm, const std::string& key);
// The percent as stored, 0 when the estimate has none.
double pct_stored(const Smeta& sm, const std::string& key);

// Sets `updated` to now on the record and stores it under the key (nothing for an empty key).
void save_smeta(const std::string& tender_key, Smeta& sm);
// The stored estimate; nothing for an empty key, a missing row or unreadable data.
std::optional<Smeta> load_smeta(const std::string& tender_key);

// What the works area stored for a tender, offered by that area and handed over at start: the
// `works` list of its works record and its solution record, each null when none is stored.
struct WorksSource
{
    std::function<Json(const std::string& tender_key)> works;
    std::function<Json(const std::string& tender_key)> solution;
};
void set_works_source(WorksSource source);
// The works list and the solution record of the tender through the installed source; null for an
// empty key, without a source, or when the stored record does not read.
Json stored_works(const std::string& tender_key);
Json stored_solution(const std::string& tender_key);

// "koshtorys_" + the public id (or "tender") + the extension (".xlsx", ".pdf").
std::string export_name(const Smeta& sm, const std::string& extension);

} // namespace smeta
