// The documentation read by the AI service once, its stored answer, the brief for other prompts
// and the estimate items with their quantities.
#include <algorithm>
#include <cmath>
#include <set>

#include "ai/ai.h"
#include "ai/docs.h"
#include "core/prozorro.h"
#include "core/storage.h"

namespace docs {

namespace {

// Turns the text of tender documents into one prompt, has the AI answer it under a fixed schema,
// and stores the checked answer under the tender's key. ai_analyze_docs drives that path:
// build_ai_input shares a character budget among the documents, and docs_quality_ok is handed over
// as the test of an answer. Later calls start from the analysis JSON, which get_doc_analysis reads
// back from the same cache table. From it doc_analysis_brief makes a few lines of text, and
// items_for_estimate makes estimate items whose missing quantities come from the tender's own item
// list.
constexpr std::size_t MIN_SHARE = 6000;
// Counted on the joined input, heading lines included; below it ai_analyze_docs throws before any
// AI call is made.
constexpr std::size_t MIN_INPUT_CHARS = 200;
// Lowest score from similar() at which fill_quantities takes a document item and a tender item for
// the same thing.
constexpr double QTY_MATCH = 0.6;

Json str_prop()
{
    return {{"type", "string"}};
}
Json str_list()
{
    return {{"type", "array"}, {"items", str_prop()}};
}
// Empty strings are dropped before they count, so `limit` bounds the strings kept, not the entries
// looked at.
std::vector<std::string> texts(const Json& analysis, const char* key, std::size_t limit)
{
    std::vector<std::string> out;
    for (const Json& v : util::list(analysis, key)) {
        if (out.size() >= limit)
            break;
        const std::string s = util::text_of(v);
        if (!s.empty())
            out.push_back(s);
    }
    return out;
}

// Words of an item name: runs that begin with a Latin or Ukrainian letter or a digit and go on
// with those, "-", "." and "/"; longer than 2 characters, without filler words.
std::set<std::string> name_tokens(const std::string& name)
{
    static const std::set<std::string> skip = {"або", "еквівалент", "для", "шт", "штука", "the"};
    static const QRegularExpression word(QStringLiteral("[a-z0-9а-яіїєґ][a-z0-9а-яіїєґ\\-./]*"));
    std::set<std::string> out;
    // The name is lowered first because the pattern knows lower-case letters only: "Lenovo" left
    // as it is would give "enovo".
    auto it = word.globalMatch(util::qs(util::lower(name)));
    while (it.hasNext()) {
        const QString w = it.next().captured(0);
        if (w.size() > 2) {
            std::string s = util::ss(w);
            if (!skip.count(s))
                out.insert(std::move(s));
        }
    }
    return out;
}

bool has_digit(const std::string& s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// The keys are a contract inside this file: docs_quality_ok, doc_analysis_brief and
// items_for_estimate read the answer by these names, and DOC_SYSTEM describes many of them to the
// model. Renaming one means changing all of these places, and answers already in the cache would
// still carry the old name.
const util::Lazy<Json> DOC_SCHEMA{[] {
    return ai::strict_object({
        {"summary", str_prop()},
        {"items",
         {{"type", "array"},
          {"items", ai::strict_object({{"description", str_prop()},
                                       {"quantity", {{"type", "number"}}},
                                       {"unit", str_prop()},
                                       {"specs", str_prop()},
                                       {"source", str_prop()}})}}},
        {"participant_requirements", str_list()},
        {"qualification_criteria", str_list()},
        {"required_documents", str_list()},
        {"pitfalls",
         {{"type", "array"},
          {"items",
           ai::strict_object({{"title", str_prop()},
                              {"severity", {{"type", "string"}, {"enum", {"high", "medium", "low"}}}},
                              {"detail", str_prop()}})}}},
        {"delivery_terms", str_prop()},
        {"payment_terms", str_prop()},
        {"bid_security", str_prop()},
        {"warranty", str_prop()},
        {"penalties", str_prop()},
    });
}};

// The prompt asks for '' where the documents say nothing, which fits the readers below: they skip
// empty strings. The severity words named here must stay the same as the enum in DOC_SCHEMA.
const std::string DOC_SYSTEM =
    "Ти — експерт з публічних закупівель України (Prozorro, Закон «Про публічні закупівлі», Особливості "
    "1178). Тобі дано текст тендерної документації (ТД, технічна специфікація, проєкт договору, зміни). "
    "Витягни СТРУКТУРОВАНО українською: items — перелік товарів/робіт/послуг з кількістю й одиницями (з "
    "технічної специфікації / кошторису; specs — ключові характеристики коротко; source — назва документа); "
    "participant_requirements — вимоги до учасника; qualification_criteria — кваліфікаційні критерії "
    "(досвід, аналогічні договори, обладнання, працівники); required_documents — що треба подати; pitfalls — "
    "«підводні камені»: дискримінаційні/заточені вимоги, короткі строки, жорсткі штрафи, відстрочка оплати, "
    "забезпечення, гарантії, специфічні сертифікати, вимоги до упаковки/доставки, ризики відхилення; "
    "severity "
    "high/medium/low. Якщо зміни (перелік змін) суперечать ТД — актуальними вважай зміни. Не вигадуй — лише "
    "з "
    "тексту; якщо поля немає — ''.";

// Each document may take an equal part of what is left, but at least MIN_SHARE, so what a short
// document leaves unused passes to those after it. With 30000 characters and three documents the
// first may take 10000; if it uses only 1000, the second may take 29000 / 2 = 14500. With 10000
// and three long documents, the first two take 6000 each and the third is left out.
std::string build_ai_input(const std::vector<DocumentRecord>& docs, std::size_t max_chars)
{
    std::vector<const DocumentRecord*> usable;
    for (const DocumentRecord& d : docs)
        if (!util::trim(d.text).empty())
            usable.push_back(&d);
    // The lower priority number goes first, then the larger `chars`; full ties keep the caller's
    // order. The order matters because documents at the end are the ones dropped when the budget
    // runs out.
    std::stable_sort(usable.begin(), usable.end(), [](const DocumentRecord* a, const DocumentRecord* b) {
        const int pa = priority(a->title);
        const int pb = priority(b->title);
        return pa != pb ? pa < pb : a->chars > b->chars;
    });
    // Signed, because MIN_SHARE can hand out more than is left: 4000 less 6000 gives -2000, which
    // ends the loop, while an unsigned value would wrap to a huge budget.
    long long budget = static_cast<long long>(max_chars);
    std::vector<std::string> parts;
    const std::size_t n = usable.size();
    for (std::size_t i = 0; i < n && budget > 0; ++i) {
        const std::size_t share = std::max(MIN_SHARE, static_cast<std::size_t>(budget) / (n - i));
        const std::string taken = util::left(usable[i]->text, share);
        parts.push_back("===== ДОКУМЕНТ: " + usable[i]->title + " =====\n" + taken);
        budget -= static_cast<long long>(util::char_len(taken));
    }
    // The headings and blank lines between documents are not charged to the budget, and the last
    // share may overshoot it, so the joined text is cut once more to keep the limit.
    return util::left(util::join(parts, "\n\n"), max_chars);
}

// An answer needs a summary of at least 40 characters. It also needs items when the tender itself
// lists some or the input is longer than 20000 characters; otherwise requirements or criteria
// alone are enough.
bool docs_quality_ok(const Json& answer, const Json& tender, const std::string& input)
{
    if (util::char_len(util::trim(util::text_of(util::field(answer, "summary")))) < 40)
        return false;
    const bool items_empty = util::list(answer, "items").empty();
    if ((!util::list(tender, "items").empty() || util::char_len(input) > 20000) && items_empty)
        return false;
    return !util::list(answer, "participant_requirements").empty() ||
           !util::list(answer, "qualification_criteria").empty() || !items_empty;
}

// Throws util::Error when the documents give too little text. The returned object is the model's
// answer with the run's cost, model and size added, the same object that goes to the cache.
Json ai_analyze_docs(const Json& tender, const std::vector<DocumentRecord>& docs, std::optional<bool> fast)
{
    const std::string key = prozorro::tender_key(tender);
    const std::string input = build_ai_input(docs);
    if (util::char_len(input) < MIN_INPUT_CHARS)
        throw util::Error(NO_TEXT_MESSAGE);

    const Json& value = util::field(tender, "value");
    const auto amount = util::to_number(util::field(value, "amount"));
    std::string currency = util::str(util::field(value, "currency"));
    if (currency.empty())
        currency = "UAH";
    const std::string prompt = "Тендер " + util::str(util::field(tender, "tenderID")) + ": " +
                               util::str(util::field(tender, "title")) + "\n" + "Очікувана вартість: " +
                               (amount ? util::num_shortest(*amount) : std::string("0")) + " " + currency +
                               "\n\n" + input;

    ai::AnalysisOptions options;
    options.tender_key = key;
    options.fast = fast;
    // Captures by reference, so the callback may be used only while this call is running.
    options.quality_ok = [&tender, &input](const Json& answer) {
        return docs_quality_ok(answer, tender, input);
    };
    const ai::AiResult r = ai::grok_analysis(DOC_SYSTEM, prompt, DOC_SCHEMA, "tender_docs", "docs", options);

    // An answer that is not an object becomes an empty one, so the fields below can be set by key.
    Json da = r.data.is_object() ? r.data : Json::object();
    da["cost_usd"] = r.cost_usd;
    da["tokens_in"] = r.tokens_in;
    da["tokens_out"] = r.tokens_out;
    da["model"] = r.model;
    da["seconds"] = r.seconds.value_or(0);
    da["fallback"] = r.fallback ? Json(*r.fallback) : Json(nullptr);
    da["chars"] = util::char_len(input);
    // Counts documents with non-empty text, including those the budget kept out of the input.
    da["n_docs"] =
        std::count_if(docs.begin(), docs.end(), [](const DocumentRecord& d) { return !d.text.empty(); });
    da["created"] = util::local_time_text("yyyy-MM-dd HH:mm");
    // Without a key the analysis is still returned but not stored, since get_doc_analysis finds
    // nothing for an empty key.
    if (!key.empty())
        storage::cache_put("doc_analysis", "tender_key", key, da);
    return da;
}

std::optional<Json> get_doc_analysis(const std::string& tender_key)
{
    if (tender_key.empty())
        return std::nullopt;
    auto stored = storage::cache_get("doc_analysis", "tender_key", tender_key);
    if (!stored || !stored->is_object())
        return std::nullopt;
    return stored;
}

// The summary is the first line even when it is empty; the other lines appear only when they have
// content. Lists stop at 12 entries to keep the brief short.
std::string doc_analysis_brief(const Json& analysis)
{
    std::vector<std::string> lines{util::text_of(util::field(analysis, "summary"))};
    const auto joined = [&](const char* label, const std::vector<std::string>& parts) {
        if (!parts.empty())
            lines.push_back(label + util::join(parts, "; "));
    };
    joined("Вимоги: ", texts(analysis, "participant_requirements", 12));
    joined("Кваліфікація: ", texts(analysis, "qualification_criteria", 12));
    std::vector<std::string> pitfalls;
    for (const Json& p : util::list(analysis, "pitfalls")) {
        if (pitfalls.size() >= 12)
            break;
        pitfalls.push_back("[" + util::text_of(util::field(p, "severity")) + "] " +
                           util::text_of(util::field(p, "title")) + ": " +
                           util::text_of(util::field(p, "detail")));
    }
    joined("Підводні камені: ", pitfalls);
    for (const auto& [label, key] :
         std::vector<std::pair<const char*, const char*>>{{"Поставка: ", "delivery_terms"},
                                                          {"Оплата: ", "payment_terms"},
                                                          {"Забезпечення: ", "bid_security"},
                                                          {"Штрафи: ", "penalties"}}) {
        const std::string v = util::text_of(util::field(analysis, key));
        if (!v.empty())
            lines.push_back(label + v);
    }
    return util::join(lines, "\n");
}

// Shared words divided by the size of the smaller word set, so a short name wholly contained in a
// long one scores 1. A shared word of five or more characters with a digit, such as a model code,
// adds 0.5: one common word out of three gives 0.33, below QTY_MATCH, but if that word is "v15-g4"
// the score is 0.83 and passes. The result is capped at 1, and is 0 when either name has no usable
// words.
double similar(const std::string& a, const std::string& b)
{
    const std::set<std::string> ta = name_tokens(a);
    const std::set<std::string> tb = name_tokens(b);
    if (ta.empty() || tb.empty())
        return 0;
    std::size_t shared = 0;
    bool code = false;
    for (const std::string& w : ta) {
        if (!tb.count(w))
            continue;
        ++shared;
        if (has_digit(w) && util::char_len(w) >= 5)
            code = true;
    }
    const double score = static_cast<double>(shared) / static_cast<double>(std::min(ta.size(), tb.size()));
    return std::min(1.0, score + (code ? 0.5 : 0.0));
}

// The cpv fields start empty; fill_quantities sets them only when it takes the quantity from a
// matching tender item.
Json estimate_item(const std::string& desc, double qty, const std::string& unit, const std::string& specs)
{
    return {{"description", util::left(util::collapse_ws(desc), 400)},
            {"quantity", qty},
            {"unit", unit.empty() ? std::string("шт") : unit},
            {"specs", util::left(util::trim(specs), 600)},
            {"cpv", ""},
            {"cpv_desc", ""},
            {"from_docs", true}};
}

// Matching is greedy in the order of `items`: each takes the best tender item still free, and one
// taken is not offered again, so reordering the items can change the result. qty_source records
// where the quantity came from: "docs", "prozorro" or "default".
std::vector<Json> fill_quantities(std::vector<Json> items, const Json& tender)
{
    std::vector<const Json*> candidates;
    for (const Json& ti : util::list(tender, "items"))
        if (!util::text_of(util::field(ti, "description")).empty())
            candidates.push_back(&ti);
    std::set<std::size_t> used;

    for (Json& item : items) {
        const std::string desc = util::text_of(util::field(item, "description"));
        double best_score = 0;
        std::optional<std::size_t> best;
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            if (used.count(c))
                continue;
            const double s = similar(desc, util::text_of(util::field(*candidates[c], "description")));
            // Strictly greater, so the first of equal candidates wins and a score of 0 never makes
            // a match.
            if (s > best_score) {
                best_score = s;
                best = c;
            }
        }
        const Json* cand = best ? candidates[*best] : nullptr;
        const double cand_qty = cand ? util::number_or(util::field(*cand, "quantity")) : 0;
        const double qty = util::number_or(util::field(item, "quantity"));
        // A positive quantity from the documents is kept whatever the tender says. A match still
        // uses up the tender item, and a differing number only adds a note: 10 here against 12
        // there leaves 10 and mentions both.
        if (qty > 0) {
            item["qty_source"] = "docs";
            if (cand && best_score >= QTY_MATCH) {
                used.insert(*best);
                if (cand_qty != 0 && std::fabs(cand_qty - qty) > 1e-9)
                    item["qty_note"] = "у документах " + util::num_general(qty) + ", у Prozorro " +
                                       util::num_general(cand_qty);
            }
        } else if (cand && best_score >= QTY_MATCH && cand_qty > 0) {
            used.insert(*best);
            item["quantity"] = cand_qty;
            std::string unit = util::text_of(util::field(util::field(*cand, "unit"), "name"));
            if (unit.empty())
                unit = util::text_of(util::field(item, "unit"));
            // The unit goes with the number, so the tender's unit replaces the item's own, which
            // is used only if the tender names none.
            item["unit"] = unit.empty() ? std::string("шт") : unit;
            item["qty_source"] = "prozorro";
            const Json& cls = util::field(*cand, "classification");
            const std::string code = util::text_of(util::field(cls, "id"));
            if (!code.empty() && util::text_of(util::field(item, "cpv")).empty()) {
                item["cpv"] = code;
                item["cpv_desc"] = util::text_of(util::field(cls, "description"));
            }
        } else {
            // Reached also when a match exists but its quantity is not positive; that tender item
            // then stays free for later items.
            item["quantity"] = 1;
            item["qty_source"] = "default";
        }
    }
    return items;
}

// Entries with a blank description are skipped, as there would be nothing to match or price; the
// rest get their quantities in fill_quantities.
std::vector<Json> items_for_estimate(const Json& analysis, const Json& tender)
{
    std::vector<Json> items;
    for (const Json& a : util::list(analysis, "items")) {
        const std::string desc = util::trim(util::text_of(util::field(a, "description")));
        if (desc.empty())
            continue;
        items.push_back(estimate_item(desc, util::number_or(util::field(a, "quantity")),
                                      util::text_of(util::field(a, "unit")),
                                      util::text_of(util::field(a, "specs"))));
    }
    return fill_quantities(std::move(items), tender);
}

} // namespace docs
