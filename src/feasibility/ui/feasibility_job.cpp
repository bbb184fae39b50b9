#include "feasibility/ui/feasibility_job.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include "core/pool.h"
#include "core/prozorro.h"

namespace feasibility_tab {

namespace {

bool valid_code(const std::string& code)
{
    return (code.size() == 8 || code.size() == 10) &&
           std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string message_of(const std::exception& e)
{
    return e.what();
}

struct Loaded
{
    std::optional<analysis::CompetitorHistory> hist;
    std::string error;
};

// A party whose history is loaded: its place among the result's participants.
struct Party
{
    std::size_t index = 0;
    std::string code;
    std::string name;
};

// The first n participants (in their order) with a code of 8 or 10 digits.
std::vector<Party> pick_parties(const std::vector<analysis::Participant>& participants, int n)
{
    std::vector<Party> out;
    for (std::size_t i = 0; i < participants.size() && static_cast<int>(out.size()) < n; ++i)
        if (valid_code(participants[i].party.code))
            out.push_back({i, participants[i].party.code, participants[i].name});
    return out;
}

// Loads the parties' histories HISTORY_WORKERS at a time on a thread of its own from the moment it
// is made; `drain` hands them over in the caller's thread, in order of completion. The loader
// waits for its thread when it goes, so a caller that stops early (a cancel) leaves nothing running.
class HistoryLoader
{
public:
    HistoryLoader(std::vector<Party> parties, std::function<bool()> cancelled)
        : m_parties(std::move(parties))
    {
        m_run = std::async(std::launch::async, [this, cancelled = std::move(cancelled)] { load(cancelled); });
    }
    HistoryLoader(const HistoryLoader&) = delete;
    HistoryLoader& operator=(const HistoryLoader&) = delete;
    ~HistoryLoader()
    {
        if (m_run.valid())
            m_run.wait();
    }

    std::size_t size() const { return m_parties.size(); }

    // Calls take(party, loaded) for each history as it finishes; rethrows what stopped the loading
    // (a cancel) once the finished ones are handed over.
    void drain(const std::function<void(const Party&, Loaded&)>& take)
    {
        for (std::size_t handed = 0; handed < m_parties.size(); ++handed) {
            std::pair<std::size_t, Loaded> next;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [&] { return !m_finished.empty() || m_over; });
                if (m_finished.empty())
                    break;
                next = std::move(m_finished.front());
                m_finished.pop_front();
            }
            take(m_parties[next.first], next.second);
        }
        m_run.get();
    }

private:
    void load(const std::function<bool()>& cancelled)
    {
        // The histories report only through the hand-over; their own steps would interleave.
        const util::Job quiet{{}, cancelled};
        try {
            pool::map(
                m_parties.size(), HISTORY_WORKERS,
                [&](std::size_t k) {
                    const Party& p = m_parties[k];
                    Loaded loaded;
                    try {
                        loaded.hist = analysis::participant_history(p.code, p.name, 20, 300, true, quiet);
                    } catch (const util::SearchCancelled&) {
                        throw;
                    } catch (const std::exception& e) {
                        loaded.error = message_of(e);
                    }
                    return loaded;
                },
                {.cancelled = cancelled},
                [&](std::size_t k, Loaded& loaded) {
                    std::lock_guard lock(m_mutex);
                    m_finished.emplace_back(k, std::move(loaded));
                    m_ready.notify_one();
                });
        } catch (...) {
            finish();
            throw;
        }
        finish();
    }
    void finish()
    {
        std::lock_guard lock(m_mutex);
        m_over = true;
        m_ready.notify_one();
    }

    const std::vector<Party> m_parties;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::pair<std::size_t, Loaded>> m_finished;
    bool m_over = false;
    std::future<void> m_run;
};

// The AI risks asked on a thread of their own: the answer, or the error text, or a cancel.
struct Risks
{
    std::optional<analysis::RiskAssessment> risks;
    std::string error;
    bool cancelled = false;
};

Risks ask_risks(const Json& tender, const std::function<bool()>& cancelled)
{
    Risks out;
    try {
        out.risks = analysis::ai_tender_risks(tender, util::Job{{}, cancelled});
    } catch (const util::SearchCancelled&) {
        out.cancelled = true;
    } catch (const std::exception& e) {
        out.error = message_of(e);
    }
    return out;
}

} // namespace

