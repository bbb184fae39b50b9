// The whole feasibility analysis of one tender (the job behind "Аналізувати" on the feasibility
// page) against fakes of the portal, the public API and the AI service that answer every request
// after 40 ms. Reports the wall time next to the floor set by the longest chain of dependent
// requests with 3 histories at a time:
//   the tender's record (1 request), then, side by side,
//   - the similar tenders: the search (one page), then each record's summary and record (2);
//   - the histories, 3 at a time: per party its tenders (one page), then their summaries and
//     records (2), beside its contracts (page 1, then the later pages at once: 2);
//   - the AI risks (1);
// and, for a tender without bids (Arg 1), the histories of the likely rivals wait for the similar
// tenders that name them. Every run works on new tenders and parties, so no cache answers.
//
// Run: build/bench/bench_feasibility --benchmark_counters_tabular=true

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "common/data_dir.h"
#include "core/config.h"
#include "core/storage.h"
#include "feasibility/analysis.h"
#include "feasibility/area.h"
#include "feasibility/ui/feasibility_job.h"
#include "support/fake_ai.h"
#include "support/fake_portal.h"

namespace {

constexpr int DELAY_MS = 40;
constexpr int PARTIES = 8;     // bidders of the tender, all with a code: 8 histories
constexpr int SIMILAR = 5;     // similar tenders, each won by a party of its own
constexpr int SAMPLE = 6;      // tenders in a party's history (one detail wave of 6)
constexpr int CONTRACTS = 50;  // a party's contracts: three pages

std::string code_of(int base, int run, int i)
{
    return std::to_string(base + run * 100 + i);
}

class Fakes
{
public:
    Fakes()
    {
        bench_support::use_data_dir(m_dir.path().toUtf8().constData());
        feasibility::area::declare();
        // The key from the environment: a benchmark needs no credential store.
        ::setenv("XAI_API_KEY", "xai-bench-key", 1);
        storage::update_section("ai", {{"daily_limit_usd", 0}, {"monthly_limit_usd", 0}});
        // Loading the configuration put the addresses back: the portal's fake takes both again.
        config::set_base_url("portal", portal.server().url());
        config::set_base_url("prozorro_api", portal.server().url());
        config::set_base_url("xai", m_ai.url());
        portal.set_delay_ms(DELAY_MS);
        portal.on_search([this](const fake_portal::Query& q) { return answer(q); });
        m_router.route(analysis::RISK_SYSTEM.substr(0, 60), [](const Json&) {
            return Json{{"risk_score", 40},
                        {"summary", "Стислі строки поставки"},
                        {"risks", {{{"title", "Штраф"}, {"severity", "high"}, {"detail", "0,5 % за день"}}}},
                        {"requirements", {"Досвід аналогічного договору"}}};
        });
        m_router.delay(DELAY_MS);
        m_router.install(m_ai);
    }

    fake_portal::FakePortal portal;

    // The records of run `run`; the tender with its bidders unless `likely`. Returns its stub.
    Json script(int run, bool likely)
    {
        m_run = run;
        const std::string tid = "UA-2026-12-16-" + std::to_string(100000 + run) + "-a";
        fake_portal::Built t{.tid = tid, .status = "active.tendering"};
        if (!likely)
            for (int i = 0; i < PARTIES; ++i)
                t.bidders.emplace_back(code_of(20000000, run, i), 90000 + i * 100);
        portal.add_tender(fake_portal::build(t));
        std::vector<std::string> parties;
        for (int j = 0; j < SIMILAR; ++j) {
            fake_portal::Built b{.tid = similar_tid(run, j)};
            b.bidders = {{code_of(30000000, run, j), 80000}, {code_of(40000000, run, j), 85000}};
            b.winner = 0;
            b.award = 80000;
            portal.add_tender(fake_portal::build(b));
            parties.push_back(code_of(30000000, run, j));
        }
        for (int i = 0; i < PARTIES; ++i)
            parties.push_back(code_of(20000000, run, i));
        for (const auto& code : parties)
            for (int k = 0; k < SAMPLE; ++k) {
                fake_portal::Built h{.tid = history_tid(code, k)};
                h.bidders = {{code, 70000}, {"99999999", 75000}};
                h.winner = k % 2 == 0 ? 0 : 1;
                h.award = 70000;
                portal.add_tender(fake_portal::build(h));
            }
        return {{"id", "id-" + tid}, {"tenderID", tid}, {"title", "Закупівля " + tid}};
    }

private:
    static std::string similar_tid(int run, int j)
    {
        return "UA-2026-11-01-" + std::to_string(200000 + run * 10 + j) + "-a";
    }
    static std::string history_tid(const std::string& code, int k)
    {
        return "UA-2026-10-01-" + code + std::to_string(k) + "-a";
    }

