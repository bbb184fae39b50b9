// Offers checked against their pages and the item's requirements.
#include "ai/offer_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>

#include <QRegularExpression>

#include "ai/ai.h"
#include "ai/compliance.h"
#include "ai/supplier_page.h"
#include "core/countries.h"
#include "core/pool.h"

namespace compliance {

namespace {

// Sizes for `page_excerpt`, counted in QString units (UTF-16) and not in UTF-8 bytes: the start of
// the page that is kept whatever matches, then the context taken before and after each keyword
// hit. A hit at 5000 gives the span 4400..5900.
constexpr std::size_t EXCERPT_HEAD = 2500;
constexpr std::size_t SPAN_BEFORE = 600;
constexpr std::size_t SPAN_AFTER = 900;

// Comments written over the model's own when `check_offer` lowers an answer to "unknown", so the
// user sees why the claim was not counted.
const char* const NO_QUOTE = "цитату зі сторінки не знайдено — не зараховано";
const char* const NO_NUMBERS = "у цитаті немає значень вимоги — не зараховано";

// Splits requirements by what a page can settle: in `offer_verdict` only technical ones may reject
// or approve an offer, and in `check_offer` only they have their numbers compared with the quote.
// A missing kind is compared like any other text.
bool technical(const Json& requirement)
{
    const std::string kind = util::text_field(requirement, "kind");
    return std::find(TECH_KINDS.begin(), TECH_KINDS.end(), kind) != TECH_KINDS.end();
}

// Distinct unsigned numbers of a text, with a decimal comma read as a point, so "1,5" and "1.5"
// are one value. A hyphen is not taken as a sign: "220-240" gives 220 and 240. Repeats collapse,
// which matters because `numbers_confirmed` divides by the size of this set.
std::set<double> numbers_of(const std::string& s)
{
    static const QRegularExpression number(QStringLiteral("\\d+(?:[.,]\\d+)?"));
    std::set<double> out;
    auto it = number.globalMatch(util::qs(s));
    while (it.hasNext()) {
        QString n = it.next().captured(0);
        n.replace(QLatin1Char(','), QLatin1Char('.'));
        if (const auto v = util::parse_number(util::ss(n)))
            out.insert(*v);
    }
    return out;
}

// Cleans a message joined with "; " when one side is empty: with no page error, "; AI-перевірка:
// timeout" becomes "AI-перевірка: timeout". Text made only of spaces and semicolons gives an empty
// string.
std::string trim_semicolons(const std::string& s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == ';'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == ';'))
        --b;
    return s.substr(a, b - a);
}

// The starting shape of every check, so readers find the same keys whether the page was read or
// not. Null means "not determined" and differs from false: `price_found` and `is_product_page` are
// acted on only once they hold a boolean.
Json empty_check()
{
    return {
        {"http", nullptr},       {"page_ok", false},           {"dead", false},           {"page_error", ""},
        {"final_url", ""},       {"price_found", nullptr},     {"checks", Json::array()}, {"by", ""},
        {"product_on_page", ""}, {"is_product_page", nullptr}, {"cost_usd", 0.0}};
}

// The checks taken from the offer search's own claims, when the page gave none.
void claims_fallback(Json& check, const Json& offer, const Json& reqs)
{
    // Claims are matched to requirements by normalised parameter name, since they carry no
    // requirement number. If two claims share a name, the later one replaces the earlier.
    std::map<std::string, Json> claims;
    for (const Json& c : util::list(offer, "self_check"))
        claims[norm(util::text_field(c, "param"))] = c;
    check["by"] = claims.empty() ? "none" : "ai_search";
    Json entries = Json::array();
    // One entry per requirement, in order, with a zero-based n. A claimed "no" is kept because it
    // speaks against the offer, but a claimed "yes" becomes "unknown": without a page quote, the
    // search's word cannot confirm anything. The claim's evidence still goes into the comment, cut
    // to 160.
    for (std::size_t n = 0; n < reqs.size(); ++n) {
        const auto it = claims.find(norm(util::text_field(reqs[n], "param")));
        const bool has = it != claims.end();
        entries.push_back(
            {{"n", n},
             {"status", has && util::text_field(it->second, "status") == "no" ? "no" : "unknown"},
             {"page_quote", ""},
             {"comment",
              has ? "AI з пошуку: " + util::left(util::text_field(it->second, "evidence"), 160) : ""}});
    }
    check["checks"] = entries;
}

std::string verdict_label(const std::string& status)
{
    if (status == "ok")
        return "✓ відповідає";
    if (status == "rejected")
        return "✗ відхилено";
    if (status == "unknown")
        return "? не підтверджено";
    return "—";
}

} // namespace

