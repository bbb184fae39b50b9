/*
 * Compares tenders from the funnel with our own part in them and turns the outcomes into proposals
 * for tuning the verdict. run_reviews loads each chosen tender, review_tender works out our rank,
 * the winner, the outcome and the price gap, and the review is stored as JSON. suggestions draws
 * advice from a list of reviews, some of it with a TuningChange, and apply_ticked hands the
 * accepted changes to apply_change, which writes them to the settings section. The codes from
 * our_codes decide what counts as ours, so without them no bid or award is recognised.
 */
#include "feasibility/postmortem.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/prozorro.h"
#include "core/storage.h"
#include "feasibility/analysis.h"
#include "funnel/funnel.h"
#include "search/profiles.h"
#include "core/journal.h"
#include "feasibility/log.h"

namespace postmortem {

const settings_table::Section TUNING_SETTINGS{"verdict_tuning",
                                              {keys::WEIGHTS, keys::DISCOUNT_BIAS, keys::APPLIED}};
// Must stay below TUNING_SETTINGS: globals of one source file are initialised in the order they
// are defined, and this one calls a method of the other.
const Json TUNING_DEFAULTS = TUNING_SETTINGS.defaults();

const std::vector<std::string> REVIEW_STATUSES = {"виграли", "програли", "подали"};

namespace {

using util::field;
using util::list;
using util::number_or_null;
using util::text_field;

constexpr std::size_t TITLE_CHARS = 200;
constexpr std::size_t REJECT_REASON_CHARS = 200;
constexpr std::size_t ERROR_CHARS = 120;
constexpr std::size_t EXAMPLE_CHARS = 120;
constexpr std::size_t AWARD_DOCS = 5;
constexpr std::size_t REASON_DOCS = 3;
// A funnel key of exactly this length is passed to the loader as the tender's id; otherwise the id
// is left empty and the tenderID has to identify the tender.
constexpr std::size_t INTERNAL_ID_CHARS = 32;
// The text of the competition suggestion spells this figure out as "4+", so the two have to change
// together.
constexpr int CROWDED_BIDS = 4;

// Halves round away from zero, as std::round does. For example 0.0426 with 3 decimals becomes
// 42.6, then 43, then 0.043.
double round_to(double v, int decimals)
{
    const double k = std::pow(10.0, decimals);
    return std::round(v * k) / k;
}

std::optional<double> number(const Json& obj, const char* key)
{
    return util::to_number(field(obj, key));
}

// Elements that are not strings are dropped, and a value that is not an array gives an empty list,
// so a damaged stored review still loads.
std::vector<std::string> texts(const Json& v)
{
    std::vector<std::string> out;
    if (v.is_array())
        for (const auto& x : v)
            if (x.is_string())
                out.push_back(x.get<std::string>());
    return out;
}

// An empty code never matches, so a party without an identifier is not taken for ours.
bool is_ours(const std::string& code, const std::vector<std::string>& codes)
{
    return !code.empty() && std::find(codes.begin(), codes.end(), code) != codes.end();
}

using prozorro::party_name;

// Bids and awards both get their codes here, which is what makes a tenderer, a supplier and the
// entries of our_codes comparable as plain strings.
std::string party_code(const Json& party)
{
    return analysis::classify_party(field(party, "identifier"), party_name(party)).code;
}

std::optional<double> award_amount(const Json& award)
{
    return number(field(award, "value"), "amount");
}

// Blank titles are skipped before the callers cut the list, so their limits count only titles that
// can be shown.
std::vector<std::string> doc_titles(const Json& award)
{
    std::vector<std::string> out;
    for (const auto& d : list(award, "documents"))
        if (std::string title = util::trim(text_field(d, "title")); !title.empty())
            out.push_back(std::move(title));
    return out;
}

// The first supplier stands for the whole award. The reason is taken from the award's title and
// description, and when both are blank it falls back to the document titles, then to a fixed note,
// so it is never empty.
RejectedAward rejected_award(const Json& award, const std::vector<std::string>& codes)
{
    RejectedAward r;
    const Json& suppliers = list(award, "suppliers");
    if (!suppliers.empty()) {
        r.name = util::short_name(party_name(suppliers[0]));
        r.code = party_code(suppliers[0]);
    }
    r.ours = is_ours(r.code, codes);
    r.amount = award_amount(award);
    std::vector<std::string> parts;
    for (const char* key : {"title", "description"})
        if (std::string part = util::trim(text_field(award, key)); !part.empty())
            parts.push_back(std::move(part));
    r.reason = util::trim(util::join(parts, " "));
    const std::vector<std::string> titles = doc_titles(award);
    if (r.reason.empty()) {
        if (!titles.empty()) {
            // With four titled documents the reason names the first three, while the docs field
            // below keeps all four, its own limit being five.
            const std::vector<std::string> first(titles.begin(),
                                                 titles.begin() + std::min(REASON_DOCS, titles.size()));
            r.reason = "див. документи рішення: " + util::join(first, "; ");
        } else {
            r.reason = "причину не вказано в даних — див. протокол на Prozorro";
        }
    }
    r.docs.assign(titles.begin(), titles.begin() + std::min(AWARD_DOCS, titles.size()));
    return r;
}

RejectedAward rejected_from_json(const Json& j)
{
    RejectedAward r;
    r.name = text_field(j, "name");
    r.code = text_field(j, "code");
    r.ours = util::flag(j, "ours");
    r.amount = number(j, "amount");
    r.reason = text_field(j, "reason");
    r.docs = texts(field(j, "docs"));
    return r;
}

// The outcome "error" keeps the entry out of decided() and so out of the suggestions. run_reviews
// returns such entries without saving them, so a failed load does not replace a stored review.
Review error_entry(const funnel::FunnelRow& row, const std::string& key, const std::string& message)
{
    Review e;
    e.key = key;
    e.tenderID = row.tender_id;
    e.outcome = "error";
    e.reason = util::left(message, ERROR_CHARS);
    return e;
}

// Pending, cancelled and failed reviews say nothing about how we compete, so they count neither as
// wins nor in the total that the shares in suggestions are taken from.
bool decided(const Review& r)
{
    return r.outcome == "won" || r.outcome == "lost" || r.outcome == "disqualified";
}

// Nothing is scaled here: a fraction has to be multiplied by 100 first, as the callers do with the
// discount bias, while a median that is already in percent goes in as it is.
std::string percent1(double fraction_or_pct)
{
    return util::fmt_fixed(fraction_or_pct, 1);
}

} // namespace

Json to_json(const RejectedAward& r)
{
    return {{"name", r.name},     {"code", r.code}, {"ours", r.ours}, {"amount", number_or_null(r.amount)},
            {"reason", r.reason}, {"docs", r.docs}};
}

Json to_json(const Review& r)
{
    // An error entry carries only these four keys, so a reader of the JSON must not expect prices
    // or lists in it.
    if (r.is_error())
        return {{"key", r.key}, {"tenderID", r.tenderID}, {"outcome", r.outcome}, {"reason", r.reason}};
    Json rejected = Json::array();
    for (const auto& x : r.rejected)
        rejected.push_back(to_json(x));
    Json ours = Json::array();
    for (const auto& x : r.our_rejected)
        ours.push_back(to_json(x));
    Json j = {{"key", r.key},
              {"tenderID", r.tenderID},
              {"title", r.title},
              {"status_prozorro", r.status_prozorro},
              {"n_bids", r.n_bids},
              {"our_price", number_or_null(r.our_price)},
              {"our_rank", r.our_rank ? Json(*r.our_rank) : Json(nullptr)},
              {"winner", r.winner ? Json{{"name", r.winner->name},
                                         {"code", r.winner->code},
                                         {"amount", number_or_null(r.winner->amount)}}
                                  : Json(nullptr)},
              {"min_bid", number_or_null(r.min_bid)},
              {"rejected", rejected},
              {"our_rejected", ours},
              {"ts", r.ts},
              {"expected", number_or_null(r.expected)},
              {"outcome", r.outcome},
              {"reason", r.reason},
              {"delta_pct", number_or_null(r.delta_pct)}};
    // Unlike the other optional figures, which are written as null, these last two keys are left
    // out when there is no value.
    if (r.winner_discount_pct)
        j["winner_discount_pct"] = *r.winner_discount_pct;
    if (r.pipeline_status)
        j["pipeline_status"] = *r.pipeline_status;
    return j;
}

// The counterpart of to_json(Review). Missing fields leave empty optionals, zeros or empty lists,
// so the short error form and records without the optional keys can be read too.
Review review_from_json(const Json& j)
{
    Review r;
    r.key = text_field(j, "key");
    r.tenderID = text_field(j, "tenderID");
    r.title = text_field(j, "title");
    r.status_prozorro = text_field(j, "status_prozorro");
    r.n_bids = static_cast<int>(number(j, "n_bids").value_or(0));
    r.our_price = number(j, "our_price");
    if (const auto rank = number(j, "our_rank"))
        r.our_rank = static_cast<int>(*rank);
    // The winner is written as null when there is none, so only an object may create one;
    // otherwise an empty Winner would look like a decided award.
    if (const Json& w = field(j, "winner"); w.is_object())
        r.winner = Winner{text_field(w, "name"), text_field(w, "code"), number(w, "amount")};
    r.min_bid = number(j, "min_bid");
    for (const auto& x : list(j, "rejected"))
        r.rejected.push_back(rejected_from_json(x));
    for (const auto& x : list(j, "our_rejected"))
        r.our_rejected.push_back(rejected_from_json(x));
    r.ts = number(j, "ts").value_or(0);
    r.expected = number(j, "expected");
    r.outcome = text_field(j, "outcome");
    r.reason = text_field(j, "reason");
    r.delta_pct = number(j, "delta_pct");
    r.winner_discount_pct = number(j, "winner_discount_pct");
    if (const Json& s = field(j, "pipeline_status"); s.is_string())
        r.pipeline_status = s.get<std::string>();
    return r;
}

// Only what the change touches is written. A bias of 0.0 is a real change that switches the
// correction off, so the test is for presence and not for a value other than zero.
Json to_json(const TuningChange& c)
{
    Json j = Json::object();
    if (!c.weights.empty()) {
        Json w = Json::object();
        for (const auto& [name, weight] : c.weights)
            w[name] = weight;
        j["weights"] = w;
    }
    if (c.discount_bias)
        j["discount_bias"] = *c.discount_bias;
    return j;
}

// A weight that cannot be read as a number is skipped instead of becoming 0, which would be a
// weight of its own.
TuningChange change_from_json(const Json& j)
{
    TuningChange c;
    if (const Json& w = field(j, "weights"); w.is_object())
        for (auto it = w.begin(); it != w.end(); ++it)
            if (const auto weight = util::to_number(it.value()))
                c.weights.emplace_back(it.key(), *weight);
    c.discount_bias = number(j, "discount_bias");
    return c;
}

// Gathers codes from the monitoring setting, which may be a list or a single value, the company
// profile and the caller's extra text.
std::vector<std::string> our_codes(const std::string& extra)
{
    std::vector<std::string> parts;
    const Json monitor = storage::get_section("monitor");
    const Json& setting = field(monitor, "our_edrpou");
    if (setting.is_array()) {
        for (const auto& x : setting)
            parts.push_back(util::text_or_number(x));
    } else {
        parts.push_back(util::text_or_number(setting));
    }
    parts.push_back(profiles::get_company().edrpou);
    parts.push_back(extra);
    // Joining everything and splitting it again lets one field hold several codes. "12345678,
    // 1234567890;123" gives two codes, as the last token has neither 8 nor 10 digits. The set then
    // drops repeats and sorts the rest.
    const std::string joined = util::re_replace(util::join(parts, " "), R"([,;\s]+)", " ");
    std::set<std::string> codes;
    for (const auto& token : util::split(joined, ' '))
        if ((token.size() == 8 || token.size() == 10) &&
            std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; }))
            codes.insert(token);
    return {codes.begin(), codes.end()};
}

// The price given by the caller is only a fallback: when one of our bids is found in the tender,
// its amount is used instead. Nothing is stored here, and the pipeline status is left to
// run_reviews.
Review review_tender(const Json& tender, const std::vector<std::string>& codes,
                     std::optional<double> our_price)
{
    struct BidEntry
    {
        double amount;
        std::vector<std::string> codes;
        std::string name;
    };
    std::vector<BidEntry> bids;
    // A bid without an amount cannot be ranked, so it is left out of the count, the minimum and
    // the ranks alike. All tenderers' codes are kept, because in a joint bid we may not be the
    // first one named.
    for (const auto& bid : list(tender, "bids")) {
        const auto amount = prozorro::bid_amount(bid);
        if (!amount)
            continue;
        BidEntry e{*amount, {}, {}};
        const Json& tenderers = list(bid, "tenderers");
        for (const auto& p : tenderers)
            e.codes.push_back(party_code(p));
        if (!tenderers.empty())
            e.name = util::short_name(party_name(tenderers[0]));
        bids.push_back(std::move(e));
    }
    // Sorting by price makes the position the rank and the first entry the minimum. The sort is
    // stable, so equal prices keep the tender's order: of two bids at 100, the one listed second
    // gets rank 2.
    std::stable_sort(bids.begin(), bids.end(),
                     [](const BidEntry& a, const BidEntry& b) { return a.amount < b.amount; });

    Review r;
    r.key = prozorro::tender_key(tender);
    r.tenderID = text_field(tender, "tenderID");
    r.title = util::left(text_field(tender, "title"), TITLE_CHARS);
    r.status_prozorro = text_field(tender, "status");
    r.n_bids = static_cast<int>(bids.size());
    r.ts = util::now_ts();
    r.expected = number(field(tender, "value"), "amount");
    if (!bids.empty())
        r.min_bid = bids.front().amount;

    std::optional<double> mine = our_price;
    // Stops at the first match, so if several bids are ours the cheapest gives both the rank and
    // the price.
    for (std::size_t i = 0; i < bids.size(); ++i) {
        const auto& c = bids[i].codes;
        if (std::any_of(c.begin(), c.end(), [&](const std::string& code) { return is_ours(code, codes); })) {
            r.our_rank = static_cast<int>(i) + 1;
            mine = bids[i].amount;
            break;
        }
    }
    r.our_price = mine;

    bool active_seen = false; // only the first active award names the winner
    for (const auto& award : list(tender, "awards")) {
        const std::string status = text_field(award, "status");
        // The flag is set even when the award lists no suppliers; the winner then stays empty and
        // a later active award does not fill it.
        if (status == "active" && !active_seen) {
            active_seen = true;
            if (const Json& suppliers = list(award, "suppliers"); !suppliers.empty())
                r.winner = Winner{util::short_name(party_name(suppliers[0])), party_code(suppliers[0]),
                                  award_amount(award)};
        } else if (status == "unsuccessful") {
            RejectedAward rejected = rejected_award(award, codes);
            // Our own rejection goes into both lists: the full one for display and the short one
            // that decides the outcome below. The copy has to be made before the move.
            if (rejected.ours)
                r.our_rejected.push_back(rejected);
            r.rejected.push_back(std::move(rejected));
        }
    }

    // Unknown amounts count as 0: neither takes part in a comparison.
    const double my_price = mine.value_or(0);
    const double winner_amount = r.winner ? r.winner->amount.value_or(0) : 0;
    const bool priced = my_price != 0 && winner_amount != 0;
    // The order of these tests matters. A win outranks an earlier rejection of ours, and a
    // rejection outranks the tender's status, so a tender that ended unsuccessful after our bid
    // was rejected reads as disqualified and still counts in the suggestions.
    if (r.winner && is_ours(r.winner->code, codes)) {
        r.outcome = "won";
        r.reason = "перемога";
    } else if (!r.our_rejected.empty()) {
        r.outcome = "disqualified";
        r.reason = "відхилено: " + util::left(r.our_rejected.front().reason, REJECT_REASON_CHARS);
    } else if (r.status_prozorro == "cancelled" || r.status_prozorro == "unsuccessful") {
        r.outcome = "cancelled";
        r.reason = "закупівля " + r.status_prozorro;
    } else if (r.winner) {
        // Price is named as the cause only when both amounts are known and ours is higher; losing
        // with the lower price points to something else.
        r.outcome = "lost";
        r.reason =
            priced && my_price > winner_amount ? "ціна" : "переможець інший (не за ціною або дані неповні)";
    } else {
        r.outcome = "pending";
        r.reason = "рішення ще немає";
    }

    // Positive when we were dearer: 110 against a winning 100 gives 10, and 95 against 100 gives
    // -5. suggestions takes only positive values as price losses.
    if (priced)
        r.delta_pct = round_to((my_price - winner_amount) / winner_amount * 100, 2);
    // The winner's saving against the tender's expected value: 90 out of 100 gives 10. A zero or
    // unknown expected value is skipped, as it would be the divisor.
    if (const double expected = r.expected.value_or(0); winner_amount != 0 && expected != 0)
        r.winner_discount_pct = round_to((1 - winner_amount / expected) * 100, 2);
    return r;
}

void save_review(const Review& review)
{
    storage::cache_put("reviews", "tender_key", review.key, to_json(review));
}

// Newest first. A row whose data does not parse to an object is passed over, so one damaged record
// does not hide the others.
std::vector<Review> list_reviews()
{
    std::vector<Review> out;
    for (const auto& row : storage::query("SELECT data FROM reviews ORDER BY ts DESC")) {
        if (const auto data = storage::loads(util::text_of(row["data"])); data && data->is_object())
            out.push_back(review_from_json(*data));
    }
    return out;
}

// Works through the rows one by one. A failed load becomes an error entry and the run goes on,
// while a cancel returns what is done so far; reviews already saved stay in the store.
std::vector<Review> run_reviews(const Fetch& fetch, const std::vector<std::string>& statuses,
                                const util::Job& job)
{
    const std::vector<std::string> codes = our_codes();
    std::vector<funnel::FunnelRow> rows;
    for (auto& row : funnel::pipeline_list())
        if (std::find(statuses.begin(), statuses.end(), row.status) != statuses.end())
            rows.push_back(std::move(row));

    std::vector<Review> out;
    const std::size_t count = std::max<std::size_t>(1, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (job.is_cancelled())
            return out;
        const funnel::FunnelRow& row = rows[i];
        // Reports progress before each load, so four rows show 0, 25, 50 and 75, and 100 comes
        // only after the loop.
        job.report(static_cast<int>(100 * i / count), "Розбір " + row.tender_id + "…");
        const std::string id = row.key.size() == INTERNAL_ID_CHARS ? row.key : std::string();
        Json full;
        try {
            full = fetch(Json{{"id", id}, {"tenderID", row.tender_id}});
        } catch (const util::SearchCancelled&) {
            return out;
        } catch (...) {
            out.push_back(error_entry(row, row.key, util::error_text(std::current_exception())));
            continue;
        }
        // A loader that cannot resolve a public id gives the lookup back: there is nothing to
        // review, and a stored "pending" review would stand for a tender never seen.
        if (text_field(full, "id").empty()) {
            out.push_back(error_entry(row, row.key, "Тендер " + row.tender_id + " не знайдено на Prozorro"));
            continue;
        }
        Review r = review_tender(full, codes, row.our_price);
        // Set before saving, so that the stored review also tells which funnel status the tender
        // had at the time.
        r.pipeline_status = row.status;
        save_review(r);
        out.push_back(std::move(r));
    }
    job.report(100, "Готово");
    return out;
}

