#include "support/fake_portal.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/config.h"
#include "core/net.h"
#include "core/prozorro.h"

namespace fake_portal {

std::string param(const support::Recorded& r, const std::string& name)
{
    auto it = r.params.find(name);
    return it == r.params.end() ? std::string() : it->second;
}

std::vector<std::string> list_param(const support::Recorded& r, const std::string& name)
{
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
        auto it = r.params.find(name + "[" + std::to_string(i) + "]");
        if (it == r.params.end())
            return out;
        out.push_back(it->second);
    }
}

std::string series_key(const support::Recorded& r)
{
    const std::string text = param(r, "text");
    return text.empty() ? param(r, "cpv[0]") : text;
}

int page_of(const support::Recorded& r)
{
    const std::string p = param(r, "page");
    return p.empty() ? 1 : std::stoi(p);
}

std::vector<std::string> Query::list(const std::string& name) const
{
    auto it = lists.find(name);
    return it == lists.end() ? std::vector<std::string>{} : it->second;
}

std::string Query::text(const std::string& name) const
{
    auto it = texts.find(name);
    return it == texts.end() ? std::string() : it->second;
}

namespace {

Query parse(const std::string& kind, const support::Recorded& r)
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
    // sort by the index for longer lists.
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

Json money(double amount)
{
    return {{"amount", amount}, {"currency", "UAH"}, {"valueAddedTaxIncluded", true}};
}

Json party(const std::string& code)
{
    return {{"name", "ТОВ \"Учасник " + code + "\""}, {"identifier", {{"scheme", "UA-EDR"}, {"id", code}}}};
}

} // namespace

FakePortal::FakePortal()
{
    m_server.on("POST", "/api/search/tenders",
                [this](const support::Recorded& r) { return search("tenders", r); });
    m_server.on("POST", "/api/search/contracts",
                [this](const support::Recorded& r) { return search("contracts", r); });
    m_server.otherwise([this](const support::Recorded& r) { return record(r); });
    m_previous_url = config::base_url("portal");
    config::set_base_url("portal", m_server.url());
    prozorro::set_search_retry_wait(0.001);
    net::HttpClient::set_backoff_base(0.001);
}

FakePortal::~FakePortal()
{
    // A later test never reaches a fake that has stopped.
    config::set_base_url("portal", m_previous_url);
}

void FakePortal::add(const std::string& key, std::vector<Json> rows, int total)
{
    std::lock_guard lock(m_mutex);
    m_series[key] = {std::move(rows), total};
}

void FakePortal::on_search(Search s)
{
    std::lock_guard lock(m_mutex);
    m_search = std::move(s);
}

void FakePortal::add_tender(const Json& raw)
{
    std::lock_guard lock(m_mutex);
    m_by_tid[raw.value("tenderID", std::string())] = raw.value("id", std::string());
    m_by_id[raw.value("id", std::string())] = raw;
}

void FakePortal::fail(std::function<bool(const std::string& key, int page)> f)
{
    std::lock_guard lock(m_mutex);
    m_fail = std::move(f);
}

void FakePortal::on_request(std::function<void(const std::string& key, int page)> f)
{
    std::lock_guard lock(m_mutex);
    m_on_request = std::move(f);
}

void FakePortal::set_rendezvous(int n, int timeout_ms)
{
    std::lock_guard lock(m_mutex);
    m_together = n;
    m_rendezvous_ms = timeout_ms;
}

std::vector<Query> FakePortal::queries() const
{
    std::lock_guard lock(m_mutex);
    return m_queries;
}

void FakePortal::clear_queries()
{
    std::lock_guard lock(m_mutex);
    m_queries.clear();
}

std::vector<Query> FakePortal::searches(const std::string& kind) const
{
    std::vector<Query> out;
    for (const auto& q : queries())
        if (q.kind == kind && q.page == 1)
            out.push_back(q);
    return out;
}

std::vector<int> FakePortal::pages(const std::string& key) const
{
    std::vector<int> out;
    for (const auto& r : m_server.requests())
        if (r.path.rfind("/api/search/", 0) == 0 && series_key(r) == key &&
            std::find(out.begin(), out.end(), page_of(r)) == out.end())
            out.push_back(page_of(r));
    std::sort(out.begin(), out.end());
    return out;
}

int FakePortal::max_in_flight(const std::string& kind) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_max_in_flight.find(kind);
    return it == m_max_in_flight.end() ? 0 : it->second;
}

int FakePortal::max_series_in_flight() const
{
    std::lock_guard lock(m_mutex);
    return m_max_series;
}

int FakePortal::max_pages_in_flight(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_max_per_key.find(key);
    return it == m_max_per_key.end() ? 0 : it->second;
}

int FakePortal::detail_loads() const
{
    int n = 0;
    for (const auto& r : m_server.requests())
        n += r.path.rfind("/api/2.5/tenders/", 0) == 0;
    return n;
}

