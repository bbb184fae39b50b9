// What the program connects at start: the readers a lower area gets from the tables of a higher one.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/ai_errors.h"
#include "ai/privacy.h"
#include "core/storage.h"
#include "pricing/smeta.h"
#include "support/data_dir.h"

namespace {

class Wiring : public support::DataDirTest
{
};

TEST_F(Wiring, PrivateModeNamesComeFromPartnersAndPurchases)
{
    for (const char* name : {"  Альфа  ", "Альфа Плюс"})
        storage::execute("INSERT INTO partners (name) VALUES (?)", {std::string(name)});
    for (const char* supplier : {"Гамма-Трейд", "Гамма-Трейд", "Альфа"})
        storage::execute("INSERT INTO purchases (description, unit_price, supplier) VALUES ('товар', 1.0, ?)",
                         {std::string(supplier)});
    EXPECT_EQ(privacy::supplier_names(), (std::vector<std::string>{"Гамма-Трейд", "Альфа Плюс", "Альфа"}));

    // A table that cannot be read refuses the masked call rather than sending it with names in it.
    storage::update_section("ai_private", {{"enabled", true}, {"mode", "mask"}});
    storage::execute("DROP TABLE purchases");
    EXPECT_THROW(privacy::redact("Ціна від Альфа Плюс", "docs"), ai::AIPrivacyError);
}

TEST_F(Wiring, CommercialEstimateReadsTheWorksAndTheSolutionTables)
{
    EXPECT_TRUE(smeta::stored_works("t").is_null());
    EXPECT_TRUE(smeta::stored_solution("t").is_null());
    storage::cache_put("works", "tender_key", "t", {{"works", {{{"id", "w1"}, {"name", "Монтаж"}}}}});
    storage::cache_put("solutions", "tender_key", "t", {{"rows", Json::array()}});
    EXPECT_EQ(smeta::stored_works("t").size(), 1u);
    EXPECT_TRUE(smeta::stored_solution("t").contains("rows"));
}

} // namespace
