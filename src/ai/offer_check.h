#pragma once
// Supplier offers tested against their own pages and the item's requirements: the program reads
// the page (supplier_page.h), looks for the offered price, takes the markup price and the stock,
// and has the cheap model compare the requirements with the page text (usage kind
// "compliance"). A "yes" or "no" counts only with a quote found on the page; a confirmed
// technical value with three or more numbers needs half of them quoted. Each offer gets a
// verdict "ok", "unknown" or "rejected" with a reason (`compliance`, `compliance_reason`) and its
// check (`check`, an OfferCheck map).

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"

namespace compliance {

inline const std::vector<std::string> TECH_KINDS = {"spec", "model"};
inline constexpr std::size_t PAGE_EXCERPT_CHARS = 14000;
inline constexpr int CHECK_WORKERS = 6;
inline constexpr double CHECK_TIMEOUT_S = 120;

extern const util::Lazy<Json> CHECK_SCHEMA;
extern const std::string CHECK_SYSTEM;

// The icon of a check status ("✓", "✗", "?").
std::string status_icon(const std::string& status);

// The check of one offer against its page; never throws for page or model failures.
Json check_offer(const Json& offer, const Json& req, const std::string& tender_key = {}, bool use_ai = true);
// (status, reason) of an offer after its check.
std::pair<std::string, std::string> offer_verdict(const Json& offer, const Json& req);
// Checks the first max_per_item + 2 offers of every item, 6 at a time; writes the checks,
// verdicts and page facts into the offers and the requirements into the items. Returns the AI
// cost in US dollars. Once `no_more` reads true no further check starts: an offer left unchecked
// reads "unknown", says so, and carries the flag `check_left`.
double check_offers(std::vector<Json>& items, const std::vector<Json>& reqs,
                    const std::string& tender_key = {}, int max_per_item = 4,
                    const std::function<void(const std::string&)>& progress = {}, bool use_ai = true,
                    const std::function<bool()>& no_more = {});
// The page price and the stock flag, in place.
void apply_page_facts(Json& offer);
// A compact mark: "✓ 3✓ 0✗ 1?".
std::string summary(const Json& offer);
// The HTML report of one item; `best` is the chosen offer.
std::string detail_html(const Json& item, const Json& best = nullptr);
// The share of the requirement value's numbers that the quote holds (1.0 with fewer than three).
double numbers_confirmed(const std::string& req_value, const std::string& page_quote);
// At most `limit` characters of a page around the product's and the requirements' words.
std::string page_excerpt(const std::string& text, const Json& reqs, const std::string& product,
                         std::size_t limit = PAGE_EXCERPT_CHARS);

} // namespace compliance
