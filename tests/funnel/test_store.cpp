// The funnel's own tables: the notification claims.
#include "funnel/store.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/storage.h"
#include "support/data_dir.h"

namespace {

// The base fixture provides the data folder whose store these claims are written to.
class FunnelStore : public support::DataDirTest
{
};

} // namespace

TEST_F(FunnelStore, NotificationClaimIsGrantedOnce)
{
    EXPECT_FALSE(funnel::store::is_notified("k"));
    EXPECT_TRUE(funnel::store::claim_notified("k", {{"margin", 18.5}}));
    EXPECT_FALSE(funnel::store::claim_notified("k"));
    EXPECT_TRUE(funnel::store::is_notified("k"));
    // The refused second claim, made without details, must leave the first one's details in place.
    EXPECT_EQ(storage::query("SELECT info FROM notified WHERE key='k'")[0][0], "{\"margin\": 18.5}");
    funnel::store::unclaim_notified("k");
    EXPECT_TRUE(funnel::store::claim_notified("k"));
    // The new claim starts from an empty object, so the margin 18.5 did not survive the unclaim.
    EXPECT_EQ(storage::query("SELECT info FROM notified WHERE key='k'")[0][0], "{}");

    // Four threads race for one key, and the sum must be exactly 1.
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            granted += funnel::store::claim_notified("shared") ? 1 : 0;
            storage::close();
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(granted, 1);
}
