#include "feasibility/ui/feasibility_job.h"

#include <algorithm>
#include <map>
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
    }

    std::vector<std::size_t> picked; // indices into res.participants
    for (std::size_t i = 0; i < res.participants.size() && static_cast<int>(picked.size()) < in.n; ++i)
        if (valid_code(res.participants[i].party.code))
            picked.push_back(i);
    const int count = static_cast<int>(picked.size());
    int done = 0;
    pool::Options options;
    options.cancelled = [&job] { return job.is_cancelled(); };
    // The histories report only through the count below; their own steps would interleave.
    util::Job quiet;
    quiet.cancelled = options.cancelled;
    pool::map(
        picked.size(), HISTORY_WORKERS,
        [&](std::size_t k) {
            const analysis::Participant& p = res.participants[picked[k]];
            Loaded loaded;
            try {
                loaded.hist = analysis::participant_history(p.party.code, p.name, 20, 300, true, quiet);
            } catch (const util::SearchCancelled&) {
                throw;
            } catch (const std::exception& e) {
                loaded.error = message_of(e);
            }
            return loaded;
        },
        options,
        [&](std::size_t k, Loaded& loaded) {
            job.check();
            analysis::Participant& p = res.participants[picked[k]];
            if (loaded.hist)
                p.hist = std::move(loaded.hist);
            else
                res.warnings.push_back(util::left(p.name, 30) + ": " + loaded.error);
            ++done;
            job.report(40 + (45 * done) / std::max(count, 1),
                       "Історія учасників: " + std::to_string(done) + "/" + std::to_string(count));
        });

    if (in.use_ai) {
        job.report(88, "AI‑оцінка ризиків...");
        try {
            res.risks = analysis::ai_tender_risks(tender);
        } catch (const util::SearchCancelled&) {
            throw;
        } catch (const std::exception& e) {
            res.warnings.push_back("AI‑ризики: " + message_of(e));
        }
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
