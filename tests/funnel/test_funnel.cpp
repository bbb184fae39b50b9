// The funnel records: adding, the list order, updating, the estimate hand-over and the
// statistics per direction.
#include "funnel/funnel.h"

#include <gtest/gtest.h>

#include "core/storage.h"
#include "funnel/team.h"
#include "support/clock.h"
#include "support/data_dir.h"

namespace {

// Passed as the tender's id and used afterwards as the key of its row. Tenders added without an id
// are found under their tenderID instead.
const std::string KEY_A = "0123456789abcdef0123456789abcdef";

// extra is merged at the top level only: passing a new "value" replaces the whole object with its
// currency, not just the amount inside it.
Json tender(const std::string& id, const std::string& tid, const Json& extra = Json::object())
{
    Json t{{"id", id},
           {"tenderID", tid},
           {"title", "Постачання паперу"},
           {"value", {{"amount", 125000.5}, {"currency", "UAH"}}},
           {"enquiryPeriod", {{"endDate", "2026-12-20T10:00:00+02:00"}}},
           {"tenderPeriod", {{"endDate", "2026-12-28T10:00:00+02:00"}}}};
    t.update(extra);
    return t;
}

// Each test expects to start from an empty funnel; several count the rows or read the first one
// without a filter.
class Funnel : public support::DataDirTest
{
};

TEST_F(Funnel, AddingTakesTheTenderFieldsAndStartsWithoutTags)
{
    // With the clock held still, the created and updated times can be compared exactly.
    const support::FixedClock clock(1765000000);
    // 700 characters go in and 500 are kept, so a long title is cut and not refused. It is plain
    // ASCII, so size() counts characters here.
    const std::string long_title(700, 'x');
    ASSERT_TRUE(
        funnel::pipeline_add(tender(KEY_A, "UA-2026-12-01-000001-a", {{"title", long_title}}), "Папір"));
    const auto row = funnel::pipeline_get(KEY_A);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->tender_id, "UA-2026-12-01-000001-a");
    EXPECT_EQ(row->title.size(), 500u);
    EXPECT_EQ(row->direction, "Папір");
    EXPECT_EQ(row->status, "новий");
    EXPECT_EQ(row->amount, 125000.5);
    EXPECT_EQ(row->enquiry_end, "2026-12-20T10:00:00+02:00");
    EXPECT_EQ(row->tender_end, "2026-12-28T10:00:00+02:00");
    // Compared from the last "/tender/" onwards, so the test fixes the path with the tenderID and
    // leaves the host open.
    EXPECT_EQ(row->url.substr(row->url.rfind("/tender/")), "/tender/UA-2026-12-01-000001-a");
    EXPECT_TRUE(row->reminders.empty());
    EXPECT_EQ(row->created, 1765000000);
    EXPECT_EQ(row->updated, 1765000000);
    // Read past the row type to see what is really in the table: no tags are stored as the text
    // "[]", while a price, cost or owner that was not given is NULL.
    const storage::Rows raw = storage::query("SELECT reminders, our_price, cost, owner FROM pipeline");
    EXPECT_EQ(raw[0]["reminders"], "[]");
    EXPECT_TRUE(raw[0]["our_price"].is_null());
    EXPECT_TRUE(raw[0]["owner"].is_null());
}