// A failed read is logged and answered with the defaults, so the verdict and the suggestions can
// go on without stored tuning.
Json tuning_cfg()
{
    try {
        return TUNING_SETTINGS.read();
    } catch (...) {
        journal::write_current(lc_feasibility(), "Налаштування розбору результатів не прочитано");
        return TUNING_DEFAULTS;
    }
}

// The summary comes first and carries no change. Each later rule looks at the decided reviews on
// its own, so several proposals can appear together. Nothing is written here.
std::vector<TuningSuggestion> suggestions(const std::vector<Review>& reviews)
{
    std::vector<const Review*> done;
    for (const auto& r : reviews)
        if (decided(r))
            done.push_back(&r);
    if (done.empty())
        return {{"Ще немає завершених тендерів для розбору (потрібні статуси «подали/виграли/програли» і ваш "
                 "ЄДРПОУ у налаштуваннях моніторингу або профілі компанії).",
                 std::nullopt}};

    std::vector<TuningSuggestion> out;
    const auto n = static_cast<int>(done.size());
    const auto won = static_cast<int>(
        std::count_if(done.begin(), done.end(), [](const Review* r) { return r->outcome == "won"; }));
    out.push_back({"Підсумок: виграно " + std::to_string(won) + " з " + std::to_string(n) + " (" +
                       util::fmt_fixed(100.0 * won / n, 0) + "%).",
                   std::nullopt});

    // Losses at a lower or unknown price are left out, since a larger discount would not explain
    // them.
    std::vector<double> price_losses;
    for (const Review* r : done)
        if (r->outcome == "lost" && r->delta_pct && *r->delta_pct > 0)
            price_losses.push_back(*r->delta_pct);
    // One loss is not enough to propose a change. The bias is the median gap as a fraction, held
    // to 15 %: a median of 4.26 gives 0.043, and a median of 22 gives 0.15.
    if (price_losses.size() >= 2) {
        const double med = analysis::median(price_losses);
        const double bias = round_to(std::min(15.0, med) / 100, 3);
        TuningChange change{{{"Маржа після типової знижки", 4.0}}, bias};
        out.push_back({"Програно за ціною " + std::to_string(price_losses.size()) +
                           " раз(и): медіана — ваша ціна вища за переможця на " + percent1(med) +
                           "%. Пропоную враховувати додаткову знижку " + percent1(bias * 100) +
                           "% у вердикті і підняти вагу «Маржа після типової знижки».",
                       change});
    }

    std::vector<const Review*> disqualified;
    for (const Review* r : done)
        if (r->outcome == "disqualified")
            disqualified.push_back(r);
    // A single rejection is enough here, unlike the price rule, and the reason of the first one in
    // the list is quoted as the example.
    if (!disqualified.empty()) {
        TuningChange change{{{"Ризики (AI)", 2.5}, {"Покриття робіт", 3.0}}, std::nullopt};
        out.push_back({"Відхилено " + std::to_string(disqualified.size()) +
                           " раз(и) (напр.: " + util::left(disqualified.front()->reason, EXAMPLE_CHARS) +
                           "). Пропоную підняти вагу ризиків документації і покриття робіт; перед поданням "
                           "проходьте «Подання → Пакет» і «Ризики ТД».",
                       change});
    }

    const auto crowded = static_cast<int>(std::count_if(done.begin(), done.end(), [](const Review* r) {
        return r->outcome == "lost" && r->n_bids >= CROWDED_BIDS;
    }));
    // Needs at least two crowded losses that make up at least half of all decided tenders: 2 of 4
    // passes, 2 of 5 does not. Doubling the count keeps the test in whole numbers.
    if (crowded >= 2 && crowded * 2 >= n) {
        out.push_back({"У " + std::to_string(crowded) +
                           " програних було 4+ учасники — конкуренція важить більше, ніж зараз.",
                       TuningChange{{{"Конкуренція", 2.5}}, std::nullopt}});
    }

    // Offered only when at least half were won, none was lost on price and a bias is actually
    // stored. The settings are read last, after the cheaper tests have passed.
    if (won >= 1 && won * 2 >= n && price_losses.empty() &&
        util::to_number(field(tuning_cfg(), keys::DISCOUNT_BIAS.name)).value_or(0) != 0) {
        out.push_back({"Ви часто виграєте — поправку до знижки можна зменшити.", TuningChange{{}, 0.0}});
    }
    return out;
}

