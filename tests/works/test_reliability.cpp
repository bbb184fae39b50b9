// Partner reliability and the sub-contractor rating over stored requests, offers and staffing,
// the partners that suit a work for the executor search, and a partner's history.
#include "works/reliability.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/storage.h"
#include "partners/partners.h"
#include "support/data_dir.h"

namespace {

using reliability::reliability;

constexpr double T0 = 1796000000; // a fixed moment; days are added to it
constexpr double DAY = 86400;

class Reliability : public support::DataDirTest
{
protected:
    // The fixed clock outlives a single test object, so it is cleared here. A test that called
    // at() would otherwise hand its moment on to the next test in the same process.
    void TearDown() override
    {
        util::set_fixed_time(std::nullopt);
        support::DataDirTest::TearDown();
    }
    // Leaving out the rating stores no "rating" key at all, which is not the same as 0.0. Without
    // stars the manual part of the score takes its neutral 60, while a stored 0.0 counts as 0. The
    // name and rating overwrite keys of the same name in `more`.
    static std::int64_t partner(const std::string& name, std::optional<double> rating = std::nullopt,
                                const Json& more = Json::object())
    {
        Json record = more;
        record["name"] = name;
        if (rating)
            record["rating"] = *rating;
        return partners::upsert_partner(record);
    }
    static void at(double ts) { util::set_fixed_time(ts); }
    // A request with the explicit status "sent", which is what makes it count in rfq_sent. It is
    // stored under the current clock, so a test that cares about answer times calls at() first.
    static std::int64_t sent(std::int64_t pid, const std::string& tender, const std::string& work)
    {
        return partners::add_rfq(tender, "UA-" + tender, work, pid, "Запит КП", "", "", "", "sent");
    }
    // With vat set, the price is taken to include the tax: 132000 is compared as 110000 net. The
    // status alone tells how the work went, so "done" and "late" are offers too.
    static std::int64_t offer(std::int64_t pid, const std::string& tender, const std::string& work,
                              double price, const std::string& status = "received", bool vat = false,
                              std::optional<std::int64_t> term = std::nullopt)
    {
        return partners::add_quote(tender, "UA-" + tender, work, pid, price, vat, term, "", "", status);
    }
    // Writes the staffing row straight into the table, past the partners module. Replacing on
    // conflict lets a test store a second record for the same partner.
    static void staffing(std::int64_t pid, const Json& record)
    {
        storage::execute("INSERT OR REPLACE INTO partner_staffing (partner_id, data, ts) VALUES (?, ?, 0)",
                         {pid, record.dump()});
    }
};

// The base is 0.5 × manual rating + 20 × answered share + 10 × accepted share + 20 × on-time
// share. A part without data takes a neutral value: 60, 0.60, 0.50 and 0.70, which gives 30 + 12 +
// 5 + 14 = 61.
TEST_F(Reliability, SharesTakeTheirNeutralValuesWithoutData)
{
    struct Case
    {
        std::optional<double> stars;
        int sent, drafts;
        std::vector<std::string> quotes; // statuses
        double base;
        std::string formula;
    };
    // In the five-star case, three offers to two requests cap the answered share at 1.00. "done"
    // and "late" both count as accepted, so 2 of 3 gives 0.67, and one of the two finished works
    // was on time, 0.50. The sum 50 + 20 + 6.67 + 10 is rounded to 86.7. In the one-star case, one
    // offer to four requests gives 0.25, and a rejected offer leaves the on-time share neutral
    // because nothing was finished.
    const std::vector<Case> cases = {
        {{},
         0,
         0,
         {},
         61,
         "50%×ручна 60 + 20×відповіді 0.60 + 10×прийняті 0.50 + 20×вчасно 0.70 = 61.0; кадровий ризик −0"},
        {5,
         2,
         0,
         {"done", "late", "received"},
         86.7,
         "50%×ручна 100 + 20×відповіді 1.00 + 10×прийняті 0.67 + 20×вчасно 0.50 = 86.7; кадровий ризик −0"},
        // Drafts are no requests; offers without any request still count, capped at a full share.
        {3,
         0,
         2,
         {"accepted"},
         30 + 12 + 10 + 14,
         "50%×ручна 60 + 20×відповіді 0.60 + 10×прийняті 1.00 + 20×вчасно 0.70 = 66.0; кадровий ризик −0"},
        {1,
         4,
         0,
         {"rejected"},
         10 + 5 + 0 + 14,
         "50%×ручна 20 + 20×відповіді 0.25 + 10×прийняті 0.00 + 20×вчасно 0.70 = 29.0; кадровий ризик −0"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives each case a partner name and, for requests sent and offers, a tender
        // of its own. It also labels the failures.
        const auto pid = partner("Партнер " + std::to_string(++n), c.stars);
        // The requests name works w0, w1 and so on, while the offers below all name "w". The
        // answered share therefore has to come from the two totals, without pairing an offer with
        // its request.
        for (int i = 0; i < c.sent; ++i)
            sent(pid, "t" + std::to_string(n), "w" + std::to_string(i));
        // No status is passed here, so the request is stored as a draft. The check of rfq_sent
        // against c.sent shows that drafts stay out of the count.
        for (int i = 0; i < c.drafts; ++i)
            partners::add_rfq("t", "UA-t", "w", pid, "чернетка", "", "");
        for (const std::string& s : c.quotes)
            offer(pid, "t" + std::to_string(n), "w", 1000, s);
        const auto r = reliability(pid);
        // The comparison is almost exact, so the base must already be rounded to one decimal: an
        // unrounded 86.666… would fail. The score equals the base because these partners have no
        // staffing record and so no penalty.
        EXPECT_DOUBLE_EQ(r.base, c.base) << n;
        EXPECT_DOUBLE_EQ(r.score, c.base) << n;
        EXPECT_EQ(r.formula, c.formula) << n;
        EXPECT_EQ(r.rfq_sent, c.sent) << n;
        EXPECT_EQ(r.quotes, int(c.quotes.size())) << n;
    }
    // A partner that is not in the database counts as one without stars.
    EXPECT_DOUBLE_EQ(reliability(999).score, 61);
}

TEST_F(Reliability, CountsAcceptedDoneAndLateOffers)
{
    // Accepted is a running total of everything that got past acceptance: one "accepted", two
    // "done" and one "late" make 4. "received" and "rejected" add to the number of quotes alone.
    const auto pid = partner("Альфа");
    for (const char* s : {"received", "accepted", "done", "done", "late", "rejected"})
        offer(pid, "t", "w", 1000, s);
    const Json r = reliability::to_json(reliability(pid));
    EXPECT_EQ(r["quotes"], 6);
    EXPECT_EQ(r["accepted"], 4);
    EXPECT_EQ(r["done"], 2);
    EXPECT_EQ(r["late"], 1);
}

TEST_F(Reliability, TheStaffingPenaltyComesOffTheBaseButNeverBelowZero)
{
    // The date comes from the clock at run time instead of a constant, so the record is dated
    // today whenever the test runs.
    const Json high = {{"self",
                        {{"available", 10},
                         {"no_restrictions", 3},
                         {"risk", "high"},
                         {"date", util::local_time_text("yyyy-MM-dd")},
                         {"source", "зі слів виконавця"}}}};
    const auto alpha = partner("Альфа");
    staffing(alpha, high);
    const auto r = reliability(alpha);
    EXPECT_DOUBLE_EQ(r.base, 61);
    // The expected score is built from the penalty the call returned, so the size of the penalty
    // can change without touching this test. The next check is then needed: with a penalty of 0
    // this line would hold trivially.
    EXPECT_DOUBLE_EQ(r.score, 61 - r.staffing_penalty);
    EXPECT_GT(r.staffing_penalty, 0);
    EXPECT_EQ(r.staffing_risk, "high");
    EXPECT_FALSE(r.staffing_explain.empty());
    EXPECT_NE(r.formula.find("; кадровий ризик −" + util::num_shortest(r.staffing_penalty)),
              std::string::npos);

    // No stars, one late offer out of ten requests: base 0 + 2 + 10 + 0 = 12, below the penalty.
    const auto beta = partner("Бета", 0.0);
    for (int i = 0; i < 10; ++i)
        sent(beta, "t", "w" + std::to_string(i));
    offer(beta, "t", "w0", 1000, "late");
    staffing(beta, high);
    const auto low = reliability(beta);
    // The base is reported as it was before the penalty, and the floor at zero applies to the
    // score alone.
    EXPECT_DOUBLE_EQ(low.base, 12);
    EXPECT_DOUBLE_EQ(low.score, 0);
}

// The five stars given by hand do not feed the sub-contractor rating, which needs requests, offers
// or finished works. Metrics without data become null in the JSON, while unanswered is a plain
// count and stays 0.
TEST_F(Reliability, SubRatingWithoutDataIsNone)
{
    const auto pid = partner("Альфа", 5.0);
    const auto r = reliability::sub_rating(pid);
    EXPECT_FALSE(r.rating);
    EXPECT_EQ(r.explain, "ще немає запитів / КП / виконаних робіт");
    const Json j = reliability::to_json(r);
    EXPECT_TRUE(j["speed_days"].is_null());
    EXPECT_TRUE(j["price_dev_pct"].is_null());
    EXPECT_TRUE(j["rating"].is_null());
    EXPECT_EQ(j["unanswered"], 0);
}

// Each metric gives a score with a weight, and the sum is divided by the weights of the metrics
// present, so a missing one does not pull the rating down. With two metrics: (80 × 0.35 + 30 ×
// 0.1) / 0.45 = 31 / 0.45, about 68.9.
TEST_F(Reliability, SubRatingWeighsTheMetricsItHas)
{
    struct Case
    {
        const char* what;
        // Held as a function so that the rows are written and the clock is moved when the loop
        // reaches the case, not while the table is being built.
        std::function<std::int64_t()> setup;
        std::optional<double> rating;
        std::string explain;
    };
    // The cases share one database, so each uses its own tender, t1 to t7. Reusing a tender and
    // work would mix the offers into one price median and shift the expected deviations.
    const std::vector<Case> cases = {
        {"one work finished on time",
         [] {
             const auto p = partner("А");
             offer(p, "t1", "w", 1000, "done");
             return p;
         },
         80, "виконано 1, із запізненням 0"},
        {"three works requested, one answered after 2.5 days",
         [] {
             const auto p = partner("Б");
             at(T0);
             for (const char* w : {"w1", "w2", "w3"})
                 sent(p, "t2", w);
             at(T0 + 2.5 * DAY);
             offer(p, "t2", "w1", 1000);
             return p;
         },
         (80 * 0.35 + 30 * 0.1) / 0.45, "відповідає за 2.5 дн. (1 КП); без відповіді: 2"},
        {"an offer recorded before its request has no answer time",
         [] {
             const auto p = partner("В");
             at(T0);
             offer(p, "t3", "w1", 1000);
             at(T0 + DAY);
             sent(p, "t3", "w1");
             return p;
         },
         std::nullopt, "ще немає запитів / КП / виконаних робіт"},
        {"the latest earlier request counts; a slow answer scores 20",
         [] {
             // Two requests for the same work are two days apart. The answer on day 10 is measured
             // from the later one, which gives 8 days and not 10.
             const auto p = partner("Г");
             at(T0);
             sent(p, "t4", "w1");
             at(T0 + 2 * DAY);
             sent(p, "t4", "w1");
             at(T0 + 10 * DAY);
             offer(p, "t4", "w1", 1000);
             return p;
         },
         20, "відповідає за 8 дн. (1 КП)"},
        {"a price 4.8 % above the median of two partners' offers",
         [] {
             const auto p = partner("Д");
             const auto other = partner("Е");
             // The net price is 110000 and the other partner asks 100000, so the median is 105000
             // and the deviation 5000 / 105000 = +4.8 %. If the offer of 1 for w2 were counted as
             // a peer, the median would drop to 100000 and the deviation would read +10 %.
             offer(p, "t5", "w1", 132000, "received", true); // net 110 000
             offer(other, "t5", "w1", 100000);
             offer(other, "t5", "w2", 1); // another work: not a peer
             return p;
         },
         60, "ціна +4.8% до медіани КП (1)"},
        {"the cheapest of three scores 100",
         [] {
             const auto p = partner("Є");
             offer(p, "t6", "w1", 90000);
             offer(partner("Ж"), "t6", "w1", 100000);
             offer(partner("З"), "t6", "w1", 110000);
             return p;
         },
         100, "ціна -10.0% до медіани КП (1)"},
        {"peers of the same partner give no deviation",
         [] {
             const auto p = partner("И");
             // Both offers come from one partner, so there is nobody to compare with and no price
             // metric. What remains is the late work: none on time out of one gives 0, a real
             // rating and not a missing one.
             offer(p, "t7", "w1", 90000);
             offer(p, "t7", "w1", 100000, "late");
             return p;
         },
         0, "виконано 0, із запізненням 1"},
    };
    for (const Case& c : cases) {
        const auto r = reliability::sub_rating(c.setup());
        if (c.rating) {
            // Has to stop the test on failure, because the next line dereferences the optional.
            ASSERT_TRUE(r.rating) << c.what;
            // The tolerance is just over half of 0.1, enough for a rating rounded to one decimal.
            EXPECT_NEAR(*r.rating, *c.rating, 0.051) << c.what;
        } else {
            EXPECT_FALSE(r.rating) << c.what;
        }
        EXPECT_EQ(r.explain, c.explain) << c.what;
    }
}

TEST_F(Reliability, UnansweredComparesTheSizesOfTheTwoSets)
{
    const auto p = partner("Альфа");
    // One distinct requested work stands against three offered ones (w1, w9, w8). The difference
    // of -2 is raised to 0.
    sent(p, "t", "w1");
    sent(p, "t", "w1"); // the same work twice counts once
    offer(p, "t", "w1", 1000);
    offer(p, "u", "w9", 1000); // an offer without a request outweighs nothing below 0
    offer(p, "u", "w8", 1000);
    EXPECT_EQ(reliability::sub_metrics(p).unanswered, 0);
    // Matching work by work would leave w2, w3 and w4 unanswered, that is 3. Comparing the sizes
    // gives 4 - 3 = 1.
    sent(p, "t", "w2");
    sent(p, "t", "w3");
    sent(p, "t", "w4");
    // Four requested works, three answered ones (not matched one by one): 1.
    EXPECT_EQ(reliability::sub_metrics(p).unanswered, 1);
}

TEST_F(Reliability, PartnersForAWorkMatchByWorkTypeOrNotes)
{
    const auto vent =
        partner("Вента", std::nullopt, {{"work_types", {"Вентиляція"}}, {"region", "Київська обл."}});
    // Shares just the general word "Монтаж" with the work's name, which must not be enough to
    // match.
    partner("Монтажник", std::nullopt, {{"work_types", {"Монтаж"}}});
    // The work types do not fit; the match comes from the notes, where the word has another ending
    // than in the work type.
    const auto notes =
        partner("Аква", std::nullopt, {{"work_types", {"Сантехніка"}}, {"notes", "також вентиляційні"}});
    partner("Дах", std::nullopt, {{"work_types", {"Покрівля"}}});

    works::WorkItem w;
    w.id = "w1";
    w.name = "Монтаж систем вентиляції";
    w.work_type = "Вентиляція";
    // The region is given in lower case and without "обл.", yet it must match the stored "Київська
    // обл.".
    auto rows = reliability::partners_for(w, "київська");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["partner_id"], vent); // the region's 10 points first
    EXPECT_EQ(rows[0]["score"], 71.0);
    EXPECT_EQ(rows[0]["note"], "надійність 61");
    EXPECT_EQ(rows[0]["source"], "Партнер");
    EXPECT_EQ(rows[0]["sources"], Json::array({"Партнер"}));
    EXPECT_EQ(rows[0]["contact"]["telephone"], "");
    EXPECT_TRUE(rows[0]["sub_rating"].is_null());
    EXPECT_EQ(rows[1]["partner_id"], notes);
    EXPECT_EQ(rows[1]["score"], 61.0);

    // A work type of generic words only: the partners' work types against its name and keywords.
    w.work_type = "Монтаж";
    w.name = "Монтаж обладнання";
    w.keywords = "покрівля";
    rows = reliability::partners_for(w);
    // The partner whose type is exactly "Монтаж" stays out as well: a generic word does not match
    // even when both sides are equal. The roofer gets in through the keywords.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"], "Дах");
}

// The first three partners are added out of alphabetical order and tie at 61, so the result shows
// that equal scores are listed by name.
TEST_F(Reliability, PartnersForRankByScoreKeepingNameOrderAndLimit)
{
    for (const char* name : {"Гамма", "Альфа", "Бета"})
        partner(name, std::nullopt, {{"work_types", {"Електромонтаж"}}});
    const auto done = partner("Ясен", std::nullopt, {{"work_types", {"Електромонтаж"}}});
    // The reliability is 30 for the missing stars, 12 for the neutral answered share, 10 for one
    // accepted of one and 20 for one on time of one: 72. That puts this partner first although its
    // name sorts last.
    offer(done, "t", "w1", 1000, "done"); // reliability 72, rating 80: 72 + 2

    works::WorkItem w;
    w.name = "Електромонтажні роботи";
    w.work_type = "Електромонтаж";
    auto rows = reliability::partners_for(w);
    std::vector<std::string> names;
    for (const Json& r : rows)
        names.push_back(r["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Ясен", "Альфа", "Бета", "Гамма"}));
    EXPECT_DOUBLE_EQ(rows[0]["score"].get<double>(), 72 + 2);
    EXPECT_EQ(rows[0]["note"], "надійність 72, рейтинг 80 (виконано 1, із запізненням 0)");
    EXPECT_EQ(reliability::partners_for(w, "", 2).size(), 2u);
}

