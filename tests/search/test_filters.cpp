/*
 * Checks the tender filters on hand-built JSON tenders and the term probe against a fake portal. A
 * filter test describes tenders as T values, turns them into portal-shaped JSON with tender(),
 * runs them through filters::client_filter and compares the surviving keys and the per-rule drop
 * counters. Most dates are computed from the current clock, so the cases do not age. The probe
 * tests first register rows per search term on the fixture's portal, then call
 * filters::probe_terms and read back the requests the portal recorded.
 */
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include "search/cpv.h"
#include "support/fake_portal.h"
#include "search/filters.h"
#include "search/mini_cpv.h"
#include "support/data_dir.h"
#include "support/paths.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Strings = std::vector<std::string>;

namespace {

// A moment `days` from now as the portal writes it (UTC with "Z").
std::string utc_in(double days)
{
    // Qt::ISODate writes no milliseconds, so the result can lie up to a second before the moment
    // asked for.
    return QDateTime::currentDateTimeUtc()
        .addMSecs(static_cast<qint64>(days * 86400000.0))
        .toString(Qt::ISODate)
        .toStdString();
}

// A local date `days` ago in "YYYY-MM-DD" form.
// The date `days` before today in Kyiv, where the procurement system's dates are.
std::string date_ago(int days)
{
    // The days are taken off the Kyiv date, not the UTC one: at 23:00 UTC on 4 March Kyiv already
    // has 5 March, so date_ago(1) gives 4 March.
    return QDateTime::currentDateTimeUtc()
        .toTimeZone(QTimeZone("Europe/Kyiv"))
        .date()
        .addDays(-days)
        .toString(Qt::ISODate)
        .toStdString();
}

// What a filter case varies; tender() fixes the rest. The tests fill it by position, so the order
// of the fields matters: {"old", 100000, 10, {"Дахи"}, date_ago(10)} sets all five.
struct T
{
    // Becomes the tenderID, which keys_of() reads back and which the hidden and new lists in the
    // tests hold.
    std::string key;
    double amount = 100000;
    // Negative for a tender that has already ended; empty leaves the tender without an end date.
    std::optional<double> ends_in; // days
    Strings dirs = {"Дахи"};
    // Worked out anew for each object that does not set it; yesterday lies well inside the 7-day
    // limit used below.
    std::string published = date_ago(1);
};

// The keys do not have the "UA-date-number" form, so the publication date of these tenders comes
// from the date field.
Json tender(const T& t)
{
    Json j = {{"id", "id-" + t.key},
              {"tenderID", t.key},
              {"title", "Тендер " + t.key},
              {"value", {{"amount", t.amount}}},
              {"date", t.published + "T09:00:00+02:00"},
              {"tenderPeriod", Json::object()},
              {"_directions", t.dirs}};
    // Without ends_in the period stays an empty object: the key is absent, not null.
    if (t.ends_in)
        j["tenderPeriod"]["endDate"] = utc_in(*t.ends_in);
    return j;
}

// Keeps the order of the input, so comparing the result checks the order of the kept tenders too.
Strings keys_of(const std::vector<Json>& tenders)
{
    Strings out;
    for (const auto& t : tenders)
        out.push_back(t["tenderID"]);
    return out;
}

} // namespace

// A well-formed date in the identifier wins over the date field. "UA-2026-1-22" has a one-digit
// month, so that case falls back to the field, which may be a bare date; "-" and the compact
// "20260305T10:00" give no date.
TEST(TenderDates, PublicationDateFromIdElseFromDate)
{
    const std::vector<std::pair<Json, std::optional<std::string>>> cases = {
        {{{"tenderID", "UA-2026-10-22-004400-a"}, {"date", "2020-01-01T10:00:00Z"}}, "2026-10-22"},
        {{{"tenderID", "UA-2026-1-22-004400-a"}, {"date", "2026-03-05T10:00:00+02:00"}}, "2026-03-05"},
        {{{"date", "2026-03-05"}}, "2026-03-05"},
        {{{"date", "-"}}, std::nullopt},
        {{{"date", "20260305T10:00"}}, std::nullopt},
        {Json::object(), std::nullopt},
    };
    for (const auto& [t, want] : cases)
        EXPECT_EQ(filters::published_date(t), want) << t.dump();
}

