// Deadline reminders (thresholds, claimed tags, the give-back after a failed send) and result
// detection from real Prozorro records.
#include "funnel/reminders.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/storage.h"
#include "funnel/funnel.h"
#include "support/clock.h"
#include "support/data_dir.h"
#include "support/fake_services.h"
#include "support/paths.h"

namespace {

constexpr double NOW = 1765800000; // 2025-12-15 12:00:00 UTC

// An ISO time `hours` from NOW, in UTC with "Z".
std::string in_hours(double hours)
{
    // The text has whole seconds, so an hour count that does not come to whole seconds loses the
    // remainder.
    return util::ss(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>((NOW + hours * 3600) * 1000), Qt::UTC)
                        .toString(Qt::ISODate));
}

// An empty text for either date stands for a deadline that is not known. The record has no
// internal id, so the row's key is the tender id.
void add_row(const std::string& tid, const std::string& enquiry_end, const std::string& tender_end,
             const std::string& status = "новий", const std::string& title = "Папір офісний")
{
    ASSERT_TRUE(funnel::pipeline_add(Json{{"tenderID", tid},
                                          {"title", title},
                                          {"enquiryPeriod", {{"endDate", enquiry_end}}},
                                          {"tenderPeriod", {{"endDate", tender_end}}}},
                                     "", status));
}

// The row must exist, because the result of the look-up is dereferenced without a check.
std::vector<std::string> tags_of(const std::string& key)
{
    return funnel::pipeline_get(key)->reminders;
}

class Reminders : public support::DataDirTest
{
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        // Time stands still at NOW, so the hours left to a deadline are exact and change when a
        // test moves the clock.
        clock = std::make_unique<support::FixedClock>(NOW);
    }
    void TearDown() override
    {
        // The clock is released before the base class cleans up, in the reverse of the order in
        // SetUp.
        clock.reset();
        DataDirTest::TearDown();
    }
    std::unique_ptr<support::FixedClock> clock;
};

TEST(DeadlineTime, ParsesIsoTextsAndNeverThrows)
{
    const support::FixedClock clock(NOW);
    struct Case
    {
        const char* text;
        std::optional<double> hours;
    };
    // The texts without an offset show the shift: 14:00 in Kyiv is 12:00 UTC, which is NOW, hence
    // 0. Midnight of the 16th in Kyiv is 22:00 UTC on the 15th, hence 10. Texts that cannot be
    // read give no value rather than an error.
    const Case cases[] = {
        {"2025-12-15T14:00:00Z", 2},
        {"2025-12-15T14:00:00+02:00", 0}, // an offset is honoured
        {"2025-12-15T14:00:00", 0},       // no offset: Kyiv's wall time (UTC+2 in December)
        {"2025-12-15T14:00:00.500+00:00", 2.0 + 0.5 / 3600},
        {"2025-12-16", 10},            // a date: its midnight in Kyiv
        {"2025-12-14T12:00:00Z", -24}, // past: negative
        {"", std::nullopt},
        {"-", std::nullopt},
        {"15.12.2025 14:00", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<double> h = funnel::hours_left(c.text);
        ASSERT_EQ(h.has_value(), c.hours.has_value());
        if (h) {
            EXPECT_NEAR(*h, *c.hours, 1e-6);
        }
    }
    // The result is held in UTC even when the text carried another offset.
    EXPECT_EQ(funnel::parse_dt("2025-12-15T14:00:00+02:00")->timeSpec(), Qt::UTC);
}

TEST_F(Reminders, TheSmallestCrossedThresholdIsDueAndAllCrossedOnesAreClaimed)
{
    struct Case
    {
        double hours;
        const char* due; // "" when none
        std::vector<std::string> tags;
    };
    // The thresholds are 72, 24 and 3 hours. At 10 hours both 72 and 24 are crossed: one reminder
    // goes out for 24, and both tags are stored so that 72 cannot fire later. Stored tags are
    // sorted as text, which puts 24 before 3.
    const Case cases[] = {
        {80, "", {}},
        {72, "tender_end:72", {"tender_end:72"}}, // exactly 72 hours counts as crossed
        {30, "tender_end:72", {"tender_end:72"}},
        {10, "tender_end:24", {"tender_end:24", "tender_end:72"}},
        {2, "tender_end:3", {"tender_end:24", "tender_end:3", "tender_end:72"}},
        {-1, "", {}}, // already past
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hours);
        const std::string tid = "UA-" + std::to_string(++n);
        add_row(tid, "", in_hours(c.hours));
        const auto due = funnel::due_reminders();
        if (std::string(c.due).empty()) {
            EXPECT_TRUE(due.empty());
        } else {
            ASSERT_EQ(due.size(), 1u);
            EXPECT_EQ(due[0].key, tid);
            EXPECT_EQ(due[0].field, "tender_end");
            // The reminder lists the tags it claimed with the smallest threshold last, unlike the
            // sorted list in the row.
            EXPECT_EQ(due[0].tags.back(), c.due);
        }
        EXPECT_EQ(tags_of(tid), c.tags);
        // Asking is what claims the tags, so a second call at the same moment finds nothing due.
        EXPECT_TRUE(funnel::due_reminders().empty()); // once only
        // The row is removed so that the next case sees its own row alone.
        funnel::pipeline_delete(tid);
    }
}

