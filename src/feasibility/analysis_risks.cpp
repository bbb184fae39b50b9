/*
 * Asks a language model to rate the risk of taking part in a tender and converts the assessment to
 * and from JSON. The prompt joins a brief of the tender with an extract of its document analysis,
 * if there is one. The structured answer then passes through the same reader that accepts JSON
 * written by the matching writer. The cost comes from the call result, not from the model's
 * answer.
 */
#include "feasibility/analysis.h"

#include <algorithm>
#include <cmath>

#include "ai/ai.h"
#include "ai/docs.h"
#include "core/prozorro.h"

namespace analysis {

const std::string RISK_SYSTEM =
    "Ти — експерт з публічних закупівель України (Prozorro). Оціни ризики УЧАСТІ для постачальника: строки "
    "поставки/виконання, вимоги до кваліфікації й досвіду, ліцензії, забезпечення пропозиції/договору, "
    "штрафи, "
    "умови оплати (відстрочка), ознаки «заточеності» під конкретного виконавця, нечіткість ТЗ, логістичні й "
    "валютні ризики. Відповідай українською, коротко. risk_score 0–100.";

// Its property names must match the keys that from_json reads.
const util::Lazy<Json> RISK_SCHEMA{[] {
    return ai::strict_object(
        {{"risk_score", {{"type", "integer"}, {"description", "0 = no risk, 100 = extremely risky"}}},
         {"summary", {{"type", "string"}}},
         {"risks",
          {{"type", "array"},
           {"items",
            ai::strict_object({{"title", {{"type", "string"}}},
                               {"severity", {{"type", "string"}, {"enum", {"low", "medium", "high"}}}},
                               {"detail", {{"type", "string"}}}})}}},
         {"requirements", {{"type", "array"}, {"items", {{"type", "string"}}}}}});
}};

Json to_json(const RiskAssessment& r)
{
    Json risks = Json::array();
    for (const auto& x : r.risks)
        risks.push_back({{"title", x.title}, {"severity", x.severity}, {"detail", x.detail}});
    // An unset score is written as null, so it stays distinct from a real score of 0.
    Json j = {{"risk_score", r.risk_score ? Json(*r.risk_score) : Json(nullptr)},
              {"summary", r.summary},
              {"risks", risks},
              {"requirements", r.requirements}};
    j["cost_usd"] = r.cost_usd ? Json(*r.cost_usd) : Json(nullptr);
    return j;
}

RiskAssessment from_json(const Json& j)
{
    RiskAssessment r;
    // The finite check must precede the rounding, because clamp passes NaN through and lround has
    // no defined result for it. A score of 150 becomes 100, and 72.5 becomes 73.
    if (const auto score = util::to_number(util::field(j, "risk_score")); score && std::isfinite(*score))
        r.risk_score = static_cast<int>(std::lround(std::clamp(*score, 0.0, 100.0)));
    r.summary = util::text_field(j, "summary");
    for (const auto& x : util::list(j, "risks"))
        r.risks.push_back(
            {util::text_field(x, "title"), util::text_field(x, "severity"), util::text_field(x, "detail")});
    for (const auto& req : util::list(j, "requirements"))
        r.requirements.push_back(util::text_of(req));
    r.cost_usd = util::to_number(util::field(j, "cost_usd"));
    return r;
}

std::string risk_prompt(const Json& tender)
{
    std::string prompt = ai::tender_brief(tender, BRIEF_CHARS);
    // The extract has its own length limit, so a long one cannot shorten the tender brief above
    // it.
    if (const auto analysis = docs::get_doc_analysis(prozorro::tender_key(tender)))
        prompt += "\n\nЗ ТЕНДЕРНОЇ ДОКУМЕНТАЦІЇ (AI-витяг):\n" +
                  util::left(docs::doc_analysis_brief(*analysis), DOCS_CHARS);
    return prompt;
}

RiskAssessment ai_tender_risks(const Json& tender, const util::Job& job)
{
    ai::StructuredOptions o;
    o.name = "risks";
    o.web_search = false;
    o.kind = "risks";
    o.tender_key = prozorro::tender_key(tender);
    o.cheap = true;
    o.cancelled = job.cancelled;
    const ai::AiResult r = ai::grok_structured(RISK_SYSTEM, risk_prompt(tender), RISK_SCHEMA, o);
    RiskAssessment out = from_json(r.data);
    // The schema has no cost field, so the cost is filled in after parsing.
    out.cost_usd = r.cost_usd;
    return out;
}

} // namespace analysis
