#pragma once
// One fake of the procurement system for the competitor and market tests: the portal's search of
// tenders and contracts (POST /api/search/{kind}?page=N with a form body, 20 rows a page), the
// portal's tender summary (public id → internal id) and the public API's full tender record.
// A test adds full records and scripts which rows a search answers with; every request is kept.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/util.h"
#include "support/fake_server.h"

namespace fake_prozorro {

// The form fields of a search request, list fields gathered (name[0], name[1], ... → name).
struct Query
{
    std::string kind; // "tenders" or "contracts"
    int page = 1;
    std::map<std::string, std::vector<std::string>> lists;
    std::map<std::string, std::string> texts;

    std::vector<std::string> list(const std::string& name) const
    {
        auto it = lists.find(name);
        return it == lists.end() ? std::vector<std::string>{} : it->second;
    }
    std::string text(const std::string& name) const
    {
        auto it = texts.find(name);
        return it == texts.end() ? std::string() : it->second;
    }
};

// What a search answers: all its rows (paged by the fake) and the total it reports (rows' count
// when negative).
struct Answer
{
    std::vector<Json> rows;
    int total = -1;
};

class Prozorro
{
public:
    // The search's answer for a query; an empty answer when no handler is set.
    using Search = std::function<Answer(const Query&)>;

    Prozorro()
    {
        m_server.on("POST", "/api/search/tenders",
                    [this](const support::Recorded& r) { return search("tenders", r); });
        m_server.on("POST", "/api/search/contracts",
                    [this](const support::Recorded& r) { return search("contracts", r); });
        m_server.otherwise([this](const support::Recorded& r) { return record(r); });
    }

    support::FakeServer& server() { return m_server; }

    // A full tender as the public API gives it (`data` of the answer); served by its id and found
    // through the summary by its tenderID.
    void add_tender(const Json& raw)
    {
        std::lock_guard lock(m_mutex);
        m_by_tid[raw.value("tenderID", std::string())] = raw.value("id", std::string());
        m_by_id[raw.value("id", std::string())] = raw;
    }
    void on_search(Search s)
    {
        std::lock_guard lock(m_mutex);
        m_search = std::move(s);
    }

    // Forgets the search requests seen so far.
    void clear_queries()
    {
        std::lock_guard lock(m_mutex);
        m_queries.clear();
    }
    std::vector<Query> queries() const
    {
        std::lock_guard lock(m_mutex);
        return m_queries;
    }
    // First-page queries only: one per search made.
    std::vector<Query> searches(const std::string& kind) const
    {
        std::vector<Query> out;
        for (const auto& q : queries())
            if (q.kind == kind && q.page == 1)
                out.push_back(q);
        return out;
    }
    // Every answer waits this long, so that requests made at once meet in the server.
    void set_delay_ms(int ms) { m_delay_ms = ms; }
    // The most requests of a kind ("search" or "record") the server held at one time.
    int max_in_flight(const std::string& kind) const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_max_in_flight.find(kind);
        return it == m_max_in_flight.end() ? 0 : it->second;
    }
    int detail_loads() const
    {
        int n = 0;
        for (const auto& r : m_server.requests())
            n += r.path.rfind("/api/2.5/tenders/", 0) == 0;
        return n;
    }

private:
    static Query parse(const std::string& kind, const support::Recorded& r)
    {
        Query q;
        q.kind = kind;
        for (const auto& [name, value] : r.params) {
            if (name == "page") {
                q.page = std::stoi(value);
                continue;
            }
            const auto bracket = name.find('[');
            if (bracket != std::string::npos)
                q.lists[name.substr(0, bracket)].push_back(value);
            else
                q.texts[name] = value;
        }
        // The multimap keeps name[0], name[1], ... in name order, which is index order below ten;
        // sort by the index to be safe for longer lists.
        for (auto& [name, values] : q.lists) {
            std::vector<std::pair<int, std::string>> indexed;
            for (const auto& [full, value] : r.params) {
                if (full.rfind(name + "[", 0) == 0)
                    indexed.emplace_back(std::stoi(full.substr(name.size() + 1)), value);
            }
            std::sort(indexed.begin(), indexed.end());
            values.clear();
            for (auto& [_, v] : indexed)
                values.push_back(v);
        }
        return q;
    }

    // Counts the request in flight while the answer waits out the delay.
    void hold(const std::string& kind)
    {
        {
            std::lock_guard lock(m_mutex);
            m_max_in_flight[kind] = std::max(m_max_in_flight[kind], ++m_in_flight[kind]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delay_ms.load()));
        std::lock_guard lock(m_mutex);
        --m_in_flight[kind];
    }