// Merges the change into the stored tuning: a named weight is replaced, not added to, and the
// other weights stay. The settings are read again at the end, so the caller gets what is now in
// force.
Json apply_change(const TuningChange& change)
{
    const Json cfg = tuning_cfg();
    Json weights =
        field(cfg, keys::WEIGHTS.name).is_object() ? field(cfg, keys::WEIGHTS.name) : Json::object();
    for (const auto& [name, weight] : change.weights)
        weights[name] = weight;
    const Json& history = list(cfg, keys::APPLIED.name);
    Json applied = Json::array();
    // Leaves room for the new entry, so the history never exceeds APPLIED_KEPT. If the limit were
    // 3, five old entries would give a skip of 3, keeping the last two before the new one is
    // added.
    const std::size_t skip = history.size() >= APPLIED_KEPT ? history.size() - (APPLIED_KEPT - 1) : 0;
    for (std::size_t i = skip; i < history.size(); ++i)
        applied.push_back(history[i]);
    applied.push_back({{"ts", util::now_ts()}, {"change", to_json(change)}});
    Json values = {{keys::WEIGHTS.name, weights}, {keys::APPLIED.name, applied}};
    // Written only when the change carries a bias, so accepting a change of weights does not reset
    // the correction.
    if (change.discount_bias)
        values[keys::DISCOUNT_BIAS.name] = *change.discount_bias;
    storage::update_section(TUNING_SETTINGS.name(), values);
    return tuning_cfg();
}

