// Sequential GETs to a loopback server over one kept-alive connection against a fresh
// connection (a fresh client) per request. Compare the two times for the ratio.
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "core/net.h"

namespace {

struct Loopback
{
    httplib::Server srv;
    std::thread th;
    int port = 0;
    Loopback()
    {
        srv.Get("/x", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("{\"ok\":1}", "application/json");
        });
        srv.set_keep_alive_max_count(100000);
        srv.set_tcp_nodelay(true);
        port = srv.bind_to_any_port("127.0.0.1");
        th = std::thread([this] { srv.listen_after_bind(); });
        while (!srv.is_running())
            std::this_thread::yield();
    }
    ~Loopback()
    {
        srv.stop();
        th.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/x"; }
};

Loopback& server()
{
    static Loopback s;
    return s;
}

void BM_KeptAlive(benchmark::State& state)
{
    const std::string url = server().url();
    for (auto _ : state)
        benchmark::DoNotOptimize(net::http().get(url).status);
}

void BM_FreshConnection(benchmark::State& state)
{
    const std::string url = server().url();
    for (auto _ : state) {
        auto client = net::make_session();
        benchmark::DoNotOptimize(client->get(url).status);
    }
}

BENCHMARK(BM_KeptAlive);
BENCHMARK(BM_FreshConnection);

} // namespace
