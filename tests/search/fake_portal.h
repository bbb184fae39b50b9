#pragma once
// A fake of the portal's tender search (POST /api/search/tenders?page=N with a form body): each
// series is keyed by its `text` field or, for a code request, its first `cpv[0]` code, and
// answers pages of 20 rows with the series' total. Tracks the requests and how many were
// answered at once.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/net.h"
#include "core/prozorro.h"
#include "core/util.h"
#include "support/fake_server.h"

namespace portal_fake {

inline std::string param(const support::Recorded& r, const std::string& name)
{
    auto it = r.params.find(name);
    return it == r.params.end() ? std::string() : it->second;
}

// The values of a list field sent as name[0], name[1], ...
inline std::vector<std::string> list_param(const support::Recorded& r, const std::string& name)
{
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
        auto it = r.params.find(name + "[" + std::to_string(i) + "]");
        if (it == r.params.end())
            return out;
        out.push_back(it->second);
    }
}

inline std::string series_key(const support::Recorded& r)
{
    const std::string text = param(r, "text");
    return text.empty() ? param(r, "cpv[0]") : text;
}

inline int page_of(const support::Recorded& r)
{
    const std::string p = param(r, "page");
    return p.empty() ? 1 : std::stoi(p);
}

// A portal search row.
inline Json row(const std::string& tender_id, const std::string& title, std::optional<double> amount)
{
    Json r = {{"tenderID", tender_id}, {"title", title}, {"status", "active.tendering"}};
    r["tender_value"] = Json{{"currency", "UAH"}};
    if (amount)
        r["tender_value"]["amount"] = *amount;
    return r;
}

// n rows with amounts from `top` down by `step`.
inline std::vector<Json> rows(const std::string& prefix, int n, double top = 1e6, double step = 1000)
{
    std::vector<Json> out;
    for (int i = 0; i < n; ++i)
        out.push_back(
            row(prefix + "-" + std::to_string(i), prefix + " " + std::to_string(i), top - step * i));
    return out;
}

class FakePortal
{
public:
    FakePortal()
    {
        m_server.on("POST", "/api/search/tenders", [this](const support::Recorded& r) { return answer(r); });
        config::set_base_url("portal", m_server.url());
        prozorro::set_search_retry_wait(0.001);
        net::HttpClient::set_backoff_base(0.001);
    }

    // A series: its rows in amount order and the total the portal reports (rows' count if < 0).
    void add(const std::string& key, std::vector<Json> rows, int total = -1)
    {
        std::lock_guard lock(m_mutex);
        m_series[key] = {std::move(rows), total};
    }
    // Pages that answer 400 (not repeated by the transport; the page search tries three times).
    void fail(std::function<bool(const std::string& key, int page)> f) { m_fail = std::move(f); }
    // Called for every request before it is answered (from server threads).
    void on_request(std::function<void(const std::string& key, int page)> f) { m_on_request = std::move(f); }
    void set_delay_ms(int ms) { m_delay_ms = ms; }
    // Holds first pages in groups of `n` (the first n arrivals, then the next n, ...) and each
    // series' later pages likewise, each group until it is complete or `timeout_ms` passed: reads
    // that really run in parallel meet at once, reads made one after another wait out the time.
    void set_rendezvous(int n, int timeout_ms)
    {
        m_together = n;
        m_rendezvous_ms = timeout_ms;
    }

    support::FakeServer& server() { return m_server; }
    std::vector<support::Recorded> requests() const { return m_server.requests(); }
    // Distinct pages requested for a series, ascending.
    std::vector<int> pages(const std::string& key) const
    {
        std::vector<int> out;
        for (const auto& r : m_server.requests())
            if (series_key(r) == key && std::find(out.begin(), out.end(), page_of(r)) == out.end())
                out.push_back(page_of(r));
        std::sort(out.begin(), out.end());
        return out;
    }
    int max_in_flight() const { return m_max_total; }
    int max_series_in_flight() const { return m_max_series; }
    int max_pages_in_flight(const std::string& key) const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_max_per_key.find(key);
        return it == m_max_per_key.end() ? 0 : it->second;
    }

private:
    support::Reply answer(const support::Recorded& r)
    {
        const std::string key = series_key(r);
        const int page = page_of(r);
        {
            std::unique_lock lock(m_mutex);
            ++m_total;
            m_max_total = std::max(m_max_total, m_total);
            if (m_per_key[key]++ == 0)
                ++m_series_now;
            m_max_series = std::max(m_max_series, m_series_now);
            m_max_per_key[key] = std::max(m_max_per_key[key], m_per_key[key]);
            if (m_rendezvous_ms > 0) {
                // Arrivals are counted for good, so a group once complete stays released.
                int& arrived = page == 1 ? m_first_arrivals : m_later_arrivals[key];
                const int group_end = (arrived / m_together + 1) * m_together;
                ++arrived;
                m_met.notify_all();
                m_met.wait_for(lock, std::chrono::milliseconds(m_rendezvous_ms),
                               [&] { return arrived >= group_end; });
            }
        }
        if (m_on_request)
            m_on_request(key, page);
        if (m_delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_delay_ms));
        support::Reply reply;
        {
            std::lock_guard lock(m_mutex);
            --m_total;
            if (--m_per_key[key] == 0)
                --m_series_now;
            if (m_fail && m_fail(key, page)) {
                reply = support::Reply::json(R"({"errors":["boom"]})", 400);
            } else {
                const auto it = m_series.find(key);
                Json body = {{"total", 0}, {"data", Json::array()}};
                if (it != m_series.end()) {
                    const auto& all = it->second.first;
                    body["total"] = it->second.second >= 0 ? it->second.second : static_cast<int>(all.size());
                    const std::size_t from = static_cast<std::size_t>(page - 1) * 20;
                    for (std::size_t i = from; i < std::min(all.size(), from + 20); ++i)
                        body["data"].push_back(all[i]);
                }
                reply = support::Reply::json(body.dump());
            }
        }
        return reply;
    }

    support::FakeServer m_server;
    mutable std::mutex m_mutex;
    std::map<std::string, std::pair<std::vector<Json>, int>> m_series;
    std::function<bool(const std::string&, int)> m_fail;
    std::function<void(const std::string&, int)> m_on_request;
    int m_delay_ms = 0;
    int m_together = 0;
    int m_rendezvous_ms = 0;
    std::condition_variable m_met;
    int m_first_arrivals = 0;
    std::map<std::string, int> m_later_arrivals;
    int m_total = 0, m_max_total = 0, m_series_now = 0, m_max_series = 0;
    std::map<std::string, int> m_per_key, m_max_per_key;
};

} // namespace portal_fake
