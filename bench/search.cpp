// The direction search against a fake portal that answers every page after a fixed 40 ms: 10
// phrases and 5 code series (each code with its subcodes), 4 series at a time. Reports the wall
// time next to the best schedule of the same work: the pages the portal served to each series
// (page 1, then one round per batch of 4 pages) laid out on the series threads as well as any
// start order could (`best_ms`), and next to the longest chain of dependent requests (`chain_ms`,
// the bound with every series at once). Goal: `wall_per_best` at most 1.1. It also reports the
// time from the call to the first request reaching the portal (`first_request_ms`). The
// classifier is read before the runs, as the window does at start; BM_FirstSearch reads it afresh
// before each run, so every run is the first search after a start (no subcode list known yet).
//
// Run: build/bench/bench_search --benchmark_counters_tabular=true

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/config.h"
#include "search/cpv.h"
#include "search/directions.h"
#include "search/search.h"

namespace {

constexpr int DELAY_MS = 40;

using Clock = std::chrono::steady_clock;

// Lengthens the listening socket's accept queue (5 by default), so a burst of new connections is
// not delayed by SYN repeats.
void widen_backlog(int port)
{
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_family == AF_INET &&
            ntohs(addr.sin_port) == port && ::listen(fd, 256) == 0)
            return;
    }
}

class Portal
{
public:
    Portal()
    {
        m_server.new_task_queue = [] { return new httplib::ThreadPool(96); };
        m_server.set_tcp_nodelay(true); // a real portal answers without waiting on delayed ACKs
        m_server.Post("/api/search/tenders", [this](const httplib::Request& req, httplib::Response& res) {
            Clock::rep none = 0;
            m_first.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
            std::this_thread::sleep_for(std::chrono::milliseconds(DELAY_MS));
            const int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
            std::string key = req.get_param_value("text");
            if (key.empty())
                key = req.get_param_value("cpv[0]");
            {
                std::lock_guard lock(m_mutex);
                ++m_pages[key];
            }
            Json body = {{"total", 1000}, {"data", Json::array()}};
            for (int i = 0; i < 20; ++i) {
                const int n = (page - 1) * 20 + i;
                body["data"].push_back(
                    {{"tenderID", key + "-" + std::to_string(n)},
                     {"title", key + " " + std::to_string(n)},
                     {"tender_value", {{"amount", 1e7 - n * 1000.0}, {"currency", "UAH"}}}});
            }
            res.set_content(body.dump(), "application/json");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        widen_backlog(m_port);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~Portal()
    {
        m_server.stop();
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // Milliseconds from `since` to the first request after it.
    double first_request_ms(Clock::time_point since) const
    {
        const Clock::time_point first{Clock::duration(m_first.load())};
        return std::chrono::duration<double, std::milli>(first - since).count();
    }
    void forget_first() { m_first = 0; }
    // The pages served to each series since the last call, and forgets them.
    std::map<std::string, int> take_pages()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_pages, {});
    }

private:
    std::mutex m_mutex;
    std::map<std::string, int> m_pages;
    std::atomic<Clock::rep> m_first{0};
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

std::vector<directions::Direction> bench_directions()
{
    const std::vector<std::string> codes = {"45440000-3", "45310000-3", "30200000-1", "45330000-9",
                                            "45420000-7"};
    std::vector<directions::Direction> out;
    for (int d = 0; d < 5; ++d)
        out.push_back(directions::normalize_direction(
            Json{{"name", "Напрям " + std::to_string(d)},
                 {"phrases", {"фраза" + std::to_string(2 * d), "фраза" + std::to_string(2 * d + 1)}},
                 {"cpvs", {codes[static_cast<std::size_t>(d)]}}}));
    return out;
}

// Rounds of dependent requests a series of `pages` pages needs: page 1, then one per batch of 4.
int rounds(int pages)
{
    return 1 + (std::max(pages - 1, 0) + search::PAGE_BATCH - 1) / search::PAGE_BATCH;
}

// The shortest time in which `workers` threads can run series of these lengths, each series on one
// thread from start to end: the best of every assignment (longest first, a branch that cannot beat
// the best found is cut, and threads of equal load are tried once).
int best_schedule(std::vector<int> lengths, int workers)
{
    std::sort(lengths.rbegin(), lengths.rend());
    if (lengths.empty())
        return 0;
    const int total = std::accumulate(lengths.begin(), lengths.end(), 0);
    const int bound = std::max(lengths.front(), (total + workers - 1) / workers);
    int best = total;
    std::vector<int> load(static_cast<std::size_t>(workers), 0);
    const auto place = [&](auto&& self, std::size_t i, int longest) -> void {
        if (best == bound || longest >= best)
            return;
        if (i == lengths.size()) {
            best = longest;
            return;
        }
        for (std::size_t w = 0; w < load.size(); ++w) {
            if (std::find(load.begin(), load.begin() + static_cast<long>(w), load[w]) !=
                load.begin() + static_cast<long>(w))
                continue; // a thread with the same load was tried
            load[w] += lengths[i];
            self(self, i + 1, std::max(longest, load[w]));
            load[w] -= lengths[i];
        }
    };
    place(place, 0, 0);
    return best;
}

Portal& portal()
{
    static const std::string data_dir = [] {
        const auto dir = std::filesystem::temp_directory_path() / "korvelin_bench_search";
        std::filesystem::create_directories(dir);
        ::setenv("ZT_DATA_DIR", dir.c_str(), 1);
        config::load();
        cpv::cpv_dict();
        return dir.string();
    }();
    static Portal portal;
    config::set_base_url("portal", portal.url());
    return portal;
}

void BM_DirectionSearch(benchmark::State& state)
{
    Portal& server = portal();
    search::SearchOptions options;
    options.workers = static_cast<int>(state.range(0));
    const auto dirs = bench_directions();
    search::DirectionSearchResult last;
    double first_ms = 0;
    double wall_ms = 0;
    server.take_pages();
    for (auto _ : state) {
        server.forget_first();
        const auto start = Clock::now();
        last = search::search_directions(dirs, options);
        wall_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        first_ms += server.first_request_ms(start);
        benchmark::DoNotOptimize(last.tenders.data());
    }
    state.counters["first_request_ms"] = first_ms / static_cast<double>(state.iterations());
    // The work of the last run as the portal saw it, whatever the program reported.
    std::vector<int> lengths;
    for (const auto& [key, pages] : server.take_pages())
        lengths.push_back(rounds(pages / static_cast<int>(state.iterations())));
    const double chain_ms = *std::max_element(lengths.begin(), lengths.end()) * DELAY_MS;
    const double best_ms = best_schedule(lengths, options.workers) * DELAY_MS;
    state.counters["queries"] = static_cast<double>(last.queries.size());
    state.counters["chain_ms"] = chain_ms;
    state.counters["best_ms"] = best_ms;
    state.counters["wall_per_best"] = wall_ms / static_cast<double>(state.iterations()) / best_ms;
}

// The first search after a start: the classifier is in memory, no code's subcodes are known yet.
void BM_FirstSearch(benchmark::State& state)
{
    Portal& server = portal();
    const auto dirs = bench_directions();
    const std::string classifier = config::RESOURCE_DIR + "/dk021_uk.json.gz";
    double first_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        cpv::load_classifier(classifier);
        server.forget_first();
        state.ResumeTiming();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(search::search_directions(dirs, {}).tenders.data());
        first_ms += server.first_request_ms(start);
    }
    state.counters["first_request_ms"] = first_ms / static_cast<double>(state.iterations());
}

} // namespace

// The default of 4 series at once, and every series at once (there the best schedule is the chain).
BENCHMARK(BM_DirectionSearch)->Arg(4)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FirstSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