TEST_F(Reminders, ALateAddGetsOneReminderAndNeverTheLargerThresholds)
{
    // With the team mode on and a user named, an ordinary edit of the row could put that user into
    // updated_by. The values set by hand below would reveal it.
    storage::update_section("team", {{"enabled", true}, {"user", "Олена"}});
    add_row("UA-1", "", in_hours(2.5), "рахуємо", "Папір <A4> & картон");
    storage::execute("UPDATE pipeline SET updated=5, updated_by='Петро'");
    const auto due = funnel::due_reminders();
    ASSERT_EQ(due.size(), 1u);
    // The expected time is built in the local zone of the machine, as the reminder text is, so the
    // test does not depend on where it runs.
    const QString when =
        funnel::parse_dt(in_hours(2.5))->toLocalTime().toString(QStringLiteral("dd.MM HH:mm"));
    // 2.5 hours round half to even.
    EXPECT_EQ(due[0].text, "⏰ кінець подання пропозицій: " + util::ss(when) +
                               " (залишилось 2 год) — UA-1 Папір <A4> & картон [рахуємо]");
    // Just the text is rounded; the field keeps the exact 2.5 hours. The title also stays
    // unescaped in the text, so HTML escaping is left to whoever sends it as markup.
    EXPECT_NEAR(due[0].hours_left, 2.5, 1e-9);
    EXPECT_EQ(due[0].status, "рахуємо");
    EXPECT_EQ(due[0].url.substr(due[0].url.rfind('/')), "/UA-1");
    // Claiming the tags is no edit of the row.
    const auto row = funnel::pipeline_get("UA-1");
    EXPECT_EQ(row->updated, 5);
    EXPECT_EQ(row->updated_by, "Петро");
    // The stored text is compared literally, including the space after each comma and the sorted
    // order.
    EXPECT_EQ(storage::query("SELECT reminders FROM pipeline")[0][0],
              "[\"tender_end:24\", \"tender_end:3\", \"tender_end:72\"]");

    // Half an hour later 2 hours are left, and no threshold remains unclaimed.
    clock->set(NOW + 1800);
    EXPECT_TRUE(funnel::due_reminders().empty());
}

TEST_F(Reminders, EachDeadlineGetsItsOwnReminder)
{
    // Submission is still 80 hours away, above the largest threshold, so the end of the enquiry
    // period is due alone.
    add_row("UA-1", in_hours(30), in_hours(80));
    auto due = funnel::due_reminders();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].field, "enquiry_end");
    EXPECT_EQ(due[0].text.substr(0, due[0].text.find(':')), "⏰ кінець періоду уточнень");
    EXPECT_EQ(tags_of("UA-1"), std::vector<std::string>{"enquiry_end:72"});

    clock->set(NOW + 9 * 3600); // enquiry end in 21 h, submission end in 71 h
    due = funnel::due_reminders();
    ASSERT_EQ(due.size(), 2u);
    // The enquiry reminder lists just the newly crossed 24, because 72 was claimed in the first
    // pass. The two deadlines keep separate tags, so one does not silence the other.
    EXPECT_EQ(due[0].tags, std::vector<std::string>{"enquiry_end:24"});
    EXPECT_EQ(due[1].tags, std::vector<std::string>{"tender_end:72"});
}

