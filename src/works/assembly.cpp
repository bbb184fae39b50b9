#include "works/assembly.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "core/prozorro.h"
#include "core/storage.h"
#include "works/reliability.h"

namespace assembly {

const Weights DEFAULT_WEIGHTS{};

namespace {

const std::set<std::string> SOLUTION_KEYS = {
    "rows",    "works_cost_net", "goods_cost",    "overhead_pct", "total_cost_net", "budget",  "revenue",
    "margin",  "margin_pct",     "gaps",          "warnings",     "coverage",       "verdict", "factors",
    "weights", "vat_payer",      "deadline_days", "prep_days",    "created",        "forced"};

double round1(double v)
{
    return std::round(v * 10) / 10;
}

std::optional<std::int64_t> whole_field(const Json& j, const char* key)
{
    const Json& v = util::field(j, key);
    if (!util::to_number(v))
        return std::nullopt;
    return util::whole_of(v);
}

std::vector<std::string> texts(const Json& j, const char* key)
{
    std::vector<std::string> out;
    for (const Json& v : util::list(j, key))
        out.push_back(util::text_of(v));
    return out;
}

Json coverage_json(const works::Coverage& c)
{
    Json counts = Json::object();
    for (const auto& [status, n] : c.counts)
        counts[status] = n;
    return {{"counts", counts}, {"n", c.n},         {"gaps", c.gaps},
            {"open", c.open},   {"risks", c.risks}, {"covered_pct", c.covered_pct}};
}

works::Coverage coverage_of(const Json& j)
{
    works::Coverage c;
    const Json& counts = util::field(j, "counts");
    if (counts.is_object())
        for (const auto& [status, n] : counts.items())
            c.counts.emplace_back(status, int(util::whole_of(n)));
    c.n = int(util::whole_of(util::field(j, "n")));
    c.gaps = int(util::whole_of(util::field(j, "gaps")));
    c.open = int(util::whole_of(util::field(j, "open")));
    c.risks = texts(j, "risks");
    c.covered_pct = util::num_field(j, "covered_pct");
    return c;
}

// The longest term among the chosen options, 0 when none has one.
std::int64_t longest_term(const std::vector<SolutionRow>& rows)
{
    std::int64_t longest = 0;
    for (const SolutionRow& r : rows)
        if (r.choice && r.choice->term_days)
            longest = std::max(longest, *r.choice->term_days);
    return longest;
}

bool has_term(const SolutionOption& o)
{
    return o.term_days && *o.term_days > 0;
}

} // namespace

// ---- records ----

void to_json(Json& j, const SolutionOption& o)
{
    const bool self = o.kind == "self";
    j = {{"kind", o.kind},
         {"name", o.name},
         {"partner_id", o.partner_id ? Json(*o.partner_id) : Json(nullptr)},
         {"quote_id", o.quote_id ? Json(*o.quote_id) : Json(nullptr)},
         {"price", o.price},
         {"net", o.net},
         {"term_days", o.term_days ? Json(*o.term_days) : Json(nullptr)},
         {"rel", o.rel}};
    if (self) {
        j["no_price"] = o.no_price;
    } else {
        j["vat"] = o.vat;
        j["accepted"] = o.accepted;
    }
    j["fits_deadline"] = o.fits_deadline;
    j["score"] = o.score;
}

void from_json(const Json& j, SolutionOption& o)
{
    o = SolutionOption{};
    o.kind = util::text_field(j, "kind");
    o.name = util::text_field(j, "name");
    o.partner_id = whole_field(j, "partner_id");
    o.quote_id = whole_field(j, "quote_id");
    o.price = util::num_field(j, "price");
    o.net = util::num_field(j, "net");
    o.term_days = whole_field(j, "term_days");
    o.rel = util::num_field(j, "rel");
    o.no_price = util::bool_of(util::field(j, "no_price"));
    o.vat = util::bool_of(util::field(j, "vat"));
    o.accepted = util::bool_of(util::field(j, "accepted"));
    o.fits_deadline = util::bool_of(util::field(j, "fits_deadline"), true);
    o.score = util::num_field(j, "score");
}

void to_json(Json& j, const Solution& s)
{
    Json rows = Json::array();
    for (const SolutionRow& r : s.rows)
        rows.push_back({{"work_id", r.work_id},
                        {"work", r.work},
                        {"choice", r.choice ? Json(*r.choice) : Json(nullptr)},
                        {"alternatives", r.alternatives}});
    Json factors = Json::array();
    for (const analysis::VerdictFactor& f : s.factors)
        factors.push_back(Json::array({f.name, util::number_or_null(f.score), f.weight, f.comment}));
    j = {{"rows", rows},
         {"works_cost_net", s.works_cost_net},
         {"goods_cost", s.goods_cost},
         {"overhead_pct", s.overhead_pct},
         {"total_cost_net", s.total_cost_net},
         {"budget", s.budget},
         {"revenue", s.revenue},
         {"margin", s.margin},
         {"margin_pct", util::number_or_null(s.margin_pct)},
         {"gaps", s.gaps},
         {"warnings", s.warnings},
         {"coverage", coverage_json(s.coverage)},
         {"verdict",
          {{"score", util::number_or_null(s.verdict.score)},
           {"verdict", s.verdict.verdict},
           {"color", s.verdict.color}}},
         {"factors", factors},
         {"weights", {{"price", s.weights.price}, {"rel", s.weights.rel}, {"term", s.weights.term}}},
         {"vat_payer", s.vat_payer},
         {"deadline_days", util::number_or_null(s.deadline_days)},
         {"prep_days", util::number_or_null(s.prep_days)},
         {"created", s.created}};
    if (s.forced) {
        Json forced = Json::object();
        for (const auto& [work_id, quote_id] : *s.forced)
            forced[work_id] = quote_id;
        j["forced"] = forced;
    }
    for (const auto& [k, v] : s.extra.items())
        if (!j.contains(k))
            j[k] = v;
}

void from_json(const Json& j, Solution& s)
{
    s = Solution{};
    for (const Json& r : util::list(j, "rows")) {
        SolutionRow row;
        row.work_id = util::text_field(r, "work_id");
        row.work = util::text_field(r, "work");
        if (const Json& choice = util::field(r, "choice"); choice.is_object())
            row.choice = choice.get<SolutionOption>();
        row.alternatives = int(util::whole_of(util::field(r, "alternatives")));
        s.rows.push_back(std::move(row));
    }
    s.works_cost_net = util::num_field(j, "works_cost_net");
    s.goods_cost = util::num_field(j, "goods_cost");
    s.overhead_pct = util::num_field(j, "overhead_pct");
    s.total_cost_net = util::num_field(j, "total_cost_net");
    s.budget = util::num_field(j, "budget");
    s.revenue = util::num_field(j, "revenue");
    s.margin = util::num_field(j, "margin");
    s.margin_pct = util::number_field(j, "margin_pct");
    s.gaps = texts(j, "gaps");
    s.warnings = texts(j, "warnings");
    s.coverage = coverage_of(util::field(j, "coverage"));
    const Json& verdict = util::field(j, "verdict");
    s.verdict = {util::number_field(verdict, "score"), util::text_field(verdict, "verdict"),
                 util::text_field(verdict, "color")};
    for (const Json& f : util::list(j, "factors"))
        if (f.is_array() && f.size() == 4)
            s.factors.push_back(
                {util::text_of(f[0]), util::to_number(f[1]), util::number_or(f[2]), util::text_of(f[3])});
    const Json& weights = util::field(j, "weights");
    s.weights = {util::num_field(weights, "price", DEFAULT_WEIGHTS.price),
                 util::num_field(weights, "rel", DEFAULT_WEIGHTS.rel),
                 util::num_field(weights, "term", DEFAULT_WEIGHTS.term)};
    s.vat_payer = util::flag(j, "vat_payer", true);
    s.deadline_days = util::number_field(j, "deadline_days");
    s.prep_days = util::number_field(j, "prep_days");
    s.created = util::text_field(j, "created");
    if (const Json& forced = util::field(j, "forced"); forced.is_object()) {
        s.forced.emplace();
        for (const auto& [work_id, quote_id] : forced.items())
            (*s.forced)[work_id] = util::whole_of(quote_id); // null: own execution
    }
    if (j.is_object())
        for (const auto& [k, v] : j.items())
            if (!SOLUTION_KEYS.count(k))
                s.extra[k] = v;
}

// ---- options ----

std::vector<SolutionOption> options_for(const works::WorkItem& work,
                                        const std::vector<partners::Quote>& quotes, bool vat_payer,
                                        std::map<std::int64_t, double>& reliabilities)
{
    std::vector<SolutionOption> out;
    // A work that needs an executor has no own option, even with an own cost.
    if (work.who == "self") {
        SolutionOption own;
        own.kind = "self";
        own.name = "Самі";
        own.no_price = !work.self_cost || *work.self_cost == 0;
        own.price = own.net = work.self_cost.value_or(0.0);
        own.rel = SELF_REL;
        out.push_back(own);
    }
    for (const partners::Quote& q : quotes) {
        if (q.work_id != work.id || q.status == "rejected" || !(q.price > 0))
            continue;
        SolutionOption o;
        o.kind = "quote";
        o.partner_id = q.partner_id;
        o.quote_id = q.id;
        o.name = q.partner_name && !q.partner_name->empty()
                     ? *q.partner_name
                     : "Партнер #" + (q.partner_id ? std::to_string(*q.partner_id) : std::string());
        o.price = q.price;
        // The input VAT is refunded to a VAT payer, so it compares prices without VAT.
        o.net = vat_payer ? reliability::_net(q) : q.price;
        o.term_days = q.term_days;
        o.vat = q.vat;
        o.accepted = q.status == "accepted";
        if (q.partner_id) {
            auto it = reliabilities.find(*q.partner_id);
            if (it == reliabilities.end())
                it =
                    reliabilities.emplace(*q.partner_id, reliability::reliability(*q.partner_id).score).first;
            o.rel = it->second;
        } else {
            o.rel = 50.0;
        }
        out.push_back(std::move(o));
    }
    return out;
}

void score_options(std::vector<SolutionOption>& options, const Weights& weights, std::optional<double> limit)
{
    double pmin = 0;
    std::optional<std::int64_t> tmin;
    for (const SolutionOption& o : options) {
        if (o.net > 0)
            pmin = pmin > 0 ? std::min(pmin, o.net) : o.net;
        if (has_term(o))
            tmin = std::min(tmin.value_or(*o.term_days), *o.term_days);
    }
    for (SolutionOption& o : options) {
        double price_part = 0.0;
        if (o.net > 0 && pmin > 0)
            price_part = pmin / o.net;
        else if (o.kind == "self" && o.no_price)
            price_part = 0.5;
        const double rel_part = o.rel / 100;
        double term_part = 0.7;
        if (has_term(o))
            term_part =
                limit ? (double(*o.term_days) <= *limit ? 1.0 : 0.2) : double(*tmin) / double(*o.term_days);
        o.fits_deadline = !(has_term(o) && limit && double(*o.term_days) > *limit);
        o.score =
            round1(100 * (weights.price * price_part + weights.rel * rel_part + weights.term * term_part) +
                   (o.accepted ? 3 : 0));
    }
    std::stable_sort(options.begin(), options.end(),
                     [](const SolutionOption& a, const SolutionOption& b) { return a.score > b.score; });
}

// ---- assembly ----

Solution assemble(const Json& tender, const std::vector<works::WorkItem>& works,
                  const std::optional<std::vector<partners::Quote>>& quotes,
                  const std::map<std::string, double>& weights, double overhead_pct, double goods_cost,
                  bool vat_payer, const std::map<std::string, std::int64_t>& forced)
{
    Solution s;
    Weights w = DEFAULT_WEIGHTS;
    for (const auto& [name, value] : weights) {
        if (name == "price")
            w.price = value;
        else if (name == "rel")
            w.rel = value;
        else if (name == "term")
            w.term = value;
    }
    // A zero sum stays as it is: every score is then 0 but for the bonus of accepted offers.
    if (const double sum = w.price + w.rel + w.term; sum != 0)
        w = {w.price / sum, w.rel / sum, w.term / sum};
    s.weights = w;
    s.vat_payer = vat_payer;
    s.goods_cost = goods_cost;
    s.overhead_pct = overhead_pct;

    const std::vector<partners::Quote> offers =
        quotes ? *quotes : partners::list_quotes(prozorro::tender_key(tender));
    s.deadline_days = analysis::delivery_days(tender);
    s.prep_days = analysis::deadline_days(tender);

    std::map<std::int64_t, double> reliabilities;
    for (const works::WorkItem& work : works) {
        SolutionRow row;
        row.work_id = work.id;
        row.work = work.name;
        row.options = options_for(work, offers, vat_payer, reliabilities);
        score_options(row.options, w, s.deadline_days);
        if (!row.options.empty()) {
            row.choice = row.options.front();
            if (const auto it = forced.find(work.id); it != forced.end())
                for (const SolutionOption& o : row.options)
                    if (o.quote_id.value_or(0) == it->second) {
                        row.choice = o;
                        break;
                    }
            row.alternatives = int(row.options.size()) - 1;
        }
        if (!row.choice) {
            s.gaps.push_back(work.name);
        } else {
            const SolutionOption& c = *row.choice;
            s.works_cost_net += c.net;
            if (c.kind == "self" && c.no_price)
                s.warnings.push_back("Не вказано собівартість власних робіт: " + util::left(work.name, 60));
            if (!c.fits_deadline)
                s.warnings.push_back("Строк " + std::to_string(*c.term_days) +
                                     " дн. > строку тендера: " + util::left(work.name, 60));
        }
        s.rows.push_back(std::move(row));
    }

    s.total_cost_net = (s.works_cost_net + s.goods_cost) * (1 + s.overhead_pct / 100);
    const Json& value = util::field(tender, "value");
    s.budget = util::num_field(value, "amount");
    const bool with_vat = util::flag(value, "valueAddedTaxIncluded", true);
    s.revenue = vat_payer && with_vat ? s.budget / 1.2 : s.budget;
    s.margin = s.revenue - s.total_cost_net;
    if (s.revenue != 0)
        s.margin_pct = s.margin / s.revenue * 100;

    s.coverage = works::coverage(works, offers);
    s.coverage.rows.clear();

    std::optional<analysis::EstimateBasis> basis;
    if (s.revenue != 0 && s.total_cost_net > 0) {
        const std::int64_t longest = longest_term(s.rows);
        basis = analysis::EstimateBasis{s.revenue, s.total_cost_net,
                                        "рішення " + util::local_time_text("yyyy-MM-dd"),
                                        longest ? std::optional<double>(double(longest)) : std::nullopt};
    }
    const analysis::Verdict v =
        analysis::feasibility_verdict(tender, basis, {}, std::nullopt, std::nullopt,
                                      analysis::Coverage{s.coverage.n, s.coverage.gaps, s.coverage.open});
    s.verdict = {v.score, v.verdict, v.color};
    s.factors = v.factors;
    s.created = util::local_time_text("yyyy-MM-dd HH:mm");
    return s;
}

// ---- the stored solution ----

void save_solution(const std::string& key, const Solution& solution)
{
    if (!key.empty())
        storage::cache_put("solutions", "tender_key", key, Json(solution));
}

std::optional<Solution> get_solution(const std::string& key)
{
    if (key.empty())
        return std::nullopt;
    const auto stored = storage::cache_get("solutions", "tender_key", key);
    if (!stored || !stored->is_object())
        return std::nullopt;
    return stored->get<Solution>();
}

Json stored_solution(const std::string& key)
{
    const auto s = get_solution(key);
    return s ? Json(*s) : Json(nullptr);
}

std::optional<analysis::EstimateBasis> solution_est(const Solution& solution)
{
    if (solution.revenue == 0 || solution.total_cost_net == 0)
        return std::nullopt;
    const std::int64_t longest = longest_term(solution.rows);
    return analysis::EstimateBasis{solution.revenue, solution.total_cost_net, "рішення " + solution.created,
                                   longest ? std::optional<double>(double(longest)) : std::nullopt};
}

} // namespace assembly
