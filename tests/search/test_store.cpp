// The search area's own tables: the stored directions.
#include "search/store.h"

#include <gtest/gtest.h>

#include "core/storage.h"
#include "support/data_dir.h"

namespace {

class SearchStore : public support::DataDirTest
{
};

} // namespace

TEST_F(SearchStore, DirectionsKeepTheirOrderAndSkipUnusableRows)
{
    // The second row has only a name and excluded words, and it alone is missing from the result.
    // One of query, phrases or cpvs is enough: C survives on its code although its query is empty.
    search::store::save_directions({{{"name", "B"}, {"query", "b"}},
                                    {{"name", "Лише виключення"}, {"exclude", {"x"}}},
                                    {{"name", "A"}, {"phrases", {"a"}}},
                                    {{"name", "C"}, {"cpvs", {"30190000-7"}}, {"query", ""}}});
    // Written past save_directions, so a cut-off JSON text and a valid array both reach
    // load_directions.
    storage::execute("INSERT INTO directions(pos, data) VALUES(9, '{\"query\": ')");
    storage::execute("INSERT INTO directions(pos, data) VALUES(10, '[\"not an object\"]')");
    const auto dirs = search::store::load_directions();
    ASSERT_EQ(dirs.size(), 3u);
    EXPECT_EQ(dirs[0]["name"], "B");
    EXPECT_EQ(dirs[1]["name"], "A");
    EXPECT_EQ(dirs[2]["name"], "C");

    // A save replaces the whole table, the two broken rows included.
    search::store::save_directions({{{"name", "Одна"}, {"query", "одна"}}});
    EXPECT_EQ(storage::query("SELECT COUNT(*) FROM directions")[0][0], 1);
}