TEST(TenderDates, DaysLeftAndSincePublication)
{
    // The tolerance of 0.01 day is 14.4 minutes, room for the lost milliseconds and for the time
    // between building the tender and reading the clock again.
    EXPECT_NEAR(*filters::days_left(tender({"a", 1, 2.5})), 2.5, 0.01);
    EXPECT_NEAR(*filters::days_left(tender({"a", 1, -1.0 / 24})), -1.0 / 24, 0.01);
    // A time without an offset is Kyiv's time, whatever the machine's zone.
    const std::string local = QDateTime::currentDateTimeUtc()
                                  .toTimeZone(QTimeZone("Europe/Kyiv"))
                                  .addDays(1)
                                  .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                                  .toStdString();
    EXPECT_NEAR(*filters::days_left(Json{{"tenderPeriod", {{"endDate", local}}}}), 1.0, 0.01);
    // Text that is no date gives the same empty result as a tender with no period.
    EXPECT_FALSE(filters::days_left(Json{{"tenderPeriod", {{"endDate", "колись"}}}}));
    EXPECT_FALSE(filters::days_left(Json::object()));

    // The late time of day shows that the date alone counts: measured from 23:59 UTC the result
    // would be below 3.
    const auto since = filters::days_since_published(Json{{"date", date_ago(3) + "T23:59:00Z"}});
    ASSERT_TRUE(since);
    EXPECT_GE(*since, 3.0); // from the day's midnight in Kyiv
    EXPECT_LT(*since, 4.0);
    // The identifier has the right form, but 30 February does not exist and there is no date field
    // to fall back on.
    EXPECT_FALSE(filters::days_since_published(Json{{"tenderID", "UA-2026-02-30-000001-a"}}));
    EXPECT_FALSE(filters::days_since_published(Json{{"date", "-"}}));
}

// "Сума від" and "Сума до" keep the amounts between them, both ends included; 0 is no limit.
TEST(ClientFilter, AmountBoundsKeepTheAmountsBetweenThem)
{
    std::vector<Json> all;
    // The key is the amount in digits, so the kept keys read as amounts. 1000 and 100000 sit on
    // the bounds, 999 and 100001 one step outside.
    for (const double amount : {999, 1000, 50000, 100000, 100001})
        all.push_back(tender({util::fmt_fixed(amount, 0), amount, 5}));
    const struct
    {
        double min;
        double max;
        Strings kept;
    } cases[] = {
        {1000, 100000, {"1000", "50000", "100000"}},
        {0, 100000, {"999", "1000", "50000", "100000"}},
        {1000, 0, {"1000", "50000", "100000", "100001"}},
        {0, 0, {"999", "1000", "50000", "100000", "100001"}},
    };
    for (const auto& c : cases) {
        filters::FilterOptions o;
        o.min_amount = c.min;
        o.max_amount = c.max;
        const auto [kept, d] = filters::client_filter(all, o);
        EXPECT_EQ(keys_of(kept), c.kept) << c.min << ".." << c.max;
        // Each tender missing from the result must be counted under amount: for 1000..100000 that
        // is 5 - 3 = 2.
        EXPECT_EQ(d.amount, static_cast<int>(all.size() - c.kept.size())) << c.min << ".." << c.max;
    }
}

