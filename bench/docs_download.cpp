// Downloading a tender's 20 documents from a loopback server that answers each after 50 ms.
// Four downloads run at once, so the floor is 20 / 4 × 50 ms = 250 ms; the counter
// `over_floor` of BM_Download20 is the measured time divided by that floor (goal: close to 1).
// The server sends without Nagle's delay, as real servers of large files do.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QTemporaryDir>

#include "common/data_dir.h"
#include "ai/area.h"
#include "ai/docs.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/net.h"
#include "core/pool.h"
#include "core/storage.h"

namespace {

constexpr int DOCS = 20;
constexpr int LATENCY_MS = 50;

struct SlowDocuments
{
    httplib::Server srv;
    std::thread th;
    int port = 0;
    QTemporaryDir dir;

    SlowDocuments()
    {
        bench_support::use_data_dir(dir.path().toUtf8().constData());
        ai::area::declare();
        credentials::install_backend(credentials::memory_backend());
        storage::load();
        srv.Get(R"(/d/.*)", [](const httplib::Request&, httplib::Response& r) {
            std::this_thread::sleep_for(std::chrono::milliseconds(LATENCY_MS));
            r.set_content(std::string(200 * 1024, 'x') + " Технічна специфікація товару", "text/plain");
        });
        srv.new_task_queue = [] { return new httplib::ThreadPool(8); };
        srv.set_tcp_nodelay(true);
        port = srv.bind_to_any_port("127.0.0.1");
        th = std::thread([this] { srv.listen_after_bind(); });
        while (!srv.is_running())
            std::this_thread::yield();
    }
    ~SlowDocuments()
    {
        srv.stop();
        th.join();
    }

    Json tender() const
    {
        Json documents = Json::array();
        for (int i = 0; i < DOCS; ++i)
            documents.push_back(
                {{"id", "doc-" + std::to_string(i)},
                 {"title", "Документ " + std::to_string(i) + ".txt"},
                 {"format", "text/plain"},
                 {"url", "http://127.0.0.1:" + std::to_string(port) + "/d/" + std::to_string(i)},
                 {"dateModified", "2026-01-01T10:00:00"}});
        return {{"id", "bench-tender"}, {"tenderID", "UA-2026-01-01-000001-a"}, {"documents", documents}};
    }
};

SlowDocuments& documents_server()
{
    static SlowDocuments server;
    return server;
}

void BM_Download20(benchmark::State& state)
{
    SlowDocuments& server = documents_server();
    const Json t = server.tender();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(docs::download_and_extract(t, {}, true));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double floor_s = (DOCS / 4.0) * LATENCY_MS / 1000.0;
    state.counters["over_floor"] = seconds / static_cast<double>(state.iterations()) / floor_s;
}

// The same 20 requests through the transport alone, 4 at a time: what the download adds on top
// of the network (writing the files, reading their text, storing the rows) is the difference.
void BM_TransportOnly20(benchmark::State& state)
{
    SlowDocuments& server = documents_server();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port) + "/d/";
    for (auto _ : state)
        benchmark::DoNotOptimize(pool::map(
            DOCS, 4, [&](std::size_t i) { return net::http().get(base + std::to_string(i)).status; }));
}

BENCHMARK(BM_Download20)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TransportOnly20)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
