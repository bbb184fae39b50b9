#pragma once
// A supplier's product page read for the offer checks: fetched once per run through the
// program's HTTP transport (redirects followed, the usual User-Agent, no attempt to get past a
// refusal), its text, the prices its product markup declares and the product's availability.
// A page that cannot be read gives a Ukrainian reason and, when the page or its domain does not
// exist, the dead flag. Results are kept for the whole run; a failure that may pass (no
// connection, a time-out, a server error, a name that did not resolve) only for a few minutes.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace compliance {

inline constexpr std::size_t PAGE_MAX_CHARS = 400000;
// Bytes read from one page at most; the rest of a longer body is left unread.
inline constexpr std::size_t PAGE_MAX_BYTES = 4 * 1048576;
// How long a failure that may pass is remembered, in seconds.
inline constexpr double PAGE_RETRY_AFTER_S = 300;

using Price = std::pair<double, std::string>; // value, currency (3 capital letters or "")

struct FetchedPage
{
    std::optional<long> status; // absent when no answer came
    bool ok = false;            // more than 200 characters of text
    bool dead = false;          // the page or its domain does not exist, or no web address
    std::string text;
    std::string final_url;
    std::string error;
    std::optional<std::vector<Price>> structured_prices; // HTML pages read with status 200
    std::optional<std::string> availability;             // the same: "in_stock", "out_of_stock" or ""
};

FetchedPage fetch_page(const std::string& url, double timeout = 20);
// Forgets every remembered page (tests; a new run).
void clear_page_cache();

std::string html_to_text(const std::string& html);
std::vector<Price> structured_prices(const std::string& html);
std::string availability(const std::string& html, const std::optional<std::string>& text = std::nullopt);
// Does a number within `tol` of the price occur in the text.
bool price_on_page(const std::string& text, std::optional<double> price, double tol = 0.02);
// A number as pages write it: "12,5", "12.345", "1.234,56", "1 234 567"; absent when unreadable.
std::optional<double> parse_num(const std::string& s);

} // namespace compliance
