#include "core/tender_steps.h"

#include <mutex>

#include "core/storage.h"
#include "core/tender_select.h"

namespace tender_steps {

const std::vector<std::pair<std::string, std::string>> STEPS = {
    {"docs", "Документи"}, {"works", "Роботи"}, {"estimate", "Кошторис"}, {"feasibility", "Доцільність"}};

namespace {

Json cache_entry(const std::string& key)
{
    if (key.empty())
        return Json::object();
    const auto entry = storage::cache_tenders().get(key);
    return entry && entry->is_object() ? *entry : Json::object();
}

std::mutex& checks_mutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, DoneCheck>& checks()
{
    static std::map<std::string, DoneCheck> c;
    return c;
}

DoneCheck check_of(const std::string& step_id)
{
    std::lock_guard lock(checks_mutex());
    const auto it = checks().find(step_id);
    return it == checks().end() ? DoneCheck() : it->second;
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

void declare_check(const std::string& step_id, DoneCheck check)
{
    std::lock_guard lock(checks_mutex());
    checks()[step_id] = std::move(check);
}

std::vector<StepState> tender_steps(const Json& t)
{
    const std::string key = tender_select::resolve_key(t);
    const Json entry = cache_entry(key);

    std::vector<StepState> out;
    for (const auto& [id, label] : STEPS) {
        StepState state{id, label, false, {}};
        if (const DoneCheck check = check_of(id); check && !key.empty()) {
            Progress p = check(key, entry);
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

VerdictIndex verdict_index()
{
    VerdictIndex out;
    for (const auto& [key, entry] : storage::cache_tenders().items()) {
        const std::string tid = text(entry, "tenderID");
        if (tid.empty())
            continue;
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

} // namespace tender_steps
