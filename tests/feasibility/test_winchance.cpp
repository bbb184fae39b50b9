// The chance of winning: each step's multiplier and line, shown by a table of situations, the
// bounds, the verdict factor made of it, and the reviews read back from the store.
#include <gtest/gtest.h>

#include "core/prozorro.h"
#include "core/storage.h"
#include "support/fake_portal.h"
#include "feasibility/winchance.h"
#include "support/data_dir.h"

namespace {

using analysis::Participant;
using fake_portal::Built;

// Only similar tenders built with this code count as the buyer's history; similar() otherwise uses
// the buyer "other".
const std::string BUYER = "01986351";

// A similar tender: `bidders` distinct bidders; won by `winner` (none when empty).
Json similar(const std::string& tid, int bidders, const std::string& winner = {},
             const std::string& buyer = "other", const std::string& status = "complete")
{
    Built b{.tid = tid, .buyer_code = buyer, .status = status};
    // The winner's code goes to bidder 0 and the rest get codes made of the tid and index, such as
    // "B-0-1", so a supplier recurs across tenders only through the winner argument.
    for (int i = 0; i < bidders; ++i)
        b.bidders.emplace_back(i == 0 && !winner.empty() ? winner : tid + "-" + std::to_string(i), 90000);
    // Index 0 is the place the loop gave the winner, so a winner needs at least one bidder. With
    // no winner there is no award, as in the cancelled cases.
    if (!winner.empty()) {
        b.winner = 0;
        b.award = 90000;
    }
    return prozorro::normalize_tender(fake_portal::build(b));
}

std::vector<Json> repeat(int n, const std::function<Json(int)>& make)
{
    std::vector<Json> out;
    for (int i = 0; i < n; ++i)
        out.push_back(make(i));
    return out;
}

// The left list is taken by value and extended, so neither operand changes.
std::vector<Json> operator+(std::vector<Json> a, const std::vector<Json>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The tender being judged, with no bidders set. A similar tender with the same tid "UA-OWN" must
// be recognised as this one and left out.
Json own_tender()
{
    Built b{.tid = "UA-OWN", .buyer_code = BUYER};
    return prozorro::normalize_tender(fake_portal::build(b));
}

Participant rival_with(const std::string& name, double win_rate, int decided)
{
    Participant p;
    p.name = name;
    p.roles = {"bid"};
    analysis::CompetitorHistory h;
    h.win_rate = win_rate;
    h.sample_decided = decided;
    p.hist = h;
    return p;
}

std::vector<Json> reviews(std::initializer_list<const char*> outcomes)
{
    std::vector<Json> out;
    for (const char* o : outcomes)
        out.push_back({{"outcome", o}});
    return out;
}

// Each case judges the same tender and varies only the evidence around it. The steps multiply, and
// their lines come in a fixed order: competition, buyer, rivals, own reviews.
TEST(WinChance, AppliesEachStepInOrder)
{
    // The number in brackets counts the buyer's similar tenders. This line goes with no
    // multiplier, so 33.3 stays 33.3.
    const std::string thin0 = "історії замовника в схожих закупівлях мало (0)";
    const std::string no_data = "немає даних про конкуренцію — беру 3 учасники";
    // Similar tenders of the buyer with two bidders each, won by the given codes.
    const auto buyer_won = [](std::vector<std::string> winners) {
        std::vector<Json> out;
        for (std::size_t i = 0; i < winners.size(); ++i)
            out.push_back(similar("B-" + std::to_string(i), 2, winners[i], BUYER));
        return out;
    };
    // Cancelled and unsuccessful tenders stay out of the median: a buyer with three won and two
    // such tenders still gets "3 схожих" here. Tenders still in qualification are counted.
    const auto two_bidders = "CPV/регіон: медіана 2 учасн. у 3 схожих → з нами ≈3";
    struct Case
    {
        const char* what;
        Json tender;
        std::vector<Json> similar;
        // Two strong rivals lower the chance once, to 26.7 and not 21.3. The line names the first,
        // with its legal form shortened to ТОВ and the name cut at 40 characters.
        std::vector<Participant> participants;
        // Pending and cancelled reviews are not results, so two wins among four reviews are too
        // few to change the chance; lost and disqualified both count as not won.
        std::vector<Json> reviews;
        // A percentage rounded to one decimal: EXPECT_DOUBLE_EQ allows only a few units in the
        // last place, so 33.333 would fail against 33.3.
        double chance;
        std::vector<std::string> lines;
    };
    // The start is 100 / e, where e is the expected number of bidders including us: 3 gives 33.3,
    // 2 gives 50, 3.5 gives 28.6. Weak competition then multiplies 50 by 1.15 (57.5). From 33.3,
    // an own supplier takes half (16.7), a frequent winner or strong rival 0.8 (26.7), varied
    // winners 1.1 (36.7), with frequent cancelling a further 0.85 (31.2), and one win in four
    // reviews 0.925 (30.8).
    const std::vector<Case> cases = {
        {"nothing known", own_tender(), {}, {}, {}, 33.3, {no_data, thin0}},
        {"one bid in the tender",
         own_tender(),
         {},
         {rival_with("Учасник", 0.1, 1)},
         {},
         50.0,
         {"у тендері вже 1 пропозицій → нас буде ≈2", thin0}},
        {"three bids",
         own_tender(),
         {},
         {rival_with("А", 0, 0), rival_with("Б", 0, 0), rival_with("В", 0, 0)},
         {},
         25.0,
         {"у тендері вже 3 пропозицій → нас буде ≈4", thin0}},
        {"weak competition in similar tenders",
         own_tender(),
         {similar("1", 1), similar("2", 1), similar("3", 1), similar("4", 2), similar("5", 3)},
         {},
         {},
         57.5,
         {"CPV/регіон: медіана 1 учасн. у 5 схожих → з нами ≈2",
          "60% схожих — з одним учасником (слабка конкуренція) ↑", thin0}},
        {"an even count takes the mean of the middle two",
         own_tender(),
         {similar("1", 2), similar("2", 3), similar("3", 0)},
         {},
         {},
         28.6,
         {"CPV/регіон: медіана 2.5 учасн. у 2 схожих → з нами ≈3.5", thin0}},
        {"the tender itself is not among the similar",
         own_tender(),
         {similar("UA-OWN", 1)},
         {},
         {},
         33.3,
         {no_data, thin0}},
        {"the buyer's own supplier",
         own_tender(),
         buyer_won({"11111111", "11111111", "11111111"}),
         {},
         {},
         16.7,
         {two_bidders, "замовник: 3 з 3 схожих виграв «ТОВ \"Учасник 11111111\"» — «свій» постачальник ↓↓"}},
        {"a frequent winner of the buyer",
         own_tender(),
         buyer_won({"11111111", "11111111", "22222222", "33333333"}),
         {},
         {},
         26.7,
         {"CPV/регіон: медіана 2 учасн. у 4 схожих → з нами ≈3",
          "замовник: 2 з 4 виграв «ТОВ \"Учасник 11111111\"» ↓"}},
        {"varied winners",
         own_tender(),
         buyer_won({"11111111", "22222222", "33333333"}),
         {},
         {},
         36.7,
         {two_bidders, "замовник: переможці різні (3 на 3 закупівель) ↑"}},
        {"a buyer that cancels often",
         own_tender(),
         buyer_won({"11111111", "22222222", "33333333"}) +
             std::vector<Json>{similar("C-1", 1, {}, BUYER, "cancelled"),
                               similar("C-2", 1, {}, BUYER, "unsuccessful")},
         {},
         {},
         31.2,
         {two_bidders, "замовник: переможці різні (3 на 3 закупівель) ↑",
          "замовник часто скасовує (2 з 5) — ризик, що закупівля не відбудеться"}},
        {"two similar tenders of the buyer are too few",
         own_tender(),
         buyer_won({"11111111", "11111111"}),
         {},
         {},
         33.3,
         {"CPV/регіон: медіана 2 учасн. у 2 схожих → з нами ≈3",
          "історії замовника в схожих закупівлях мало (2)"}},
        {"three of the buyer without an active award",
         own_tender(),
         repeat(
             3,
             [](int i) { return similar("N-" + std::to_string(i), 2, {}, BUYER, "active.qualification"); }),
         {},
         {},
         33.3,
         {two_bidders, "історії замовника в схожих закупівлях мало (3)"}},
        {"two strong rivals lower it once",
         own_tender(),
         {},
         {rival_with("ТОВАРИСТВО З ОБМЕЖЕНОЮ ВІДПОВІДАЛЬНІСТЮ «Сильний і дуже довгий назвою конкурент»", 0.6,
                     5),
          rival_with("Другий", 0.9, 10)},
         {},
         26.7,
         {"у тендері вже 2 пропозицій → нас буде ≈3", thin0,
          "є сильний конкурент: ТОВ «Сильний і дуже довгий назвою конкур (win rate 60%) ↓"}},
        {"a rival of few decided tenders is not strong",
         own_tender(),
         {},
         {rival_with("Новачок", 1.0, 4)},
         {},
         50.0,
         {"у тендері вже 1 пропозицій → нас буде ≈2", thin0}},
        {"two reviewed results change nothing",
         own_tender(),
         {},
         {},
         reviews({"won", "won", "pending", "cancelled"}),
         33.3,
         {no_data, thin0}},
        {"four reviewed results, one won",
         own_tender(),
         {},
         {},
         reviews({"won", "lost", "disqualified", "lost"}),
         30.8,
         {no_data, thin0, "ваша історія: виграно 25% з 4 розібраних"}},
    };
    for (const auto& c : cases) {
        std::vector<Participant> ps = c.participants;
        const auto w = winchance::win_chance(c.tender, c.similar, ps, c.reviews);
        EXPECT_DOUBLE_EQ(w.chance, c.chance) << c.what;
        EXPECT_EQ(w.lines, c.lines) << c.what;
    }
}

TEST(WinChance, CountsTheBuyersTendersAndExpectedBidders)
{
    const std::vector<Json> sim = {similar("B-1", 2, "11111111", BUYER),
                                   similar("B-2", 1, {}, BUYER, "cancelled"), similar("O-1", 3, "22222222"),
                                   similar("UA-OWN", 2)};
    // UA-OWN is dropped, leaving B-1, B-2 and O-1. The cancelled B-2 still counts for the buyer.
    const auto w = winchance::win_chance(own_tender(), sim);
    EXPECT_EQ(w.n_similar, 3);
    EXPECT_EQ(w.n_customer, 2);
    // Bidders from the tenders with a result only: 2 and 3.
    EXPECT_DOUBLE_EQ(w.expected_bidders, 3.5);
    // A tender without a buyer gives no buyer line at all.
    Json anonymous = own_tender();
    // With an empty identifier there is no buyer code to match, so even the line about thin
    // history is absent.
    anonymous["procuringEntity"] = {
        {"name", "-"}, {"identifier", Json::object()}, {"address", Json::object()}};
    EXPECT_EQ(winchance::win_chance(anonymous, {}).lines,
              (std::vector<std::string>{"немає даних про конкуренцію — беру 3 учасники"}));
}

TEST(WinChance, LowestEdgeIsThreePercent)
{
    // 8 bids: e = 9, 11.1 %; the buyer's own supplier halves it, cancellations, a strong rival and
    // three lost reviews bring it to 2.6 %, which the bound lifts to 3.0.
    std::vector<Json> sim;
    for (int i = 0; i < 3; ++i)
        sim.push_back(similar("B-" + std::to_string(i), 2, "11111111", BUYER));
    sim.push_back(similar("C-1", 2, {}, BUYER, "cancelled"));
    sim.push_back(similar("C-2", 2, {}, BUYER, "cancelled"));
    std::vector<Participant> ps(8, rival_with("Звичайний", 0.1, 2));
    // Replaces one of the eight instead of adding a ninth, so e stays 9.
    ps[0] = rival_with("Сильний", 0.7, 9);
    // Without the lost reviews, 11.1 times 0.5, 0.85 and 0.8 is about 3.8, still above the bound,
    // so the reviews are needed to reach it.
    const auto w = winchance::win_chance(own_tender(), sim, ps, reviews({"lost", "lost", "lost"}));
    EXPECT_DOUBLE_EQ(w.chance, 3.0);
    ASSERT_EQ(w.lines.size(), 5u);
    EXPECT_EQ(w.lines.back(), "ваша історія: виграно 0% з 3 розібраних");
}

// The score is twice the chance, capped at 100: 40 gives 80, and 60 gives 100 instead of 120.
TEST(WinChance, MakesTheVerdictFactor)
{
    struct Case
    {
        double chance;
        double score;
    };
    for (const auto& c : std::vector<Case>{{40, 80}, {60, 100}, {3, 6}, {33.3, 66.6}}) {
        winchance::WinChance w;
        w.chance = c.chance;
        w.lines = {"a", "b"};
        const auto f = winchance::chance_factor(w);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->name, "Шанс перемоги");
        EXPECT_DOUBLE_EQ(*f->score, c.score);
        EXPECT_DOUBLE_EQ(f->weight, 1.5);
    }
    EXPECT_FALSE(winchance::chance_factor(std::nullopt));

    winchance::WinChance w;
    w.chance = 33.3;
    // Together the lines pass 400 characters, and "ґ" takes two bytes in UTF-8, so a cut by bytes
    // would differ from one by characters.
    w.lines = {std::string(200, 'x'), "ґ" + std::string(200, 'y')};
    const auto f = winchance::chance_factor(w);
    // substr works on bytes, so the prefix length is taken in bytes too. The 300-character limit
    // checked next covers the joined lines without this prefix.
    EXPECT_EQ(f->comment.substr(0, std::string("≈33%: ").size()), "≈33%: ");
    EXPECT_EQ(util::char_len(f->comment), util::char_len("≈33%: ") + 300);
}

class Reviews : public support::DataDirTest
{
};

TEST_F(Reviews, ReadsStoredReviewsNewestFirst)
{
    storage::execute("INSERT INTO reviews (tender_key, data, ts) VALUES (?, ?, ?)",
                     {"a", R"({"outcome":"won"})", 10});
    // The newest row holds broken JSON and is skipped without failing the read, so c (ts 20) comes
    // first and a (ts 10) second.
    storage::execute("INSERT INTO reviews (tender_key, data, ts) VALUES (?, ?, ?)", {"b", "{broken", 30});
    storage::execute("INSERT INTO reviews (tender_key, data, ts) VALUES (?, ?, ?)",
                     {"c", R"({"outcome":"lost"})", 20});
    const auto list = winchance::stored_reviews();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["outcome"], "lost");
    EXPECT_EQ(list[1]["outcome"], "won");
}

} // namespace
