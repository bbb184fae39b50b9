#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/storage.h"
#include "core/tender_select.h"
#include "core/tender_steps.h"
#include "support/data_dir.h"
#include "support/locale.h"

namespace {

namespace ts = tender_select;

const std::string ID_A = "0123456789abcdef0123456789abcdef";
const std::string ID_B = "fedcba9876543210fedcba9876543210";
const std::string TID_A = "UA-2026-10-22-004400-a";

class TenderSelectTest : public support::DataDirTest
{
};

TEST(TenderSelect, ParsesReferencesInPastedText)
{
    struct Case
    {
        std::string text;
        Json want; // null for none
    };
    const std::vector<Case> cases = {
        {"див. ua-2026-10-22-004400-A тут", {{"tenderID", "UA-2026-10-22-004400-a"}}},
        {"https://prozorro.gov.ua/tender/0123456789ABCDEF0123456789ABCDEF?x=1", {{"id", ID_A}}},
        {"0123456789abcdef0123456789abcdef UA-2026-10-22-004400-a", {{"tenderID", TID_A}}},
        {"x0123456789abcdef0123456789abcdef", nullptr}, // not a whole word
        {"ід0123456789abcdef0123456789abcdef", nullptr},
        {"UA-2026-10-22-04400-a", nullptr},
        {"   ", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = ts::parse_tender_ref(c.text);
        if (c.want.is_null())
            EXPECT_FALSE(got) << c.text;
        else
            EXPECT_EQ(got.value_or(Json()), c.want) << c.text;
    }
}

TEST(TenderSelect, SameTenderRules)
{
    EXPECT_FALSE(ts::same_tender({{"id", ID_A}, {"tenderID", TID_A}}, {{"id", ID_B}, {"tenderID", TID_A}}));
    EXPECT_TRUE(ts::same_tender({{"tenderID", TID_A}}, {{"id", ID_B}, {"tenderID", TID_A}}));
    EXPECT_TRUE(ts::same_tender({{"id", ID_A}}, {{"id", ID_A}, {"tenderID", "other"}}));
    EXPECT_FALSE(ts::same_tender(Json::object(), Json::object()));
    EXPECT_FALSE(ts::same_tender(nullptr, {{"id", ID_A}}));
}

TEST(TenderSelect, LabelsAndAmounts)
{
    EXPECT_EQ(ts::amount_text(2'500'000), "2,50 млн грн");
    EXPECT_EQ(ts::amount_text(999'999.5), "1 000 000 грн"); // millions form chosen before rounding
    EXPECT_EQ(ts::amount_text(12'345.5), "12 346 грн");
    EXPECT_EQ(ts::amount_text("abc"), "");
    EXPECT_EQ(ts::amount_text(nullptr), "");

    const Json t = {{"tenderID", TID_A}, {"title", "Труби"}, {"value", {{"amount", 1500}}}};
    EXPECT_EQ(ts::label(t), TID_A + " — Труби — 1 500 грн");
    EXPECT_EQ(ts::label(t, "пошук"), TID_A + " — Труби — 1 500 грн  [пошук]");
    EXPECT_EQ(ts::label({{"id", ID_A}, {"value", {{"amount", 10}}}}), "0123456789ab — 10 грн");
    // A title over several lines reads as one.
    EXPECT_EQ(ts::label({{"tenderID", TID_A}, {"title", "Обладнання 3 лоти:\n      - ЛОТ 1 - різне;\n"}}),
              TID_A + " — Обладнання 3 лоти: - ЛОТ 1 - різне;");
}

TEST(TenderSelect, CandidatesMergeSources)
{
    const Json current = {{"id", ID_A}, {"tenderID", TID_A}, {"title", "Поточний"}};
    const std::vector<Json> search = {{{"tenderID", "UA-2026-01-01-000001-a"}}, Json::object()};
    const std::vector<Json> funnel = {
        {{"key", ID_A}, {"tender_id", TID_A}, {"title", "В воронці"}, {"amount", 5}},
        {{"key", "UA-2026-01-01-000002-a"}, {"tender_id", "UA-2026-01-01-000002-a"}}};
    std::vector<ts::TenderStub> recent = {ts::compact(current), ts::compact(current)};
    const auto c = ts::candidates(search, funnel, recent, current);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].src, "поточний, воронка, недавні");
    EXPECT_EQ(c[0].label, TID_A + " — Поточний  [поточний, воронка, недавні]");
    EXPECT_EQ(c[1].src, "пошук");
    EXPECT_EQ(c[2].src, "воронка");
    EXPECT_EQ(c[2].tender["id"], ""); // a funnel key that is a public id gives no internal id
    EXPECT_EQ(c[2].tender["tenderID"], "UA-2026-01-01-000002-a");
}

// The list as the selector's rule states it: each record is compared with every entry before it.
std::vector<ts::Candidate> listed_by_rule(const std::vector<std::pair<Json, std::string>>& records)
{
    std::vector<ts::Candidate> out;
    for (const auto& [record, src] : records) {
        if (!record.is_object() || (record.value("id", "").empty() && record.value("tenderID", "").empty()))
            continue;
        auto same = std::find_if(out.begin(), out.end(),
                                 [&](const ts::Candidate& c) { return ts::same_tender(c.tender, record); });
        if (same == out.end()) {
            out.push_back({record, src, ts::label(record, src)});
            continue;
        }
        if (same->src.find(src) == std::string::npos)
            same->src += ", " + src;
        same->label = ts::label(same->tender, same->src);
    }
    return out;
}

// Records where ids and public ids cross: a record with an id matches an earlier entry without an
// id by its public id before a later entry with the same id, and an entry absorbed by another
// does not take later records that share only its id.
TEST(TenderSelect, CandidatesFollowTheFirstSameTenderWhereIdsAndPublicIdsCross)
{
    const std::string TID_B = "UA-2026-01-01-000002-b";
    const Json current = {{"tenderID", TID_A}, {"title", "Поточний"}};
    const std::vector<Json> search = {
        {{"id", ID_A}, {"tenderID", TID_A}}, // the current tender (it has no id to differ)
        {{"id", ID_A}, {"tenderID", TID_B}}, // same id as the one above, but that one was absorbed
        {{"id", ID_B}, {"tenderID", TID_B}}, // another id: not the entry above
        {{"tenderID", TID_B}},               // the first entry with this public id
    };
    const std::vector<Json> funnel = {
        {{"key", ID_B}, {"tender_id", "UA-2026-01-01-000009-c"}},
        {{"key", ID_A}, {"tender_id", TID_A}}, // the current tender, before the later entry of its id
    };
    const std::vector<ts::TenderStub> recent = {ts::compact({{"tenderID", TID_A}})};
    const auto c = ts::candidates(search, funnel, recent, current);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].src, "поточний, пошук, воронка, недавні");
    EXPECT_EQ(c[1].tender, search[1]);
    EXPECT_EQ(c[1].src, "пошук");
    EXPECT_EQ(c[2].tender, search[2]);
    EXPECT_EQ(c[2].src, "пошук, воронка");
}

// Many records over few tenders, some with ids, some with public ids only: the same entries, in
// the same order, with the same sources and labels as comparing each record with every entry.
TEST(TenderSelect, CandidatesOverManyRecordsMatchTheRule)
{
    const auto tid = [](int n) { return "UA-2026-01-01-" + std::to_string(100000 + n % 40) + "-a"; };
    const auto id = [](int n) { return std::string(30, 'a') + std::to_string(10 + n % 25); };
    std::vector<Json> search;
    std::vector<Json> funnel;
    std::vector<ts::TenderStub> recent;
    std::vector<std::pair<Json, std::string>> records = {{Json(nullptr), "поточний"}};
    for (int n = 0; n < 300; ++n) {
        Json t = {{"title", "Закупівля " + std::to_string(n)}, {"value", {{"amount", n}}}};
        if (n % 3 != 0)
            t["tenderID"] = tid(n * 7);
        if (n % 2 == 0)
            t["id"] = id(n * 11);
        search.push_back(t);
        records.emplace_back(t, "пошук");
    }
    for (int n = 0; n < 200; ++n) {
        const std::string key = n % 2 ? id(n * 13) : tid(n * 3);
        funnel.push_back({{"key", key}, {"tender_id", tid(n * 3)}, {"title", "Рядок " + std::to_string(n)}});
        ts::TenderStub s;
        s.id = n % 2 ? key : "";
        s.tenderID = tid(n * 3);
        s.title = "Рядок " + std::to_string(n);
        records.emplace_back(s.to_json(), "воронка");
    }
    for (int n = 0; n < 30; ++n) {
        recent.push_back(ts::compact({{"id", id(n * 5)}, {"tenderID", tid(n)}}));
        records.emplace_back(recent.back().to_json(), "недавні");
    }
    const auto want = listed_by_rule(records);
    const auto got = ts::candidates(search, funnel, recent, nullptr);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].tender, want[i].tender) << i;
        EXPECT_EQ(got[i].src, want[i].src) << i;
        EXPECT_EQ(got[i].label, want[i].label) << i;
    }
}

