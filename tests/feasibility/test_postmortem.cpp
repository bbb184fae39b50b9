// Post-award reviews: the outcome and figures of one tender's review, our codes, a run over the
// funnel against the fake portal (awards won, lost, disqualified and cancelled, a public id the
// portal does not know, a loader that fails, a cancel), the tuning suggestions drawn from the
// reviews, and the tuning they change: applied in order, the last 20 remembered, a reset.
#include <gtest/gtest.h>

#include "core/prozorro.h"
#include "core/storage.h"
#include "feasibility/analysis.h"
#include "feasibility/postmortem.h"
#include "feasibility/winchance.h"
#include "funnel/funnel.h"
#include "search/profiles.h"
#include "support/data_dir.h"
#include "support/fake_portal.h"
#include "support/fake_services.h"

namespace {

using postmortem::Review;
using postmortem::TuningChange;
using postmortem::TuningSuggestion;

// Single-tender tests pass these codes to review_tender() directly, while the funnel run reads
// them from the monitor settings. A bid or award counts as ours when its party's identifier id
// matches one of them.
const std::string OURS = "12345678";
const std::string OTHER = "87654321";
const std::vector<std::string> CODES = {OURS};

Json party(const std::string& code, const std::string& name = {})
{
    return {{"name", name.empty() ? "ТОВ \"Учасник " + code + "\"" : name},
            {"identifier", {{"scheme", "UA-EDR"}, {"id", code}}}};
}

// Leaving out the amount omits the "value" key altogether, which is how the tables below model
// bids that are still hidden.
Json bid(const std::string& code, std::optional<double> amount)
{
    Json b = {{"tenderers", Json::array({party(code)})}};
    if (amount)
        b["value"] = {{"amount", *amount}, {"currency", "UAH"}};
    return b;
}

// The entries of `extra` are copied over the base award, so a key such as "title" or "documents"
// is added and a key that already exists would be replaced.
Json award(const std::string& status, const std::string& code, double amount,
           const Json& extra = Json::object())
{
    Json a = {{"status", status}, {"value", {{"amount", amount}}}, {"suppliers", Json::array({party(code)})}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        a[it.key()] = it.value();
    return a;
}

// Blank titles are kept as given, so a test can check that the review skips them.
Json docs(std::initializer_list<const char*> titles)
{
    Json out = Json::array();
    for (const char* t : titles)
        out.push_back({{"title", t}});
    return out;
}

// A raw tender record with these bids and awards.
Json tender(const std::string& tid, const std::string& status, Json bids, Json awards,
            double expected = 120000)
{
    // The internal id is derived from the public one. A review of "UA-9" is therefore expected
    // under the key "id-UA-9", which lets tests tell the two kinds of key apart.
    return {{"id", "id-" + tid},
            {"tenderID", tid},
            {"title", "Закупівля " + tid},
            {"status", status},
            {"value", {{"amount", expected}, {"currency", "UAH"}}},
            {"items", Json::array({{{"description", "Роботи"}}})},
            {"bids", bids},
            {"awards", awards}};
}

// Each case is one raw tender that is normalised and reviewed without any stored data, so the
// outcome rests only on the record, our codes and the optional funnel price.
TEST(Review, JudgesTheOutcomeAndItsFigures)
{
    const std::string other_winner = "переможець інший (не за ціною або дані неповні)";
    struct Case
    {
        const char* what;
        Json tender;
        // Our price as noted in the funnel. It stands in when the tender shows no amount for our
        // bid.
        std::optional<double> funnel_price;
        std::string outcome;
        std::string reason;
        int n_bids;
        std::optional<double> our_price;
        std::optional<int> our_rank;
        // Our price against the winner's, in percent of the winner's price and rounded to two
        // decimals. Empty when there is no winner or no price of ours.
        std::optional<double> delta;
    };
    // In UA-2 our price is the lower of our two bids, 90000, although the award went to 95000:
    // (90000 - 95000) / 95000 gives -5.26, and the 80000 bid puts us second. In UA-3 the rejection
    // outranks the cancelled status, and its trimmed title and description are joined into the
    // reason. In UA-5 neither bid has an amount, so the bid count is 0, there is no rank, and the
    // funnel's 105000 against 100000 gives 5 %.
    const std::vector<Case> cases = {
        {"won with the cheapest bid",
         tender("UA-1", "complete", {bid(OTHER, 105000), bid(OURS, 100000)}, {award("active", OURS, 100000)}),
         std::nullopt, "won", "перемога", 2, 100000.0, 1, 0.0},
        {"won, though another bid of ours was rejected",
         tender("UA-2", "complete", {bid(OURS, 90000), bid(OURS, 95000), bid(OTHER, 80000)},
                {award("unsuccessful", OURS, 90000, {{"title", "Невідповідність"}}),
                 award("active", OURS, 95000)}),
         std::nullopt, "won", "перемога", 3, 90000.0, 2, -5.26},
        {"our award rejected and the tender then cancelled",
         tender("UA-3", "cancelled", {bid(OURS, 90000)},
                {award("unsuccessful", OURS, 90000,
                       {{"title", " Відхилено "}, {"description", "не надано довідку про досвід"}})}),
         std::nullopt, "disqualified", "відхилено: Відхилено не надано довідку про досвід", 1, 90000.0, 1,
         std::nullopt},
        {"cancelled", tender("UA-4", "unsuccessful", Json::array(), Json::array()), std::nullopt, "cancelled",
         "закупівля unsuccessful", 0, std::nullopt, std::nullopt, std::nullopt},
        {"bids still hidden: our price from the funnel, 5 % above the winner's",
         tender("UA-5", "active.awarded", {bid(OURS, std::nullopt), bid(OTHER, std::nullopt)},
                {award("active", OTHER, 100000)}),
         105000.0, "lost", "ціна", 0, 105000.0, std::nullopt, 5.0},
        {"our price below the winner's",
         tender("UA-6", "complete", {bid(OTHER, 100000), bid(OURS, 97000)}, {award("active", OTHER, 100000)}),
         std::nullopt, "lost", other_winner, 2, 97000.0, 1, -3.0},
        {"a winner without our price",
         tender("UA-7", "complete", {bid(OTHER, 100000)}, {award("active", OTHER, 100000)}), std::nullopt,
         "lost", other_winner, 1, std::nullopt, std::nullopt, std::nullopt},
        {"no decision yet",
         tender("UA-8", "active.qualification", {bid(OURS, 99000)}, {award("pending", OURS, 99000)}),
         std::nullopt, "pending", "рішення ще немає", 1, 99000.0, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Review r =
            postmortem::review_tender(prozorro::normalize_tender(c.tender), CODES, c.funnel_price);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.n_bids, c.n_bids);
        EXPECT_EQ(r.our_price, c.our_price);
        EXPECT_EQ(r.our_rank, c.our_rank);
        // Presence is compared first and the values only when both exist. A missing figure is thus
        // reported as a failure instead of being read from an empty optional.
        EXPECT_EQ(r.delta_pct.has_value(), c.delta.has_value());
        if (r.delta_pct && c.delta) {
            EXPECT_DOUBLE_EQ(*r.delta_pct, *c.delta);
        }
        // The funnel status belongs to the row and not to the tender, so a review made directly
        // from a tender leaves it unset. run_reviews() fills it in.
        EXPECT_FALSE(r.pipeline_status);
    }
}

TEST(Review, ReadsWinnerRejectionsAndDiscount)
{
    // The record mixes the awkward cases: two equal bids of 100000, one rejection with no
    // explanation, one explained only by documents, and two active awards of which ours comes
    // second.
    const Json raw =
        tender("UA-9", "complete",
               {bid(OTHER, 101000), bid("22222222", 100000), bid(OURS, 100000), bid(OTHER, 90000)},
               {award("unsuccessful", "22222222", 100000),
                award("unsuccessful", OTHER, 90000,
                      {{"documents", docs({"Протокол", "", "Рішення", "Лист", "Акт", "Скан", "Ще"})}}),
                award("active", OTHER, 101000), award("active", OURS, 100000)},
               120000);
    const Review r = postmortem::review_tender(prozorro::normalize_tender(raw), CODES);
    EXPECT_EQ(r.key, "id-UA-9");
    EXPECT_EQ(r.n_bids, 4);
    // The lowest bid counts even though its award was rejected.
    EXPECT_EQ(r.min_bid, 90000.0);
    EXPECT_EQ(r.our_rank, 3); // equal amounts keep the bids' order
    ASSERT_TRUE(r.winner);    // the first active award only
    EXPECT_EQ(r.winner->code, OTHER);
    EXPECT_EQ(r.winner->amount, 101000.0);
    // Our own award is active as well, but the outcome follows the first active award, which is
    // the other bidder's.
    EXPECT_EQ(r.outcome, "lost");
    // Measured against the expected value: (120000 - 101000) / 120000 is 15.83 %.
    EXPECT_EQ(r.winner_discount_pct, 15.83);
    // Our 100000 against the winner's 101000: -1000 / 101000 is -0.99 %.
    EXPECT_DOUBLE_EQ(*r.delta_pct, -0.99);
    ASSERT_EQ(r.rejected.size(), 2u);
    EXPECT_TRUE(r.our_rejected.empty());
    // With no title, description or documents on the award, the reason falls back to a fixed text.
    EXPECT_EQ(r.rejected[0].reason, "причину не вказано в даних — див. протокол на Prozorro");
    // The award lists seven titles, one of them blank. The blank is skipped, the reason quotes the
    // first three that remain, and the docs list keeps the first five, so "Ще" is dropped.
    EXPECT_EQ(r.rejected[1].reason, "див. документи рішення: Протокол; Рішення; Лист");
    EXPECT_EQ(r.rejected[1].docs, (std::vector<std::string>{"Протокол", "Рішення", "Лист", "Акт", "Скан"}));
    EXPECT_EQ(r.rejected[1].code, OTHER);
    EXPECT_FALSE(r.rejected[1].ours);

    // Stored and read back whole.
    const Review back = postmortem::review_from_json(postmortem::to_json(r));
    // Comparing the JSON of both reviews covers every field that gets written, without needing an
    // equality operator on Review.
    EXPECT_EQ(postmortem::to_json(back), postmortem::to_json(r));
    // The winner's discount is written only when it is known.
    const Json pending = postmortem::to_json(postmortem::review_tender(
        prozorro::normalize_tender(tender("UA-10", "active", Json::array(), Json::array())), CODES));
    EXPECT_FALSE(pending.contains("winner_discount_pct"));
    // A missing winner is written as null, unlike the discount, whose key is left out.
    EXPECT_TRUE(pending["winner"].is_null());
}

// Fixture for the tests that touch the funnel and stored reviews. Its portal is a local fake, so
// loading a tender by either kind of id can be checked through the requests it received.
class ReviewRun : public support::FakeServicesTest
{
protected:
    fake_portal::FakePortal portal;

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        // Both service names lead to the same fake server, so summary lookups and full tender
        // reads end up in one request list.
        serve(portal.server(), {"portal", "prozorro_api"});
    }

    // A funnel row in `status` for a tender, with our price when given.
    static void in_funnel(const Json& t, const std::string& status, std::optional<double> our_price = {})
    {
        // The row is added first because the price is then written to it by key. The key comes
        // from tender_key(), which gives the public id when the record has no internal one.
        funnel::pipeline_add(t, "", status);
        if (our_price)
            funnel::pipeline_update(prozorro::tender_key(t), {{"our_price", *our_price}});
    }
};

TEST_F(ReviewRun, OurCodesComeFromTheMonitorAndTheProfile)
{
    EXPECT_TRUE(postmortem::our_codes().empty());
    // The text form accepts semicolons, spaces and commas as separators. "123" is dropped while
    // the 8-digit and 10-digit codes stay. The profile repeats 90000001, which must appear once,
    // and the result is in string order, so "1000000001" comes first.
    storage::update_section("monitor", {{"our_edrpou", "90000001; 1000000001,123"}});
    profiles::save_company({{"edrpou", "90000001"}});
    EXPECT_EQ(postmortem::our_codes(), (std::vector<std::string>{"1000000001", "90000001"}));
    // The setting may also be an array; "12345" is dropped here too. Codes passed as an argument
    // go through the same splitting, so the stray blanks and the trailing comma leave no empty
    // code.
    storage::update_section("monitor", {{"our_edrpou", {"90000001", "12345"}}});
    EXPECT_EQ(postmortem::our_codes(" 22222222 ,"), (std::vector<std::string>{"22222222", "90000001"}));
}

TEST_F(ReviewRun, RunReviewsTheFunnelAgainstThePortal)
{
    storage::update_section("monitor", {{"our_edrpou", {OURS}}});
    // The 32-character id replaces the "id-UA-W" that tender() would give, so that the row is
    // recognised as keyed by an internal id and loaded without a summary lookup.
    const std::string internal(32, 'a');
    Json won =
        tender("UA-W", "complete", {bid(OURS, 100000), bid(OTHER, 110000)}, {award("active", OURS, 100000)});
    won["id"] = internal;
    const Json lost =
        tender("UA-L", "complete", {bid(OURS, 105000), bid(OTHER, 100000)}, {award("active", OTHER, 100000)});
    const Json disq = tender(
        "UA-D", "complete", {bid(OURS, 90000), bid(OTHER, 100000)},
        {award("unsuccessful", OURS, 90000, {{"title", "Немає ліцензії"}}), award("active", OTHER, 100000)});
    const Json canc = tender("UA-C", "cancelled", {bid(OURS, 90000)}, Json::array());
    for (const Json& t : {won, lost, disq, canc})
        portal.add_tender(t);

    // This row is added from the normalised tender and so takes the internal id as its key. The
    // rows that follow carry only a public id.
    in_funnel(prozorro::normalize_tender(won), "виграли");
    // Rows keyed by the public id: loaded through the portal's summary.
    in_funnel({{"tenderID", "UA-L"}}, "програли", 104000);
    in_funnel({{"tenderID", "UA-D"}}, "подали");
    in_funnel({{"tenderID", "UA-C"}}, "подали");
    in_funnel({{"tenderID", "UA-GONE"}}, "подали"); // unknown to the portal
    in_funnel({{"tenderID", "UA-NEW"}}, "новий");   // not submitted: not reviewed

    // The job has a progress callback and an empty cancel callback, so this run goes through to
    // the end.
    std::vector<std::pair<int, std::string>> progress;
    const util::Job job{[&](int p, const std::string& m) { progress.emplace_back(p, m); }, {}};
    const auto out =
        postmortem::run_reviews([](const Json& lookup) { return prozorro::fetch_full_by_any_id(lookup); },
                                postmortem::REVIEW_STATUSES, job);

    // Collected into a map so that the check doesn't depend on the order of the funnel rows.
    // UA-NEW must be missing, since its status is not among REVIEW_STATUSES.
    std::map<std::string, std::string> outcome; // tenderID → outcome
    for (const auto& r : out)
        outcome[r.tenderID] = r.outcome;
    EXPECT_EQ(outcome, (std::map<std::string, std::string>{{"UA-W", "won"},
                                                           {"UA-L", "lost"},
                                                           {"UA-D", "disqualified"},
                                                           {"UA-C", "cancelled"},
                                                           {"UA-GONE", "error"}}));
    // One message comes before each reviewed row and one closes the run: five rows, with the
    // failed one included, give six messages.
    ASSERT_EQ(progress.size(), out.size() + 1);
    EXPECT_EQ(progress.back(), (std::pair<int, std::string>{100, "Готово"}));
    EXPECT_EQ(progress.front().first, 0);
    EXPECT_EQ(progress.front().second, "Розбір " + out.front().tenderID + "…");

    // The row keyed by its internal id is read by that id, without the summary.
    for (const auto& rq : portal.requests())
        EXPECT_NE(rq.path, "/api/tenders/UA-W/summary");

    // The unknown public id is an error entry, never a stored "pending" review.
    const auto gone =
        std::find_if(out.begin(), out.end(), [](const Review& r) { return r.tenderID == "UA-GONE"; });
    // Nothing was loaded for this row, so the error entry keeps the row's own key, the public id.
    EXPECT_EQ(gone->key, "UA-GONE");
    EXPECT_FALSE(gone->reason.empty());
    const auto stored = postmortem::list_reviews();
    // Five entries were returned but four stored: an error entry is handed to the caller and not
    // saved.
    ASSERT_EQ(stored.size(), 4u);
    for (const auto& r : stored) {
        EXPECT_NE(r.tenderID, "UA-GONE");
        EXPECT_FALSE(r.is_error());
        ASSERT_TRUE(r.pipeline_status);
    }
    const auto lost_review =
        std::find_if(stored.begin(), stored.end(), [](const Review& r) { return r.tenderID == "UA-L"; });
    // The row was keyed by "UA-L", yet the stored review takes its key from the loaded tender.
    EXPECT_EQ(lost_review->key, "id-UA-L");
    EXPECT_EQ(*lost_review->pipeline_status, "програли");
    // The row noted 104000 but the tender shows our bid of 105000. The funnel's price is used only
    // when the tender gives none.
    EXPECT_EQ(lost_review->our_price, 105000.0); // our bid, not the funnel's figure
    EXPECT_EQ(lost_review->reason, "ціна");
    const auto disq_review =
        std::find_if(stored.begin(), stored.end(), [](const Review& r) { return r.tenderID == "UA-D"; });
    EXPECT_EQ(disq_review->reason, "відхилено: Немає ліцензії");
    // The win chance reads the same reviews.
    EXPECT_EQ(winchance::stored_reviews().size(), 4u);
}

TEST_F(ReviewRun, AFailedLoadIsAnErrorEntryAndACancelStopsBetweenRows)
{
    in_funnel({{"tenderID", "UA-1"}}, "подали");
    in_funnel({{"tenderID", "UA-2"}}, "подали");
    in_funnel({{"tenderID", "UA-3"}}, "подали");
    // Shared by the loader, which raises it, and the cancel callback further down, which reads it.
    // It has to be set back to 0 before the second run.
    int loads = 0;
    const auto fetch = [&](const Json& lookup) -> Json {
        ++loads;
        // The message is 212 characters long, 12 of text and 200 of filler, so the error entry has
        // to shorten it.
        if (util::text_field(lookup, "tenderID") == "UA-2")
            throw util::Error("збій мережі " + std::string(200, 'x'));
        return prozorro::normalize_tender(
            tender(util::text_field(lookup, "tenderID"), "active", Json::array(), Json::array()));
    };
    const auto out = postmortem::run_reviews(fetch);
    // The failure in one row must not end the run: the other two rows still get their reviews.
    ASSERT_EQ(out.size(), 3u);
    const auto failed = std::find_if(out.begin(), out.end(), [](const Review& r) { return r.is_error(); });
    ASSERT_NE(failed, out.end());
    EXPECT_EQ(failed->tenderID, "UA-2");
    // The limit counts characters and not bytes. The Cyrillic letters take two bytes each in
    // UTF-8, so a cut by bytes would give a different length.
    EXPECT_EQ(util::char_len(failed->reason), 120u);
    EXPECT_EQ(failed->reason.rfind("збій мережі ", 0), 0u);
    // An error entry is written with these four keys only; figures that were never worked out
    // don't appear as zeros or nulls.
    EXPECT_EQ(
        postmortem::to_json(*failed),
        (Json{{"key", "UA-2"}, {"tenderID", "UA-2"}, {"outcome", "error"}, {"reason", failed->reason}}));
    // The two loaded tenders are active without awards, so their reviews are pending. Pending
    // reviews are stored, error entries are not.
    EXPECT_EQ(postmortem::list_reviews().size(), 2u);

    // Cancelled after the first row: one review made, and no final progress.
    loads = 0;
    std::vector<int> seen;
    // Cancel answers false until the first load has happened, so the first row is finished and the
    // run stops before the second. The only progress seen is the 0 reported ahead of that row.
    const util::Job job{[&](int p, const std::string&) { seen.push_back(p); }, [&] { return loads >= 1; }};
    EXPECT_EQ(postmortem::run_reviews(fetch, postmortem::REVIEW_STATUSES, job).size(), 1u);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(seen, std::vector<int>{0});
}

TEST_F(ReviewRun, ListsStoredReviewsNewestFirstSkippingBrokenRows)
{
    // Rows are inserted directly because run_reviews() would not write malformed data. Their
    // timestamps are out of insertion order, so the result must be sorted by ts and not by
    // position.
    storage::execute("INSERT INTO reviews (tender_key, data, ts) VALUES (?, ?, ?)",
                     {"a", R"({"key":"a","outcome":"won","n_bids":"3"})", 10});
    storage::execute("INSERT INTO reviews (tender_key, data, ts) VALUES (?, ?, ?)", {"b", "{broken", 30});
    storage::execute("INSERT INTO reviews (tender_key, data, ts) VALUES (?, ?, ?)", {"c", "[1, 2]", 40});
    storage::execute("INSERT INTO reviews (tender_key, data, ts) VALUES (?, ?, ?)",
                     {"d", R"({"key":"d","outcome":"lost","winner":"?"})", 20});
    const auto list = postmortem::list_reviews();
    // "b" is not valid JSON and "c" is an array instead of an object. Both are newer than the good
    // rows, and must be skipped without hiding them.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].key, "d");
    // A winner that is not an object is read as no winner, and the rest of the review stays
    // usable.
    EXPECT_FALSE(list[0].winner);
    EXPECT_EQ(list[1].key, "a");
    // The count was stored as the text "3" and is still read as a number.
    EXPECT_EQ(list[1].n_bids, 3);
}

// --- Suggestions and tuning ---

Review decided(const std::string& outcome, std::optional<double> delta = {}, int n_bids = 2,
               const std::string& reason = "причина")
{
    Review r;
    r.outcome = outcome;
    r.delta_pct = delta;
    r.n_bids = n_bids;
    r.reason = reason;
    return r;
}

class Tuning : public support::DataDirTest
{
};

TEST_F(Tuning, SuggestsChangesFromTheDecidedReviews)
{
    // The figures come from losses of 3 % and 7 %, whose median is 5.0 %. The loss at -2 % is not
    // a price loss, which is why the text speaks of 2.
    const std::string price_text =
        "Програно за ціною 2 раз(и): медіана — ваша ціна вища за переможця на 5.0%. "
        "Пропоную враховувати додаткову знижку 5.0% у вердикті і підняти вагу «Маржа "
        "після типової знижки».";
    struct Case
    {
        const char* what;
        std::vector<Review> reviews;
        // The discount correction already stored when the suggestions are made. The hint to reduce
        // it appears only if it is above zero.
        double bias_now;
        // An empty string means that the wording is not checked, only the change that goes with
        // it.
        std::vector<std::string> texts;
        std::vector<std::optional<Json>> changes; // per suggestion, as to_json gives them
    };
    // Pending and cancelled tenders don't count as decided, but disqualified ones do, hence 0 of
    // 4. Losses of 18 % and 30 % have a median of 24 %, which is capped at 0.15. The crowded rule
    // needs two losses with 4 or more bids, as with 4 and 6. The quoted rejection is cut to 120
    // characters: 11 of "відхилено: " and 109 of the filler.
    const std::vector<Case> cases = {
        {"nothing decided",
         {decided("pending"), decided("cancelled")},
         0,
         {"Ще немає завершених тендерів для розбору (потрібні статуси «подали/виграли/програли» і ваш ЄДРПОУ "
          "у "
          "налаштуваннях моніторингу або профілі компанії)."},
         {std::nullopt}},
        {"price losses of 3 % and 7 %",
         {decided("lost", 3), decided("lost", 7), decided("lost", -2), decided("won")},
         0,
         {"Підсумок: виграно 1 з 4 (25%).", price_text},
         {std::nullopt, Json{{"weights", {{"Маржа після типової знижки", 4.0}}}, {"discount_bias", 0.05}}}},
        {"price losses of 18 % and 30 % cap the correction",
         {decided("lost", 18), decided("lost", 30)},
         0,
         {"Підсумок: виграно 0 з 2 (0%).", ""},
         {std::nullopt, Json{{"weights", {{"Маржа після типової знижки", 4.0}}}, {"discount_bias", 0.15}}}},
        {"one crowded loss is not enough",
         {decided("lost", std::nullopt, 5)},
         0,
         {"Підсумок: виграно 0 з 1 (0%)."},
         {std::nullopt}},
        {"disqualifications and crowded losses",
         {decided("disqualified", {}, 2, "відхилено: " + std::string(200, 'z')), decided("lost", {}, 4),
          decided("lost", {}, 6), decided("disqualified")},
         0,
         {"Підсумок: виграно 0 з 4 (0%).",
          "Відхилено 2 раз(и) (напр.: відхилено: " + std::string(109, 'z') +
              "). Пропоную підняти вагу ризиків документації і покриття робіт; перед поданням проходьте "
              "«Подання "
              "→ Пакет» і «Ризики ТД».",
          "У 2 програних було 4+ учасники — конкуренція важить більше, ніж зараз."},
         {std::nullopt, Json{{"weights", {{"Ризики (AI)", 2.5}, {"Покриття робіт", 3.0}}}},
          Json{{"weights", {{"Конкуренція", 2.5}}}}}},
        {"frequent wins with a correction set",
         {decided("won"), decided("lost", -1)},
         0.05,
         {"Підсумок: виграно 1 з 2 (50%).", "Ви часто виграєте — поправку до знижки можна зменшити."},
         {std::nullopt, Json{{"discount_bias", 0.0}}}},
        {"frequent wins without a correction",
         {decided("won"), decided("lost", -1)},
         0,
         {"Підсумок: виграно 1 з 2 (50%)."},
         {std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one data directory, so the correction is written anew each time, zero
        // included; otherwise a value from the previous case would carry over.
        storage::update_section("verdict_tuning", {{"discount_bias", c.bias_now}});
        const auto got = postmortem::suggestions(c.reviews);
        // This must stop the test on a mismatch, because the loop below indexes both expectation
        // lists by the position of the suggestion.
        ASSERT_EQ(got.size(), c.texts.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (!c.texts[i].empty()) {
                EXPECT_EQ(got[i].text, c.texts[i]);
            }
            ASSERT_EQ(got[i].change.has_value(), c.changes[i].has_value()) << i;
            if (got[i].change) {
                EXPECT_EQ(postmortem::to_json(*got[i].change), *c.changes[i]);
            }
        }
    }
}

TEST_F(Tuning, AppliesChangesKeepsTheLastTwentyAndResets)
{
    EXPECT_EQ(postmortem::tuning_cfg(), postmortem::TUNING_DEFAULTS);
    EXPECT_EQ(postmortem::tuning_line(postmortem::tuning_cfg()), "Вердикт: стандартні ваги");

    // A change holds weights by factor name and an optional discount correction. This one sets
    // both, so that the next can show what is merged and what is kept.
    postmortem::apply_change({{{"Конкуренція", 2.5}}, 0.05});
    Json cfg = postmortem::apply_change({{{"Покриття робіт", 3.0}, {"Конкуренція", 2.0}}, std::nullopt});
    // Weights are merged by name: the second change replaces 2.5 with 2.0 for the factor already
    // there and adds the new one.
    EXPECT_EQ(cfg["weights"], (Json{{"Конкуренція", 2.0}, {"Покриття робіт", 3.0}}));
    EXPECT_EQ(cfg["discount_bias"], 0.05); // a change without a correction keeps it
    EXPECT_EQ(postmortem::tuning_line(cfg),
              "Вердикт: Конкуренція ×2, Покриття робіт ×3, поправка знижки +5.0%");
    // The verdict reads the tuning at once.
    std::vector<analysis::Participant> bids(2);
    for (auto& p : bids)
        p.roles = {"bid"};
    const auto v =
        analysis::feasibility_verdict(Json::object(), std::nullopt, bids, std::nullopt, std::nullopt);
    // The last factor of the verdict is expected to carry 2.0, the weight the second change left
    // for «Конкуренція».
    EXPECT_DOUBLE_EQ(v.factors.back().weight, 2.0);

    // Two changes are already recorded and these 23 make 25. Using the loop index as the weight
    // makes each entry recognisable later.
    for (int i = 3; i <= 25; ++i)
        postmortem::apply_change({{{"Конкуренція", static_cast<double>(i)}}, std::nullopt});
    cfg = postmortem::tuning_cfg();
    ASSERT_EQ(cfg["applied"].size(), postmortem::APPLIED_KEPT);
    // With 20 of 25 entries kept, the five oldest are gone: the first two changes and those with
    // weights 3, 4 and 5. The oldest left is therefore 6, and the newest, 25, is at the back.
    EXPECT_EQ(cfg["applied"].front()["change"], (Json{{"weights", {{"Конкуренція", 6.0}}}}));
    EXPECT_EQ(cfg["applied"].back()["change"], (Json{{"weights", {{"Конкуренція", 25.0}}}}));
    EXPECT_TRUE(cfg["applied"].back()["ts"].is_number());

    // Copied before the reset, to show that resetting clears the weights and the correction but
    // leaves the record of applied changes as it was.
    const Json history = cfg["applied"];
    cfg = postmortem::reset_tuning();
    EXPECT_EQ(cfg["weights"], Json::object());
    EXPECT_EQ(cfg["discount_bias"], 0.0);
    EXPECT_EQ(cfg["applied"], history);
    EXPECT_EQ(postmortem::tuning_line(cfg), "Вердикт: стандартні ваги");
}

TEST_F(Tuning, AppliesTheTickedSuggestionsInListOrder)
{
    // The ticks passed below match this list by position. The first entry is a plain summary with
    // no change, and the second and third set the same factor to different weights, so the order
    // of application shows in the result.
    const std::vector<TuningSuggestion> list = {
        {"• підсумок", std::nullopt},
        {"перша", TuningChange{{{"Конкуренція", 2.5}, {"Ризики (AI)", 2.5}}, std::nullopt}},
        {"друга", TuningChange{{{"Конкуренція", 4.0}}, 0.1}},
        {"третя", TuningChange{{{"Покриття робіт", 3.0}}, std::nullopt}},
    };
    // A ticked entry without a change is not counted and leaves nothing in the history.
    EXPECT_EQ(postmortem::apply_ticked(list, {true, false, false, false}), 0);
    EXPECT_EQ(postmortem::tuning_cfg()["applied"], Json::array());

    // Three entries are ticked, but only two of them carry a change, so the result is 2.
    EXPECT_EQ(postmortem::apply_ticked(list, {true, true, true, false}), 2);
    const Json cfg = postmortem::tuning_cfg();
    // The later suggestion wins for «Конкуренція», 4.0 over 2.5, while the weight that only the
    // earlier one set remains. The unticked fourth entry adds nothing.
    EXPECT_EQ(cfg["weights"], (Json{{"Конкуренція", 4.0}, {"Ризики (AI)", 2.5}}));
    EXPECT_EQ(cfg["discount_bias"], 0.1);
    ASSERT_EQ(cfg["applied"].size(), 2u);
    // The history keeps each change as it was applied and not the merged outcome, so the first
    // entry still shows 2.5 for «Конкуренція».
    EXPECT_EQ(postmortem::change_from_json(cfg["applied"][0]["change"]).weights, list[1].change->weights);
}

} // namespace