// The answer's shape. `n` is the number printed in the prompt's requirement list, where 0 is the
// model line and requirements start at 1; `check_offer` turns it into the zero-based n it stores.
// The three status words are the ones the verdict code compares against, so a change here must be
// made there too.
const util::Lazy<Json> CHECK_SCHEMA{[] {
    return ai::strict_object(
        {{"is_product_page", {{"type", "boolean"}}},
         {"product_on_page", {{"type", "string"}}},
         {"price_on_page", {{"type", "number"}}},
         {"currency", {{"type", "string"}}},
         {"checks",
          {{"type", "array"},
           {"items", ai::strict_object({{"n", {{"type", "integer"}}},
                                        {"status", {{"type", "string"}, {"enum", {"yes", "no", "unknown"}}}},
                                        {"page_quote", {{"type", "string"}}},
                                        {"comment", {{"type", "string"}}}})}}}});
}};

// The instruction only asks for exact quotes; `check_offer` enforces this afterwards by looking
// each quote up in the page text. Loosening the wording about quotes would therefore turn more
// answers into "unknown", not into confirmations.
const std::string CHECK_SYSTEM =
    "You verify a supplier web page against tender technical requirements. You get the page text (as "
    "fetched) "
    "and a numbered list of requirements. For EVERY requirement n return status: yes — the page explicitly "
    "shows a "
    "value that satisfies it; no — the page explicitly shows a value that contradicts it (different model "
    "when no "
    "equivalent allowed, lower parameter, missing mandatory standard); unknown — the page does not say. "
    "page_quote "
    "— an EXACT short fragment copied from the page text (max 160 chars) proving yes/no; '' for unknown. "
    "Requirements about tender paperwork (certificates to be submitted, delivery terms, warranty letters) "
    "are "
    "usually unknown unless the page states them. Do not guess. is_product_page=false if the page is a "
    "search/category/error/login page. price_on_page — unit price shown for this product (0 if none). "
    "comment — "
    "short, Ukrainian.";

std::string status_icon(const std::string& status)
{
    if (status == "yes")
        return "✓";
    if (status == "no")
        return "✗";
    return "?";
}

// Share of the requirement's distinct numbers that also occur in the quote, from 0 to 1. For
// "220-240 В, 50 Гц" and the quote "230 В, 50 Гц" only 50 of {50, 220, 240} is found, giving 1/3,
// which is under the 0.5 that `check_offer` demands.
double numbers_confirmed(const std::string& req_value, const std::string& page_quote)
{
    const std::set<double> wanted = numbers_of(req_value);
    // With fewer than three numbers the test is waived and the result is 1. A page may rightly
    // show another number for a simple bound: "не менше 16" is satisfied by 32, though 16 is not
    // in the quote.
    if (wanted.size() < 3)
        return 1.0;
    const std::set<double> quoted = numbers_of(page_quote);
    const auto found =
        std::count_if(wanted.begin(), wanted.end(), [&](double v) { return quoted.count(v) > 0; });
    return static_cast<double>(found) / static_cast<double>(wanted.size());
}

// Shortens a long page to the parts likely to answer the requirements: its start, then windows
// around words of the product name and the parameter names. A page within `limit` is returned
// whole. The limit counts QString units, so Cyrillic text may take about twice as many bytes.
std::string page_excerpt(const std::string& page_text, const Json& reqs, const std::string& product,
                         std::size_t limit)
{
    const QString t = util::qs(page_text);
    if (static_cast<std::size_t>(t.size()) <= limit)
        return page_text;
    // Short words are left out because they would hit all over the page and fill the budget. The
    // product gives up to six words longer than 3 characters, each requirement up to two longer
    // than 4, so one long parameter name cannot crowd out the others.
    std::vector<std::string> keys;
    for (const std::string& tok : tokens(norm(product)))
        if (util::char_len(tok) > 3 && keys.size() < 6)
            keys.push_back(tok);
    for (const Json& r : reqs) {
        int taken = 0;
        for (const std::string& tok : tokens(norm(util::text_field(r, "param"))))
            if (util::char_len(tok) > 4 && taken < 2) {
                keys.push_back(tok);
                ++taken;
            }
    }
    const QString low = t.toLower();
    std::vector<qsizetype> hits;
    // The set drops words shared by the product and several requirements, so each is searched
    // once. The search resumes one position after a hit and therefore finds every occurrence.
    for (const std::string& k : std::set<std::string>(keys.begin(), keys.end())) {
        const QString key = util::qs(k);
        for (qsizetype at = low.indexOf(key); at >= 0; at = low.indexOf(key, at + 1))
            hits.push_back(at);
    }
    // No keyword on the page, for example when it is in another language: the beginning of the
    // text is sent, up to the full limit.
    if (hits.empty())
        return util::ss(t.left(static_cast<qsizetype>(limit)));
    // Merging compares a window only with the last span, which is correct only when hits come in
    // ascending order. Hits at 1000 and 2000 give 400..1900 and 1400..2900, merged to 400..2900; a
    // hit at 4000 would start a new span at 3400.
    std::sort(hits.begin(), hits.end());
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    for (const qsizetype at : hits) {
        const qsizetype from = std::max<qsizetype>(0, at - static_cast<qsizetype>(SPAN_BEFORE));
        const qsizetype to = std::min<qsizetype>(t.size(), at + static_cast<qsizetype>(SPAN_AFTER));
        if (!spans.empty() && from <= spans.back().second)
            spans.back().second = std::max(spans.back().second, to);
        else
            spans.emplace_back(from, to);
    }
    QString out = t.left(static_cast<qsizetype>(EXCERPT_HEAD));
    // Spans are added in page order until the limit is reached, so later ones are dropped first.
    // The last span added may overshoot, hence the final cut. The "…" line tells the model that
    // text on either side of it is not contiguous.
    for (const auto& [from, to] : spans) {
        if (static_cast<std::size_t>(out.size()) >= limit)
            break;
        out += QStringLiteral("\n…\n") + t.mid(from, to - from);
    }
    return util::ss(out.left(static_cast<qsizetype>(limit)));
}

