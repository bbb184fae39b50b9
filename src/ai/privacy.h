#pragma once
// The private mode of the AI service. In mode "mask" every cloud prompt has the user's supplier
// and partner names replaced by aliases "Постачальник-N" (and, for the sensitive kinds, amounts
// with a currency by "[сума]"); the answer gets the names back. In mode "local" the sensitive
// kinds that need no web search go to a local OpenAI-compatible model server instead, as one plain
// request with no repeats; every other call is masked.
//
// The AI client asks route(kind, web) for every call; on Route::Mask it calls redact() on the user
// prompt and unmask() on the answer; on Route::Local it calls local_chat().

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/ai_errors.h"
#include "core/settings_table.h"
#include "core/util.h"

namespace privacy {

inline const std::string DEFAULT_LOCAL_URL = "http://localhost:11434/v1";
inline const std::string DEFAULT_LOCAL_MODEL = "qwen2.5:7b-instruct";
inline const std::string ALIAS_PREFIX = "Постачальник-";
inline const std::string AMOUNT_MASK = "[сума]";

// The keys of settings section `ai_private`, in stored order.
namespace keys {
inline const settings_table::Flag ENABLED{"enabled", false};
inline const settings_table::Text MODE{"mode", "mask"};
inline const settings_table::Text LOCAL_URL{"local_url", DEFAULT_LOCAL_URL};
inline const settings_table::Text LOCAL_MODEL{"local_model", DEFAULT_LOCAL_MODEL};
inline const settings_table::Value KINDS{"kinds", Json::array({"compliance", "chat"})};
inline const settings_table::Whole LOCAL_TIMEOUT{"local_timeout", 300};
} // namespace keys

extern const settings_table::Section PRIVATE_SETTINGS;
// Settings section `ai_private` over these defaults (PRIVATE_SETTINGS.defaults()).
extern const Json PRIVATE_DEFAULTS;
// The kinds the user may mark as sensitive, with their labels, in the AI page's order.
extern const std::vector<std::pair<std::string, std::string>> KIND_CHOICES;
// Kinds that work with web search: never sent to the local server.
extern const std::vector<std::string> WEB_KINDS;

Json private_cfg();
// private_cfg() for a call: throws ai::AIPrivacyError when the stored section cannot be read (it
// would read as the defaults, with the private mode off), until the AI page saves it again.
Json checked_private_cfg();
// Without `cfg`, reads checked_private_cfg().
bool is_sensitive(const std::string& kind, const std::optional<Json>& cfg = std::nullopt);

enum class Route {
    None,  // private mode off: a plain cloud call
    Mask,  // cloud call with the user prompt masked
    Local, // the local model server
};
// Throws ai::AIPrivacyError when the private-mode settings cannot be read.
Route route(const std::string& kind, bool web = false);
std::string route_name(Route r); // "", "mask", "local"

// Where the names to hide come from: the areas that keep supplier and partner names (the
// partners, the own purchases) each offer a reader, and the program hands them over at start. A
// reader throws when its names cannot be read.
using NameSource = std::function<std::vector<std::string>()>;
// Replaces the readers, read in this order on every supplier_names(); returns the ones replaced.
std::vector<NameSource> set_name_sources(std::vector<NameSource> sources);

// The names of every reader, trimmed, distinct, 4+ characters, not the word
// "постачальник"/"supplier", longest first. Throws ai::AIPrivacyError when a reader fails or none
// is installed, so no prompt goes to the cloud with names left in it.
std::vector<std::string> supplier_names();

using AliasMap = std::map<std::string, std::string>; // alias → the name it hides

struct Redacted
{
    std::string text;
    AliasMap aliases;
};
// Masks the names (given, or supplier_names()) and, for a sensitive kind, the amounts. Names
// match in any case and with Latin look-alike letters in place of Cyrillic ones (and back); the
// rest of the text is kept as it is. Only the user prompt is ever masked.
Redacted redact(const std::string& text, const std::string& kind,
                const std::optional<std::vector<std::string>>& names = std::nullopt);

// Aliases back to names in a text, or in every text value of nested lists and maps (keys kept).
std::string unmask(const std::string& text, const AliasMap& aliases);
Json unmask(const Json& value, const AliasMap& aliases);

struct LocalChatResult
{
    std::string text;
    std::optional<Json> data; // parsed JSON when a schema was given
    std::string model;        // "local:" + model name
    long long tokens_in = 0;
    long long tokens_out = 0;
};

// One chat call to the local server (POST <local_url>/chat/completions), no repeats, no key.
// With a schema asks for JSON Schema output and falls back to json_object on 400/422; the answer's
// JSON is taken from inside a code fence when there is one. Throws util::Error with the message
// the user sees.
LocalChatResult local_chat(const std::string& system, const std::string& user,
                           const std::optional<Json>& schema = std::nullopt,
                           const std::string& name = "result", int max_tokens = 4096,
                           const std::optional<Json>& cfg = std::nullopt);

// One status line for the AI page ("✅ ..." or "❌ ..."); never throws; bounded by 5 s.
std::string check_local(const std::optional<Json>& cfg = std::nullopt);

// The JSON inside a local model's answer (code fence, or the stretch from the first "{" to the
// last "}"); nothing when none parses.
std::optional<Json> extract_json(const std::string& text);

} // namespace privacy
