#pragma once
// One fake of the procurement system on 127.0.0.1: the portal's search of tenders and contracts
// (POST /api/search/{tenders,contracts}?page=N with a form body, 20 rows a page, with the total),
// the portal's tender summary (GET /api/tenders/<public id>/summary → internal id) and the public
// API's full tender record (GET /api/2.5/tenders/<id>).
// A test scripts the search either by series (`add`: rows keyed by the request's `text` field or,
// for a code request, its first `cpv[0]` code) or by a handler on the parsed query (`on_search`,
// which wins when set), and adds full records with `add_tender`. Faults, delays and a rendezvous
// of parallel reads can be scripted; every request is kept.
// Built, the fake points the program's portal address at itself (put back when it goes) and makes
// retries wait only milliseconds; a fixture may also `serve` it as the public API.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"
#include "support/fake_server.h"

namespace fake_portal {

// A form field of a request; empty when absent.
std::string param(const support::Recorded& r, const std::string& name);
// The values of a list field sent as name[0], name[1], ...
std::vector<std::string> list_param(const support::Recorded& r, const std::string& name);
// The series a search request reads: its `text`, else its first code.
std::string series_key(const support::Recorded& r);
int page_of(const support::Recorded& r);

// The form fields of a search request, list fields gathered (name[0], name[1], ... → name).
struct Query
{
    std::string kind; // "tenders" or "contracts"
    int page = 1;
    std::map<std::string, std::vector<std::string>> lists;
    std::map<std::string, std::string> texts;

    std::vector<std::string> list(const std::string& name) const;
    std::string text(const std::string& name) const;
};

// What a search answers: all its rows (paged by the fake) and the total it reports (rows' count
// when negative).
struct Answer
{
    std::vector<Json> rows;
    int total = -1;
};

class FakePortal
{
public:
    // The search's answer for a query.
    using Search = std::function<Answer(const Query&)>;

    FakePortal();
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    support::FakeServer& server() { return m_server; }
    std::vector<support::Recorded> requests() const { return m_server.requests(); }

    // A series: its rows in amount order and the total the portal reports (rows' count if < 0).
    void add(const std::string& key, std::vector<Json> rows, int total = -1);
    // Answers every search by the query instead of by series.
    void on_search(Search s);
    // A full tender as the public API gives it (`data` of the answer); served by its id and found
    // through the summary by its tenderID.
    void add_tender(const Json& raw);

    // Search pages that answer 400 (not repeated by the transport; the page search tries three times).
    void fail(std::function<bool(const std::string& key, int page)> f);
    // Called for every search request before it is answered (from server threads).
    void on_request(std::function<void(const std::string& key, int page)> f);
    // Every answer waits this long, so that requests made at once meet in the server.
    void set_delay_ms(int ms) { m_delay_ms = ms; }
    // Holds first search pages in groups of `n` (the first n arrivals, then the next n, ...) and
    // each series' later pages likewise, each group until it is complete or `timeout_ms` passed:
    // reads that really run in parallel meet at once, reads made one after another wait out the time.
    void set_rendezvous(int n, int timeout_ms);

    // The search requests seen, parsed; `clear_queries` forgets them.
    std::vector<Query> queries() const;
    void clear_queries();
    // First-page queries of a kind only: one per search made.
    std::vector<Query> searches(const std::string& kind) const;
    // Distinct pages requested for a series, ascending.
    std::vector<int> pages(const std::string& key) const;
    // The most requests of a kind ("search" or "record") the server held at one time.
    int max_in_flight(const std::string& kind = "search") const;
    int max_series_in_flight() const;
    int max_pages_in_flight(const std::string& key) const;
    // Full records read through the public API.
    int detail_loads() const;

private:
    support::Reply search(const std::string& kind, const support::Recorded& r);
    support::Reply record(const support::Recorded& r);

    support::FakeServer m_server;
    std::string m_previous_url; // the portal address before the fake took it
    mutable std::mutex m_mutex;
    std::map<std::string, std::pair<std::vector<Json>, int>> m_series;
    Search m_search;
    std::map<std::string, std::string> m_by_tid;
    std::map<std::string, Json> m_by_id;
    std::vector<Query> m_queries;
    std::function<bool(const std::string&, int)> m_fail;
    std::function<void(const std::string&, int)> m_on_request;
    std::atomic<int> m_delay_ms{0};
    int m_together = 0;
    int m_rendezvous_ms = 0;
    std::condition_variable m_met;
    int m_first_arrivals = 0;
    std::map<std::string, int> m_later_arrivals;
    int m_series_now = 0, m_max_series = 0;
    std::map<std::string, int> m_in_flight, m_max_in_flight; // by "search" / "record"
    std::map<std::string, int> m_per_key, m_max_per_key;
};

// A portal search row with a title and an optional amount, open for bids.
Json row(const std::string& tender_id, const std::string& title, std::optional<double> amount);
// n rows "<prefix>-<i>" with amounts from `top` down by `step`.
std::vector<Json> rows(const std::string& prefix, int n, double top = 1e6, double step = 1000);
// A bare row of a finished tender, as the market searches list them.
Json tender_row(const std::string& tid);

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
Json build(const Built& b);

} // namespace fake_portal
