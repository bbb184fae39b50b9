// A thread started beside the calling one runs its work and, once running, may run on every
// processor the caller may: it is kept off the caller's processor only until it starts.
#include "core/side_thread.h"

#include <atomic>

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

TEST(SideThread, RunsItsWorkFreeToRunWhereverTheCallerMay)
{
    std::atomic<bool> ran{false};
#if defined(__linux__)
    cpu_set_t caller;
    CPU_ZERO(&caller);
    ASSERT_EQ(sched_getaffinity(0, sizeof caller, &caller), 0);
    cpu_set_t inside;
    CPU_ZERO(&inside);
    std::thread t = side_thread::start([&] {
        sched_getaffinity(0, sizeof inside, &inside);
        ran = true;
    });
    t.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(CPU_EQUAL(&inside, &caller)) << CPU_COUNT(&inside) << " of " << CPU_COUNT(&caller);
#else
    std::thread t = side_thread::start([&] { ran = true; });
    t.join();
    EXPECT_TRUE(ran);
#endif
}

} // namespace