// Each change is saved before the next is applied, so they add up, and when two set the same
// weight the later one stands. Suggestions without a change are passed over and not counted, and a
// tick list of another length is read only as far as both go.
int apply_ticked(const std::vector<TuningSuggestion>& list, const std::vector<bool>& ticked)
{
    int applied = 0;
    for (std::size_t i = 0; i < list.size() && i < ticked.size(); ++i) {
        if (ticked[i] && list[i].change) {
            apply_change(*list[i].change);
            ++applied;
        }
    }
    return applied;
}

// Clears the weights and the bias. The history of applied changes is not among the values written.
Json reset_tuning()
{
    storage::update_section(TUNING_SETTINGS.name(),
                            {{keys::WEIGHTS.name, Json::object()}, {keys::DISCOUNT_BIAS.name, 0.0}});
    return tuning_cfg();
}

// Describes the tuning in force in one line. A weight of 2.5 for «Конкуренція» with a bias of
// 0.043 gives "Вердикт: Конкуренція ×2.5, поправка знижки +4.3%"; with neither, the line names the
// standard weights.
std::string tuning_line(const Json& cfg)
{
    std::vector<std::string> parts;
    if (const Json& weights = field(cfg, keys::WEIGHTS.name); weights.is_object())
        for (auto it = weights.begin(); it != weights.end(); ++it)
            if (const auto w = util::to_number(it.value()))
                parts.push_back(it.key() + " ×" + util::num_shortest(*w));
    if (const double bias = util::to_number(field(cfg, keys::DISCOUNT_BIAS.name)).value_or(0); bias != 0)
        parts.push_back("поправка знижки +" + percent1(bias * 100) + "%");
    return "Вердикт: " + (parts.empty() ? std::string("стандартні ваги") : util::join(parts, ", "));
}

} // namespace postmortem