TEST_F(Funnel, AddingAgainRenewsOnlyTheNonEmptyTenderFields)
{
    support::FixedClock clock(1765000000);
    ASSERT_TRUE(funnel::pipeline_add(tender(KEY_A, "UA-1"), "Папір", "подаємось", "дзвонили"));
    // Sets a value that no tender carries, to show that adding the tender again leaves it alone.
    funnel::pipeline_update(KEY_A, {{"our_price", 99000}});

    clock.set(1765000100);
    // A portal row: a new title and end, no amount, no enquiry period.
    const Json lite{{"id", KEY_A},
                    {"tenderID", "UA-1"},
                    {"title", "Папір А4"},
                    {"value", {{"amount", 0}}},
                    {"tenderPeriod", {{"endDate", "2026-12-29T10:00:00+02:00"}}}};
    // False means the row was already there and was refreshed. The direction, status and notes of
    // this second call are ignored, since the user may have changed them since the first.
    EXPECT_FALSE(funnel::pipeline_add(lite, "Інше", "новий", "інше"));
    auto row = funnel::pipeline_get(KEY_A);
    EXPECT_EQ(row->title, "Папір А4");
    EXPECT_EQ(row->tender_end, "2026-12-29T10:00:00+02:00");
    EXPECT_EQ(row->enquiry_end, "2026-12-20T10:00:00+02:00");
    // The amount of 0 in the portal row counts as missing, so it does not wipe the known 125000.5.
    // The absent enquiry period is treated the same way.
    EXPECT_EQ(row->amount, 125000.5);
    EXPECT_EQ(row->status, "подаємось");
    EXPECT_EQ(row->direction, "Папір");
    EXPECT_EQ(row->notes, "дзвонили");
    EXPECT_EQ(row->our_price, 99000);
    EXPECT_EQ(row->updated, 1765000100);
}

TEST_F(Funnel, AddingRefusesATenderWithoutIdsAndMendsAnUnknownStatus)
{
    // FAIL() ends the test if nothing is thrown, so the message is compared only for a real
    // refusal.
    try {
        funnel::pipeline_add(Json{{"title", "без номера"}});
        FAIL();
    } catch (const util::ValueError& e) {
        EXPECT_STREQ(e.what(), "У тендера немає ідентифікатора");
    }
    EXPECT_TRUE(funnel::pipeline_list().empty());
    // Adding replaces a status it does not know with "новий", whereas pipeline_update throws for
    // the very same word.
    ASSERT_TRUE(funnel::pipeline_add(Json{{"tenderID", "UA-2"}}, "", "чекаємо"));
    EXPECT_EQ(funnel::pipeline_get("UA-2")->status, "новий");
    EXPECT_FALSE(funnel::pipeline_get("UA-2")->amount);
}

TEST_F(Funnel, ListPutsTheNearestEndFirstAndRowsWithoutOneLast)
{
    support::FixedClock clock(1765000000);
    struct Case
    {
        const char* key;
        const char* end;
        double updated;
    };
    // Two pairs share the same end, or the lack of one, so the order inside a pair depends on
    // updated alone, the newer first. The rows are listed out of order to make sorting necessary.
    const Case rows[] = {{"no-end-old", "", 10},
                         {"late", "2026-12-30T10:00:00+02:00", 20},
                         {"early-old", "2026-12-20T10:00:00+02:00", 30},
                         {"no-end-new", "", 40},
                         {"early-new", "2026-12-20T10:00:00+02:00", 50}};
    for (const Case& c : rows) {
        ASSERT_TRUE(funnel::pipeline_add(Json{{"tenderID", c.key}, {"tenderPeriod", {{"endDate", c.end}}}}));
        // Written by SQL because the fixed clock would stamp the same time on all five rows and
        // leave nothing to break the ties.
        storage::execute("UPDATE pipeline SET updated=? WHERE key=?", {c.updated, c.key});
    }
    // One row without an end now holds NULL and the other an empty string. Both must go last, and
    // NULL must not split them into separate groups.
    storage::execute("UPDATE pipeline SET tender_end=NULL WHERE key='no-end-old'");
    std::vector<std::string> order;
    for (const auto& r : funnel::pipeline_list())
        order.push_back(r.key);
    EXPECT_EQ(order,
              (std::vector<std::string>{"early-new", "early-old", "late", "no-end-new", "no-end-old"}));
    // The tender selector's light read: the same rows in the same order, with their ids, title and amount.
    funnel::pipeline_update("late", {{"amount", 1500.5}});
    // The amount just written also renews updated of "late", but no other row has its end date, so
    // its place does not change.
    const auto full = funnel::pipeline_list();
    const auto refs = funnel::pipeline_refs();
    ASSERT_EQ(refs.size(), full.size());
    for (std::size_t i = 0; i < refs.size(); ++i) {
        // Turned into Json so that missing amounts are compared as null, in the form the light
        // read returns them.
        const Json row = full[i];
        EXPECT_EQ(refs[i], (Json{{"key", row["key"]},
                                 {"tender_id", row["tender_id"]},
                                 {"title", row["title"]},
                                 {"amount", row["amount"]}}))
            << i;
    }

    funnel::pipeline_update("late", {{"status", "подали"}});
    ASSERT_EQ(funnel::pipeline_list(std::string("подали")).size(), 1u);
    EXPECT_EQ(funnel::pipeline_list(std::string("подали"))[0].key, "late");
    // Status and direction must both match: the row has the right status but not this direction.
    EXPECT_TRUE(funnel::pipeline_list(std::string("подали"), std::string("інше")).empty());
}