    support::Reply search(const std::string& kind, const support::Recorded& r)
    {
        hold("search");
        const Query q = parse(kind, r);
        Search handler;
        {
            std::lock_guard lock(m_mutex);
            m_queries.push_back(q);
            handler = m_search;
        }
        const Answer a = handler ? handler(q) : Answer{};
        Json body = {{"total", a.total >= 0 ? a.total : static_cast<int>(a.rows.size())},
                     {"data", Json::array()}};
        const std::size_t from = static_cast<std::size_t>(q.page - 1) * 20;
        for (std::size_t i = from; i < std::min(a.rows.size(), from + 20); ++i)
            body["data"].push_back(a.rows[i]);
        return support::Reply::json(body.dump());
    }

    support::Reply record(const support::Recorded& r)
    {
        hold("record");
        std::lock_guard lock(m_mutex);
        const std::string summary_prefix = "/api/tenders/";
        if (r.path.rfind(summary_prefix, 0) == 0 && r.path.size() > 8 &&
            r.path.compare(r.path.size() - 8, 8, "/summary") == 0) {
            const std::string tid =
                r.path.substr(summary_prefix.size(), r.path.size() - 8 - summary_prefix.size());
            const auto it = m_by_tid.find(tid);
            if (it == m_by_tid.end())
                return support::Reply::json(R"({"error":"not found"})", 404);
            return support::Reply::json(Json{{"id", it->second}, {"tenderID", tid}}.dump());
        }
        const std::string api_prefix = "/api/2.5/tenders/";
        if (r.path.rfind(api_prefix, 0) == 0) {
            const auto it = m_by_id.find(r.path.substr(api_prefix.size()));
            if (it == m_by_id.end())
                return support::Reply::json(R"({"errors":["not found"]})", 404);
            return support::Reply::json(Json{{"data", it->second}}.dump());
        }
        return support::Reply::json(R"({"error":"no route"})", 404);
    }

    support::FakeServer m_server;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_by_tid;
    std::map<std::string, Json> m_by_id;
    Search m_search;
    std::vector<Query> m_queries;
    std::atomic<int> m_delay_ms{0};
    std::map<std::string, int> m_in_flight, m_max_in_flight;
};

// A tender row of the portal search.
inline Json tender_row(const std::string& tid)
{
    return {{"tenderID", tid}, {"status", "complete"}};
}

// A raw full tender as the public API gives it, for the market tests: one CPV code, a buyer, a
// status, an expected value with VAT and, per bidder, a bid; `winner` (an index into `bidders`,
// -1 for none) gets an active award at `award`.
struct Built
{
    std::string tid;
    std::string cpv = "45450000-6";
    std::string buyer_code = "11111111";
    std::string buyer_name = "Замовник";
    std::string region = "Харківська область";
    std::string status = "complete";
    std::string proc = "aboveThresholdUA";
    double expected = 100000;
    std::vector<std::pair<std::string, double>> bidders{}; // code, amount
    int winner = -1;
    double award = 0;
};

inline Json build(const Built& b)
{
    Json bids = Json::array();
    for (std::size_t i = 0; i < b.bidders.size(); ++i) {
        const auto& [code, amount] = b.bidders[i];
        bids.push_back({{"id", "bid-" + std::to_string(i)},
                        {"value", {{"amount", amount}, {"currency", "UAH"}, {"valueAddedTaxIncluded", true}}},
                        {"tenderers",
                         {{{"name", "ТОВ \"Учасник " + code + "\""},
                           {"identifier", {{"scheme", "UA-EDR"}, {"id", code}}}}}}});
    }
    Json awards = Json::array();
    if (b.winner >= 0) {
        const std::string code = b.bidders[static_cast<std::size_t>(b.winner)].first;
        awards.push_back(
            {{"id", "aw-1"},
             {"status", "active"},
             {"value", {{"amount", b.award}, {"currency", "UAH"}, {"valueAddedTaxIncluded", true}}},
             {"suppliers",
              {{{"name", "ТОВ \"Учасник " + code + "\""},
                {"identifier", {{"scheme", "UA-EDR"}, {"id", code}}}}}}});
    }
    return {{"id", "id-" + b.tid},
            {"tenderID", b.tid},
            {"title", "Закупівля " + b.tid},
            {"status", b.status},
            {"procurementMethodType", b.proc},
            {"value", {{"amount", b.expected}, {"currency", "UAH"}, {"valueAddedTaxIncluded", true}}},
            {"procuringEntity",
             {{"name", b.buyer_name},
              {"identifier", {{"scheme", "UA-EDR"}, {"id", b.buyer_code}}},
              {"address", {{"region", b.region}}}}},
            {"items",
             {{{"description", "Роботи"}, {"classification", {{"id", b.cpv}, {"description", "Роботи"}}}}}},
            {"bids", bids},
            {"awards", awards}};
}

} // namespace fake_prozorro
