// The bounded fan-out: results in input order, the bound on threads, the first failure, cancel,
// and a run told to start no more that keeps what its running items return.
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QThreadPool>

#include "core/pool.h"
#include "core/util.h"

using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

namespace {

// Counts the items running at once and the highest such count.
struct Gauge
{
    std::atomic<int> now{0};
    std::atomic<int> peak{0};
    std::atomic<int> started{0};

    void enter()
    {
        ++started;
        const int n = ++now;
        int seen = peak.load();
        while (n > seen && !peak.compare_exchange_weak(seen, n)) {
        }
    }
    void leave() { --now; }
};

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(Pool, ResultsKeepInputOrderWhateverOrderTheyFinishIn)
{
    for (const auto order : {pool::Order::completion, pool::Order::input}) {
        Gauge gauge;
        std::vector<std::size_t> handed;
        const std::thread::id caller = std::this_thread::get_id();
        // The first items take longest, so they finish last.
        const auto got = pool::map(
            12, 3,
            [&](std::size_t i) {
                gauge.enter();
                sleep_ms(static_cast<int>(12 - i) * 4);
                gauge.leave();
                return std::to_string(i * i);
            },
            {.order = order},
            [&](std::size_t i, std::string& value) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                EXPECT_EQ(value, std::to_string(i * i));
                handed.push_back(i);
            });
        std::vector<std::string> want;
        std::vector<std::size_t> indices;
        for (std::size_t i = 0; i < 12; ++i) {
            want.push_back(std::to_string(i * i));
            indices.push_back(i);
        }
        EXPECT_EQ(got, want);
        EXPECT_LE(gauge.peak.load(), 3);
        EXPECT_GE(gauge.peak.load(), 2);
        if (order == pool::Order::input) {
            EXPECT_THAT(handed, ElementsAreArray(indices));
        } else {
            EXPECT_THAT(handed, UnorderedElementsAreArray(indices));
            EXPECT_NE(handed, indices); // the short later items were handed over first
        }
    }
    EXPECT_TRUE(pool::map(0, 4, [](std::size_t) { return 1; }).empty());
}

TEST(Pool, EachCallOnASharedPoolKeepsItsOwnBound)
{
    QThreadPool shared;
    shared.setMaxThreadCount(6);
    Gauge a, b, all;
    auto call = [&](Gauge& mine) {
        pool::run(10, 2,
                  [&](std::size_t) {
                      mine.enter();
                      all.enter();
                      sleep_ms(15);
                      all.leave();
                      mine.leave();
                  },
                  {.threads = &shared});
    };
    std::thread other([&] { call(b); });
    call(a);
    other.join();
    EXPECT_LE(a.peak.load(), 2);
    EXPECT_LE(b.peak.load(), 2);
    EXPECT_LE(all.peak.load(), 4);
    EXPECT_EQ(all.started.load(), 20);
}

TEST(Pool, FailureStopsNewItemsAndTheLowestFailedIndexIsRethrownAfterTheRunningEnd)
{
    Gauge gauge;
    try {
        pool::run(40, 4, [&](std::size_t i) {
            gauge.enter();
            struct Leave
            {
                Gauge& g;
                ~Leave() { g.leave(); }
            } leave{gauge};
            if (i == 3)
                throw std::runtime_error("три"); // first in time
            sleep_ms(40);
            if (i == 1)
                throw util::Error("один"); // later, but the lower index
        });
        ADD_FAILURE() << "no error";
    } catch (const util::Error& e) {
        EXPECT_EQ(std::string(e.what()), "один");
        EXPECT_EQ(gauge.now.load(), 0); // every started item had ended
    }
    EXPECT_LE(gauge.started.load(), 8); // no new items after the failure was seen
}

TEST(Pool, CancelStopsNewItemsAndThrowsOnceTheRunningEnd)
{
    Gauge gauge;
    std::atomic<bool> cancel{false};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(pool::run(100, 2,
                           [&](std::size_t i) {
                               gauge.enter();
                               if (i == 4)
                                   cancel = true;
                               sleep_ms(20);
                               gauge.leave();
                           },
                           {.cancelled = [&] { return cancel.load(); }}),
                 util::SearchCancelled);
    EXPECT_EQ(gauge.now.load(), 0);
    EXPECT_LE(gauge.started.load(), 6);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    // Cancelled before the start: no item runs.
    std::atomic<int> ran{0};
    EXPECT_THROW(pool::run(5, 2, [&](std::size_t) { ++ran; }, {.cancelled = [] { return true; }}),
                 util::SearchCancelled);
    EXPECT_EQ(ran.load(), 0);
}

// Told to start no more while three items run: those three finish and are handed over, in either
// order, no further item starts, and no error is raised.
TEST(Pool, NoMoreLetsTheRunningItemsFinishAndStartsNoOther)
{
    for (const pool::Order order : {pool::Order::completion, pool::Order::input}) {
        std::atomic<int> started{0};
        std::atomic<bool> no_more{false};
        std::vector<std::size_t> handed;
        const std::vector<int> out = pool::map(
            10, 3,
            [&](std::size_t i) {
                ++started;
                while (started.load() < 3)
                    std::this_thread::yield();
                if (i == 0)
                    no_more = true;
                else
                    while (!no_more.load())
                        std::this_thread::yield();
                return static_cast<int>(i) + 1;
            },
            {.order = order, .no_more = [&] { return no_more.load(); }},
            [&](std::size_t i, int&) { handed.push_back(i); });
        EXPECT_EQ(started.load(), 3);
        EXPECT_THAT(handed, UnorderedElementsAreArray({0u, 1u, 2u}));
        EXPECT_THAT(out, ElementsAreArray({1, 2, 3, 0, 0, 0, 0, 0, 0, 0}));
    }
}

} // namespace