// A tender counts under the first rule that drops it, so the counters and the kept tenders add up
// to 9. In the first run 1 hidden, 2 amount, 1 deadline, 1 date and 1 direction leave 3.
TEST(ClientFilter, ViewsAndRulesCountEachDropOnce)
{
    const std::vector<Json> all = {
        tender({"hidden-cheap", 10, -2, {"Інше"}}), // hidden, and below the minimum
        tender({"cheap", 10, 5}),                   // amount
        tender({"ended", 100000, -1.0 / 24}),       // deadline
        tender({"no-end", 100000, std::nullopt}),   // no end date: never dropped by days
        tender({"soon", 100000, 2.5}),              // within 3 days
        tender({"later", 100000, 3.2}),
        tender({"old", 100000, 10, {"Дахи"}, date_ago(10)}), // published 10 days ago
        tender({"other-dir", 100000, 10, {"Інше"}}),
        tender({"ended-cheap", 10, -1}), // the amount rule comes first
    };
    filters::FilterOptions o;
    o.min_amount = 1000;
    // Zero is a real limit here, unlike for the amounts: it drops "ended", which is an hour past
    // its end.
    o.min_days_left = 0;
    o.published_within = 7;
    o.hidden = {"hidden-cheap"};
    o.directions = std::set<std::string>{"Дахи"};

    auto [kept, d] = filters::client_filter(all, o);
    EXPECT_THAT(keys_of(kept), ElementsAre("no-end", "soon", "later"));
    EXPECT_EQ(d.hidden, 1);
    EXPECT_EQ(d.amount, 2);
    EXPECT_EQ(d.deadline, 1);
    EXPECT_EQ(d.date, 1);
    EXPECT_EQ(d.direction, 1);
    EXPECT_EQ(d.view, 0);

    // "deadline": 0 to 3 days left, whatever the minimum days; no end date is not shown.
    o.view = "deadline";
    // A minimum of 5 would drop "soon" with its 2.5 days if this view applied it.
    o.min_days_left = 5;
    std::tie(kept, d) = filters::client_filter(all, o);
    EXPECT_THAT(keys_of(kept), ElementsAre("soon"));
    // "other-dir" with 10 days left would fail the view as well, but it is not among the four
    // because the direction rule drops it first.
    EXPECT_EQ(d.view, 4); // ended, no-end, later, old (the days rule comes before the date rule)
    EXPECT_EQ(d.deadline, 0);

    // "hidden": only hidden tenders, no other rule applies.
    o.view = "hidden";
    std::tie(kept, d) = filters::client_filter(all, o);
    EXPECT_THAT(keys_of(kept), ElementsAre("hidden-cheap"));
    // The amount, date and direction limits are still set, yet all 8 others count under the view.
    EXPECT_EQ(d.view, 8);
    EXPECT_EQ(d.amount + d.hidden + d.direction + d.deadline + d.date, 0);

    // "new": the new keys among those passing the filters.
    o.view = "new";
    // Without the minimum, "ended" gets as far as the view rule and is counted there.
    o.min_days_left.reset();
    // "cheap" is new too, but the amount rule takes it out before the view looks at the keys.
    o.new_ids = {"later", "cheap"};
    std::tie(kept, d) = filters::client_filter(all, o);
    EXPECT_THAT(keys_of(kept), ElementsAre("later"));
    EXPECT_EQ(d.amount, 2);
    EXPECT_EQ(d.view, 3); // ended, no-end, soon

    // Every direction unticked: all dropped under direction.
    filters::FilterOptions none;
    // An empty set drops everything, while options that set no directions drop nothing, as the
    // last call shows.
    none.directions = std::set<std::string>{};
    std::tie(kept, d) = filters::client_filter(all, none);
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(d.direction, 9);

    // No filter at all keeps everything in order.
    std::tie(kept, d) = filters::client_filter(all);
    EXPECT_EQ(kept.size(), all.size());
    EXPECT_EQ(
        Json(d),
        (Json{{"amount", 0}, {"deadline", 0}, {"date", 0}, {"hidden", 0}, {"view", 0}, {"direction", 0}}));
}

// googletest builds a new fixture object for each test, so every test starts with its own portal.
class ProbeTest : public search_fixture::MiniCpvTest
{
protected:
    fake_portal::FakePortal portal;
};

