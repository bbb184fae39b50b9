#include "core/tender_steps.h"

#include "core/prozorro.h"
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

// Whether `table` (one of the program's own per-tender tables) holds a row for the key.
bool has_row(const char* table, const std::string& key)
{
    if (key.empty())
        return false;
    return !storage::query(std::string("SELECT 1 FROM ") + table + " WHERE tender_key=? LIMIT 1", {key})
                .empty();
}

// Whether the commercial estimate of the key has a line: one stored empty is no cost worked out.
bool has_smeta_lines(const std::string& key)
{
    if (key.empty())
        return false;
    const auto data = storage::cache_get("smeta", "tender_key", key);
    return data && !util::list(*data, "lines").empty();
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

std::vector<StepState> tender_steps(const Json& t)
{
    const std::string key = tender_select::resolve_key(t);
    const Json entry = cache_entry(key);

    std::vector<StepState> out;
    for (const auto& [id, label] : STEPS)
        out.push_back({id, label, false, {}});

    const bool analysed = has_row("doc_analysis", key);
    const bool downloaded = has_row("docs", key);
    out[0].done = analysed || downloaded;
    out[0].note = analysed ? "AI-аналіз є" : (downloaded ? "завантажено" : "");

    out[1].done = has_row("works", key);

    // The cost step is the commercial estimate: item prices alone leave it to be built.
    out[2].done = has_smeta_lines(key);
    if (const auto margin = prozorro::amount(present(entry, "margin_pct") ? entry["margin_pct"] : Json()))
        out[2].note = "маржа " + util::fmt_fixed(*margin, 0) + "%";
    if (!out[2].done && has_row("estimates", key))
        out[2].note +=
            (out[2].note.empty() ? "" : "; ") + std::string("кошторис не складено — «Зібрати з джерел»");

    const std::string verdict = text(entry, "feasibility_verdict");
    out[3].done = !verdict.empty();
    if (out[3].done) {
        out[3].note = verdict;
        const auto score =
            prozorro::amount(present(entry, "feasibility_score") ? entry["feasibility_score"] : Json());
        if (score && *score != 0)
            out[3].note += " " + util::fmt_fixed(*score, 1);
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
