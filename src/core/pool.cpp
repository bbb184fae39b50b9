#include "core/pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include <QThreadPool>

#include "core/util.h"

namespace pool {

namespace {

// Shared by the calling thread and the runners; a runner holds it until its very last step.
struct State
{
    explicit State(std::size_t n) : done(n, false), errors(n) {}

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;    // the next item to start
    std::size_t running = 0; // runners not yet ended
    bool stop = false;       // no further item starts
    std::vector<bool> done;
    std::deque<std::size_t> finished; // completion order, not yet handed over
    std::vector<std::exception_ptr> errors;
    bool failed = false;
};

bool is_cancelled(const Options& o)
{
    return o.cancelled && o.cancelled();
}

bool no_more(const Options& o)
{
    return o.no_more && o.no_more();
}

} // namespace

void run(std::size_t count, int workers, const std::function<void(std::size_t)>& item, const Options& options,
         const std::function<void(std::size_t)>& on_done)
{
    if (count == 0)
        return;
    const auto state = std::make_shared<State>(count);
    const std::size_t runners = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, workers)));

    // Each runner takes the next item until none is left, the run is stopped or cancelled; so a
    // shared pool serves a call with at most `runners` threads, and items start in input order.
    auto runner = [state, &item, &options] {
        State& s = *state;
        while (!is_cancelled(options) && !no_more(options)) {
            std::size_t i = 0;
            {
                std::lock_guard lock(s.mutex);
                if (s.stop || s.next >= s.done.size())
                    break;
                i = s.next++;
            }
            std::exception_ptr error;
            try {
                item(i);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(s.mutex);
            if (error) {
                s.errors[i] = error;
                s.failed = true;
                s.stop = true;
            } else {
                s.done[i] = true;
                s.finished.push_back(i);
            }
            s.changed.notify_all();
        }
        std::lock_guard lock(s.mutex);
        --s.running;
        s.changed.notify_all();
    };

    std::optional<QThreadPool> own;
    QThreadPool* threads = options.threads;
    if (!threads) {
        own.emplace();
        own->setMaxThreadCount(static_cast<int>(runners));
        threads = &*own;
    }
    state->running = runners;
    for (std::size_t r = 0; r < runners; ++r)
        threads->start(runner);

    State& s = *state;
    std::unique_lock lock(s.mutex);
    // Stops the taking of new items and waits for the running ones, which use `item`.
    const auto end_runners = [&] {
        s.stop = true;
        s.changed.wait(lock, [&] { return s.running == 0; });
    };
    std::size_t handed = 0;
    while (handed < count) {
        lock.unlock();
        const bool cancelled = is_cancelled(options);
        lock.lock();
        if (cancelled) {
            end_runners();
            throw util::SearchCancelled();
        }
        if (s.failed) {
            end_runners();
            for (const auto& e : s.errors)
                if (e)
                    std::rethrow_exception(e);
        }
        if (!s.stop && no_more(options))
            s.stop = true; // the running items finish and are still handed over
        std::optional<std::size_t> ready;
        if (options.order == Order::input) {
            // Told to start no more, the items never started are passed over.
            while (s.stop && !s.failed && handed < count && !s.done[handed] && handed >= s.next)
                ++handed;
            if (handed < count && s.done[handed])
                ready = handed;
        } else if (!s.finished.empty()) {
            ready = s.finished.front();
            s.finished.pop_front();
        }
        if (!ready) {
            if (s.stop && !s.failed && s.running == 0 && s.finished.empty() &&
                (options.order == Order::completion || handed >= count))
                break; // nothing runs and nothing is left to hand over
            s.changed.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        ++handed;
        if (!on_done)
            continue;
        lock.unlock();
        try {
            on_done(*ready);
        } catch (...) {
            lock.lock();
            end_runners();
            throw;
        }
        lock.lock();
    }
    end_runners();
}

} // namespace pool