// Phrases come before codes, each in the order given, and the results and the progress calls
// follow that order. Four terms make steps of 100 / 4 = 25 percent.
TEST_F(ProbeTest, OnePageReadPerTermInTermOrder)
{
    // The last argument is the total the portal reports, which may exceed the rows added; without
    // it the total is the number of rows, as for "99999999-9" with 3.
    portal.add("генератор", fake_portal::rows("G", 20), 120);
    portal.add("45440000-3", fake_portal::rows("C", 20), 35);
    portal.add("99999999-9", fake_portal::rows("X", 3));
    // A failed term does not stop the run: it keeps its place in the result with a total of 0 and
    // the error text.
    portal.fail([](const std::string& key, int) { return key == "щит"; });

    std::vector<std::pair<int, std::string>> seen;
    util::Job job;
    job.progress = [&](int p, const std::string& text) { seen.emplace_back(p, text); };
    const auto r = filters::probe_terms({"генератор", "щит"}, {"45440000-3", "99999999-9"}, {}, job);

    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(Json(r[0]),
              (Json{{"kind", "phrase"}, {"value", "генератор"}, {"total", 120}, {"error", nullptr}}));
    EXPECT_EQ(r[1].kind, "phrase");
    EXPECT_EQ(r[1].total, 0);
    // ASSERT ends the test here if there is no error, before the next line dereferences it.
    ASSERT_TRUE(r[1].error);
    EXPECT_THAT(*r[1].error, HasSubstr("HTTP 400"));
    EXPECT_EQ(r[2].kind, "cpv");
    EXPECT_EQ(r[2].total, 35);
    EXPECT_EQ(r[3].total, 3);
    EXPECT_THAT(seen, ElementsAre(std::pair<int, std::string>{25, "генератор: 120"},
                                  std::pair<int, std::string>{50, "щит: 0"},
                                  std::pair<int, std::string>{75, "45440000-3: 35"},
                                  std::pair<int, std::string>{100, "99999999-9: 3"}));

    // Page 1 only, in the reader's default order; a code goes with its subcodes, a code the
    // classifier lacks alone.
    std::map<std::string, Strings> codes;
    for (const auto& req : portal.requests()) {
        EXPECT_EQ(fake_portal::param(req, "page"), "1");
        EXPECT_EQ(fake_portal::param(req, "sort_by"), "dateCreated");
        EXPECT_THAT(fake_portal::list_param(req, "status"),
                    ElementsAre("active.tendering", "active.enquiries"));
        // Requests for phrases carry no codes and are passed over; the others are filed under
        // their first code, which is the term itself.
        if (!fake_portal::list_param(req, "cpv").empty())
            codes[fake_portal::param(req, "cpv[0]")] = fake_portal::list_param(req, "cpv");
    }
    EXPECT_THAT(codes["45440000-3"], ElementsAre("45440000-3", "45441000-0", "45442000-7"));
    EXPECT_THAT(codes["99999999-9"], ElementsAre("99999999-9"));
    EXPECT_EQ(portal.pages("генератор"), std::vector<int>{1});
}

TEST_F(ProbeTest, CodesAloneWithoutSubcodesAndCancel)
{
    portal.add("45440000-3", fake_portal::rows("C", 5));
    filters::ProbeOptions o;
    // The test above shows this code going out with two subcodes; with sub off it must go alone.
    o.sub = false;
    o.statuses = Strings{"active.tendering"};
    const auto r = filters::probe_terms({}, {"45440000-3"}, o);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].total, 5);
    const auto reqs = portal.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_THAT(fake_portal::list_param(reqs[0], "cpv"), ElementsAre("45440000-3"));
    EXPECT_THAT(fake_portal::list_param(reqs[0], "status"), ElementsAre("active.tendering"));

    util::Job stopped;
    stopped.cancelled = [] { return true; };
    EXPECT_THROW(filters::probe_terms({"а", "б", "в", "г", "ґ"}, {"45440000-3"}, {}, stopped),
                 util::SearchCancelled);
    // The total is still 1 from the first call, so the cancelled run threw before sending a
    // request.
    EXPECT_EQ(portal.server().total(), 1);
    EXPECT_TRUE(filters::probe_terms({}, {}).empty());
}
