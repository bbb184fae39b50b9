/*
 * Looks up counterparties in the background for the page that asks and sums up the levels found.
 * start_check sends the codes that have no result yet to a worker, merges the answer into the map
 * behind CP_RESULTS and gives the page its own codes' results from that map.
 */
#include "feasibility/cp_check.h"

#include <set>

#include "core/worker.h"
#include "feasibility/counterparty.h"

namespace cp_check {

namespace {

Results found(const std::vector<std::string>& codes)
{
    Results out;
    const Results& all = CP_RESULTS();
    for (const auto& c : codes)
        if (auto it = all.find(c); it != all.end())
            out[c] = it->second;
    return out;
}

} // namespace

Results& CP_RESULTS()
{
    static Results results;
    return results;
}

Worker* start_check(QObject* owner, const std::vector<std::string>& codes, Handlers h)
{
    std::vector<std::string> ask;
    std::set<std::string> seen;
    // The insert comes last, so only codes really asked for enter the set. With A already known,
    // the list "", A, B, B asks for B alone.
    for (const auto& c : codes)
        if (!c.empty() && !CP_RESULTS().count(c) && seen.insert(c).second)
            ask.push_back(c);
    if (ask.empty()) {
        if (h.on_done)
            h.on_done(found(codes));
        return nullptr;
    }
    if (h.set_enabled)
        h.set_enabled(false);
    return start_job(
        owner, "counterparty_check",
        [ask](const util::Job& job) { return counterparty::check_many(ask, job); },
        JobHandlers<Results>{
            .on_result =
                [codes, on_done = h.on_done](Results got) {
                    // A result is stored whatever its level, and its presence alone makes later
                    // calls skip the code.
                    for (auto& [code, r] : got)
                        CP_RESULTS()[code] = std::move(r);
                    if (on_done)
                        on_done(found(codes));
                },
            .on_error = h.on_error,
            .on_progress = h.progress,
            .on_finished =
                [set_enabled = h.set_enabled] {
                    if (set_enabled)
                        set_enabled(true);
                },
        });
}

std::string summary(const Results& results)
{
    int bad = 0, warn = 0;
    std::string source;
    for (const auto& [code, r] : results) {
        const std::string level = util::text_field(r, "level");
        // An inactive firm counts as critical here, so the two printed figures need not add up to
        // the total.
        bad += level == "critical" || level == "inactive";
        warn += level == "warning";
        if (source.empty())
            source = util::text_field(r, "source");
    }
    std::string text = "Перевірено " + std::to_string(results.size()) + " контрагентів: критично " +
                       std::to_string(bad) + ", ризики " + std::to_string(warn);
    if (!source.empty())
        text += " • " + source;
    return text;
}

} // namespace cp_check