TEST_F(Reminders, SubmittedAndClosedRowsGetNoneAndKeepTheirTags)
{
    // These are the statuses for which a deadline no longer matters. At 2 hours left, a row in
    // another status would be due.
    for (const char* status : {"подали", "виграли", "програли", "відмова"}) {
        SCOPED_TRACE(status);
        add_row("UA-x", "", in_hours(2), status);
        storage::execute("UPDATE pipeline SET reminders='[\"tender_end:72\"]'");
        EXPECT_TRUE(funnel::due_reminders().empty());
        EXPECT_EQ(tags_of("UA-x"), std::vector<std::string>{"tender_end:72"});
        funnel::pipeline_delete("UA-x");
    }
}

TEST_F(Reminders, AFailedSendGivesTheClaimBackAndOnlySentOnesCount)
{
    add_row("UA-ok", "", in_hours(10));
    add_row("UA-fail", "", in_hours(20));
    add_row("UA-throw", "", in_hours(30));
    // This row already has a tag from another deadline, which must survive when the claim of the
    // failed send is undone.
    storage::execute("UPDATE pipeline SET reminders='[\"enquiry_end:72\"]' WHERE key='UA-fail'");
    // A sender that returns false and one that throws are both failed sends, and the exception
    // does not stop the reminders of the other rows.
    const auto sent = funnel::deliver_due_reminders([](const funnel::DeadlineReminder& r) {
        if (r.key == "UA-throw")
            throw std::runtime_error("Telegram недоступний");
        return r.key == "UA-ok";
    });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].key, "UA-ok");
    EXPECT_EQ(tags_of("UA-ok"), (std::vector<std::string>{"tender_end:24", "tender_end:72"}));
    // Only what the failed reminder claimed is given back.
    EXPECT_EQ(tags_of("UA-fail"), std::vector<std::string>{"enquiry_end:72"});
    EXPECT_TRUE(tags_of("UA-throw").empty());

    // The next pass tries the failed ones again.
    const auto again = funnel::due_reminders();
    // The row that was sent keeps its tags and is not offered again.
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].key, "UA-fail");
    EXPECT_EQ(again[1].key, "UA-throw");
}

TEST_F(Reminders, TwoPassesAtOnceHandOutAReminderOnce)
{
    for (int i = 0; i < 20; ++i)
        add_row("UA-" + std::to_string(i), "", in_hours(2));
    // The sum over three concurrent passes must be exactly 20: more would mean that a row was
    // handed out twice, less that one was lost. How the rows split between the passes does not
    // matter.
    std::atomic<int> handed{0};
    std::vector<std::thread> passes;
    for (int p = 0; p < 3; ++p)
        passes.emplace_back([&] {
            handed += static_cast<int>(funnel::due_reminders().size());
            storage::close();
        });
    for (auto& t : passes)
        t.join();
    EXPECT_EQ(handed, 20);
}

// --- Result detection ---

Json shared_tender(const std::string& name)
{
    // The file holds the API answer with the tender under "data". Without the file the parse would
    // fail, so the Results fixture checks for the files first.
    std::ifstream in(support::shared_data("prozorro/" + name));
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str())["data"];
}

const std::string PRICE_QUOTATION = "tender_priceQuotation_complete_UA-2024-05-13-004111-a.json";
const std::string THREE_LOTS = "tender_aboveThreshold_complete_3lots_UA-2024-04-26-006781-a.json";
const std::string TENDERING = "tender_aboveThreshold_active.tendering_docs_UA-2023-09-08-012599-a.json";

