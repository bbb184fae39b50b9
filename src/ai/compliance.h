#pragma once
// The technical requirements of a tender's items, each with a verbatim quote from the stored
// documentation that the program checks against the document texts.
//
// `extract_requirements` splits the items into chunks, sends each chunk with the part of the
// documentation that mentions its items as one streamed AI call (usage kind "requirements"),
// several chunks at once, and stores every finished chunk and every run's result in table
// `requirements`: a repeated run pays nothing for what already succeeded, and a partial run can
// be repeated for its failed items alone. A result (a RequirementsResult map) has `items` (one
// ItemRequirements map per item: index, name_in_doc, found_in_doc, model_required,
// equivalent_allowed, requirements, status "ok"/"not_found"/"failed", error), cost_usd, created,
// model, partial, failed_indices, chunks, seconds and stats.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai/ai.h"
#include "ai/docs.h"
#include "core/util.h"

namespace compliance {

inline const std::vector<std::string> REQ_KINDS = {"model", "spec", "cert", "warranty", "delivery", "other"};
inline const std::vector<std::pair<std::string, std::string>> KIND_LABELS = {
    {"model", "Модель/виробник"}, {"spec", "Параметр"},     {"cert", "Сертифікат/документ"},
    {"warranty", "Гарантія"},     {"delivery", "Поставка"}, {"other", "Інше"}};
inline constexpr int REQ_CHUNK_ITEMS = 4;
inline constexpr std::size_t REQ_CHUNK_CHARS = 45000;
inline constexpr double REQ_READ_TIMEOUT = 100;
inline constexpr double REQ_MAX_SECONDS = 240;
inline constexpr int REQ_WORKERS = 4;
inline constexpr int REQ_AUTO_RETRIES = 1;
// Word beginnings of the requirements that hold for every item (warranty, certificates, delivery).
extern const std::vector<std::string> GENERAL_WORDS;

extern const util::Lazy<Json> REQ_SCHEMA;
extern const std::string REQ_SYSTEM;
inline const std::string NO_DOC_TEXT_MESSAGE =
    "Немає тексту документації (не завантажено або скани без тексту).";

// The streamed structured call (ai::grok_structured_stream by default).
using StreamCall = std::function<ai::AiResult(const std::string& system, const std::string& user,
                                              const Json& schema, const ai::StreamOptions& options)>;

struct ExtractOptions
{
    Json tender = nullptr;                          // its tenderID and title head the item list
    std::string tender_key{};                       // enables the stored rows
    bool use_cache = true;                          // serve a stored whole result
    std::optional<int> batch{};                     // items per chunk; absent: by the model
    std::string model{};                            // absent: the setting REQ_MODEL, else the cheap model
    std::optional<std::vector<int>> only_indices{}; // repeat these items only
    std::optional<Json> previous{};                 // the result whose other entries are kept
    util::Job job{};
    int workers = REQ_WORKERS;
    StreamCall call{};
};

// Fails only before any AI call, with NO_DOC_TEXT_MESSAGE, when the documents carry too little text.
Json extract_requirements(const std::vector<Json>& items, const std::vector<docs::DocumentRecord>& documents,
                          const ExtractOptions& options = {});

// One line on a result for the estimate tab.
std::string requirements_status_text(const Json& result);
// The short form of one item's requirements for the offer-search prompt.
std::string req_brief(const Json& item_requirements, std::size_t max_n = 10);

// Text normalisation for quote checks: lower case, one kind of quotes, dashes and blanks.
std::string norm(const std::string& s);
// Runs of digits, Latin and Ukrainian letters of a normalised text.
std::vector<std::string> tokens(const std::string& normalised);
// A token's stem: its first five characters when it has four or more and is not all digits;
// empty otherwise.
std::string stem_of(const std::string& token);
// The stems of every token of a text.
std::set<std::string> stems(const std::string& s);
// "exact", "fuzzy" or "no": does the quote stand in the normalised text.
std::string quote_match(const std::string& quote, const std::string& hay_norm,
                        const std::set<std::string>* hay_tokens = nullptr);

// The documentation text of one chunk: the whole input when it fits, else the windows that
// mention the chunk's items and the general requirements.
std::string relevant_text(const std::vector<docs::DocumentRecord>& documents, const std::vector<Json>& part,
                          std::size_t budget = REQ_CHUNK_CHARS);
// The items' key: descriptions and quantities, 16 hex digits of SHA-1.
std::string items_hash(const std::vector<Json>& items);
// The documentation's key: titles and texts of the documents with text, 16 hex digits of SHA-1.
std::string docs_hash(const std::vector<docs::DocumentRecord>& documents);
// The model of the requirement calls and whether it reasons at length.
std::string req_model(const std::string& given = {});
bool is_reasoning(const std::string& model);

} // namespace compliance
