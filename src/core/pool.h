#pragma once
// One bounded fan-out for the jobs that read many things at once (tender records, search pages,
// term probes). `pool::map(count, workers, item)` calls item(0) ... item(count - 1) with at most
// `workers` of them running at once and returns their results in input order; `pool::run` does
// the same for items without a result. Items start in input order.
//
// The calling thread waits; it hands each finished item to `on_done` (in completion order, or
// in input order with Order::input), so progress can be reported from one thread; a throw from
// `on_done` stops the run the same way as an item's.
// - Cancel: once `cancelled()` reads true no further item starts; the running ones finish, then
//   util::SearchCancelled is thrown. A cancel is noticed while items remain to be handed over.
// - No more: once `no_more()` reads true no further item starts either, but the running ones
//   finish and are handed over, and the call returns without an error; the items never started
//   have no result (map returns a default value for them). A job that winds down keeps what its calls
//   returned.
// - Failure: an item that throws stops the taking of new items; once the running ones have
//   finished, the exception of the failed item with the lowest index is rethrown (a cancel noticed
//   first wins). An item whose failure must not stop the others catches it and returns it.
// - Threads: a QThreadPool of `workers` threads made for the call, or `threads` shared by several
//   calls (each call still runs at most `workers` items at once). An item never waits on a call
//   that uses the shared pool it runs on: with every thread waiting, nothing would run.

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

class QThreadPool;

namespace pool {

enum class Order { completion, input };

struct Options
{
    std::function<bool()> cancelled{}; // polled from every thread of the call; empty: never
    Order order = Order::completion;   // the order of the on_done calls
    QThreadPool* threads = nullptr;    // a shared pool; null: a pool of `workers` threads for the call
    std::function<bool()> no_more{};   // polled like `cancelled`; empty: never
};

void run(std::size_t count, int workers, const std::function<void(std::size_t)>& item,
         const Options& options = {}, const std::function<void(std::size_t)>& on_done = {});

// `on_done(index, result&)` may take the result (move it out); the returned vector then holds
// what it left.
template <class Item, class OnDone = std::nullptr_t>
auto map(std::size_t count, int workers, Item&& item, const Options& options = {}, OnDone&& on_done = nullptr)
{
    using R = std::invoke_result_t<Item&, std::size_t>;
    static_assert(!std::is_void_v<R>, "pool::run takes items without a result");
    std::vector<std::optional<R>> values(count);
    std::function<void(std::size_t)> hand_over;
    if constexpr (!std::is_null_pointer_v<std::decay_t<OnDone>>)
        hand_over = [&](std::size_t i) { on_done(i, *values[i]); };
    run(
        count, workers, [&](std::size_t i) { values[i].emplace(item(i)); }, options, hand_over);
    std::vector<R> out;
    out.reserve(count);
    for (auto& s : values) {
        if (s)
            out.push_back(std::move(*s));
        else if constexpr (std::is_default_constructible_v<R>)
            out.push_back(R{}); // never started: the run was told to start no more
        else
            throw std::logic_error("pool::map: an item never started has no result");
    }
    return out;
}

} // namespace pool
