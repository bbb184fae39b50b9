/*
 * Estimates our chance of winning a tender, in percent, and turns it into a factor for the
 * verdict. win_chance() starts from an equal share among the expected bidders, multiplies it by
 * corrections for weak competition, the buyer's past winners and cancellations, and a strong
 * rival, then blends in our own record and limits the result. Each correction also appends a line
 * of explanation, which chance_factor() joins into its comment. The order matters: the blend with
 * our record comes after the multipliers, so they do not scale that part. stored_reviews()
 * supplies reviews in the Json form the last argument expects.
 */
#include "feasibility/winchance.h"

#include <algorithm>
#include <cmath>

#include "core/prozorro.h"
#include "feasibility/analysis.h"
#include "feasibility/postmortem.h"

namespace winchance {

namespace {

using util::field;
using util::list;

constexpr std::size_t NAME_CHARS = 40;
constexpr std::size_t COMMENT_CHARS = 300;

// The buyer: its identifier, else its name ("-" is the record's mark of no name), else "".
std::string buyer_of(const Json& t)
{
    const Json& pe = field(t, "procuringEntity");
    std::string id = util::text_field(field(pe, "identifier"), "id");
    if (!id.empty())
        return id;
    std::string name = util::text_field(pe, "name");
    // Without this, all buyers recorded as "-" would compare equal and count as one customer.
    return name == "-" ? std::string() : name;
}

struct Winner
{
    std::string code;
    std::string name;
};

// The first supplier of the first active award.
std::optional<Winner> winner_of(const Json& t)
{
    for (const auto& award : list(t, "awards")) {
        if (util::text_field(award, "status") != "active")
            continue;
        const Json& suppliers = list(award, "suppliers");
        // An active award without suppliers ends the search; later awards are not tried.
        if (suppliers.empty())
            return std::nullopt;
        const Json& s = suppliers[0];
        const std::string name = prozorro::party_name(s);
        // The code may be empty when the party cannot be classified; win_chance() leaves such
        // winners out of its tally.
        return Winner{analysis::classify_party(field(s, "identifier"), name).code, name};
    }
    return std::nullopt;
}

std::string short_cut(const std::string& name)
{
    return util::left(util::short_name(name), NAME_CHARS);
}

} // namespace

Json to_json(const WinChance& w)
{
    return {{"chance", w.chance},
            {"lines", w.lines},
            {"n_similar", w.n_similar},
            {"n_customer", w.n_customer},
            {"expected_bidders", w.expected_bidders}};
}

WinChance win_chance(const Json& tender, const std::vector<Json>& similar,
                     const std::vector<analysis::Participant>& participants,
                     const std::vector<Json>& own_reviews)
{
    WinChance w;
    const std::string own_tid = util::text_field(tender, "tenderID");
    // Points into `similar`, so nothing is copied. The tender itself is dropped by id, otherwise
    // it would count as its own history.
    std::vector<const Json*> sim;
    for (const auto& t : similar)
        if (util::text_field(t, "tenderID") != own_tid)
            sim.push_back(&t);
    w.n_similar = static_cast<int>(sim.size());

    // Only parties with the "bid" role count as present competitors; those known from other roles
    // do not raise the number.
    const int n_now =
        static_cast<int>(std::count_if(participants.begin(), participants.end(), [](const auto& p) {
            return std::find(p.roles.begin(), p.roles.end(), "bid") != p.roles.end();
        }));
    std::vector<double> bidders;
    for (const Json* t : sim) {
        // Failed tenders say nothing about competition and are skipped here, but they stay in
        // `sim` for the cancellation share further down.
        if (analysis::is_failed(*t))
            continue;
        if (const int b = analysis::bidder_count(*t); b > 0)
            bidders.push_back(b);
    }

    // The bids already made take priority, then the median of similar tenders, then a flat 3. One
    // is added for us: 3 bids give e = 4 and a base chance of 25, a median of 2.5 gives 3.5 and
    // about 28.6.
    double e = 3;
    if (n_now > 0) {
        e = std::max(2, n_now + 1);
        w.lines.push_back("у тендері вже " + std::to_string(n_now) + " пропозицій → нас буде ≈" +
                          util::num_shortest(e));
    } else if (!bidders.empty()) {
        const double med = analysis::median(bidders);
        e = std::max(2.0, med + 1);
        w.lines.push_back("CPV/регіон: медіана " + util::num_shortest(med) + " учасн. у " +
                          std::to_string(bidders.size()) + " схожих → з нами ≈" + util::num_shortest(e));
    } else {
        w.lines.push_back("немає даних про конкуренцію — беру 3 учасники");
    }
    w.expected_bidders = e;
    double chance = 100 / e;

    if (!bidders.empty()) {
        // Share of similar tenders with exactly one bidder. With 4 of 10 it is 0.4, just enough,
        // and a base of 25 becomes 28.75. It applies even when the base came from the bids in the
        // tender itself.
        const double single = static_cast<double>(std::count(bidders.begin(), bidders.end(), 1.0)) /
                              static_cast<double>(bidders.size());
        if (single >= 0.4) {
            chance *= 1.15;
            w.lines.push_back(util::fmt_fixed(single * 100, 0) +
                              "% схожих — з одним учасником (слабка конкуренція) ↑");
        }
    }

    const std::string buyer = buyer_of(tender);
    std::vector<const Json*> mine;
    // An empty buyer would match every similar tender that also lacks one, so it gets no customer
    // history.
    if (!buyer.empty()) {
        for (const Json* t : sim)
            if (buyer_of(*t) == buyer)
                mine.push_back(t);
    }
    w.n_customer = static_cast<int>(mine.size());
    struct Wins
    {
        std::string code;
        std::string name; // the winner's name in the first tender of the buyer it won
        int n = 0;
    };
    // Wins are grouped by the winner's code, so different spellings of a name still add up; the
    // entries stay in order of first appearance.
    std::vector<Wins> wins;
    for (const Json* t : mine) {
        if (analysis::is_failed(*t))
            continue;
        const auto win = winner_of(*t);
        if (!win || win->code.empty())
            continue;
        auto it = std::find_if(wins.begin(), wins.end(), [&](const Wins& x) { return x.code == win->code; });
        if (it == wins.end())
            wins.push_back({win->code, win->name, 1});
        else
            ++it->n;
    }
    // Needs three tenders of this buyer and at least one known winner, which also keeps `total`
    // above zero.
    if (w.n_customer >= 3 && !wins.empty()) {
        const Wins* top = &wins.front();
        int total = 0;
        for (const auto& x : wins) {
            total += x.n;
            // The strict comparison leaves a tie with the winner seen first.
            if (x.n > top->n)
                top = &x;
        }
        // The share is taken of tenders with a known winner, not of n_customer. If 4 of 5 tenders
        // have one, split 3 to 1, it is 0.75 and the chance is halved.
        const double share = static_cast<double>(top->n) / total;
        const std::string k = std::to_string(top->n);
        const std::string of = std::to_string(total);
        if (share >= 0.6) {
            chance *= 0.5;
            w.lines.push_back("замовник: " + k + " з " + of + " схожих виграв «" + short_cut(top->name) +
                              "» — «свій» постачальник ↓↓");
        } else if (share >= 0.4) {
            chance *= 0.8;
            w.lines.push_back("замовник: " + k + " з " + of + " виграв «" + short_cut(top->name) + "» ↓");
        } else {
            chance *= 1.1;
            w.lines.push_back("замовник: переможці різні (" + std::to_string(wins.size()) + " на " + of +
                              " закупівель) ↑");
        }
        // Here the divisor is all of the buyer's tenders, failed ones included: 1 of 3 is 0.33 and
        // cuts the chance by 15%.
        const auto canc =
            std::count_if(mine.begin(), mine.end(), [](const Json* t) { return analysis::is_failed(*t); });
        if (static_cast<double>(canc) / w.n_customer >= 0.3) {
            w.lines.push_back("замовник часто скасовує (" + std::to_string(canc) + " з " +
                              std::to_string(w.n_customer) + ") — ризик, що закупівля не відбудеться");
            chance *= 0.85;
        }
    } else if (!buyer.empty()) {
        w.lines.push_back("історії замовника в схожих закупівлях мало (" + std::to_string(w.n_customer) +
                          ")");
    }

    // Stops at the first match in list order, so several strong rivals still lower the chance only
    // once. At least 5 decided tenders are required, so one lucky win does not make a rival
    // strong.
    const auto strong = std::find_if(participants.begin(), participants.end(), [](const auto& p) {
        return p.hist && p.hist->win_rate && *p.hist->win_rate >= 0.5 && p.hist->sample_decided >= 5;
    });
    if (strong != participants.end()) {
        chance *= 0.8;
        w.lines.push_back("є сильний конкурент: " + short_cut(strong->name) + " (win rate " +
                          util::fmt_fixed(*strong->hist->win_rate * 100, 0) + "%) ↓");
    }

    int decided = 0;
    int won = 0;
    for (const auto& r : own_reviews) {
        const std::string outcome = util::text_field(r, "outcome");
        // A disqualification counts as decided but not won; pending, cancelled and error reviews
        // are left out altogether.
        if (outcome == "won" || outcome == "lost" || outcome == "disqualified") {
            ++decided;
            won += outcome == "won";
        }
    }
    if (decided >= 3) {
        const double own = 100.0 * won / decided;
        // Our record weighs 30%: a chance of 25 with 2 wins in 4 gives 17.5 + 15 = 32.5.
        chance = 0.7 * chance + 0.3 * own;
        w.lines.push_back("ваша історія: виграно " + util::fmt_fixed(own, 0) + "% з " +
                          std::to_string(decided) + " розібраних");
    }

    // Limited to 3–90 first, so the result is never presented as certain either way, then rounded
    // to one decimal.
    w.chance = std::round(std::clamp(chance, 3.0, 90.0) * 10) / 10;
    return w;
}

std::optional<VerdictFactor> chance_factor(const std::optional<WinChance>& wc)
{
    if (!wc)
        return std::nullopt;
    VerdictFactor f;
    f.name = "Шанс перемоги";
    // Doubling makes a 50% chance already worth the full score of 100, while 25% scores 50.
    f.score = std::clamp(2 * wc->chance, 0.0, 100.0);
    f.weight = 1.5;
    // Only the joined lines are cut to length; the percentage in front always survives.
    f.comment =
        "≈" + util::fmt_fixed(wc->chance, 0) + "%: " + util::left(util::join(wc->lines, "; "), COMMENT_CHARS);
    return f;
}

std::vector<Json> stored_reviews()
{
    std::vector<Json> out;
    for (const auto& review : postmortem::list_reviews())
        out.push_back(postmortem::to_json(review));
    return out;
}

} // namespace winchance
