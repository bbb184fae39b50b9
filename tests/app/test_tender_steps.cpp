// The workspace steps of a tender, read through the done-checks the program's areas declare.
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "core/storage.h"
#include "core/tender_select.h"
#include "core/tender_steps.h"
#include "support/data_dir.h"
#include "support/locale.h"

namespace {

namespace ts = tender_select;

// The ID_ values serve as cache keys and as tender_key in the tables, while TID_A goes in the
// tenderID field; a tender may reach the steps with either one.
const std::string ID_A = "0123456789abcdef0123456789abcdef";
const std::string ID_B = "fedcba9876543210fedcba9876543210";
const std::string TID_A = "UA-2026-10-22-004400-a";

class TenderSelectTest : public support::DataDirTest
{
};

} // namespace

TEST_F(TenderSelectTest, StepsFromStoredResults)
{
    // Carries no "id", so anything stored under ID_A can be reached only through a cache entry
    // that holds both ids.
    const Json light = {{"tenderID", TID_A}};
    auto steps = tender_steps::tender_steps(light);
    // Stops the test here on a wrong count, since the checks below index the steps by position.
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(tender_steps::steps_text(steps), "○ Документи  ○ Роботи  ○ Кошторис  ○ Доцільність");

    // An estimate stored under the internal id shows once the cache knows that id.
    storage::execute("INSERT INTO estimates(tender_key, data, ts) VALUES(?, '{}', 0)", {ID_A});
    EXPECT_FALSE(tender_steps::tender_steps(light)[2].done);
    // This entry ties TID_A to ID_A and also feeds the notes: margin 12.4 reads as "маржа 12%",
    // and the verdict with score 62 as "Брати 62.0".
    storage::cache_tenders().set(ID_A, Json({{"id", ID_A},
                                             {"tenderID", TID_A},
                                             {"margin_pct", 12.4},
                                             {"feasibility_verdict", "Брати"},
                                             {"feasibility_score", 62}}));
    storage::execute("INSERT INTO docs(tender_key, doc_id, title) VALUES(?, 'd1', 'ТЗ')", {ID_A});
    steps = tender_steps::tender_steps(light);
    // Item prices alone leave the commercial estimate to be built, and so does one without lines.
    EXPECT_EQ(tender_steps::steps_text(steps),
              "✓ Документи (завантажено)  ○ Роботи  ○ Кошторис (маржа 12%; кошторис не складено — «Зібрати з "
              "джерел»)  ✓ Доцільність (Брати 62.0)");
    storage::execute("INSERT INTO smeta(tender_key, data, ts) VALUES(?, '{\"lines\": []}', 0)", {ID_A});
    EXPECT_FALSE(tender_steps::tender_steps(light)[2].done);
    // One line is enough to turn the step done, and the hint to build the estimate drops out of
    // its note.
    storage::execute("UPDATE smeta SET data=? WHERE tender_key=?",
                     {R"({"lines": [{"name": "Папір", "qty": 1, "price": 10}]})", ID_A});
    steps = tender_steps::tender_steps(light);
    EXPECT_EQ(tender_steps::steps_text(steps),
              "✓ Документи (завантажено)  ○ Роботи  ✓ Кошторис (маржа 12%)  ✓ Доцільність (Брати 62.0)");
    // The docs row is still there, so the note shows that an analysis takes precedence over
    // "завантажено".
    storage::execute("INSERT INTO doc_analysis(tender_key, data, ts) VALUES(?, '{}', 0)", {ID_A});
    EXPECT_EQ(tender_steps::tender_steps(light)[0].note, "AI-аналіз є");
}

TEST_F(TenderSelectTest, MarginWithoutEstimateAndZeroScore)
{
    storage::cache_tenders().set(ID_B, Json({{"id", ID_B},
                                             {"tenderID", "UA-2026-01-01-000009-a"},
                                             {"margin_pct", 12.4},
                                             {"feasibility_verdict", "Недостатньо даних"},
                                             {"feasibility_score", 0}}));
    // With neither a margin nor a verdict, this entry stays out of the index, which is why its
    // size below is 1.
    storage::cache_tenders().set("k2",
                                 Json({{"tenderID", "UA-2026-01-01-000010-a"}, {"title", "без оцінок"}}));
    // The reverse of the first test: only the internal id is given. With no estimates row for it,
    // the note is the margin alone, without the hint to build.
    const auto steps = tender_steps::tender_steps({{"id", ID_B}});
    EXPECT_FALSE(steps[2].done);
    EXPECT_EQ(steps[2].note, "маржа 12%");
    // A score of 0 is left out of the note rather than printed as "0.0".
    EXPECT_EQ(steps[3].note, "Недостатньо даних");

    // The index is keyed by tenderID, not by the cache key ID_B.
    const auto index = tender_steps::verdict_index();
    ASSERT_EQ(index.size(), 1u);
    const auto& v = index.at("UA-2026-01-01-000009-a");
    EXPECT_EQ(v.verdict, "Недостатньо даних");
    EXPECT_EQ(v.margin, 12.4);
    EXPECT_TRUE(v.rating.is_null());

    // Every way the cache changes shows in the next index: a change in place, a new entry, a
    // removal, and the cache read again from the store.
    auto& cache = storage::cache_tenders();
    cache.update(ID_B, [](Json& e) { e["rating"] = "добре"; });
    EXPECT_EQ(tender_steps::verdict_index().at("UA-2026-01-01-000009-a").rating, "добре");
    {
        // The lock covers the write made through what setdefault returns, and the block releases
        // it before the index is read again.
        std::lock_guard lock(cache.lock());
        cache.setdefault("k2")["margin_pct"] = 5;
    }
    // A margin alone, with no verdict, is enough to bring k2 into the index.
    EXPECT_EQ(tender_steps::verdict_index().size(), 2u);
    cache.remove(ID_B);
    EXPECT_EQ(tender_steps::verdict_index().count("UA-2026-01-01-000009-a"), 0u);
    // The k2 entry is still cached with its margin, so an empty index shows that reload() took up
    // the emptied table.
    storage::execute("DELETE FROM " + cache.table());
    cache.reload();
    EXPECT_TRUE(tender_steps::verdict_index().empty());
}

TEST_F(TenderSelectTest, AmountsAndScoresUnderACommaLocale)
{
    // A named local, so it lives until the test ends and covers every check below.
    const support::CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << support::NO_COMMA_LOCALE;
    // The amount is text with a decimal point and must parse whole although the locale's separator
    // is a comma; 2500000.4 becomes 2,50 million.
    EXPECT_EQ(ts::amount_text(Json("2500000.4")), "2,50 млн грн");
    EXPECT_EQ(ts::label({{"tenderID", TID_A}, {"value", {{"amount", "1500.4"}}}}), TID_A + " — 1 500 грн");
    storage::cache_tenders().set(ID_A, Json({{"id", ID_A},
                                             {"tenderID", TID_A},
                                             {"margin_pct", 12.4},
                                             {"feasibility_verdict", "Брати"},
                                             {"feasibility_score", 62}}));
    const auto steps = tender_steps::tender_steps({{"id", ID_A}, {"tenderID", TID_A}});
    EXPECT_EQ(steps[2].note, "маржа 12%");
    // Scores keep the point under this locale, unlike the amounts above: "62.0", not "62,0".
    EXPECT_EQ(steps[3].note, "Брати 62.0");
}
