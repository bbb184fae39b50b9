// One monitor pass over 80 new tenders against a loopback portal, procurement API and Telegram Bot
// API that answer every request after 50 ms. The pass's chain of dependent requests sets its
// floor: the search's page 1 and then one batch of the remaining pages (2 rounds), the full data
// of 80 tenders 8 at a time (10 rounds), 80 messages sent one after another, and one poll of the
// action buttons: (2 + 10 + 80 + 1) × 50 ms. The counter `over_floor` is the measured time of a
// pass divided by that floor (goal: close to 1); `sent` checks that every tender went out.
//
// Run: build/bench/bench_monitor_pass --benchmark_counters_tabular=true

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QDateTime>
#include <QTemporaryDir>

#include "common/data_dir.h"
#include "app/wiring.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/storage.h"
#include "monitor/monitor.h"
#include "search/directions.h"

namespace {

// The search total, both monitor limits and the floor all follow this number. The floor divides it
// by 8 as integers, so a count that is not a multiple of 8 would drop the last, partly filled
// round: 84 gives 10, not 11.
constexpr int TENDERS = 80;
constexpr int LATENCY_MS = 50;
const std::string TOKEN = "123456789:AAF-bench_Token-abcdefghijklmnopqrst";

// Zero-padded to exactly 32 lowercase hex digits, the only form the details route below matches.
// Tender 5 becomes 0xb005 behind 28 zeros; the route's handler subtracts the same 0xb000, so both
// places must change together.
std::string internal_id(int n)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%032x", n + 0xb000);
    return buf;
}

std::string public_id(int n)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "UA-2026-12-01-%06d-a", n);
    return buf;
}

// Sleeps on the server's worker thread, so requests handled side by side share one delay, while
// requests sent in sequence add theirs up.
void wait()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(LATENCY_MS));
}

struct Services
{
    httplib::Server srv;
    std::thread th;
    int port = 0;
    QTemporaryDir dir;
    // Atomic because handlers on several pool threads may touch it while the benchmark thread
    // resets it.
    std::atomic<int> sent{0};
    std::string end_date = QDateTime::currentDateTimeUtc().addDays(10).toString(Qt::ISODate).toStdString();

    // The data directory is switched before storage is loaded, and the routes are registered
    // before the server thread starts. The settings are written last, over the loaded state.
    Services()
    {
        bench_support::use_data_dir(dir.path().toUtf8().constData());
        wiring::connect_areas();
        credentials::install_backend(credentials::memory_backend());
        storage::load();

        srv.Post("/api/search/tenders", [](const httplib::Request& req, httplib::Response& res) {
            wait();
            const int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
            Json body = {{"total", TENDERS}, {"data", Json::array()}};
            // Pages hold 20 rows: page 2 gives tenders 20 to 39 and page 4 ends at 79. A page past
            // the end gives an empty list with the same total.
            for (int n = (page - 1) * 20; n < std::min(TENDERS, page * 20); ++n)
                body["data"].push_back(
                    {{"id", internal_id(n)},
                     {"tenderID", public_id(n)},
                     {"title", "Папір офісний, партія " + std::to_string(n)},
                     {"status", "active.tendering"},
                     {"tender_value", {{"amount", 900000 - 1000 * n}, {"currency", "UAH"}}}});
            res.set_content(body.dump(), "application/json");
        });
        srv.Get(R"(/api/2\.5/tenders/([0-9a-f]{32}))",
                [this](const httplib::Request& req, httplib::Response& res) {
                    wait();
                    const std::string id = req.matches[1];
                    // Leading zeros do not matter to the base 16 parse, so 0xb005 gives 5 again
                    // and the record repeats the title and amount of its search row.
                    const int n = std::stoi(id, nullptr, 16) - 0xb000;
                    const Json t = {{"id", id},
                                    {"tenderID", public_id(n)},
                                    {"title", "Папір офісний, партія " + std::to_string(n)},
                                    {"status", "active.tendering"},
                                    {"value", {{"amount", 900000 - 1000 * n}, {"currency", "UAH"}}},
                                    {"items", {{{"description", "Папір офісний А4"}, {"quantity", 1000}}}},
                                    {"tenderPeriod", {{"endDate", end_date}}}};
                    res.set_content(Json{{"data", t}}.dump(), "application/json");
                });
        srv.Post(R"(/bot[^/]+/sendMessage)", [this](const httplib::Request&, httplib::Response& res) {
            wait();
            const int id = ++sent;
            res.set_content(Json{{"ok", true}, {"result", {{"message_id", id}}}}.dump(), "application/json");
        });
        srv.Post(R"(/bot[^/]+/getUpdates)", [](const httplib::Request&, httplib::Response& res) {
            wait();
            res.set_content(R"({"ok":true,"result":[]})", "application/json");
        });
        srv.Get(R"(/bot[^/]+/getUpdates)", [](const httplib::Request&, httplib::Response& res) {
            wait();
            res.set_content(R"({"ok":true,"result":[]})", "application/json");
        });
        // A worker stays with a kept-alive connection, so the pool is larger than the 8 parallel
        // detail requests; with too few workers, requests would queue and add time the floor does
        // not count.
        srv.new_task_queue = [] { return new httplib::ThreadPool(16); };
        srv.set_tcp_nodelay(true);
        port = srv.bind_to_any_port("127.0.0.1");
        th = std::thread([this] { srv.listen_after_bind(); });
        while (!srv.is_running())
            std::this_thread::yield();

        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        // One server plays all three services, since their paths do not overlap. The addresses are
        // set after the load, which could put the configured ones back.
        for (const char* service : {"portal", "prozorro_api", "telegram"})
            config::set_base_url(service, base);
        directions::Direction paper;
        paper.name = "Папір";
        paper.phrases = {"папір"};
        directions::save({paper});
        storage::set_setting("notify", Json{{"telegram_token", TOKEN}, {"telegram_chat_id", "424242"}});
        storage::update_section("monitor", {{"max_notify", TENDERS}, {"max_details", TENDERS}});
    }
    // The stop makes the listening call return, so the join can finish. Destroying a thread that
    // is still joinable would end the program.
    ~Services()
    {
        srv.stop();
        th.join();
    }

    // Every tender new again: no claims, no funnel rows, no stored full data.
    void forget()
    {
        for (const char* table : {"notified", "pipeline", "tender_details"})
            storage::execute(std::string("DELETE FROM ") + table);
    }
};

Services& services()
{
    static Services s;
    return s;
}

void BM_Pass80(benchmark::State& state)
{
    Services& s = services();
    double seconds = 0;
    long long notified = 0;
    for (auto _ : state) {
        // Clearing the tables stays outside both the benchmark's timer and the separate clock that
        // feeds the floor ratio.
        state.PauseTiming();
        s.forget();
        s.sent = 0;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const Json summary = monitor::run_monitor_once();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        notified += summary.value("notified", 0);
    }
    // With 80 tenders this is 93 rounds of 50 ms, or 4.65 s; three passes taking 14.4 s in total
    // would report about 1.03.
    const double floor_s = (2 + TENDERS / 8 + TENDERS + 1) * LATENCY_MS / 1000.0;
    const double n = static_cast<double>(state.iterations());
    state.counters["over_floor"] = seconds / n / floor_s;
    // Taken from the summaries the passes return, not from the server's own message count.
    state.counters["sent"] = static_cast<double>(notified) / n;
}

BENCHMARK(BM_Pass80)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