TEST_F(Funnel, UpdateWritesOnlyEditableFieldsAndStampsTheTeamUser)
{
    support::FixedClock clock(1765000000);
    ASSERT_TRUE(funnel::pipeline_add(tender(KEY_A, "UA-1")));
    clock.set(1765000500);
    // Only columns it never writes: nothing happens.
    funnel::pipeline_update(KEY_A, {{"reminders", "[\"x\"]"}, {"created", 5}, {"key", "other"}});
    auto row = funnel::pipeline_get(KEY_A);
    // The time is still that of adding although the clock has moved, so an update with no writable
    // column does not touch the row at all.
    EXPECT_EQ(row->updated, 1765000000);
    EXPECT_TRUE(row->reminders.empty());

    try {
        // The valid notes are sent along with the bad status to show that the status is checked
        // before anything is written.
        funnel::pipeline_update(KEY_A, {{"status", "чекаємо"}, {"notes", "x"}});
        FAIL();
    } catch (const util::ValueError& e) {
        EXPECT_STREQ(e.what(), "Невідомий статус: чекаємо");
    }
    EXPECT_EQ(funnel::pipeline_get(KEY_A)->notes, "");

    // Team mode off: the author is written empty.
    funnel::pipeline_update(KEY_A, {{"notes", "перший"}, {"cost", 100.0}});
    row = funnel::pipeline_get(KEY_A);
    EXPECT_EQ(row->notes, "перший");
    EXPECT_EQ(row->updated, 1765000500);
    // An empty string and not NULL: the column is written on an update even when there is no team
    // user.
    EXPECT_EQ(storage::query("SELECT updated_by FROM pipeline")[0][0], "");

    // The spaces around the name are trimmed when it is read, so the stamp and later comparisons
    // use the bare name.
    storage::update_section("team", {{"enabled", true}, {"user", "  Олена  "}});
    EXPECT_EQ(team::current_user(), "Олена");
    // A null clears the cost, which differs from leaving the field out of the update.
    funnel::pipeline_update(KEY_A, {{"status", "подали"}, {"cost", nullptr}});
    row = funnel::pipeline_get(KEY_A);
    EXPECT_EQ(row->updated_by, "Олена");
    EXPECT_FALSE(row->cost);
    // An author given in the fields wins over the automatic stamp, which would have been "Олена"
    // here.
    funnel::pipeline_update(KEY_A, {{"owner", "Петро"}, {"updated_by", "Петро"}});
    EXPECT_EQ(funnel::pipeline_get(KEY_A)->updated_by, "Петро");

    // Updating an unknown key is silent and must not create a row. Deleting twice is equally
    // silent.
    funnel::pipeline_update("no-such-key", {{"notes", "x"}});
    EXPECT_EQ(funnel::pipeline_list().size(), 1u);
    funnel::pipeline_delete(KEY_A);
    funnel::pipeline_delete(KEY_A);
    EXPECT_FALSE(funnel::pipeline_get(KEY_A));
}