// Checks one offer in three stages: fetches its page, looks for the price there without AI, then
// has the AI answer each requirement and tests every answer against the page. `made` becomes true
// only when the AI stage completes its list of checks; otherwise the offer's own search claims
// fill the checks. The verdict is not decided here but in `offer_verdict`.
Json check_offer(const Json& offer, const Json& req, const std::string& tender_key, bool use_ai)
{
    Json check = empty_check();
    const FetchedPage page = fetch_page(util::text_field(offer, "url"));
    check["http"] = page.status ? Json(*page.status) : Json(nullptr);
    check["page_ok"] = page.ok;
    check["dead"] = page.dead;
    check["page_error"] = page.error;
    check["final_url"] = page.final_url;
    const Json& reqs = util::list(req, "requirements");
    bool made = false;
    if (page.ok) {
        const auto price = util::to_number(util::field(offer, "unit_price"));
        const bool found = price_on_page(page.text, price.value_or(0));
        check["price_found"] = found;
        if (page.availability)
            check["availability"] = *page.availability;
        // Structured prices are consulted only when the quoted price was not seen in the text.
        // More than two distinct values, as with variants or related goods, do not single out one
        // price, so none is taken. Otherwise the first with the offer's currency, or with none
        // stated, becomes `page_price`: for 100 UAH and 3 USD, an offer in UAH gets 100.
        if (!found && page.structured_prices) {
            std::set<double> values;
            for (const auto& [v, _] : *page.structured_prices)
                values.insert(v);
            const std::string currency = util::upper(util::text_field(offer, "currency"));
            if (values.size() <= 2)
                for (const auto& [v, c] : *page.structured_prices)
                    if (c.empty() || util::upper(c) == currency) {
                        check["page_price"] = v;
                        break;
                    }
        }
        if (!reqs.empty() && use_ai) {
            try {
                const std::string model = util::text_field(req, "model_required");
                std::vector<std::string> lines{"Offer: " + util::text_field(offer, "supplier") + " — " +
                                                   util::text_field(offer, "product") + " — " +
                                                   util::num_general(price.value_or(0)) + " " +
                                                   util::text_field(offer, "currency"),
                                               "Requirements:"};
                // Number 0 is reserved for the model line, and the requirements below are numbered
                // from 1. The answers are looked up by these numbers, so both numberings must
                // change together. A missing `equivalent_allowed` counts as allowed.
                if (!model.empty())
                    lines.push_back("0. model/manufacturer: " + model +
                                    (util::flag(req, "equivalent_allowed", true) ? " (or equivalent allowed)"
                                                                                 : " (no equivalent)"));
                for (std::size_t n = 0; n < reqs.size(); ++n)
                    lines.push_back(std::to_string(n + 1) + ". " + util::text_field(reqs[n], "param") + ": " +
                                    util::text_field(reqs[n], "value"));
                lines.push_back("\nPAGE TEXT:\n" +
                                page_excerpt(page.text, reqs, util::text_field(offer, "product")));
                ai::StructuredOptions o;
                o.name = "offer_check";
                o.web_search = false;
                o.kind = "compliance";
                o.tender_key = tender_key;
                o.timeout = CHECK_TIMEOUT_S;
                o.cheap = true;
                const ai::AiResult r =
                    ai::grok_structured(CHECK_SYSTEM, util::join(lines, "\n"), CHECK_SCHEMA, o);
                check["cost_usd"] = r.cost_usd;
                check["by"] = "page";
                check["product_on_page"] = util::text_field(r.data, "product_on_page");
                check["is_product_page"] = util::flag(r.data, "is_product_page");
                // Quotes are looked up in the whole page, not in the excerpt the model saw. The
                // normalised text and its word set are built once and shared by all the quotes of
                // this answer.
                const std::string hay = norm(page.text);
                std::set<std::string> hay_tokens;
                for (std::string& tok : tokens(hay))
                    hay_tokens.insert(std::move(tok));
                // Answers are keyed by their number, so their order and any gaps do not matter.
                // `emplace` keeps the first answer when the model repeats a number, and an entry
                // without a readable number is ignored.
                std::map<long long, Json> answered;
                for (const Json& c : util::list(r.data, "checks"))
                    if (const auto n = util::to_number(util::field(c, "n")))
                        answered.emplace(static_cast<long long>(*n), c);
                Json entries = Json::array();
                for (std::size_t n = 0; n < reqs.size(); ++n) {
                    // Requirement at index 0 was printed as 1, hence the + 1. An unanswered
                    // requirement, or a status other than "yes" and "no", counts as "unknown", so
                    // each requirement gets exactly one entry.
                    const auto it = answered.find(static_cast<long long>(n) + 1);
                    std::string status =
                        it == answered.end() ? "unknown" : util::text_field(it->second, "status");
                    if (status != "yes" && status != "no")
                        status = "unknown";
                    const std::string quote =
                        it == answered.end() ? "" : util::text_field(it->second, "page_quote");
                    std::string comment = it == answered.end() ? "" : util::text_field(it->second, "comment");
                    const std::string verdict = quote_match(quote, hay, &hay_tokens);
                    // A definite answer of either kind needs its quote on the page; without it the
                    // answer falls to "unknown" and the quote is dropped below. A technical "yes"
                    // must also show at least half of the requirement's numbers. A "no" skips that
                    // second test, because a contradicting page naturally shows different numbers.
                    if (status != "unknown" && verdict == "no") {
                        status = "unknown";
                        comment = NO_QUOTE;
                    } else if (status == "yes" && technical(reqs[n]) &&
                               numbers_confirmed(util::text_field(reqs[n], "value"), quote) < 0.5) {
                        status = "unknown";
                        comment = NO_NUMBERS;
                    }
                    entries.push_back({{"n", n},
                                       {"status", status},
                                       {"page_quote", verdict == "no" ? "" : quote},
                                       {"comment", comment}});
                }
                check["checks"] = entries;
                made = true;
                // The model answer is kept apart from `checks`, since it belongs to no
                // requirement. It needs a quote found on the page as well: `offer_verdict` may
                // reject an offer on this answer alone. If the model skipped number 0, no
                // `model_check` is written.
                if (!model.empty()) {
                    if (const auto it = answered.find(0); it != answered.end()) {
                        const std::string quote = util::text_field(it->second, "page_quote");
                        const bool seen = quote_match(quote, hay, &hay_tokens) != "no";
                        check["model_check"] = {
                            {"status", seen ? util::text_field(it->second, "status") : "unknown"},
                            {"page_quote", seen ? quote : ""},
                            {"comment", util::text_field(it->second, "comment")}};
                    }
                }
            } catch (const std::exception& e) {
                // A failed AI stage must not leave half an answer: the checks, their source and
                // the page type go back to their empty values, and clearing `made` hands over to
                // the claims. Results of the fetch and the price search stay, as does `cost_usd`
                // if the call had already returned.
                check["page_error"] = trim_semicolons(page.error + "; AI-перевірка: " + e.what());
                check["checks"] = Json::array();
                check["by"] = "";
                check["is_product_page"] = nullptr;
                made = false;
            }
        }
    }
    if (!made)
        claims_fallback(check, offer, reqs);
    return check;
}

