#pragma once
// The only road to the AI service (xAI chat completions and Responses with its web-search tool)
// and, in the private mode, to the local model server. Four calls: a plain-text chat
// (`grok_respond`), a structured call whose answer is JSON of a given schema with optional web
// search and a fallback without it (`grok_structured`), the same call read as a stream of
// server-sent events with a silence limit, a total limit and cancellation
// (`grok_structured_stream`), and the call for long documentation prompts that tries a streamed
// call and falls back to a plain one (`grok_analysis`). Every cloud call is checked against the
// budgets first and recorded in the usage ledger afterwards; the key, the models and the
// private-mode settings are read afresh on every call. Call it from worker and pool threads only.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/util.h"

namespace ai {

// Appended to the service's error text when the account needs money (begins with a blank).
inline const std::string TOPUP_HINT = " Поповніть баланс: «Налаштування → AI → 💳 Поповнити».";
inline const std::string NO_KEY_MESSAGE = "AI недоступний: не налаштовано ключ xAI («Налаштування → AI»).";

// An answer of the service with a status other than 200; what() is the finished message.
class AIHttpError : public util::Error
{
public:
    AIHttpError(long status, const std::string& message) : util::Error(message), m_status(status) {}
    long status() const { return m_status; }

private:
    long m_status;
};

// The answer of the structured, streamed and analysis calls.
struct AiResult
{
    Json data;                        // parsed answer, private-mode aliases already replaced
    std::set<std::string> sources;    // URLs the web search visited or cited
    std::vector<std::string> queries; // web-search queries, first-issued order, no repeats
    bool web = false;                 // the answer came from the web-search call
    double cost_usd = 0;
    long long tokens_in = 0;
    long long tokens_out = 0;
    std::string model;                       // "local:<name>" for the local server
    std::optional<std::string> warning;      // why web search was asked for and not used
    std::optional<double> seconds;           // streamed, local and analysis answers (one decimal)
    std::optional<std::string> private_mode; // "local" or "mask" while the private mode is on
    std::optional<bool> fast;                // analysis answers: the fast model's answer was kept
    std::optional<std::string> fallback;     // analysis answers: why the plain call was made
};
// As a map with the field names above ("private" for private_mode); absent optionals are left
// out, except `warning` and, on analysis answers, `fallback`, which are null.
Json to_json(const AiResult& r);

// The plain-text call's answer with its accounting.
struct AiTextMeta
{
    std::string text;
    std::string model;
    long long tokens_in = 0;
    long long tokens_out = 0;
    double cost_usd = 0;
};

struct RespondOptions
{
    int max_tokens = 4096;
    std::string model{}; // empty: the cheap model when `cheap`, else the main model
    std::string kind = "chat";
    std::string tender_key{};
    bool cheap = false;
};

struct StructuredOptions
{
    std::string name = "result";
    bool web_search = true;
    std::string kind = "chat";
    std::string tender_key{};
    int max_tool_calls = 12;
    double timeout = 420; // connect and read time-out of the web-search and the fallback request
    std::string model{};
    bool cheap = false;
    std::function<bool()> cancelled{}; // a request in flight ends with util::SearchCancelled
};

struct StreamOptions
{
    std::string name = "result";
    std::string kind = "chat";
    std::string tender_key{};
    std::string model{};
    bool cheap = false;
    double read_timeout = 100; // longest silence between two pieces of data
    double max_seconds = 240;  // the whole answer, tested as each line arrives
    std::function<bool()> cancelled{};
    std::string cache_key{}; // sent as the prompt cache key when not empty
};

struct AnalysisOptions
{
    std::string tender_key{};
    std::function<bool(const Json&)> quality_ok{}; // is the fast answer complete enough
    std::optional<bool> fast{};                    // absent: the setting "fast_<kind>" decides
    double max_seconds = 300;
};

// Plain-text chat; returns the trimmed answer.
std::string grok_respond(const std::string& system_prompt, const std::string& user_prompt,
                         const RespondOptions& options = {});
// The same call returning the answer with its model, tokens and cost.
AiTextMeta grok_respond_meta(const std::string& system_prompt, const std::string& user_prompt,
                             const RespondOptions& options = {});

AiResult grok_structured(const std::string& system_prompt, const std::string& user_prompt, const Json& schema,
                         const StructuredOptions& options = {});

AiResult grok_structured_stream(const std::string& system_prompt, const std::string& user_prompt,
                                const Json& schema, const StreamOptions& options = {});

AiResult grok_analysis(const std::string& system_prompt, const std::string& user_prompt, const Json& schema,
                       const std::string& name, const std::string& kind, const AnalysisOptions& options = {});

// A JSON-schema object of these properties, every one required and no other allowed, as the
// structured calls' strict mode needs.
Json strict_object(const Json& properties);

// The plain-text brief of a tender record that several prompts begin with, cut to max_chars.
std::string tender_brief(const Json& tender, std::size_t max_chars = 12000);

// The service's error text of an error answer, with TOPUP_HINT when the account needs money.
std::string xai_error(long status, const std::string& body);

} // namespace ai