TEST_F(TenderSelectTest, RecentListMovesToHeadAndStaysBounded)
{
    EXPECT_TRUE(ts::load_recent().empty());
    storage::set_setting("recent_tenders", "not a list");
    EXPECT_TRUE(ts::load_recent().empty());

    for (int i = 0; i < 35; ++i)
        ts::push_recent({{"tenderID", "UA-2026-01-01-" + std::to_string(100000 + i) + "-a"},
                         {"title", std::string(400, 'x')}});
    auto list = ts::load_recent();
    ASSERT_EQ(list.size(), ts::RECENT_MAX);
    EXPECT_EQ(list[0].tenderID, "UA-2026-01-01-100034-a");
    EXPECT_EQ(list[0].title.size(), 300u);

    const std::string fourth = list[3].tenderID;
    list = ts::push_recent({{"tenderID", fourth}, {"value", {{"amount", "12.5"}}}});
    ASSERT_EQ(list.size(), ts::RECENT_MAX);
    EXPECT_EQ(list[0].tenderID, fourth);
    EXPECT_EQ(list[0].amount, 12.5);
    EXPECT_EQ(list[4].tenderID, "UA-2026-01-01-100030-a");
    int count = 0;
    for (const auto& s : ts::load_recent())
        count += s.tenderID == fourth;
    EXPECT_EQ(count, 1);
    // A record without ids changes nothing.
    EXPECT_EQ(ts::push_recent({{"title", "x"}}).front().tenderID, fourth);
    EXPECT_EQ(storage::get_setting("recent_tenders")[0]["value"], Json({{"amount", 12.5}}));
}

TEST_F(TenderSelectTest, ResolveKeyThroughCacheOrStoredTender)
{
    EXPECT_EQ(ts::resolve_key({{"id", ID_A}, {"tenderID", TID_A}}), ID_A);
    EXPECT_EQ(ts::resolve_key(Json::object()), "");
    EXPECT_EQ(ts::resolve_key({{"tenderID", TID_A}}), TID_A);

    storage::details_put(
        {{"id", ID_B}, {"tenderID", TID_A}, {"items", {{{"id", "1"}}}}, {"_detailed", true}});
    EXPECT_EQ(ts::resolve_key({{"tenderID", TID_A}}), ID_B);

    storage::cache_tenders().set(ID_A, Json({{"id", ID_A}, {"tenderID", TID_A}}));
    EXPECT_EQ(ts::resolve_key({{"tenderID", TID_A}}), ID_A); // the cache wins over the stored tender
}

} // namespace