// Turns a stored check into a status and a reason. The tests run from the most decisive down, and
// the first that applies wins: own purchase, dead link, page that is not a product, wrong model,
// contradicted critical requirement, and only then confirmation. Nothing is fetched or changed, so
// it can be run again on stored data.
std::pair<std::string, std::string> offer_verdict(const Json& offer, const Json& req)
{
    if (util::flag(offer, "fact"))
        return {"ok", "власна закупівля"};
    const Json& check = util::field(offer, "check");
    if (util::text_field(offer, "source") == "web" && util::flag(check, "dead"))
        return {"rejected", "посилання не працює: " + util::text_field(check, "page_error")};
    // Answers read from a search or category page describe no single product, so this returns
    // before any requirement can reject or approve the offer. It applies only when the AI answered
    // from the page; a null page type passes on.
    if (util::field(check, "is_product_page").is_boolean() && !util::flag(check, "is_product_page") &&
        util::text_field(check, "by") == "page")
        return {"unknown", "за посиланням не сторінка товару (пошук/категорія)"};
    const Json& model_check = util::field(check, "model_check");
    if (util::text_field(model_check, "status") == "no" && !util::text_field(req, "model_required").empty() &&
        !util::flag(req, "equivalent_allowed", true))
        return {"rejected", "інша модель, еквівалент не допускається: «" +
                                util::text_field(model_check, "page_quote") + "»"};
    const Json& reqs = util::list(req, "requirements");
    std::vector<std::string> critical_no, other_no;
    int critical = 0, critical_yes = 0;
    // Entries point to requirements by zero-based n. Checking the range before the cast keeps an
    // entry that does not fit the requirement list from reading past its end.
    for (const Json& c : util::list(check, "checks")) {
        const auto n = util::to_number(util::field(c, "n"));
        if (!n || *n < 0 || *n >= static_cast<double>(reqs.size()))
            continue;
        const Json& r = reqs[static_cast<std::size_t>(*n)];
        const std::string status = util::text_field(c, "status");
        // Only requirements both critical and technical are counted towards approval, and a "no"
        // on one of them rejects. A "no" on a non-technical one, such as paperwork, is something
        // the supplier can still clear up, so it only adds a warning.
        const bool crit_tech = util::flag(r, "critical") && technical(r);
        if (crit_tech) {
            ++critical;
            if (status == "yes")
                ++critical_yes;
            if (status == "no")
                critical_no.push_back(util::text_field(r, "param") + " (" + util::text_field(r, "value") +
                                      ")");
        } else if (status == "no" && !technical(r)) {
            other_no.push_back(util::text_field(r, "param") + " (" +
                               util::left(util::text_field(r, "value"), 60) + ")");
        }
    }
    // One contradicted critical requirement is enough to reject, however many others are
    // confirmed. The reason names at most three to stay short.
    if (!critical_no.empty()) {
        critical_no.resize(std::min<std::size_t>(3, critical_no.size()));
        return {"rejected", "не відповідає: " + util::join(critical_no, "; ")};
    }
    std::string warning;
    if (!other_no.empty()) {
        other_no.resize(std::min<std::size_t>(2, other_no.size()));
        warning = "; ⚠ уточнити у постачальника: " + util::join(other_no, "; ");
    }
    if (reqs.empty())
        return {"unknown", "вимоги з ТЗ не витягнуто"};
    // Approval needs every critical technical requirement confirmed: 4 of 4 gives "ok", 3 of 4
    // stays "unknown". The `critical > 0` test matters because 0 of 0 would otherwise approve an
    // offer for which nothing was proved.
    if (critical > 0 && critical_yes == critical)
        return {"ok", "усі критичні технічні вимоги підтверджено сторінкою" + warning};
    return {"unknown", "підтверджено " + std::to_string(critical_yes) + " з " + std::to_string(critical) +
                           " критичних технічних вимог" + warning};
}

