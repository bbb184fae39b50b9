// Loading many full tenders at once: 80 records against a local server that answers every tender
// after a fixed 50 ms. With 8 at a time the lower bound is 10 rounds of 50 ms = 500 ms; the
// counters show the measured wall time against it.
//
// Collecting the distinct CPV codes of a record with 30 000 and 100 000 items, half of their
// codes repeated: the time should grow with the number of items, not with its square.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QTemporaryDir>

#include "common/data_dir.h"
#include "core/config.h"
#include "core/prozorro.h"
#include "core/storage.h"

namespace {

constexpr int TENDERS = 80;
constexpr int WORKERS = 8;
constexpr int DELAY_MS = 50;

struct SlowApi
{
    httplib::Server server;
    std::thread thread;
    int port = 0;

    SlowApi()
    {
        server.Get(R"(/api/2\.5/tenders/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(DELAY_MS));
            const std::string id = req.matches[1];
            const std::string body = R"({"data": {"id": ")" + id + R"(", "tenderID": "UA-)" + id +
                                     R"(", "title": "Тендер", "items": [{"id": "1"}]}})";
            res.set_content(body, "application/json");
        });
        // Without it the server's separate header and body writes meet the client's delayed
        // acknowledgement and every answer waits some 40 ms more than the scripted delay.
        server.set_tcp_nodelay(true);
        // Enough server threads that the server never queues a request of the client's pool.
        server.new_task_queue = [] { return new httplib::ThreadPool(2 * WORKERS); };
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~SlowApi()
    {
        server.stop();
        thread.join();
    }
};

void BM_FetchFullMany(benchmark::State& state)
{
    QTemporaryDir dir;
    bench_support::use_data_dir(dir.path().toStdString().c_str());
    storage::load();
    SlowApi api;
    config::set_base_url("prozorro_api", "http://127.0.0.1:" + std::to_string(api.port));

    // Records with an internal id only: each one is fetched (the six-hour store is keyed by
    // public id), so every iteration pays the full network cost.
    std::vector<Json> tenders;
    for (int i = 0; i < TENDERS; ++i) {
        char id[33];
        std::snprintf(id, sizeof id, "%032d", i);
        tenders.push_back(Json{{"id", id}});
    }
    std::size_t loaded = 0;
    for (auto _ : state) {
        const auto got = prozorro::fetch_full_many(tenders, WORKERS);
        loaded = got.size();
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["loaded"] = static_cast<double>(loaded);
    state.counters["lower_bound_ms"] = (TENDERS + WORKERS - 1) / WORKERS * DELAY_MS;
    storage::close();
}

BENCHMARK(BM_FetchFullMany)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_TenderCpvs(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Json items = Json::array();
    for (int i = 0; i < n; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "%08d-%d", i % (n / 2), i % 10);
        items.push_back(Json{{"classification", {{"id", code}}}});
    }
    const Json tender = {{"classification", {{"id", "45000000-7"}}}, {"items", std::move(items)}};
    std::size_t distinct = 0;
    for (auto _ : state) {
        distinct = prozorro::tender_cpvs(tender).size();
        benchmark::DoNotOptimize(distinct);
    }
    state.counters["distinct"] = static_cast<double>(distinct);
    state.SetComplexityN(n);
}

BENCHMARK(BM_TenderCpvs)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace
