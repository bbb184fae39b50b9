/*
 * Keeps the process-wide list of workspace steps and works out a tender's progress by running each
 * step's done-check on its store key and cache entry. Areas declare steps first; a check can be
 * replaced only once its step exists. Separately, it builds an index of cached verdicts by public
 * id and reuses it until the cache's revision changes.
 */
#include "core/tender_steps.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "core/storage.h"
#include "core/tender_select.h"

namespace tender_steps {

namespace {

Json cache_entry(const std::string& key)
{
    if (key.empty())
        return Json::object();
    const auto entry = storage::cache_tenders().get(key);
    return entry && entry->is_object() ? *entry : Json::object();
}

// Guards the list returned by declared(); take it before touching that list. As function-local
// statics, both are created on first use, so a declaration does not depend on initialisation
// order.
std::mutex& steps_mutex()
{
    static std::mutex m;
    return m;
}

std::vector<Step>& declared()
{
    static std::vector<Step> list;
    return list;
}

bool present(const Json& entry, const char* key)
{
    return !util::field(entry, key).is_null();
}

std::string text(const Json& entry, const char* key)
{
    return util::json_text(util::field(entry, key));
}

} // namespace

void declare_step(Step step)
{
    std::lock_guard lock(steps_mutex());
    auto& list = declared();
    const auto same = std::find_if(list.begin(), list.end(), [&](const Step& s) { return s.id == step.id; });
    if (same != list.end())
        *same = std::move(step);
    else
        list.push_back(std::move(step));
}

void declare_check(const std::string& step_id, DoneCheck check)
{
    std::lock_guard lock(steps_mutex());
    // declare_step keeps ids unique, so at most one step matches and the check is moved from only
    // once.
    for (Step& s : declared())
        if (s.id == step_id)
            s.check = std::move(check);
}

std::vector<Step> steps()
{
    std::vector<Step> out;
    {
        // Copies the list under the lock and releases it before sorting. Callers run the checks on
        // their copy, so a check may itself call steps() without deadlock.
        std::lock_guard lock(steps_mutex());
        out = declared();
    }
    std::stable_sort(out.begin(), out.end(), [](const Step& a, const Step& b) { return a.order < b.order; });
    return out;
}

std::vector<StepState> tender_steps(const Json& t)
{
    const std::string key = tender_select::resolve_key(t);
    const Json entry = cache_entry(key);

    std::vector<StepState> out;
    for (const Step& step : steps()) {
        StepState state{step.id, step.label, false, {}};
        // Without a key there is nothing to look up: the steps are still listed, but as not done
        // and without notes.
        if (step.check && !key.empty()) {
            Progress p = step.check(key, entry);
            state.done = p.done;
            state.note = std::move(p.note);
        }
        out.push_back(std::move(state));
    }
    return out;
}

std::string steps_text(const std::vector<StepState>& steps)
{
    std::vector<std::string> parts;
    for (const auto& s : steps)
        parts.push_back((s.done ? "✓ " : "○ ") + s.label + (s.note.empty() ? "" : " (" + s.note + ")"));
    return util::join(parts, "  ");
}

namespace {

VerdictIndex build_verdict_index()
{
    VerdictIndex out;
    for (const auto& [key, entry] : storage::cache_tenders().items()) {
        const std::string tid = text(entry, "tenderID");
        if (tid.empty())
            continue;
        // A null counts as absent, but a margin of 0 is enough to include the entry. A score alone
        // is not.
        if (text(entry, "feasibility_verdict").empty() && !present(entry, "margin_pct") &&
            !present(entry, "rating"))
            continue;
        VerdictEntry v;
        if (present(entry, "feasibility_verdict"))
            v.verdict = entry["feasibility_verdict"];
        if (present(entry, "feasibility_score"))
            v.score = entry["feasibility_score"];
        if (present(entry, "margin_pct"))
            v.margin = entry["margin_pct"];
        if (present(entry, "rating"))
            v.rating = entry["rating"];
        out[tid] = v;
    }
    return out;
}

} // namespace

// The Tenders page asks at every refill of its table: the cache is read again only once it has
// changed since the last index was made.
VerdictIndex verdict_index()
{
    static std::mutex mutex;
    static std::optional<std::pair<std::uint64_t, VerdictIndex>> last;
    // Read before the entries: an index made from entries newer than its revision is only made again.
    const std::uint64_t revision = storage::cache_tenders().revision();
    std::lock_guard lock(mutex);
    // The lock is held through the rebuild, so simultaneous callers wait for one index instead of
    // each building it. The result is returned as a copy, made before the lock is released.
    if (!last || last->first != revision)
        last.emplace(revision, build_verdict_index());
    return last->second;
}

} // namespace tender_steps