// Settles the difference between the price the AI named and the one the page states, and adds
// notes to the reason. It has to run after the verdict is stored: it appends to
// `compliance_reason`, which storing the verdict overwrites. The status itself is left alone.
void apply_page_facts(Json& offer)
{
    Json& check = offer["check"];
    const auto page_price = util::to_number(util::field(check, "page_price"));
    const auto unit = util::to_number(util::field(offer, "unit_price"));
    // Without a usable unit price there is nothing to compare, and the ratio of 1 keeps the page
    // price from being discarded as implausible. A unit price of 0 is then replaced below by the
    // page's.
    const double ratio = page_price && unit && *unit != 0 ? *page_price / *unit : 1;
    // A page price far from the named one more likely belongs to another pack size or product, so
    // it is set aside under another key. With a named price of 100, a page price of 300 (ratio 3)
    // is ignored, 130 replaces it, and 101 changes nothing because the difference of 1 is within
    // 2% (2.02).
    if (page_price && (ratio < 0.4 || ratio > 2.5)) {
        check["page_price_ignored"] = *page_price;
        check.erase("page_price");
    } else if (page_price && unit && std::fabs(*page_price - *unit) > 0.02 * *page_price) {
        offer["ai_unit_price"] = *unit;
        offer["unit_price"] = *page_price;
        check["price_found"] = true;
        offer["compliance_reason"] = util::text_field(offer, "compliance_reason") +
                                     "; ціну взято зі сторінки (" + util::num_general(*page_price) + " " +
                                     util::text_field(offer, "currency") + ", ШІ вказав " +
                                     util::num_general(*unit) + ")";
    }
    if (util::text_field(check, "availability") == "out_of_stock")
        offer["compliance_reason"] = util::text_field(offer, "compliance_reason") + "; ⚠ немає в наявності";
}

