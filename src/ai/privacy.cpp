/*
 * Decides for each AI call whether its prompt goes to the cloud as it is, goes there masked, or
 * goes to a local model server, and does the masking, the restoring and the local request. route()
 * reads the stored settings strictly; redact() takes the names from supplier_names() and returns
 * the alias map that unmask() needs for the answer to that same prompt. The one state shared
 * between threads is the list of name readers, kept behind a mutex and filled through
 * set_name_sources() before the first masked call. Settings or names that cannot be read stop the
 * call with ai::AIPrivacyError instead of letting it go out unmasked.
 */
#include "ai/privacy.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>

#include <QString>

#include "core/net.h"
#include "core/secrets.h"
#include "core/storage.h"

namespace privacy {

namespace {

// The connect limit is short because a server that is not running should be reported at once,
// while the answer itself may take minutes and has its own limit in read_timeout().
constexpr double LOCAL_CONNECT_TIMEOUT = 10;
constexpr double CHECK_TIMEOUT = 5;

// An amount followed by a currency, and a currency sign followed by an amount. An amount never
// starts right after a letter, digit, underscore or point ("x2.5 usd" stays), and never ends in a
// blank, so the text after it keeps its spacing.
const std::string AMOUNT_BEFORE_CURRENCY =
    R"((?<![\p{L}\p{N}_.])\d(?:[\d \x{00A0}]*\d)?(?:[.,]\d+)?\s*(?:грн\.?|гривень|uah|₴|usd|eur|\$|€|дол\.?)(?![\p{L}\p{N}_]))";
// The digits may be grouped with plain or no-break blanks, and the match ends on a digit: in "₴ 1
// 200,50 за шт" it covers "₴ 1 200,50" and leaves the blank after it.
const std::string AMOUNT_AFTER_SIGN = R"([₴$€]\s*\d(?:[\d \x{00A0}]*\d)?(?:[.,]\d+)?)";

std::string base_address(const Json& cfg)
{
    std::string url = util::trim(settings_table::get(cfg, keys::LOCAL_URL));
    if (url.empty())
        url = keys::LOCAL_URL.fallback;
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

std::string model_name(const Json& cfg)
{
    const std::string m = util::trim(settings_table::get(cfg, keys::LOCAL_MODEL));
    return m.empty() ? keys::LOCAL_MODEL.fallback : m;
}

// The limit in seconds for the model's answer. A missing, non-numeric, zero or negative setting
// gives the default of 300.
double read_timeout(const Json& cfg)
{
    const auto t = util::to_number(util::field(cfg, keys::LOCAL_TIMEOUT.name));
    return t && *t > 0 ? *t : static_cast<double>(keys::LOCAL_TIMEOUT.fallback);
}

// The short reason shown to the user, shared by local_chat() and check_local() so both word the
// same failure alike.
std::string failure_kind(const net::TransportError& e)
{
    switch (e.kind()) {
    case net::TransportError::Kind::Connect:
        return "немає з'єднання";
    case net::TransportError::Kind::Timeout:
        return "сервер не відповів вчасно";
    case net::TransportError::Kind::Dropped:
        return "з'єднання обірвалося";
    default:
        return "помилка мережі";
    }
}

// Parsing without exceptions: malformed text gives nothing. The text "null" is valid JSON and
// gives a null value, so callers still check the type of what they get.
std::optional<Json> parse(const std::string& s)
{
    Json j = net::parse_json(s, false);
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

// The system message must stay first: local_chat() rewrites element 0 when it moves the schema
// into the instructions.
Json messages(const std::string& system, const std::string& user)
{
    return Json::array({{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", user}}});
}

// Latin letters (lower-cased) and, at the same place, the Cyrillic letters they look like, so
// that a name typed with a mix of both scripts matches any of its spellings; "b", "h", "m" and "t"
// stand for their capitals B, H, M and T.
constexpr std::u16string_view LATIN_LOOK_ALIKES = u"abcehikmoptxy\u00EF";
constexpr std::u16string_view CYRILLIC_LETTERS = u"авсенікмортхуї";
// The index found in one string is used in the other, so a letter added to one needs its partner
// at the same place; unequal lengths stop the build.
static_assert(LATIN_LOOK_ALIKES.size() == CYRILLIC_LETTERS.size());

char16_t cyrillic_look_alike(char16_t c)
{
    const auto i = LATIN_LOOK_ALIKES.find(c);
    return i == std::u16string_view::npos ? c : CYRILLIC_LETTERS[i];
}

// The text case-folded and with the Latin look-alikes turned Cyrillic, one UTF-16 unit for each
// of the original's, so a position found in the folded copy is the same position in the original.
QString folded(const QString& s)
{
    // Folding goes unit by unit because folding a whole string may turn one letter into two, which
    // would shift the positions redact() carries over to the working text. Latin "HOT" and
    // Cyrillic "НОТ" both come out as Cyrillic "нот".
    QString out = s;
    for (QChar& ch : out)
        ch = QChar(cyrillic_look_alike(ch.toCaseFolded().unicode()));
    return out;
}

// Stand-ins for the aliases while the amounts are masked: private-use characters, which are
// neither letters nor digits, so neither a name search nor an amount pattern can take them apart
// or read the alias's number as an amount.
constexpr char16_t MARK_OPEN = 0xE000;
constexpr char16_t MARK_CLOSE = 0xE001;
constexpr char16_t MARK_DIGIT0 = 0xE010;

// The index is written digit by digit in private-use characters: 12 becomes E000, E011, E012,
// E001.
QString placeholder(std::size_t index)
{
    QString out = QChar(MARK_OPEN);
    for (const char d : std::to_string(index))
        out += QChar(static_cast<char16_t>(MARK_DIGIT0 + (d - '0')));
    out += QChar(MARK_CLOSE);
    return out;
}

// The mutex and the list below are local statics, built on first use, so code that runs during
// static initialisation in another source file can already call set_name_sources().
std::mutex& name_sources_mutex()
{
    static std::mutex m;
    return m;
}

std::vector<NameSource>& name_sources()
{
    static std::vector<NameSource> sources;
    return sources;
}

} // namespace

const settings_table::Section PRIVATE_SETTINGS{
    "ai_private",
    {keys::ENABLED, keys::MODE, keys::LOCAL_URL, keys::LOCAL_MODEL, keys::KINDS, keys::LOCAL_TIMEOUT}};

// Must stay below PRIVATE_SETTINGS: objects in one source file are initialised in order of
// definition, and this one is computed from it.
const Json PRIVATE_DEFAULTS = PRIVATE_SETTINGS.defaults();

// "estimate" is also in WEB_KINDS, so marking it as sensitive adds the masking of amounts but does
// not send it to the local server.
const std::vector<std::pair<std::string, std::string>> KIND_CHOICES = {
    {"compliance", "Перевірка пропозицій постачальників (ціна + товар)"},
    {"chat", "Вільні AI-завдання по тендеру"},
    {"risks", "AI-ризики тендера"},
    {"works", "Розбивка на роботи"},
    {"docs", "Аналіз документації"},
    {"estimate", "Автосмета (пошук цін, потрібен інтернет — лише маскування)"},
};

const std::vector<std::string> WEB_KINDS = {"monitor", "estimate", "executors", "suppliers",
                                            "critical_status"};

Json private_cfg()
{
    return PRIVATE_SETTINGS.read();
}

// Looks at the raw row before the ordinary read, because the ordinary read cannot tell a damaged
// section from one that was not saved yet. No row at all is a normal state and gives the defaults.
Json checked_private_cfg()
{
    const std::string unreadable =
        "Приватний режим: налаштування приватного режиму не читаються (запис пошкоджено), тому "
        "невідомо, що треба приховати. Запит до хмарного AI не надіслано. Збережіть налаштування "
        "приватного режиму ще раз у «Налаштування → AI».";
    try {
        const auto rows = storage::query("SELECT value FROM kv WHERE key=?", {"ai_private"});
        if (!rows.empty()) {
            // A stored value that is not an object would read as the defaults, with the private
            // mode off: names would go to the cloud in clear.
            const Json& raw = rows[0][0];
            // Three cases count as damaged: a value that is not a string, a string that does not
            // load, and one that loads to something other than an object, such as "[]".
            const auto value = raw.is_string() ? storage::loads(raw.get<std::string>()) : std::nullopt;
            if (!value || !value->is_object())
                throw ai::AIPrivacyError(unreadable);
        }
        return private_cfg();
    } catch (const ai::AIPrivacyError&) {
        // Passed on as it is; the handler below turns other failures, such as a failed query, into
        // the same error, so callers have one type to handle.
        throw;
    } catch (const std::exception&) {
        throw ai::AIPrivacyError(unreadable);
    }
}

// False while the private mode is off or when the list of kinds is not an array. A caller that
// already holds the settings passes them to spare a second read and to decide on one consistent
// copy.
bool is_sensitive(const std::string& kind, const std::optional<Json>& cfg)
{
    const Json c = cfg ? *cfg : checked_private_cfg();
    if (!util::truthy(c.value("enabled", Json())))
        return false;
    const Json kinds = c.value("kinds", Json());
    if (!kinds.is_array())
        return false;
    return std::any_of(kinds.begin(), kinds.end(), [&](const Json& k) { return k.is_string() && k == kind; });
}

// The settings are read once and handed to is_sensitive(), so both checks see the same values. In
// mode "local" with the default kinds, "chat" goes to Local, "chat" with web search goes to Mask,
// and "risks", which is not marked, goes to Mask.
Route route(const std::string& kind, bool web)
{
    const Json cfg = checked_private_cfg();
    if (!util::truthy(cfg.value("enabled", Json())))
        return Route::None;
    const bool web_kind = std::find(WEB_KINDS.begin(), WEB_KINDS.end(), kind) != WEB_KINDS.end();
    if (util::str(cfg.value("mode", Json())) == "local" && is_sensitive(kind, cfg) && !web && !web_kind)
        return Route::Local;
    // Once the mode is on, whatever does not qualify for the local server is masked, an unknown
    // mode value included; no path from here leads back to a plain cloud call.
    return Route::Mask;
}

std::string route_name(Route r)
{
    switch (r) {
    case Route::Mask:
        return "mask";
    case Route::Local:
        return "local";
    default:
        return {};
    }
}

// The swap leaves the old readers in the parameter, which is returned, so a caller can put them
// back later.
std::vector<NameSource> set_name_sources(std::vector<NameSource> sources)
{
    std::lock_guard lock(name_sources_mutex());
    std::swap(name_sources(), sources);
    return sources;
}

std::vector<std::string> supplier_names()
{
    std::vector<NameSource> sources;
    {
        // The readers are copied under the lock and run after it is released: a slow reader then
        // does not block other threads, and one that calls set_name_sources() does not deadlock.
        std::lock_guard lock(name_sources_mutex());
        sources = name_sources();
    }
    std::vector<std::string> raw;
    try {
        // Without a reader the names are unknown, as when their tables cannot be read.
        if (sources.empty())
            throw std::runtime_error("no name sources");
        for (const NameSource& source : sources)
            for (const std::string& name : source())
                raw.push_back(util::trim(name));
    } catch (const std::exception&) {
        // Masking with a partial list would send the missing names to the cloud in clear.
        throw ai::AIPrivacyError(
            "Приватний режим: не вдалося прочитати назви ваших постачальників і партнерів, "
            "тому їх неможливо приховати. Запит до хмарного AI не надіслано. Спробуйте ще раз "
            "або вимкніть приватний режим у «Налаштування → AI».");
    }
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (auto& n : raw) {
        // redact() looks for names as substrings, so a very short one would also be replaced
        // inside unrelated words. The length counts characters, not UTF-8 bytes.
        if (util::char_len(n) < 4)
            continue;
        const std::string low = util::lower(n);
        // These are ordinary words of a prompt; taken as names, they would be replaced wherever
        // the text speaks of a supplier in general.
        if (low == "постачальник" || low == "supplier")
            continue;
        // Duplicates are compared exactly, so "Альфа" and "АЛЬФА" both stay. In redact() the first
        // of them takes the occurrences of both, and the second finds nothing and gets no alias.
        if (seen.insert(n).second)
            names.push_back(n);
    }
    // Longest first, because redact() replaces in this order: with "Альфа" ahead of "Альфа Трейд",
    // the longer name would be broken up and " Трейд" would stay in the prompt. Names of equal
    // length keep the order of their readers.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return util::char_len(a) > util::char_len(b);
    });
    return names;
}

Redacted redact(const std::string& text, const std::string& kind,
                const std::optional<std::vector<std::string>>& names)
{
    Redacted out;
    // Empty text is answered before the names are read, so it does not fail when they are
    // unavailable.
    if (text.empty())
        return out;
    // A given list is used as it stands, without the filter and sorting of supplier_names(); its
    // caller must put longer names before the shorter ones they contain.
    const std::vector<std::string> list = names ? *names : supplier_names();
    // Names are found on a folded copy (case and Latin/Cyrillic look-alikes) whose positions are
    // those of the working text; each occurrence becomes a stand-in in both.
    QString work = util::qs(text);
    QString fold = folded(work);
    std::vector<QString> aliases;
    for (const auto& name : list) {
        const QString needle = folded(util::qs(name));
        // An empty needle would be found at every position and move the search on by zero, so the
        // loop below would not end.
        if (needle.isEmpty())
            continue;
        std::vector<qsizetype> at;
        for (qsizetype i = fold.indexOf(needle); i >= 0; i = fold.indexOf(needle, i + needle.size()))
            at.push_back(i);
        if (at.empty())
            continue;
        const std::string alias = ALIAS_PREFIX + std::to_string(aliases.size() + 1);
        // The alias maps to the name as the list spells it, so an answer gets that spelling back
        // even where the prompt had other case or look-alike letters.
        out.aliases[alias] = name;
        aliases.push_back(util::qs(alias));
        const QString mark = placeholder(aliases.size());
        for (auto it = at.rbegin(); it != at.rend(); ++it) {
            work.replace(*it, needle.size(), mark);
            fold.replace(*it, needle.size(), mark);
        }
    }
    std::string masked = util::ss(work);
    // Amounts are masked while the aliases are still stand-ins, so an alias's number next to a
    // currency is never taken for an amount.
    if (is_sensitive(kind)) {
        // "на суму 1 200,50 грн" becomes "на суму [сума]".
        masked = util::re_replace(masked, AMOUNT_BEFORE_CURRENCY, AMOUNT_MASK, true);
        // Takes what the first pattern leaves: in "100 $200" the sign is followed by a digit, so
        // the first pattern does not match, and this one turns "$200" into the mask while "100"
        // stays.
        masked = util::re_replace(masked, AMOUNT_AFTER_SIGN, AMOUNT_MASK, true);
    }
    if (aliases.empty()) {
        out.text = std::move(masked);
        return out;
    }
    work = util::qs(masked);
    for (std::size_t i = 0; i < aliases.size(); ++i)
        work.replace(placeholder(i + 1), aliases[i]);
    out.text = util::ss(work);
    return out;
}

// The map must be the one redact() returned for this very prompt: alias numbers start again from 1
// in each call, so another map would put in other names.
std::string unmask(const std::string& text, const AliasMap& aliases)
{
    if (aliases.empty())
        return text;
    // Longest alias first, so "Постачальник-12" is restored before "Постачальник-1".
    std::vector<std::pair<std::string, std::string>> order(aliases.begin(), aliases.end());
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    std::string s = text;
    for (const auto& [alias, name] : order)
        s = util::replace_all(s, alias, name);
    return s;
}

// Walks the value recursively and builds a new one, leaving the input as it was. Strings go
// through the text version; numbers, booleans and null come back unchanged.
Json unmask(const Json& value, const AliasMap& aliases)
{
    if (aliases.empty())
        return value;
    if (value.is_string())
        return unmask(value.get<std::string>(), aliases);
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& v : value)
            out.push_back(unmask(v, aliases));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = unmask(it.value(), aliases);
        return out;
    }
    return value;
}

// Tries the whole text before any cutting, so a bare array or scalar is accepted too; the cut from
// brace to brace is the fallback for an object wrapped in prose, such as "Ось відповідь:
// {"a":1}.".
std::optional<Json> extract_json(const std::string& text)
{
    std::string t = util::trim(text);
    if (t.rfind("```", 0) == 0) {
        // Removes the opening fence with its language tag, so "```json" and the line break after
        // it go together.
        t = util::re_replace(t, R"(^```[^\s`]*\s*)", "");
        t = util::re_replace(t, R"(\s*```\s*$)", "");
    }
    if (auto j = parse(t))
        return j;
    const auto open = t.find('{');
    const auto close = t.rfind('}');
    // The order matters as well as the presence: in "} {" the last closing brace comes before the
    // first opening one, and the length below would wrap around.
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    return parse(t.substr(open, close - open + 1));
}

LocalChatResult local_chat(const std::string& system, const std::string& user,
                           const std::optional<Json>& schema, const std::string& name, int max_tokens,
                           const std::optional<Json>& cfg_in)
{
    const Json cfg = cfg_in ? *cfg_in : private_cfg();
    const std::string base = base_address(cfg);
    const std::string model = model_name(cfg);

    Json body = {{"model", model},
                 {"temperature", 0.2},
                 {"max_tokens", max_tokens},
                 {"messages", messages(system, user)}};
    if (schema)
        body["response_format"] = {{"type", "json_schema"},
                                   {"json_schema", {{"name", name}, {"schema", *schema}, {"strict", true}}}};

    // A client of its own: the local server gets single requests, outside the pooled transport
    // and its repeats.
    net::HttpClient client;
    // Turns transport failures into the message the user sees. HTTP error statuses come back as
    // ordinary responses, which lets the code below react to 400 and 422.
    auto post = [&](const Json& b) {
        net::Request r = net::json_request(base + "/chat/completions", b, LOCAL_CONNECT_TIMEOUT);
        r.read_timeout = read_timeout(cfg);
        try {
            return client.send_once(r);
        } catch (const net::TransportError& e) {
            throw util::Error("Локальна модель недоступна (" + base + "): " + failure_kind(e) +
                              ". Запустіть Ollama/LM Studio або вимкніть «локальний» приватний режим.");
        }
    };

    net::Response resp = post(body);
    // Without a schema these statuses are plain errors. The second answer passes the same status
    // check below, so there is at most one further request.
    if (schema && (resp.status == 400 || resp.status == 422)) {
        // The server cannot do JSON Schema output: ask for a plain JSON object and put the schema
        // into the instructions instead.
        body["response_format"] = {{"type", "json_object"}};
        // Rebuilt from the original system text. The replacing error handler matters because
        // dump() throws on invalid UTF-8 by default.
        body["messages"][0]["content"] = system + "\n\nReturn ONLY JSON matching this schema:\n" +
                                         schema->dump(-1, ' ', false, Json::error_handler_t::replace);
        resp = post(body);
    }
    if (resp.status != 200)
        throw util::Error("Локальна модель: HTTP " + std::to_string(resp.status) + ": " +
                          util::left(resp.body, 300));

    const auto parsed = parse(resp.body);
    std::optional<std::string> content;
    if (parsed && parsed->is_object()) {
        const Json choices = parsed->value("choices", Json());
        if (choices.is_array() && !choices.empty() && choices[0].is_object()) {
            const Json msg = choices[0].value("message", Json());
            // A missing content becomes an empty string and a null one is accepted as empty; a
            // message that is not an object, or content of another type, leaves `content` unset
            // and ends in the error below.
            const Json c = msg.is_object() ? msg.value("content", Json("")) : Json();
            if (msg.is_object() && (c.is_string() || c.is_null()))
                content = c.is_string() ? c.get<std::string>() : std::string();
        }
    }
    // The body is quoted to the user, so it passes through secrets::mask() first.
    if (!content)
        throw util::Error(
            secrets::mask("Локальна модель: неочікувана відповідь: " + util::left(resp.body, 300)));

    LocalChatResult out;
    out.text = util::trim(*content);
    out.model = "local:" + model;
    // `content` is set only where `parsed` holds an object, so `parsed` can be used here without
    // another check.
    const Json usage = parsed->value("usage", Json());
    out.tokens_in = util::whole_of(util::field(usage, "prompt_tokens"));
    out.tokens_out = util::whole_of(util::field(usage, "completion_tokens"));
    if (schema) {
        // An empty answer is acceptable without a schema, but with one it holds no JSON and ends
        // in the error below.
        out.data = extract_json(out.text);
        if (!out.data)
            throw util::Error("Локальна модель повернула некоректний JSON — спробуйте більшу модель.");
    }
    return out;
}

std::string check_local(const std::optional<Json>& cfg_in)
{
    // Declared outside the try block so that the last handler can still name the address if it was
    // worked out before the failure.
    std::string base;
    try {
        const Json cfg = cfg_in ? *cfg_in : private_cfg();
        base = base_address(cfg);
        const std::string configured = util::trim(util::str(cfg.value("local_model", Json())));
        auto down = [&](const std::string& why) { return "❌ " + base + " недоступний (" + why + ")"; };

        net::HttpClient client;
        net::Request r = net::get_request(base + "/models", {}, CHECK_TIMEOUT);
        // Bounds the whole exchange, so a server that keeps sending slowly cannot hold the check
        // beyond the limit.
        r.total_timeout = CHECK_TIMEOUT;
        net::Response resp;
        try {
            resp = client.send_once(r);
        } catch (const net::TransportError& e) {
            return down(failure_kind(e));
        }
        if (!resp.ok())
            return down("HTTP " + std::to_string(resp.status));
        const auto parsed = parse(resp.body);
        if (!parsed)
            return down("відповідь не JSON");

        std::vector<std::string> ids;
        // JSON without a "data" array counts as a list of zero models, not as an unavailable
        // server.
        const Json data = parsed->is_object() ? parsed->value("data", Json()) : Json();
        if (data.is_array())
            for (const auto& m : data)
                if (m.is_object() && m.contains("id"))
                    ids.push_back(m["id"].is_string() ? m["id"].get<std::string>() : m["id"].dump());

        std::string line = "✅ " + base + ": моделей " + std::to_string(ids.size());
        // With a blank model setting the line gives just the number of models.
        if (!configured.empty()) {
            // The part before the colon is compared, so with "qwen2.5:7b-instruct" configured a
            // server that has "qwen2.5:14b" counts as having it. A name without a colon is its own
            // family, since substr() then takes the whole string.
            auto family = [](const std::string& s) { return s.substr(0, s.find(':')); };
            const bool present = std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
                return id == configured || family(id) == family(configured);
            });
            if (present) {
                line += "; «" + configured + "» є";
            } else {
                // At most six names are shown; the min() keeps the end iterator inside a shorter
                // list.
                std::vector<std::string> first(ids.begin(),
                                               ids.begin() + std::min<std::size_t>(6, ids.size()));
                line += "; «" + configured + "» не знайдено: " + util::join(first, ", ");
            }
        }
        return line;
    } catch (const std::exception&) {
        return "❌ " + (base.empty() ? DEFAULT_LOCAL_URL : base) + " недоступний (помилка перевірки)";
    }
}

} // namespace privacy