std::vector<analysis::Participant> likely_rivals(const std::vector<Json>& similar)
{
    std::vector<analysis::Participant> out;
    std::map<std::string, std::size_t> index; // party → its place in `out`
    for (const Json& t : similar) {
        for (const analysis::Participant& p : analysis::extract_participants(t)) {
            if (!p.winner)
                continue;
            const std::string key = p.party.code.empty() ? "name:" + p.name : p.party.code;
            if (const auto it = index.find(key); it != index.end()) {
                auto& w = out[it->second].wins_similar;
                w = w.value_or(0) + 1;
                continue;
            }
            analysis::Participant rival = p;
            rival.roles = {"likely"};
            rival.bid.reset();
            rival.award.reset();
            rival.winner = false;
            rival.award_status.clear();
            rival.hist.reset();
            rival.wins_similar = 1;
            index.emplace(key, out.size());
            out.push_back(std::move(rival));
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.wins_similar.value_or(0) > b.wins_similar.value_or(0);
    });
    return out;
}

FeasibilityResult run_feasibility(const JobInput& in, const util::Job& job)
{
    FeasibilityResult res;
    Json tender = in.tender;
    if (!util::truthy(util::field(tender, "_detailed"))) {
        job.report(1, "Завантаження тендера...");
        tender = prozorro::get_full_cached(tender, prozorro::DETAILS_MAX_AGE_S, job);
    }
    res.participants = analysis::extract_participants(tender);

    // The AI risks need the tender alone, and the histories of its own participants nothing of the
    // market: both are read while the similar tenders load. The steps still report, and add their
    // warnings, in their own order.
    std::optional<std::future<Risks>> risks;
    if (in.use_ai)
        risks = std::async(std::launch::async, [tender, cancelled = job.cancelled] {
            return ask_risks(tender, cancelled);
        });
    std::optional<HistoryLoader> histories;
    if (!res.participants.empty())
        histories.emplace(pick_parties(res.participants, in.n), job.cancelled);

    job.report(4, "Ринок: схожі закупівлі (ті ж CPV, регіон)...");
    std::vector<Json> similar;
    try {
        util::Job sub;
        sub.progress = [&job](int p, const std::string& m) { job.report(4 + (36 * p) / 100, m); };
        sub.cancelled = [&job] { return job.is_cancelled(); };
        analysis::SimilarTenders found =
            analysis::similar_tenders(tender, in.scope, 40, 60, analysis::MARKET_STATUSES, {}, sub);
        similar = std::move(found.tenders);
        res.market = analysis::market_stats(similar);
    } catch (const util::SearchCancelled&) {
        throw;
    } catch (const std::exception& e) {
        similar.clear();
        res.market.reset();
        res.warnings.push_back("Ринок: " + message_of(e));
    }
    res.similar_n = static_cast<int>(similar.size());

    if (res.participants.empty() && !similar.empty()) {
        res.participants = likely_rivals(similar);
        res.likely = !res.participants.empty();
        histories.emplace(pick_parties(res.participants, in.n), job.cancelled);
    }

    if (histories) {
        const int count = static_cast<int>(histories->size());
        int done = 0;
        histories->drain([&](const Party& party, Loaded& loaded) {
            job.check();
            if (loaded.hist)
                res.participants[party.index].hist = std::move(loaded.hist);
            else
                res.warnings.push_back(util::left(party.name, 30) + ": " + loaded.error);
            ++done;
            job.report(40 + (45 * done) / std::max(count, 1),
                       "Історія учасників: " + std::to_string(done) + "/" + std::to_string(count));
        });
    }

    if (risks) {
        job.report(88, "AI‑оцінка ризиків...");
        Risks answer = risks->get();
        if (answer.cancelled)
            throw util::SearchCancelled();
        if (answer.risks)
            res.risks = std::move(answer.risks);
        else
            res.warnings.push_back(RISKS_WARNING + answer.error);
    }

    try {
        res.chance = winchance::win_chance(
            tender, similar, res.likely ? std::vector<analysis::Participant>() : res.participants,
            winchance::stored_reviews());
    } catch (const std::exception& e) {
        res.warnings.push_back("Шанс перемоги: " + message_of(e));
    }

    job.report(100, "Готово");
    res.tender = std::move(tender);
    return res;
}

} // namespace feasibility_tab