TEST_F(Funnel, EstimateWritesCostAndMarginAndMovesOnlyNewRows)
{
    // An estimate does not create a funnel row; false tells the caller that there was none to
    // write to.
    EXPECT_FALSE(funnel::pipeline_update_estimate("UA-none", 10, 5));
    EXPECT_TRUE(funnel::pipeline_list().empty());

    ASSERT_TRUE(funnel::pipeline_add(Json{{"tenderID", "UA-new"}}));
    ASSERT_TRUE(funnel::pipeline_add(Json{{"tenderID", "UA-sub"}}, "", "подали"));
    // Both numbers are rounded to two decimals on the way in: 1234.5678 becomes 1234.57 and 17.256
    // becomes 17.26.
    EXPECT_TRUE(funnel::pipeline_update_estimate("UA-new", 1234.5678, 17.256));
    auto row = funnel::pipeline_get("UA-new");
    EXPECT_EQ(row->status, "рахуємо");
    EXPECT_EQ(row->cost, 1234.57);
    EXPECT_EQ(row->margin_pct, 17.26);
    EXPECT_FALSE(row->our_price);

    EXPECT_TRUE(funnel::pipeline_update_estimate("UA-sub", 900, 12, 1500));
    // The two missing values act differently: no margin clears the stored 12, while a price of 0
    // leaves the 1500 from the call before.
    EXPECT_TRUE(funnel::pipeline_update_estimate("UA-sub", 950, std::nullopt, 0));
    row = funnel::pipeline_get("UA-sub");
    // Only a new row moves on to "рахуємо"; one already submitted must not fall back to an earlier
    // stage.
    EXPECT_EQ(row->status, "подали");
    EXPECT_EQ(row->cost, 950);
    EXPECT_FALSE(row->margin_pct);
    EXPECT_EQ(row->our_price, 1500);
    EXPECT_FALSE(funnel::pipeline_update_estimate("UA-none", 1, std::nullopt));
}

TEST_F(Funnel, StatisticsOfAnEmptyFunnelIsOneTotalRow)
{
    const auto stats = funnel::funnel_stats();
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].direction, "Усього");
    EXPECT_EQ(stats[0].total, 0);
    // Each of the seven statuses has its count even at zero, so a reader of counts can look one up
    // without checking for it.
    EXPECT_EQ(stats[0].counts.size(), 7u);
    // With nothing decided there is no rate to divide, so it stays empty rather than 0, which
    // would read as losing everything. In JSON it becomes null.
    EXPECT_FALSE(stats[0].win_rate);
    EXPECT_FALSE(stats[0].avg_margin_pct);
    const Json j = stats[0];
    EXPECT_TRUE(j["win_rate"].is_null());
    EXPECT_EQ(j["counts"]["відмова"], 0);
}