// Labels the offers of all items and returns the summed AI cost. Offers that need no page are
// decided at once; the rest become tasks whose pages are checked in parallel, and the results are
// written into `items` in place. When `no_more` stops the work early, the untouched tasks are
// marked at the end.
double check_offers(std::vector<Json>& items, const std::vector<Json>& reqs, const std::string& tender_key,
                    int max_per_item, const std::function<void(const std::string&)>& progress, bool use_ai,
                    const std::function<bool()>& no_more)
{
    // Positions and not pointers. `items` and the offer arrays must keep their size and order
    // until the last loop, since every stage finds its offer again through these indexes.
    struct Task
    {
        std::size_t item;
        std::size_t offer;
    };
    std::vector<Task> tasks;
    for (std::size_t i = 0; i < items.size(); ++i) {
        Json& item = items[i];
        // Requirements are paired with items by position. A missing or non-object entry becomes an
        // empty object, which `offer_verdict` reports as requirements not extracted.
        item["requirements"] = i < reqs.size() && reqs[i].is_object() ? reqs[i] : Json::object();
        Json& offers = item["offers"];
        if (!offers.is_array())
            continue;
        // Two offers more than asked for are examined, so some rejected ones can be replaced: with
        // `max_per_item` 3, the first five. Those beyond the limit get no status here.
        const std::size_t limit =
            std::min<std::size_t>(offers.size(), static_cast<std::size_t>(max_per_item + 2));
        for (std::size_t k = 0; k < limit; ++k) {
            Json& offer = offers[k];
            if (!offer.is_object())
                continue;
            if (util::flag(offer, "fact")) {
                offer["compliance"] = "ok";
                offer["compliance_reason"] = "власна закупівля";
            } else if (util::text_field(offer, "source") == "web" &&
                       !util::text_field(offer, "url").empty()) {
                tasks.push_back({i, k});
            } else {
                offer["compliance"] = "unknown";
                offer["compliance_reason"] = "оцінка AI без сторінки";
            }
        }
    }
    double cost = 0;
    std::size_t done = 0;
    const std::string total = std::to_string(tasks.size());
    std::vector<bool> checked(tasks.size(), false);
    pool::map(
        tasks.size(), CHECK_WORKERS,
        [&](std::size_t t) {
            // The worker takes copies and returns its check, leaving all changes to `items` to the
            // result callback below.
            const Json offer = items[tasks[t].item]["offers"][tasks[t].offer];
            const Json req = items[tasks[t].item]["requirements"];
            // One offer's failure is turned into an ordinary check carrying the error text, so the
            // remaining offers are still processed and this one still gets a verdict.
            try {
                return check_offer(offer, req, tender_key, use_ai);
            } catch (const std::exception& e) {
                Json failed = empty_check();
                failed["page_error"] = e.what();
                failed["by"] = "none";
                return failed;
            }
        },
        {.order = pool::Order::input, .no_more = no_more},
        [&](std::size_t t, Json& check) {
            checked[t] = true;
            Json& item = items[tasks[t].item];
            Json& offer = item["offers"][tasks[t].offer];
            cost += util::to_number(util::field(check, "cost_usd")).value_or(0);
            // The order matters: the verdict reads the stored check, and the page facts then
            // extend the reason. The cost is read first because the check is moved away here.
            offer["check"] = std::move(check);
            const auto [status, reason] = offer_verdict(offer, item["requirements"]);
            offer["compliance"] = status;
            offer["compliance_reason"] = reason;
            apply_page_facts(offer);
            ++done;
            if (progress)
                progress("Перевірка сторінок постачальників: " + std::to_string(done) + "/" + total);
        });
    // Tasks that were never started because of the stop would otherwise have no status. They are
    // set to "unknown" with the reason, and `check_left` tells them from offers whose page was
    // examined without a clear result.
    for (std::size_t t = 0; t < tasks.size(); ++t)
        if (!checked[t]) {
            Json& offer = items[tasks[t].item]["offers"][tasks[t].offer];
            offer["compliance"] = "unknown";
            offer["compliance_reason"] = "сторінку не перевірено: розрахунок зупинено";
            offer["check_left"] = true;
        }
    return cost;
}

namespace {

// The counts of "yes", "no" and other entries of an offer's check; nullopt without entries.
std::optional<std::array<int, 3>> check_counts(const Json& offer)
{
    const Json& entries = util::list(util::field(offer, "check"), "checks");
    if (entries.empty())
        return std::nullopt;
    std::array<int, 3> n{0, 0, 0};
    for (const Json& e : entries) {
        const std::string s = util::text_field(e, "status");
        // Index 0 counts "yes", 1 "no" and 2 everything else, a missing status included, so the
        // three add up to the number of entries. `summary` prints them in this order.
        ++n[s == "yes" ? 0 : s == "no" ? 1 : 2];
    }
    return n;
}

} // namespace

// A one-line mark for a list. The first sign is the offer's verdict and the counts are its
// requirement answers, so they may seem to disagree: "? 3✓ 0✗ 1?" is an offer with one answer
// open. With no checks stored, only the sign is shown.
std::string summary(const Json& offer)
{
    const std::string status = util::text_field(offer, "compliance");
    const auto n = check_counts(offer);
    if (!n)
        return status == "ok" ? "✓" : status == "rejected" ? "✗" : "—";
    const std::string icon = status == "ok" ? "✓" : status == "rejected" ? "✗" : "?";
    return icon + " " + std::to_string((*n)[0]) + "✓ " + std::to_string((*n)[1]) + "✗ " +
           std::to_string((*n)[2]) + "?";
}

