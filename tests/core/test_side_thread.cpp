// A thread started beside the calling one runs its work and, once running, may run on every
// processor the caller may: it is kept off the caller's processor only until it starts.
#include "core/side_thread.h"

#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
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

#if defined(__linux__)
// Giving way raises the calling thread's nice value to 10, and no other thread's.
TEST(SideThread, GivingWayLowersOnlyTheCallingThread)
{
    const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    int inside = before;
    std::thread t([&] {
        side_thread::give_way();
        inside = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    t.join();
    EXPECT_EQ(inside, std::max(before, 10)); // a thread already nicer stays as it is
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), before);
}
#endif

} // namespace