class Results : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        // A skip in SetUp also keeps the test body from running, so the tests are skipped, not
        // failed, where the records are absent.
        for (const std::string& f : {PRICE_QUOTATION, THREE_LOTS, TENDERING})
            if (!support::has_shared_data("prozorro/" + f))
                GTEST_SKIP() << "the public Prozorro records are not here";
    }
    // A submitted funnel row for a record, keyed by its internal id.
    void submit(const Json& record)
    {
        // The note is there so that tests can see whether a result keeps, extends or replaces it.
        ASSERT_TRUE(funnel::pipeline_add(record, "Паливо", "подали", "подали 12.05"));
    }
    // Fetches from the given records by internal id, counting the look-ups.
    funnel::TenderFetch from(std::vector<Json> records)
    {
        // The records are copied into the function, but the counters belong to the fixture, so the
        // returned function must not outlive the test.
        return [this, records](const Json& lookup) {
            ++fetched;
            lookups.push_back(lookup);
            for (const Json& r : records)
                if (r["id"] == lookup["id"])
                    return r;
            return lookup;
        };
    }
    int fetched = 0;
    std::vector<Json> lookups;
};

TEST_F(Results, AnActiveAwardToOurCodeIsAWinAndToAnotherALoss)
{
    const Json pq = shared_tender(PRICE_QUOTATION);
    const Json lots = shared_tender(THREE_LOTS);
    struct Case
    {
        Json record;
        std::vector<std::string> codes;
        const char* status;
        std::optional<double> amount;
    };
    // The first row has blanks around the code and still matches. In the second, the empty code
    // matches no award, so the active award counts as another supplier's and the tender is lost. A
    // loss carries no amount.
    const Case cases[] = {
        {pq, {" 44763104 "}, "виграли", 31776},
        {pq, {"", "12345678"}, "програли", std::nullopt},
        // A lot won: the first active award with our code gives the amount; the unsuccessful
        // award of the same supplier does not count.
        {lots, {"2554911143"}, "виграли", 38800},
        {lots, {"00000000", "2567116356"}, "виграли", 85150},
        {lots, {"2882006796"}, "програли", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status + (" " + c.codes.back()));
        submit(c.record);
        const auto changes = funnel::detect_results(c.codes, from({c.record}));
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].key, c.record["id"]);
        EXPECT_EQ(changes[0].tender_id, c.record["tenderID"]);
        EXPECT_EQ(changes[0].status, c.status);
        EXPECT_EQ(changes[0].amount, c.amount);
        const auto row = funnel::pipeline_get(c.record["id"]);
        EXPECT_EQ(row->status, c.status);
        EXPECT_EQ(row->result_amount, c.amount);
        // A result decided by an award leaves the user's notes as they were.
        EXPECT_EQ(row->notes, "подали 12.05");
        funnel::pipeline_delete(row->key);
    }
}

TEST_F(Results, WithoutCodesOrAwardsNothingChangesButCancelledTendersAreLost)
{
    const Json pq = shared_tender(PRICE_QUOTATION);
    const Json tendering = shared_tender(TENDERING);
    // Two of the four records are variations of real ones. They get ids of their own because the
    // rows are keyed by id.
    Json cancelled = shared_tender(TENDERING);
    cancelled["id"] = "c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0";
    cancelled["tenderID"] = "UA-2023-09-08-999999-a";
    cancelled["status"] = "cancelled";
    Json unsuccessful = pq;
    unsuccessful["id"] = "d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0";
    unsuccessful["tenderID"] = "UA-2024-05-13-999999-a";
    unsuccessful["status"] = "unsuccessful";
    // The award is withdrawn as well, so the loss has to come from the tender's status and not
    // from an award.
    unsuccessful["awards"][0]["status"] = "cancelled";
    for (const Json& r : {pq, tendering, cancelled, unsuccessful})
        submit(r);

    const auto changes = funnel::detect_results({}, from({pq, tendering, cancelled, unsuccessful}));
    // The price quotation has an active award but stays submitted, since without our codes nobody
    // can say whose win it is. The tender still open for bids stays too. The cancelled and the
    // unsuccessful one are lost whatever the codes.
    ASSERT_EQ(changes.size(), 2u);
    // All four rows are fetched even though no codes are given, as the tender's status is known
    // only from the record.
    EXPECT_EQ(fetched, 4);
    const std::string today = util::local_time_text("dd.MM.yyyy");
    EXPECT_EQ(funnel::pipeline_get(pq["id"])->status, "подали");
    EXPECT_EQ(funnel::pipeline_get(tendering["id"])->status, "подали");
    const auto c = funnel::pipeline_get(cancelled["id"]);
    EXPECT_EQ(c->status, "програли");
    EXPECT_EQ(c->notes, "подали 12.05\nТендер cancelled (" + today + ")");
    EXPECT_FALSE(c->result_amount);
    EXPECT_EQ(funnel::pipeline_get(unsuccessful["id"])->notes,
              "подали 12.05\nТендер unsuccessful (" + today + ")");

    // A row without notes gets the line alone.
    funnel::pipeline_update(cancelled["id"], {{"status", "подали"}, {"notes", "\n\n"}});
    // The row was put back to the submitted status, as otherwise it would not be looked at again.
    // Its notes were blank lines, which are trimmed before the new line is added.
    funnel::detect_results({}, from({cancelled}));
    EXPECT_EQ(funnel::pipeline_get(cancelled["id"])->notes, "Тендер cancelled (" + today + ")");
}

