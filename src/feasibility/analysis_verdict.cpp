/*
 * Weighs whether a tender is worth bidding for. feasibility_verdict turns the estimate,
 * participants, market statistics, risks, coverage and win chance into factors with a score, a
 * weight and a comment; a missing estimate still leaves a factor, but one of weight 0. Tuned
 * weights are applied once the list is complete, and the weighted mean of the scored factors
 * becomes the overall score. The verdict text and colour follow from that score, but lack of data
 * and a negative margin after the typical discount are tested first.
 */
#include "feasibility/analysis.h"

#include <algorithm>
#include <limits>

#include "feasibility/postmortem.h"
#include "feasibility/winchance.h"

namespace analysis {

namespace {

using util::clip;
using util::field;
using util::fmt_fixed;
using util::number_or_null;

constexpr std::size_t NAME_CHARS = 40;
constexpr std::size_t SUMMARY_CHARS = 160;
// Bounds the typical discount only after a bias has been added to it.
constexpr double DISCOUNT_CAP = 0.9;
// Days the paperwork of a delivery takes on top of the logistics.
constexpr double PAPERWORK_DAYS = 5;

// Grey goes with verdicts that give no advice, orange with conditional ones.
const char* const COLOR_GREY = "#6c757d";
const char* const COLOR_RED = "#dc3545";
const char* const COLOR_ORANGE = "#fd7e14";
const char* const COLOR_GREEN = "#198754";

// Days from now to an ISO time: the reverse of its age.
std::optional<double> days_until(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    const auto ago = util::days_ago(value.get<std::string>());
    if (!ago)
        return std::nullopt;
    // An age is positive for the past, so a time three days ahead has the age -3 and comes out as
    // 3; a negative result means the time has passed.
    return -*ago;
}

bool has_role(const Participant& p, const char* role)
{
    return std::find(p.roles.begin(), p.roles.end(), role) != p.roles.end();
}

// The participant with the highest win rate; on equal rates more contracts, then the first met.
const Participant* strongest(const std::vector<Participant>& participants)
{
    // Points into the caller's vector, so it is valid only while that vector lives unchanged; null
    // when no participant has a win rate.
    const Participant* best = nullptr;
    for (const auto& p : participants) {
        if (!p.hist || !p.hist->win_rate)
            continue;
        if (!best || *p.hist->win_rate > *best->hist->win_rate ||
            (*p.hist->win_rate == *best->hist->win_rate &&
             p.hist->contracts_total > best->hist->contracts_total))
            best = &p;
    }
    return best;
}

// Takes the higher of two medians: the market's, floored at 0, and that of the participants' own
// average discounts. A market median of 0.08 and own discounts with a median of 0.12 give 0.12,
// and a bias of 0.03 makes it 0.15. Empty when neither source has a figure, whatever the bias.
std::optional<double> typical_discount(const std::optional<MarketStats>& market,
                                       const std::vector<Participant>& participants, double bias)
{
    std::optional<double> typical;
    if (market && market->median_discount)
        typical = std::max(0.0, *market->median_discount);
    std::vector<double> own;
    for (const auto& p : participants)
        if (p.hist && p.hist->avg_discount)
            own.push_back(*p.hist->avg_discount);
    if (!own.empty())
        typical = std::max(typical.value_or(0.0), median(own));
    if (typical && bias != 0)
        typical = std::min(DISCOUNT_CAP, *typical + bias);
    return typical;
}

// Steps rather than a slope, with each upper bound exclusive: 4.9 days score 40 and exactly 5
// score 70. Even a distant deadline stops at 90.
double deadline_score(double dd)
{
    if (dd < 0)
        return 0;
    if (dd < 2)
        return 10;
    if (dd < 5)
        return 40;
    if (dd < 10)
        return 70;
    return 90;
}

// The tuned weights replace the weights above 0 by name; a factor of weight 0 stays unused.
void apply_weights(std::vector<VerdictFactor>& factors, const Json& weights)
{
    if (!weights.is_object() || weights.empty())
        return;
    // Names are matched exactly, so the factor names given in feasibility_verdict double as keys
    // of the tuned weights: renaming a factor there detaches it from its tuned weight.
    for (auto& f : factors) {
        if (f.weight <= 0)
            continue;
        if (const auto it = weights.find(f.name); it != weights.end())
            if (const auto w = util::to_number(*it))
                f.weight = *w;
    }
}

} // namespace

Json to_json(const VerdictFactor& f)
{
    return {
        {"name", f.name}, {"score", number_or_null(f.score)}, {"weight", f.weight}, {"comment", f.comment}};
}

Json to_json(const Verdict& v)
{
    Json factors = Json::array();
    for (const auto& f : v.factors)
        factors.push_back(to_json(f));
    return {{"score", number_or_null(v.score)},
            {"verdict", v.verdict},
            {"color", v.color},
            {"factors", factors},
            {"typical_discount", number_or_null(v.typical_discount)},
            {"margin_after_discount", number_or_null(v.margin_after_discount)},
            {"win_chance", number_or_null(v.win_chance)}};
}

// Empty unless both sums are present and nonzero, since a margin needs the two of them. A missing
// number is read as 0 and so ends the same way.
std::optional<EstimateBasis> estimate_basis(const Json& entry)
{
    EstimateBasis est;
    est.revenue_basis = util::to_number(field(entry, "revenue_basis")).value_or(0);
    est.cost_basis = util::to_number(field(entry, "cost_basis")).value_or(0);
    if (est.revenue_basis == 0 || est.cost_basis == 0)
        return std::nullopt;
    est.estimate_date = util::text_field(entry, "estimate_date");
    est.delivery_days = util::to_number(field(entry, "delivery_days"));
    return est;
}

std::optional<double> deadline_days(const Json& tender)
{
    return days_until(field(field(tender, "tenderPeriod"), "endDate"));
}

std::optional<double> delivery_days(const Json& tender)
{
    std::optional<double> soonest;
    // The earliest dated item decides, as the whole delivery must meet it. Infinity stands in
    // until a first date is found, and items without a readable date are passed over.
    for (const auto& item : util::list(tender, "items"))
        if (const auto d = days_until(field(field(item, "deliveryDate"), "endDate")))
            soonest = std::min(soonest.value_or(std::numeric_limits<double>::infinity()), *d);
    return soonest;
}

Verdict feasibility_verdict(const Json& tender, const std::optional<EstimateBasis>& est,
                            const std::vector<Participant>& participants,
                            const std::optional<MarketStats>& market,
                            const std::optional<RiskAssessment>& risks,
                            const std::optional<Coverage>& coverage, const winchance::WinChance* chance)
{
    // Read once, so the bias and the weights of one verdict come from the same settings.
    const Json tuning = postmortem::tuning_cfg();
    const double bias = util::to_number(field(tuning, "discount_bias")).value_or(0);

    Verdict v;
    v.typical_discount = typical_discount(market, participants, bias);
    auto& factors = v.factors;

    // Checked again here because a caller can pass a basis that did not come from estimate_basis;
    // revenue is a divisor below.
    const bool priced = est && est->revenue_basis != 0 && est->cost_basis != 0;
    if (priced) {
        const double revenue = est->revenue_basis;
        const double cost = est->cost_basis;
        const double m0 = (revenue - cost) / revenue * 100;
        // A 30% margin earns the full 100. Revenue 1000 and cost 800 give a margin of 20% and a
        // score of about 66.7.
        factors.push_back({"Маржа за бюджетом", clip(m0 / 30 * 100), 2.0,
                           fmt_fixed(m0, 1) + "% (автосмета " + est->estimate_date + ")"});
        if (const auto typical = v.typical_discount) {
            const double price = revenue * (1 - *typical);
            // A discount of 100% or more leaves no price to divide by, so the margin is set to
            // -100. Otherwise, with revenue 1000, cost 800 and a discount of 0.1, the price is 900
            // and the margin 11.1%, which scores about 44 against a full mark at 25%.
            const double m1 = price <= 0 ? -100 : (price - cost) / price * 100;
            std::string comment = "знижка переможців ≈ " + fmt_fixed(*typical * 100, 1) + "%";
            if (bias != 0)
                comment += " (з поправкою +" + fmt_fixed(bias * 100, 1) + "% за вашими розборами)";
            comment += " → маржа " + fmt_fixed(m1, 1) + "%";
            factors.push_back({"Маржа після типової знижки", clip(m1 / 25 * 100), 3.0, comment});
            v.margin_after_discount = m1;
        }
    } else {
        // No score and weight 0: the factor appears in the list as a hint, yet neither enters the
        // mean nor can be given a tuned weight.
        factors.push_back({"Маржа", std::nullopt, 0.0, "немає автосмети — запустіть «Автосмета»"});
    }

    const auto bids = std::count_if(participants.begin(), participants.end(),
                                    [](const Participant& p) { return has_role(p, "bid"); });
    // Actual bids in this tender take precedence over the median of similar purchases. Both use
    // the same scale: one bidder scores 100 and each further one costs 15, so three score 70.
    if (bids > 0) {
        const double b = static_cast<double>(bids);
        factors.push_back(
            {"Конкуренція", clip(100 - (b - 1) * 15), 1.5, util::num_shortest(b) + " учасників у тендері"});
    } else if (market && market->median_bidders && *market->median_bidders != 0) {
        const double b = *market->median_bidders;
        factors.push_back({"Конкуренція", clip(100 - (b - 1) * 15), 1.5,
                           util::num_shortest(b) + " медіана в схожих закупівлях"});
    }

    const Participant* top = strongest(participants);
    if (top) {
        // strongest() returns only participants with a history and a win rate, so both can be
        // dereferenced here.
        const CompetitorHistory& h = *top->hist;
        const std::string name =
            util::left(util::short_name(top->name.empty() ? h.name : top->name), NAME_CHARS);
        factors.push_back({"Найсильніший конкурент", clip(100 - *h.win_rate * 100), 1.0,
                           name + ": win rate " + fmt_fixed(*h.win_rate * 100, 0) +
                               "% у конкурентних процедурах (" + std::to_string(h.sample_wins) + "/" +
                               std::to_string(h.sample_decided) + "), договорів " +
                               fmt_total(h.contracts_total)});
    }

    if (market && market->unsuccessful_share && market->n != 0) {
        // Failures weigh one and a half times: a share of 0.2 takes off 30 points and leaves 70.
        const double share = *market->unsuccessful_share;
        factors.push_back({"Ринок (схожі закупівлі)", clip(100 - share * 150), 0.5,
                           std::to_string(market->n) + " закупівель, неуспішних/скасованих " +
                               fmt_fixed(share * 100, 0) + "%"});
    }

    // A passed deadline still counts as a factor, with score 0, and pulls the mean down.
    if (const auto dd = deadline_days(tender)) {
        factors.push_back(
            {"Час на підготовку", deadline_score(*dd), 1.0,
             *dd >= 0 ? "до кінця подання " + fmt_fixed(*dd, 1) + " дн." : "подання завершено"});
    }

    if (const auto dl = delivery_days(tender); dl && est && est->delivery_days && *est->delivery_days != 0) {
        const double logistics = *est->delivery_days;
        const double need = logistics + PAPERWORK_DAYS;
        // Full marks need a 30% reserve. With 10 days of logistics the need is 15, so 20 days
        // score 90 (at least 19.5), 16 score 60 and 14 score 15.
        const double score = *dl >= 1.3 * need ? 90 : (*dl >= need ? 60 : 15);
        factors.push_back({"Встигаємо з поставкою", score, 1.5,
                           "строк поставки ~" + fmt_fixed(*dl, 0) + " дн., логістика ~" +
                               util::num_shortest(logistics) + " дн. + 5 на оформлення"});
    }

    if (risks && risks->risk_score) {
        // A high risk score is bad, so it is inverted: 70 becomes 30.
        factors.push_back({"Ризики (AI)", clip(100.0 - *risks->risk_score), 1.5,
                           util::left(risks->summary, SUMMARY_CHARS)});
    }

    if (coverage && coverage->n != 0) {
        const double n = coverage->n;
        // A job without a performer costs a whole job, an open choice half of one. Of 10 jobs with
        // 2 gaps and 2 open, 10 - 2 - 1 = 7 remain, which scores 70.
        factors.push_back({"Покриття робіт", clip(100 * (n - coverage->gaps - 0.5 * coverage->open) / n), 2.0,
                           std::to_string(coverage->n) + " робіт: без виконавця " +
                               std::to_string(coverage->gaps) + ", не обрано " +
                               std::to_string(coverage->open)});
    }

    if (chance) {
        // Reported even when chance_factor yields no factor for the mean.
        v.win_chance = chance->chance;
        if (auto f = winchance::chance_factor(*chance))
            factors.push_back(std::move(*f));
    }

    // Has to follow the last push_back and precede the sums, or some factors would keep their
    // default weights.
    apply_weights(factors, field(tuning, "weights"));

    double weighted = 0;
    double total = 0;
    for (const auto& f : factors) {
        // A factor without a score is left out of the divisor too, so missing data does not act as
        // a zero. A tuned weight of 0 or less switches a factor off here.
        if (f.score && f.weight > 0) {
            weighted += *f.score * f.weight;
            total += f.weight;
        }
    }
    // With nothing to divide by, the score stays empty and the verdict becomes the one for
    // insufficient data.
    if (total > 0)
        v.score = weighted / total;

    // Without a cost estimate and without anything known of the competition the score rests on
    // the dates and defaults alone: the verdict says it is preliminary and what it lacks, and
    // gives no advice.
    const bool competition = bids > 0 || top != nullptr || (market && market->n != 0);
    const int gaps = coverage ? coverage->gaps : 0;
    // The order of the branches matters: the later ones dereference the score, and a negative
    // margin after the discount overrules even a score of 80. The test for gaps must come before
    // the plain 65 threshold, which would otherwise take its cases.
    if (!v.score) {
        v.verdict = "Недостатньо даних";
        v.color = COLOR_GREY;
    } else if (!priced && !competition) {
        v.verdict = PRELIMINARY_VERDICT;
        v.color = COLOR_GREY;
    } else if (v.margin_after_discount && *v.margin_after_discount < 0) {
        v.verdict = "НЕ ВАРТО (NO-GO): після типової знижки маржа від'ємна";
        v.color = COLOR_RED;
    } else if (*v.score >= 65 && gaps != 0) {
        v.verdict = "ВАРТО, ЯКЩО закрити прогалини (" + std::to_string(gaps) + " робіт без виконавця)";
        v.color = COLOR_ORANGE;
    } else if (*v.score >= 65) {
        v.verdict = "ВАРТО (GO)";
        v.color = COLOR_GREEN;
    } else if (*v.score >= 45) {
        v.verdict = "ОБЕРЕЖНО: подавати лише з перевіркою ризиків";
        v.color = COLOR_ORANGE;
    } else {
        v.verdict = "НЕ ВАРТО (NO-GO)";
        v.color = COLOR_RED;
    }
    return v;
}

} // namespace analysis