// Builds the report on one item from stored fields alone: the tender's requirements, the course of
// the search, then each offer with its evidence. Nothing is fetched or judged again. Text from
// documents, pages and the AI goes through `html_escape`, or its tags would become part of the
// report; fixed labels are inserted as they are.
std::string detail_html(const Json& item, const Json& best)
{
    std::vector<std::string> out;
    // A missing or zero quantity is shown as 1.
    const auto qty = util::to_number(util::field(item, "quantity"));
    out.push_back("<h3>" + util::html_escape(util::text_of(util::field(item, "description"))) +
                  "</h3><p>Кількість: " + util::num_general(qty && *qty != 0 ? *qty : 1) + " " +
                  util::html_escape(util::text_of(util::field(item, "unit"))) + "</p>");
    out.push_back("<h4>1. Вимоги з ТЗ</h4>");
    const Json& req = util::field(item, "requirements");
    const Json& reqs = util::list(req, "requirements");
    if (!reqs.empty()) {
        const std::string model = util::text_field(req, "model_required");
        if (!model.empty())
            out.push_back("<p>Модель за ТЗ: <b>" + util::html_escape(model) + "</b> — " +
                          (util::flag(req, "equivalent_allowed", true) ? "еквівалент допускається"
                                                                       : "БЕЗ еквівалента") +
                          "</p>");
        out.push_back("<table border=1 cellspacing=0 cellpadding=3>");
        out.push_back(
            "<tr><th>#</th><th>Вимога</th><th>Значення</th><th>Крит.</th><th>Цитата з документа</th></tr>");
        for (std::size_t n = 0; n < reqs.size(); ++n) {
            const Json& r = reqs[n];
            std::string kind_label;
            for (const auto& [kind, label] : KIND_LABELS)
                if (kind == util::text_field(r, "kind"))
                    kind_label = label;
            // Tells the reader how far the quote was found in the documentation. A value outside
            // the three known ones shows no label, so an unverified quote is not presented as
            // found.
            const std::string qc = util::text_field(r, "quote_check");
            const std::string quote_label = qc == "exact"   ? "✓ є в тексті"
                                            : qc == "fuzzy" ? "≈ майже дослівно"
                                            : qc == "no"    ? "⚠ не знайдено в тексті"
                                                            : "";
            out.push_back("<tr><td>" + std::to_string(n + 1) + "</td><td>" +
                          util::html_escape(util::text_of(util::field(r, "param"))) + "<br><small>" +
                          kind_label + "</small></td><td>" +
                          util::html_escape(util::text_of(util::field(r, "value"))) + "</td><td>" +
                          (util::flag(r, "critical") ? "так" : "") + "</td><td><i>«" +
                          util::html_escape(util::text_of(util::field(r, "quote"))) + "»</i><br><small>" +
                          util::html_escape(util::text_of(util::field(r, "doc"))) + " • " + quote_label +
                          "</small></td></tr>");
        }
        out.push_back("</table>");
    } else {
        // An empty requirement list has different causes, and the text separates them: after an AI
        // failure a retry may help, while an item absent from the specification will not appear by
        // repeating.
        const std::string status = util::text_field(req, "status");
        if (status == "failed")
            out.push_back("<p style='color:#dc3545'>⚠ Вимоги не витягнуто через помилку AI: " +
                          util::html_escape(util::text_of(util::field(req, "error"))) +
                          ". Натисніть «Повторити невдалі» — буде повторено лише цей фрагмент.</p>");
        else if (status == "not_found")
            out.push_back("<p>Позицію не знайдено в тексті ТЗ.</p>");
        else
            out.push_back("<p>Вимоги не витягнуто (немає документації або позиції не знайдено в ТЗ).</p>");
    }

    const Json& log = util::field(item, "search_log");
    out.push_back("<h4>2. Хід пошуку</h4><ol>");
    for (const Json& step : util::list(log, "steps"))
        out.push_back("<li>" + util::html_escape(util::text_of(step)) + "</li>");
    out.push_back("</ol>");
    const Json& queries = util::list(log, "queries");
    if (!queries.empty()) {
        // The queries belong to a batch of items searched together, so the batch is named beside
        // them; otherwise they would seem to concern this item alone.
        std::vector<std::string> batch, qs;
        for (const Json& b : util::list(log, "batch"))
            batch.push_back(util::html_escape(util::text_of(b)));
        for (const Json& q : queries)
            qs.push_back("• " + util::html_escape(util::text_of(q)));
        out.push_back("<p>Запити веб-пошуку (спільні для пакета: " + util::join(batch, "; ") + "):<br>" +
                      util::join(qs, "<br>") + "</p>");
    }
    if (!util::text_field(log, "notes").empty())
        out.push_back("<p>Нотатки пошуку (AI): " +
                      util::html_escape(util::text_of(util::field(log, "notes"))) + "</p>");

    out.push_back("<h4>3. Пропозиції і перевірка</h4>");
    for (const Json& offer : util::list(item, "offers")) {
        // The chosen offer is recognised by equal content, not by identity, so `best` must hold
        // the same fields as the stored offer. A copy taken before a later change no longer
        // matches, and then only the `_chosen` flag brings the star.
        const bool chosen = (best.is_object() && offer == best) || util::flag(offer, "_chosen");
        const std::string label = verdict_label(util::text_field(offer, "compliance"));
        const double landed = util::to_number(util::field(offer, "_landed_alone")).value_or(0);
        std::string p = "<p><b>" + std::string(chosen ? "★ ОБРАНО" : "") + " " +
                        util::html_escape(countries::label(util::text_field(offer, "country_code"))) + " — " +
                        util::html_escape(util::text_of(util::field(offer, "supplier"))) + "</b>" +
                        (util::flag(offer, "official_partner") ? " (офіційний партнер)" : "") + "<br>" +
                        util::html_escape(util::text_of(util::field(offer, "product"))) + "<br>Ціна: " +
                        util::fmt_money(util::to_number(util::field(offer, "unit_price")).value_or(0)) + " " +
                        util::html_escape(util::text_of(util::field(offer, "currency"))) +
                        " • під ключ (окремо): " + util::fmt_thousands(std::round(landed), ' ') + " грн<br>";
        const std::string url = util::text_field(offer, "url");
        if (!url.empty())
            p += "<a href='" + util::html_escape(url) + "'>" + util::html_escape(util::left(url, 110)) +
                 "</a><br>";
        const Json& check = util::field(offer, "check");
        if (check.is_object()) {
            std::string line = "Сторінка: ";
            if (util::field(check, "http").is_number())
                line += "HTTP " + util::text_of(check["http"]);
            const std::string err = util::text_field(check, "page_error");
            line += " " + (err.empty() ? std::string(util::flag(check, "page_ok") ? "прочитано" : "")
                                       : util::html_escape(err));
            // Null means the price was never looked for, for instance because the page could not
            // be read. Only a real boolean is reported, so an unread page is not blamed for
            // lacking the price.
            const Json& pf = util::field(check, "price_found");
            if (pf.is_boolean())
                line += pf.get<bool>() ? " • ціну знайдено на сторінці" : " • ⚠ ціну на сторінці не знайдено";
            if (!util::text_field(check, "product_on_page").empty())
                line += " • товар на сторінці: " +
                        util::html_escape(util::text_of(util::field(check, "product_on_page")));
            const std::string av = util::text_field(check, "availability");
            if (av == "in_stock")
                line += " • в наявності";
            else if (av == "out_of_stock")
                line += " • ⚠ немає в наявності";
            // Both values exist together only after `apply_page_facts` replaced the price: an
            // ignored page price is stored under another key, and one within 2% leaves no
            // `ai_unit_price`.
            const auto ai_price = util::to_number(util::field(offer, "ai_unit_price"));
            const auto page_price = util::to_number(util::field(check, "page_price"));
            if (ai_price && page_price)
                line += " • ШІ назвав ціну " + util::fmt_money(*ai_price) + ", на сторінці " +
                        util::fmt_money(*page_price);
            p += line + "<br>";
        }
        p += "Відповідність: <b>" + label + "</b> — " +
             util::html_escape(util::text_of(util::field(offer, "compliance_reason"))) +
             "<br>Рішення: " + util::html_escape(util::text_of(util::field(offer, "_why"))) + "</p>";
        out.push_back(p);
        const Json& entries = util::list(check, "checks");
        if (!entries.empty() && !reqs.empty()) {
            out.push_back(
                "<table border=1 cellspacing=0 cellpadding=2><tr><th>Вимога</th><th></th><th>Доказ зі "
                "сторінки</th></tr>");
            for (const Json& e : entries) {
                const auto n = util::to_number(util::field(e, "n"));
                // An entry whose n does not fit the current requirements still gets a row with its
                // quote and comment; only the requirement's name and value stay blank.
                const Json& r = n && *n >= 0 && *n < static_cast<double>(reqs.size())
                                    ? reqs[static_cast<std::size_t>(*n)]
                                    : Json::object();
                out.push_back("<tr><td>" + util::html_escape(util::text_of(util::field(r, "param"))) + ": " +
                              util::html_escape(util::text_of(util::field(r, "value"))) + "</td><td>" +
                              status_icon(util::text_field(e, "status")) + "</td><td>" +
                              util::html_escape(util::text_of(util::field(e, "page_quote"))) + " <small>" +
                              util::html_escape(util::text_of(util::field(e, "comment"))) +
                              "</small></td></tr>");
            }
            out.push_back("</table>");
        }
    }
    return util::join(out, "\n");
}

} // namespace compliance
