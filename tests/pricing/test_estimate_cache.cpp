// The estimate's fields in the tenders cache and its figures in the funnel row.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/storage.h"
#include "core/tender_cache_entry.h"
#include "funnel/funnel.h"
#include "pricing/estimate_cache.h"
#include "support/data_dir.h"

namespace {

using tender_cache_entry::EstimateFields;

// Holds the stored form of an estimate to one constant, STORED_FIELDS, from several sides: an
// entry is read into EstimateFields and turned back into JSON, priced_estimate() is reduced to the
// same fields, and both ways of writing are read back from the cache. The first two tests work on
// values alone, while those on this fixture write to storage and use its data directory. The
// funnel's figures are followed separately, first as an unrounded basis and then as the rounded
// row.
class EstimateCache : public support::DataDirTest
{
};

// An entry's estimate fields as they have always been stored, after the entry's identity.
const Json STORED_FIELDS = {{"rating", 2.4},
                            {"landed_uah", 91234.57},
                            {"margin_pct", 23.97},
                            {"estimate_date", "2026-12-10 09:30"},
                            {"landed_net", 76028.81},
                            {"cost_basis", 76028.81},
                            {"revenue_basis", 100000.0},
                            {"vat_payer", false},
                            {"delivery_days", 12.0}};

// Carries more decimals than STORED_FIELDS, so comparing the two also checks the rounding:
// 91234.567 is stored as 91234.57, the margin 23.971194 as 23.97 and the rating 2.3971194 as 2.4.
// Shipments of 5 and 12 days give delivery_days 12, not their sum.
Json priced_estimate()
{
    return {
        {"tender",
         {{"tenderID", "UA-2026-12-01-000001-a"}, {"title", "Насоси"}, {"value", {{"amount", 120000.0}}}}},
        {"created", "2026-12-10 09:30"},
        {"settings", {{"vat_payer", false}}},
        {"totals", {{"landed", 91234.567}, {"landed_net", 76028.806}}},
        {"margin",
         {{"cost", 76028.806}, {"revenue", 100000.0}, {"margin_percent", 23.971194}, {"rating", 2.3971194}}},
        {"shipments", Json::array({{{"days", 5}}, {{"days", 12}}})}};
}

} // namespace

TEST(TenderCacheEntry, StoredFieldsReadBackAndWriteTheSameKeysAndValues)
{
    Json unpriced = STORED_FIELDS;
    unpriced["rating"] = nullptr;
    unpriced["margin_pct"] = 0.0;
    for (const Json& stored : {STORED_FIELDS, unpriced}) {
        Json entry = {{"id", "k"}, {"title", "Насоси"}};
        for (const auto& [k, v] : stored.items())
            entry[k] = v;
        entry["win_chance"] = 41;
        const std::optional<EstimateFields> f = tender_cache_entry::estimate_fields(entry);
        ASSERT_TRUE(f) << stored.dump();
        // Whole objects are compared, so a key that is lost, or one taken over from the entry such
        // as win_chance, fails just as a changed value does.
        EXPECT_EQ(Json(*f), stored);
        EXPECT_EQ(f->rating.has_value(), !stored["rating"].is_null());
    }
    // A margin written as text reads as its number; an entry no estimate was written into has none.
    EXPECT_EQ(tender_cache_entry::estimate_fields(Json{{"margin_pct", "12.5"}})->margin_pct, 12.5);
    EXPECT_FALSE(tender_cache_entry::estimate_fields(Json{{"id", "k"}, {"win_chance", 41}}));
    EXPECT_FALSE(tender_cache_entry::estimate_fields(Json{{"margin_pct", nullptr}}));
}

TEST(EstimateCacheFields, FieldsAndFunnelBasisArePricedOnlyAgainstABudgetWithALandedCost)
{
    struct Case
    {
        const char* what;
        Json est;
        Json fields; // the members that differ from STORED_FIELDS
        double funnel_cost;
        std::optional<double> funnel_margin;
    };
    Json no_budget = priced_estimate();
    // The margin block keeps its 23.971194, so the null rating and zero margin expected below come
    // from the missing budget alone.
    no_budget["tender"].erase("value");
    Json nothing_landed = priced_estimate();
    // totals.landed_net stays at 76028.806, so this case still expects landed_net 76028.81 beside
    // a landed_uah of 0.0.
    nothing_landed["totals"]["landed"] = 0;
    nothing_landed["margin"]["cost"] = 0;
    const Json unpriced = {
        {"rating", nullptr}, {"margin_pct", 0.0}, {"cost_basis", 0.0}, {"revenue_basis", 0.0}};
    Json unpriced_nothing_landed = unpriced;
    unpriced_nothing_landed["landed_uah"] = 0.0;
    const std::vector<Case> cases = {
        {"priced", priced_estimate(), Json::object(), 76028.806, 23.971194},
        {"no budget: the funnel still takes the margin's cost", no_budget, unpriced, 76028.806, std::nullopt},
        {"nothing landed: the funnel takes the landed cost", nothing_landed, unpriced_nothing_landed, 0.0,
         std::nullopt},
    };
    for (const Case& c : cases) {
        Json expected = STORED_FIELDS;
        for (const auto& [k, v] : c.fields.items())
            expected[k] = v;
        EXPECT_EQ(Json(estimate_cache::fields_of(c.est)), expected) << c.what;
        const estimate_cache::FunnelBasis basis = estimate_cache::funnel_basis(c.est);
        // The basis keeps full precision, 76028.806 against 76028.81 in the fields, and an
        // unpriced margin is empty here where the stored margin_pct is 0.0.
        EXPECT_DOUBLE_EQ(basis.cost, c.funnel_cost) << c.what;
        EXPECT_EQ(basis.margin_pct, c.funnel_margin) << c.what;
    }
}

TEST_F(EstimateCache, TheWriterKeepsTheEntrysOtherKeysInPlace)
{
    const std::string key = "UA-2026-12-01-000001-a";
    Json old = {{"id", key}, {"title", "Насоси"}, {"cpv", "42120000-6"}};
    for (const auto& [k, v] : STORED_FIELDS.items())
        old[k] = v;
    old["win_chance"] = 41;
    old["feasibility_verdict"] = "брати";
    storage::cache_tenders().set(key, old);
    storage::cache_tenders().save();

    EstimateFields fresh = *tender_cache_entry::estimate_fields(old);
    fresh.margin_pct = 8.5;
    fresh.rating = std::nullopt;
    fresh.delivery_days = 30;
    // The last argument serves only a key with no entry yet; here its id must not replace the
    // stored one.
    estimate_cache::store(key, fresh, Json{{"id", "ignored for an entry that exists"}});

    // The test does not save after store, so the new values must survive the reload through what
    // store itself wrote.
    storage::cache_tenders().reload();
    Json expected = old;
    expected["margin_pct"] = 8.5;
    expected["rating"] = nullptr;
    expected["delivery_days"] = 30.0;
    EXPECT_EQ(storage::cache_tenders().get(key), expected);
}

TEST_F(EstimateCache, RecordWritesANewEntryAndTheFunnelRow)
{
    const Json est = priced_estimate();
    const std::string key = "UA-2026-12-01-000001-a";
    // The funnel row has to exist before record runs, since its cost and margin are read from that
    // row below.
    ASSERT_TRUE(funnel::pipeline_add(est["tender"]));
    estimate_cache::record(key, est);

    const std::optional<Json> entry = storage::cache_tenders().get(key);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->at("title"), "Насоси");
    EXPECT_EQ(entry->at("amount"), 120000.0);
    EXPECT_EQ(Json(*tender_cache_entry::estimate_fields(*entry)), STORED_FIELDS);
    const auto row = funnel::pipeline_get(key);
    ASSERT_TRUE(row);
    // The row holds rounded figures: the basis of 76028.806 arrives as 76028.81.
    EXPECT_EQ(row->cost, 76028.81);
    EXPECT_EQ(row->margin_pct, 23.97);
    EXPECT_EQ(row->status, "рахуємо");
}