// Needs no fake server, since the fetch function is supplied by the test.
class Detection : public support::DataDirTest
{
};

TEST_F(Detection, LooksAtTheFirstThirtySubmittedRowsAndSkipsFailures)
{
    // One of the 35 rows has another status, which leaves 34 submitted ones, four more than a pass
    // looks at.
    for (int i = 0; i < 35; ++i)
        ASSERT_TRUE(funnel::pipeline_add(
            Json{{"tenderID", "UA-" + std::to_string(100 + i)},
                 {"tenderPeriod", {{"endDate", "2026-01-" + std::to_string(10 + i % 20) + "T10:00:00Z"}}}},
            "", i == 3 ? "рахуємо" : "подали"));
    std::vector<std::string> asked;
    // The fetch fails for each row, and the pass still goes on to the next one.
    const auto changes = funnel::detect_results({"1"}, [&](const Json& lookup) -> Json {
        asked.push_back(lookup["tenderID"]);
        EXPECT_EQ(lookup["id"], ""); // a public id as key: the client resolves it
        throw std::runtime_error("HTTP 503");
    });
    EXPECT_TRUE(changes.empty());
    ASSERT_EQ(asked.size(), 30u);
    std::vector<std::string> first30;
    for (const auto& r : funnel::pipeline_list(std::string("подали")))
        if (first30.size() < 30)
            first30.push_back(r.key);
    // The rows looked at are the first thirty in the order of pipeline_list, so that order decides
    // which ones wait.
    EXPECT_EQ(asked, first30);
    // A failed fetch is not a result: all 34 rows are still submitted.
    EXPECT_EQ(funnel::pipeline_list(std::string("подали")).size(), 34u);
}

TEST_F(Results, ThroughTheProzorroClient)
{
    support::FakeServer api;
    // One fake server plays both the API and the portal, told apart by their paths.
    serve(api, {"prozorro_api", "portal"});
    const Json lots = shared_tender(THREE_LOTS);
    const std::string raw = Json{{"data", lots}}.dump();
    api.on("GET", "/api/2.5/tenders/" + lots["id"].get<std::string>(), support::Reply::json(raw));
    // Known only by its public id: the portal's summary names the internal id.
    api.on("GET", "/api/tenders/" + lots["tenderID"].get<std::string>() + "/summary",
           support::Reply::json(Json{{"id", lots["id"]}}.dump()));
    // The second tender cannot be resolved to an internal id, which stands for a failing look-up
    // next to a good one.
    api.on("GET", "/api/tenders/UA-2024-01-01-000000-a/summary", support::Reply::json("{}", 404));

    ASSERT_TRUE(funnel::pipeline_add(Json{{"tenderID", lots["tenderID"]}}, "", "подали"));
    ASSERT_TRUE(funnel::pipeline_add(Json{{"tenderID", "UA-2024-01-01-000000-a"}}, "", "подали"));
    // No fetch function is passed, so the records come through the program's own client.
    const auto changes = funnel::detect_results({"2567116356"});
    ASSERT_EQ(changes.size(), 1u);
    // The row keeps its public id as key, although the record was fetched by the internal one.
    EXPECT_EQ(changes[0].key, lots["tenderID"]);
    EXPECT_EQ(funnel::pipeline_get(lots["tenderID"])->result_amount, 85150);
    EXPECT_EQ(funnel::pipeline_get("UA-2024-01-01-000000-a")->status, "подали");
}

} // namespace