support::Reply FakePortal::search(const std::string& kind, const support::Recorded& r)
{
    const std::string key = series_key(r);
    const Query q = parse(kind, r);
    std::function<void(const std::string&, int)> on_request;
    {
        std::unique_lock lock(m_mutex);
        m_queries.push_back(q);
        m_max_in_flight["search"] = std::max(m_max_in_flight["search"], ++m_in_flight["search"]);
        if (m_per_key[key]++ == 0)
            ++m_series_now;
        m_max_series = std::max(m_max_series, m_series_now);
        m_max_per_key[key] = std::max(m_max_per_key[key], m_per_key[key]);
        if (m_rendezvous_ms > 0) {
            // Arrivals are counted for good, so a group once complete stays released.
            int& arrived = q.page == 1 ? m_first_arrivals : m_later_arrivals[key];
            const int group_end = (arrived / m_together + 1) * m_together;
            ++arrived;
            m_met.notify_all();
            m_met.wait_for(lock, std::chrono::milliseconds(m_rendezvous_ms),
                           [&] { return arrived >= group_end; });
        }
        on_request = m_on_request;
    }
    if (on_request)
        on_request(key, q.page);
    if (m_delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delay_ms.load()));
    Answer a;
    Search handler;
    {
        std::lock_guard lock(m_mutex);
        --m_in_flight["search"];
        if (--m_per_key[key] == 0)
            --m_series_now;
        if (m_fail && m_fail(key, q.page))
            return support::Reply::json(R"({"errors":["boom"]})", 400);
        handler = m_search;
        const auto it = m_series.find(key);
        if (!handler && kind == "tenders" && it != m_series.end())
            a = {it->second.first, it->second.second};
    }
    // The handler may read the fake, so it runs without the lock.
    if (handler)
        a = handler(q);
    Json body = {{"total", a.total >= 0 ? a.total : static_cast<int>(a.rows.size())},
                 {"data", Json::array()}};
    const std::size_t from = static_cast<std::size_t>(q.page - 1) * 20;
    for (std::size_t i = from; i < std::min(a.rows.size(), from + 20); ++i)
        body["data"].push_back(a.rows[i]);
    return support::Reply::json(body.dump());
}

support::Reply FakePortal::record(const support::Recorded& r)
{
    {
        std::lock_guard lock(m_mutex);
        m_max_in_flight["record"] = std::max(m_max_in_flight["record"], ++m_in_flight["record"]);
    }
    if (m_delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delay_ms.load()));
    std::lock_guard lock(m_mutex);
    --m_in_flight["record"];
    const std::string summary_prefix = "/api/tenders/";
    const std::string summary_suffix = "/summary";
    if (r.path.rfind(summary_prefix, 0) == 0 && r.path.size() > summary_suffix.size() &&
        r.path.compare(r.path.size() - summary_suffix.size(), summary_suffix.size(), summary_suffix) == 0) {
        const std::string tid = r.path.substr(summary_prefix.size(),
                                              r.path.size() - summary_suffix.size() - summary_prefix.size());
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
    return support::Reply::json(R"({"error":"not scripted"})", 404);
}

Json row(const std::string& tender_id, const std::string& title, std::optional<double> amount)
{
    Json r = {{"tenderID", tender_id}, {"title", title}, {"status", "active.tendering"}};
    r["tender_value"] = Json{{"currency", "UAH"}};
    if (amount)
        r["tender_value"]["amount"] = *amount;
    return r;
}

std::vector<Json> rows(const std::string& prefix, int n, double top, double step)
{
    std::vector<Json> out;
    for (int i = 0; i < n; ++i)
        out.push_back(
            row(prefix + "-" + std::to_string(i), prefix + " " + std::to_string(i), top - step * i));
    return out;
}

Json tender_row(const std::string& tid)
{
    return {{"tenderID", tid}, {"status", "complete"}};
}

Json build(const Built& b)
{
    Json bids = Json::array();
    for (std::size_t i = 0; i < b.bidders.size(); ++i) {
        const auto& [code, amount] = b.bidders[i];
        bids.push_back({{"id", "bid-" + std::to_string(i)},
                        {"value", money(amount)},
                        {"tenderers", Json::array({party(code)})}});
    }
    Json awards = Json::array();
    if (b.winner >= 0) {
        const std::string code = b.bidders[static_cast<std::size_t>(b.winner)].first;
        awards.push_back({{"id", "aw-1"},
                          {"status", "active"},
                          {"value", money(b.award)},
                          {"suppliers", Json::array({party(code)})}});
    }
    return {{"id", "id-" + b.tid},
            {"tenderID", b.tid},
            {"title", "Закупівля " + b.tid},
            {"status", b.status},
            {"procurementMethodType", b.proc},
            {"value", money(b.expected)},
            {"procuringEntity",
             {{"name", b.buyer_name},
              {"identifier", {{"scheme", "UA-EDR"}, {"id", b.buyer_code}}},
              {"address", {{"region", b.region}}}}},
            {"items",
             {{{"description", "Роботи"}, {"classification", {{"id", b.cpv}, {"description", "Роботи"}}}}}},
            {"bids", bids},
            {"awards", awards}};
}

} // namespace fake_portal
