#include "ai/privacy.h"

#include <algorithm>
#include <set>

#include <QString>

#include "core/net.h"
#include "core/storage.h"

namespace privacy {

namespace {

constexpr double LOCAL_CONNECT_TIMEOUT = 10;
constexpr double DEFAULT_LOCAL_TIMEOUT = 300;
constexpr double CHECK_TIMEOUT = 5;

// An amount followed by a currency, and a currency sign followed by an amount. An amount never
// starts right after a letter, digit, underscore or point ("x2.5 usd" stays), and never ends in a
// blank, so the text after it keeps its spacing.
const std::string AMOUNT_BEFORE_CURRENCY =
    R"((?<![\p{L}\p{N}_.])\d(?:[\d \x{00A0}]*\d)?(?:[.,]\d+)?\s*(?:грн\.?|гривень|uah|₴|usd|eur|\$|€|дол\.?)(?![\p{L}\p{N}_]))";
const std::string AMOUNT_AFTER_SIGN = R"([₴$€]\s*\d(?:[\d \x{00A0}]*\d)?(?:[.,]\d+)?)";

std::string base_address(const Json& cfg)
{
    std::string url = util::trim(util::str(cfg.value("local_url", Json())));
    if (url.empty())
        url = DEFAULT_LOCAL_URL;
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

std::string model_name(const Json& cfg)
{
    const std::string m = util::trim(util::str(cfg.value("local_model", Json())));
    return m.empty() ? DEFAULT_LOCAL_MODEL : m;
}

double read_timeout(const Json& cfg)
{
    const auto t = util::to_number(cfg.value("local_timeout", Json()));
    return t && *t > 0 ? *t : DEFAULT_LOCAL_TIMEOUT;
}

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

long long count_of(const Json& usage, const char* key)
{
    if (!usage.is_object())
        return 0;
    const auto n = util::to_number(usage.value(key, Json()));
    return n ? static_cast<long long>(*n) : 0;
}

std::optional<Json> parse(const std::string& s)
{
    Json j = net::parse_json(s, false);
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

Json messages(const std::string& system, const std::string& user)
{
    return Json::array({{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", user}}});
}

} // namespace

const Json PRIVATE_DEFAULTS = {
    {"enabled", false},
    {"mode", "mask"},
    {"local_url", DEFAULT_LOCAL_URL},
    {"local_model", DEFAULT_LOCAL_MODEL},
    {"kinds", Json::array({"compliance", "chat"})},
    {"local_timeout", 300},
};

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
    return storage::get_section("ai_private", PRIVATE_DEFAULTS);
}

bool is_sensitive(const std::string& kind, const std::optional<Json>& cfg)
{
    const Json c = cfg ? *cfg : private_cfg();
    if (!util::truthy(c.value("enabled", Json())))
        return false;
    const Json kinds = c.value("kinds", Json());
    if (!kinds.is_array())
        return false;
    return std::any_of(kinds.begin(), kinds.end(), [&](const Json& k) { return k.is_string() && k == kind; });
}

Route route(const std::string& kind, bool web)
{
    const Json cfg = private_cfg();
    if (!util::truthy(cfg.value("enabled", Json())))
        return Route::None;
    const bool web_kind = std::find(WEB_KINDS.begin(), WEB_KINDS.end(), kind) != WEB_KINDS.end();
    if (util::str(cfg.value("mode", Json())) == "local" && is_sensitive(kind, cfg) && !web && !web_kind)
        return Route::Local;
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

std::vector<std::string> supplier_names()
{
    std::vector<std::string> raw;
    try {
        for (const auto& r : storage::query("SELECT name FROM partners"))
            raw.push_back(util::trim(util::str(r[0])));
        for (const auto& r : storage::query("SELECT DISTINCT supplier FROM purchases"))
            raw.push_back(util::trim(util::str(r[0])));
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
        if (util::char_len(n) < 4)
            continue;
        const std::string low = util::lower(n);
        if (low == "постачальник" || low == "supplier")
            continue;
        if (seen.insert(n).second)
            names.push_back(n);
    }
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return util::char_len(a) > util::char_len(b);
    });
    return names;
}

Redacted redact(const std::string& text, const std::string& kind,
                const std::optional<std::vector<std::string>>& names)
{
    Redacted out;
    if (text.empty())
        return out;
    const std::vector<std::string> list = names ? *names : supplier_names();
    QString t = util::qs(text);
    for (const auto& name : list) {
        const QString q = util::qs(name);
        if (q.isEmpty() || !t.contains(q, Qt::CaseInsensitive))
            continue;
        const std::string alias = ALIAS_PREFIX + std::to_string(out.aliases.size() + 1);
        out.aliases[alias] = name;
        t.replace(q, util::qs(alias), Qt::CaseInsensitive);
    }
    out.text = util::ss(t);
    if (is_sensitive(kind)) {
        out.text = util::re_replace(out.text, AMOUNT_BEFORE_CURRENCY, AMOUNT_MASK, true);
        out.text = util::re_replace(out.text, AMOUNT_AFTER_SIGN, AMOUNT_MASK, true);
    }
    return out;
}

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

std::optional<Json> extract_json(const std::string& text)
{
    std::string t = util::trim(text);
    if (t.rfind("```", 0) == 0) {
        t = util::re_replace(t, R"(^```[^\s`]*\s*)", "");
        t = util::re_replace(t, R"(\s*```\s*$)", "");
    }
    if (auto j = parse(t))
        return j;
    const auto open = t.find('{');
    const auto close = t.rfind('}');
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
    auto post = [&](const Json& b) {
        net::Request r;
        r.method = "POST";
        r.url = base + "/chat/completions";
        r.headers = {{"Content-Type", "application/json"}};
        r.body = b.dump(-1, ' ', false, Json::error_handler_t::replace);
        r.connect_timeout = LOCAL_CONNECT_TIMEOUT;
        r.read_timeout = read_timeout(cfg);
        try {
            return client.send_once(r);
        } catch (const net::TransportError& e) {
            throw util::Error("Локальна модель недоступна (" + base + "): " + failure_kind(e) +
                              ". Запустіть Ollama/LM Studio або вимкніть «локальний» приватний режим.");
        }
    };

    net::Response resp = post(body);
    if (schema && (resp.status == 400 || resp.status == 422)) {
        // The server cannot do JSON Schema output: ask for a plain JSON object and put the schema
        // into the instructions instead.
        body["response_format"] = {{"type", "json_object"}};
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
            const Json c = msg.is_object() ? msg.value("content", Json("")) : Json();
            if (msg.is_object() && (c.is_string() || c.is_null()))
                content = c.is_string() ? c.get<std::string>() : std::string();
        }
    }
    if (!content)
        throw util::Error("Локальна модель: неочікувана відповідь: " + util::left(resp.body, 300));

    LocalChatResult out;
    out.text = util::trim(*content);
    out.model = "local:" + model;
    const Json usage = parsed->value("usage", Json());
    out.tokens_in = count_of(usage, "prompt_tokens");
    out.tokens_out = count_of(usage, "completion_tokens");
    if (schema) {
        out.data = extract_json(out.text);
        if (!out.data)
            throw util::Error("Локальна модель повернула некоректний JSON — спробуйте більшу модель.");
    }
    return out;
}

std::string check_local(const std::optional<Json>& cfg_in)
{
    std::string base;
    try {
        const Json cfg = cfg_in ? *cfg_in : private_cfg();
        base = base_address(cfg);
        const std::string configured = util::trim(util::str(cfg.value("local_model", Json())));
        auto down = [&](const std::string& why) { return "❌ " + base + " недоступний (" + why + ")"; };

        net::HttpClient client;
        net::Request r;
        r.url = base + "/models";
        r.connect_timeout = CHECK_TIMEOUT;
        r.read_timeout = CHECK_TIMEOUT;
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
        const Json data = parsed->is_object() ? parsed->value("data", Json()) : Json();
        if (data.is_array())
            for (const auto& m : data)
                if (m.is_object() && m.contains("id"))
                    ids.push_back(m["id"].is_string() ? m["id"].get<std::string>() : m["id"].dump());

        std::string line = "✅ " + base + ": моделей " + std::to_string(ids.size());
        if (!configured.empty()) {
            auto family = [](const std::string& s) { return s.substr(0, s.find(':')); };
            const bool present = std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
                return id == configured || family(id) == family(configured);
            });
            if (present) {
                line += "; «" + configured + "» є";
            } else {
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