    fake_portal::Answer answer(const fake_portal::Query& q) const
    {
        fake_portal::Answer a;
        if (q.kind == "contracts") {
            const std::string code = q.list("supplier").empty() ? "" : q.list("supplier")[0];
            for (int c = 0; c < CONTRACTS; ++c)
                a.rows.push_back({{"contractID", "UA-2025-01-01-" + code + "-a-c" + std::to_string(c)},
                                  {"status", "active"},
                                  {"value", {{"amount", 50000.0 + c}}},
                                  {"buyer", {{"name", "Замовник"}}}});
        } else if (const auto tenderer = q.list("tenderer"); !tenderer.empty()) {
            for (int k = 0; k < SAMPLE; ++k)
                a.rows.push_back(fake_portal::tender_row(history_tid(tenderer[0], k)));
        } else {
            for (int j = 0; j < SIMILAR; ++j)
                a.rows.push_back(fake_portal::tender_row(similar_tid(m_run.load(), j)));
        }
        return a;
    }

    QTemporaryDir m_dir;
    support::FakeServer m_ai;
    support::AiRouter m_router;
    std::atomic<int> m_run{0};
};

Fakes& fakes()
{
    static Fakes f;
    return f;
}

// Rounds of 40 ms on the longest chain of dependent requests.
int floor_rounds(bool likely)
{
    const int tender = 1;
    const int similar = 1 + 2;
    const int history = std::max(1 + 2, 2);
    const auto waves = [](int parties) { return (parties + feasibility_tab::HISTORY_WORKERS - 1) /
                                                feasibility_tab::HISTORY_WORKERS; };
    const int ai = 1;
    if (likely)
        return tender + std::max(similar + waves(SIMILAR) * history, ai);
    return tender + std::max({similar, waves(PARTIES) * history, ai});
}

void BM_FeasibilityAnalysis(benchmark::State& state)
{
    Fakes& f = fakes();
    const bool likely = state.range(0) == 1;
    static int run = 0;
    std::size_t requests = 0;
    feasibility_tab::FeasibilityResult last;
    for (auto _ : state) {
        state.PauseTiming();
        feasibility_tab::JobInput in;
        in.tender = f.script(++run, likely);
        in.scope = "same";
        const std::size_t before = f.portal.requests().size();
        state.ResumeTiming();
        last = feasibility_tab::run_feasibility(in);
        state.PauseTiming();
        requests += f.portal.requests().size() - before;
        state.ResumeTiming();
    }
    if (!last.warnings.empty())
        state.SkipWithError(last.warnings.front().c_str());
    const double floor_ms = floor_rounds(likely) * DELAY_MS;
    state.counters["histories"] = static_cast<double>(
        std::count_if(last.participants.begin(), last.participants.end(), [](const auto& p) { return p.hist; }));
    state.counters["requests"] = static_cast<double>(requests) / static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floor_ms;
    state.counters["wall_per_floor"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * floor_ms / 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

// Arg 0: a tender with its bidders; Arg 1: no bids yet, the winners of similar tenders as rivals.
BENCHMARK(BM_FeasibilityAnalysis)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
