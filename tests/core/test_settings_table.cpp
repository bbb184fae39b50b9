/*
 * Checks a table of typed setting keys, each holding its own default. A section built from them
 * overlays what the store holds on the defaults, while the typed getter works on a plain Json
 * value, so the second group of tests needs neither a store nor a data folder.
 */
#include "core/settings_table.h"

#include <gtest/gtest.h>

#include "core/storage.h"
#include "support/data_dir.h"

namespace {

using namespace settings_table;

const Flag ON{"on", true};
const Number LIMIT{"limit", 5.0};
const Number STAMP{"stamp", 0, true};
const Whole EVERY{"every", 7};
const Text NAME{"name", "типова"};
const Value LIST{"list", Json::array({"a"})};

class SettingsTable : public support::DataDirTest
{
};

TEST_F(SettingsTable, ReadMergesStoredValuesOverTheDefaultsInTableOrder)
{
    const Section section{"test_section", {ON, LIMIT, STAMP, EVERY, NAME, LIST}};
    EXPECT_EQ(section.defaults().dump(),
              R"({"on":true,"limit":5.0,"stamp":0,"every":7,"name":"типова","list":["a"]})");
    // The key "extra" is in no table entry and must still come through the read, while "every" is
    // not stored and comes from its default.
    storage::update_section("test_section", {{"limit", 2.5}, {"extra", "kept"}});
    const Json cfg = section.read();
    EXPECT_EQ(cfg["limit"], 2.5);
    EXPECT_EQ(cfg["every"], 7);
    EXPECT_EQ(cfg["extra"], "kept");
}

// A stored value of another kind reads as the key's default.
TEST(SettingsTableGet, ValuesOfTheWrongKindReadAsTheDefault)
{
    const Json stored = {
        {"on", false}, {"limit", "2.5"}, {"every", 3.9}, {"name", "своя"}, {"list", Json::array()}};
    EXPECT_FALSE(get(stored, ON));
    EXPECT_DOUBLE_EQ(get(stored, LIMIT), 2.5); // a text that reads as a number
    EXPECT_EQ(get(stored, EVERY), 3);          // fraction dropped
    EXPECT_EQ(get(stored, NAME), "своя");
    EXPECT_EQ(get(stored, LIST), Json::array());

    // The number 1 does not count as a boolean, and "5,5" with a decimal comma is no number,
    // though "2.5" above is.
    const Json wrong = {{"on", 1}, {"limit", "5,5"}, {"every", "abc"}, {"name", 12}, {"list", nullptr}};
    EXPECT_TRUE(get(wrong, ON));
    EXPECT_DOUBLE_EQ(get(wrong, LIMIT), 5.0);
    EXPECT_EQ(get(wrong, EVERY), 7);
    EXPECT_EQ(get(wrong, NAME), "типова");
    EXPECT_EQ(get(wrong, LIST), Json::array({"a"}));
    EXPECT_EQ(get(Json{{"every", 1e300}}, EVERY), 7); // beyond a whole number
    EXPECT_EQ(get(Json(), NAME), "типова");
}

} // namespace