TEST_F(Reliability, HistoryListsRequestsAndOffersNewestDateFirst)
{
    const auto p = partner("Альфа");
    at(T0);
    // Taken while the clock is fixed and through the same local-time function, so the expected day
    // holds in any time zone.
    const std::string first_day = util::local_time_text("yyyy-MM-dd");
    // The subject is 130 characters long so that the cut to 120 in the history shows. Without a
    // status the request is a draft.
    partners::add_rfq("t", "UA-1", "w1", p, std::string(130, 'x'), "", "");
    offer(p, "t", "w1", 125000, "accepted", true, 30);
    at(T0 + 3 * DAY);
    const std::string later_day = util::local_time_text("yyyy-MM-dd");
    sent(p, "u", "w2");
    // Three edge cases in one offer: no public tender number, a price that rounds up to 10 000,
    // and a status without a translation, which is shown as it is.
    partners::add_quote("u", "", "w2", p, 9999.6, false, std::nullopt, "", "", "odd");

    const auto h = reliability::partner_history(p);
    ASSERT_EQ(h.size(), 4u);
    // Flattens an event into a list of strings, so one comparison covers all its fields and a
    // failure prints them together.
    const auto row = [](const reliability::HistoryEvent& e) {
        return std::vector<std::string>{e.date, e.kind, e.tender, e.detail, e.status};
    };
    // On the same date the request stands before the offer, though the dates themselves run from
    // newest to oldest.
    EXPECT_EQ(row(h[0]), (std::vector<std::string>{later_day, "Запит КП", "UA-u", "Запит КП", "надіслано"}));
    EXPECT_EQ(row(h[1]), (std::vector<std::string>{later_day, "КП", "", "10 000 грн", "odd"}));
    EXPECT_EQ(row(h[2]),
              (std::vector<std::string>{first_day, "Запит КП", "UA-1", std::string(120, 'x'), "чернетка"}));
    EXPECT_EQ(row(h[3]),
              (std::vector<std::string>{first_day, "КП", "UA-t", "125 000 грн з ПДВ, 30 дн.", "прийнято"}));
}

} // namespace