TEST_F(Funnel, StatisticsPerDirectionWithRevenueFallbacks)
{
    struct Row
    {
        const char* tid;
        const char* direction;
        const char* status;
        // Json instead of double lets a row of the table hold nullptr, which then goes to
        // pipeline_update unchanged as a missing value.
        Json amount, our_price, result_amount, margin;
    };
    const Row rows[] = {
        // won: the result amount counts, with its margin
        {"A1", "Папір", "виграли", 1000, 900, 800, 10},
        // won: no result, our price counts, no margin (left out of the average)
        {"A2", "Папір", "виграли", 1000, 700, nullptr, nullptr},
        // won: only the budget
        {"A3", "Меблі", "виграли", 5000, nullptr, 0, 20},
        {"A4", "Папір", "програли", 300, nullptr, nullptr, nullptr},
        {"A5", "Папір", "подали", 200, nullptr, nullptr, nullptr},
        {"A6", "", "новий", 50, nullptr, nullptr, nullptr},
        {"A7", "", "відмова", 70, nullptr, nullptr, nullptr},
        {"A8", "Меблі", "рахуємо", nullptr, nullptr, nullptr, nullptr},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(funnel::pipeline_add(Json{{"tenderID", r.tid}, {"value", {{"amount", r.amount}}}},
                                         r.direction, r.status));
        funnel::pipeline_update(
            r.tid,
            {{"our_price", r.our_price}, {"result_amount", r.result_amount}, {"margin_pct", r.margin}});
    }
    const auto stats = funnel::funnel_stats();
    ASSERT_EQ(stats.size(), 4u);
    EXPECT_EQ(stats[0].direction, "(без напряму)"); // "(" sorts before Cyrillic letters
    EXPECT_EQ(stats[1].direction, "Меблі");
    EXPECT_EQ(stats[2].direction, "Папір");
    EXPECT_EQ(stats[3].direction, "Усього");

    const auto& paper = stats[2];
    EXPECT_EQ(paper.total, 4);
    // A1, A2, A4 and A5: a tender that was won or lost had been submitted too, so it counts along
    // with those still waiting.
    EXPECT_EQ(paper.submitted, 4);
    EXPECT_EQ(paper.won, 2);
    EXPECT_EQ(paper.lost, 1);
    // Two won out of three decided. A5 has no result yet and stays out of the division.
    EXPECT_NEAR(*paper.win_rate, 66.6667, 1e-3);
    EXPECT_EQ(paper.revenue, 800 + 700);
    // Ten percent of the 800 of A1. A2 has no margin, so its 700 adds revenue but no profit and
    // does not pull the average down.
    EXPECT_EQ(paper.margin_uah, 80);
    EXPECT_EQ(paper.avg_margin_pct, 10);
    // Just A5 is still open in this direction; the amounts of won and lost tenders are no longer
    // part of the pipeline.
    EXPECT_EQ(paper.pipeline_value, 200);

    const auto& furniture = stats[1];
    // The result amount of 0 counts as missing and there is no price of ours, so revenue falls
    // back to the budget of 5000. The margin of 20% then gives 1000.
    EXPECT_EQ(furniture.revenue, 5000);
    EXPECT_EQ(furniture.margin_uah, 1000);
    EXPECT_EQ(furniture.counts.at("рахуємо"), 1);
    EXPECT_EQ(furniture.pipeline_value, 0);

    // The 50 of A6 counts as open and the 70 of A7 does not, because a refused tender has left the
    // pipeline.
    EXPECT_EQ(stats[0].pipeline_value, 50);
    EXPECT_FALSE(stats[0].win_rate);
    const auto& all = stats[3];
    EXPECT_EQ(all.total, 8);
    EXPECT_EQ(all.revenue, 6500);
    // A plain mean of the margins 10 and 20. Weighting them by revenue would give more than 18, as
    // A3 is much the larger tender.
    EXPECT_EQ(all.avg_margin_pct, 15);
    // Three won against one lost, worked out again from the counts. Averaging the rates of the
    // directions, 66.7 and 100, would give another number.
    EXPECT_EQ(all.win_rate, 75);
    EXPECT_EQ(all.pipeline_value, 250);
}

TEST_F(Funnel, RowsRoundTripThroughJsonAndReadBrokenTagsAsEmpty)
{
    ASSERT_TRUE(funnel::pipeline_add(tender(KEY_A, "UA-1"), "Папір"));
    // Puts in values that the tests of adding do not produce, to show that reading copes with
    // damaged tags and a NULL title instead of throwing.
    storage::execute("UPDATE pipeline SET reminders='not json', title=NULL WHERE key=?", {KEY_A});
    const funnel::FunnelRow row = *funnel::pipeline_get(KEY_A);
    EXPECT_TRUE(row.reminders.empty());
    EXPECT_EQ(row.title, "");
    const Json j = row;
    EXPECT_TRUE(j["cost"].is_null());
    EXPECT_EQ(j["amount"], 125000.5);
    const funnel::FunnelRow back = j.get<funnel::FunnelRow>();
    // Compared as JSON, which covers each field that is written out and tells null from zero.
    EXPECT_EQ(Json(back), j);
}

} // namespace
