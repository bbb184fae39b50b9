// Market statistics over a tender of many lots: one lot per award, a winner of its own on each
// and a disqualified bidder before it, as a framework agreement split into thousands of lots
// comes from the portal. The time should grow with the number of awards, not with its square:
// compare the 1,000 and 5,000 runs.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/prozorro.h"
#include "feasibility/analysis.h"

namespace {

Json party(int code)
{
    return Json{{"identifier", {{"scheme", "UA-EDR"}, {"id", std::to_string(10000000 + code)}}},
                {"name", "ТОВ «Постачальник " + std::to_string(code) + "»"}};
}

Json many_lots(int lots)
{
    Json t = {{"tenderID", "UA-2026-01-01-000001-a"},
              {"status", "complete"},
              {"value", {{"amount", 50000000}, {"valueAddedTaxIncluded", true}}},
              {"lots", Json::array()},
              {"awards", Json::array()},
              {"bids", Json::array()}};
    for (int i = 0; i < lots; ++i) {
        const std::string lot_id = "lot-" + std::to_string(i);
        t["lots"].push_back({{"id", lot_id}, {"value", {{"amount", 10000 + i}}}});
        t["awards"].push_back({{"status", "unsuccessful"},
                               {"lotID", lot_id},
                               {"value", {{"amount", 8000}}},
                               {"suppliers", {party(lots + i)}}});
        t["awards"].push_back({{"status", "active"},
                               {"lotID", lot_id},
                               {"value", {{"amount", 9000}}},
                               {"suppliers", {party(i)}}});
        t["bids"].push_back({{"tenderers", {party(i)}}, {"value", {{"amount", 9000}}}});
        t["bids"].push_back({{"tenderers", {party(lots + i)}}, {"value", {{"amount", 8000}}}});
    }
    return prozorro::normalize_tender(t);
}

void BM_MarketStatsManyLots(benchmark::State& state)
{
    const std::vector<Json> tenders = {many_lots(static_cast<int>(state.range(0)))};
    for (auto _ : state) {
        const analysis::MarketStats m = analysis::market_stats(tenders);
        benchmark::DoNotOptimize(m.top_winners.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MarketStatsManyLots)
    ->Arg(1000)
    ->Arg(2500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace
