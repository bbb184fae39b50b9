/*
 * Checks a company or a sole trader by registration code and renders the result as a label or
 * HTML. check_one reduces the code to digits, tries the cache, then the registries that have a
 * key, then the public Opendatabot status. The sources return JSON cards sharing a code, level,
 * status and flags, and throw when they cannot answer, which is what moves the check on to the
 * next source. Links and the time of the check are added afterwards, and only a card without a
 * warning is cached. check_many runs the checks one after another, pausing after those that used
 * the network.
 */
#include "feasibility/counterparty.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>
#include <set>
#include <thread>

#include "core/config.h"
#include "core/journal.h"
#include "core/net.h"
#include "core/secrets.h"
#include "core/storage.h"
#include "feasibility/log.h"

namespace counterparty {

const settings_table::Section CP_SETTINGS{"counterparty",
                                          {keys::OPENDATABOT_KEY, keys::YOUCONTROL_KEY, keys::CACHE_DAYS}};
// Has to stay below CP_SETTINGS: globals of one source file are built in order of definition, and
// this one calls the other.
const Json CP_DEFAULTS = CP_SETTINGS.defaults();

// Factor types that count as critical whatever indicator the registry gives them. The match is
// exact and case-sensitive.
const std::vector<std::string> CRITICAL_TYPES = {"company-sanction", "inactive",   "sanction",
                                                 "bankruptcy",       "byFounders", "irFounders",
                                                 "ruFounders",       "terminated"};

namespace {

using util::field;
using util::list;
using util::text_field;
using util::text_or;

constexpr std::size_t MESSAGE_CHARS = 160;
constexpr std::size_t BODY_CHARS = 150;
constexpr double DAY_S = 86400;

const char* const SOURCE_ODB = "Opendatabot API";
const char* const SOURCE_YC = "YouControl API";

// Every key the message might quote, as the value of `apiKey` in an address or anywhere else.
std::string masked(const std::string& text, const std::string& key = {})
{
    // The value ends at an ampersand, white space or a quote, so "?apiKey=abc&x=1" becomes
    // "?apiKey=***&x=1" and the rest of the address stays readable. Static, so the pattern is
    // compiled once.
    static const std::regex in_query(R"((apiKey=)[^&\s'"]*)", std::regex::icase);
    std::string out = std::regex_replace(text, in_query, "$1***");
    const std::string k = util::trim(key);
    return k.empty() ? secrets::mask(out) : secrets::mask(out, {k});
}

std::string odb_api()
{
    return config::base_url("opendatabot") + "/api/v3";
}
std::string yc_api()
{
    return config::base_url("youscore") + "/v1";
}

net::Response get(const std::string& url, const net::Headers& params)
{
    // The requests to both registries pass through here and share one timeout.
    return net::http().send(net::get_request(url, params, TIMEOUT_S));
}

Json answer_json(const net::Response& r, const std::string& source)
{
    // A parsing failure becomes an error that names the registry, because its text can end up in
    // the card shown to the user.
    try {
        return r.json();
    } catch (const std::exception&) {
        throw util::Error(source + ": відповідь не у форматі JSON");
    }
}

Json plain_result(const std::string& code, const std::string& level, const std::string& status)
{
    // The smallest card the rest of the code can work with, for outcomes without registry data.
    // Callers add the source or the links themselves.
    return {{"code", code}, {"level", level}, {"status", status}, {"flags", Json::array()}};
}

// `active` as the two keyed cards read a status text; Opendatabot also takes "скасован".
Json active_of(const std::string& status, bool cancelled_counts)
{
    // Null means unknown, which callers keep apart from false: only false marks a company as
    // inactive.
    if (status.empty())
        return nullptr;
    const std::string low = util::lower(status);
    // Word stems, so that inflected forms match as well. Text with none of them counts as active;
    // "Скасовано" is therefore inactive for Opendatabot and active for YouControl.
    for (const char* word : {"припинен", "ліквід", "банкрут"})
        if (low.find(word) != std::string::npos)
            return false;
    if (cancelled_counts && low.find("скасован") != std::string::npos)
        return false;
    return true;
}

int worst_weight(const Json& flags)
{
    // No flags give 0, which the callers turn into the level "ok", just as they do with 1.
    int worst = 0;
    for (const Json& f : flags)
        worst = std::max(worst, level_weight(text_field(f, "indicator")));
    return worst;
}

// The check of one code; `asked` tells whether a registry was asked over the network.
Json check_one(const std::string& raw, bool use_cache, bool& asked)
{
    asked = false;
    const std::string code = util::digits_of(raw);
    // Eight digits are a company and ten a person. Anything else is answered here, before the
    // cache or a registry is touched.
    if (code.size() != 8 && code.size() != 10) {
        Json r = plain_result(code, "unknown", "некоректний код ЄДРПОУ/ІПН");
        r["links"] = Json::object();
        return r;
    }
    const Json cfg = cp_cfg();
    double days = util::num_field(cfg, keys::CACHE_DAYS.name, 0);
    // Written as a negation so that a NaN falls back to a week as well, along with zero and
    // negative settings.
    if (!(days > 0))
        days = 7;
    if (use_cache) {
        // A stored card marked "retry" is passed over, since the registry was still preparing its
        // data when it was saved.
        if (auto stored = storage::cache_get("counterparty", "code", code, days * DAY_S);
            stored && stored->is_object() && !util::flag(*stored, "retry")) {
            (*stored)["cached"] = true;
            return *stored;
        }
    }

    std::vector<std::string> messages;
    std::optional<Json> result;
    // The order is the preference: Opendatabot is tried first, and YouControl only when the former
    // has no key or throws.
    const std::pair<const char*, Json (*)(const std::string&, const std::string&)> keyed[] = {
        {keys::OPENDATABOT_KEY.name, _odb_keyed}, {keys::YOUCONTROL_KEY.name, _youcontrol}};
    for (const auto& [key_name, source] : keyed) {
        const std::string key = util::trim(text_field(cfg, key_name));
        if (key.empty())
            continue;
        // Set before the call, so a failed request also earns the pause in check_many.
        asked = true;
        try {
            // Any returned card ends the search, including "not found" from Opendatabot or "retry"
            // from YouControl; only an exception leads to the next source.
            result = source(code, key);
            break;
        } catch (const std::exception& e) {
            // Masked first and cut second: a key cut in half would no longer match the mask.
            messages.push_back(util::left(masked(e.what(), key), MESSAGE_CHARS));
        }
    }
    if (!result) {
        // The public source sends a request only for 8-digit codes, so a 10-digit one without keys
        // needs no pause.
        asked = asked || code.size() == 8;
        try {
            result = _odb_public(code);
        } catch (const std::exception& e) {
            // With the public source failing too, the card lists the reasons of every source
            // tried. It is returned without being cached, so the next check asks again.
            std::vector<std::string> all = messages;
            all.push_back(util::left(masked(e.what()), MESSAGE_CHARS));
            Json r = plain_result(code, "error", util::join(all, "; "));
            r["links"] = public_links(code);
            journal::write(lc_feasibility(),
                           "Перевірка контрагента " + code + ": " + r["status"].get<std::string>(),
                           "counterparty");
            return r;
        }
        // The public status replaced a keyed answer, so the card says why it holds less than
        // expected.
        if (!messages.empty()) {
            (*result)["warning"] = "Ключ не спрацював: " + util::join(messages, "; ");
            (*result)["source"] = text_field(*result, "source") + " — ключ API не спрацював";
        }
    }
    Json& r = *result;
    r["links"] = public_links(code);
    r["checked"] = util::local_time_text("yyyy-MM-dd HH:mm");
    // A card with a warning is not stored: otherwise the poorer public data would hide the full
    // card for days after the key works again.
    if (!r.contains("warning"))
        storage::cache_put("counterparty", "code", code, r);
    return r;
}

// Text that goes into an attribute quoted with apostrophes.
std::string attr(const std::string& text)
{
    // The apostrophe goes last, as html_escape would turn the ampersand of an earlier "&#39;" into
    // an entity of its own.
    return util::replace_all(util::html_escape(text), "'", "&#39;");
}

} // namespace

// Neutral and unfamiliar indicators share the weight 1, below the 2 at which a card's level
// becomes "warning", so a new word from a registry cannot raise the level.
int level_weight(const std::string& indicator)
{
    if (indicator == "critical")
        return 3;
    if (indicator == "warning")
        return 2;
    if (indicator == "positive")
        return 0;
    return 1;
}

std::string level_label(const std::string& level)
{
    // Covers the levels of the keyed cards, those of the public status and the two for a failed or
    // impossible check. Other values get the bare question mark.
    static const std::vector<std::pair<std::string, std::string>> labels = {
        {"critical", "⛔ критично"}, {"warning", "⚠ ризики"},      {"ok", "✅ ок"},
        {"active", "✅ активна"},    {"inactive", "⛔ не активна"}, {"unknown", "❔ невідомо"},
        {"error", "❔ помилка"},
    };
    for (const auto& [name, label] : labels)
        if (name == level)
            return label;
    return "❔";
}

Json cp_cfg()
{
    return CP_SETTINGS.read();
}

Json public_links(const std::string& raw)
{
    const std::string code = util::digits_of(raw);
    const std::string prozorro = config::base_url("portal") + "/search/tender?tenderer[0]=" + code;
    Json links = Json::object();
    // The two company sites are linked by an 8-digit code. For any other length a general search
    // page is given instead, without the code in its address.
    if (code.size() == 8) {
        links["Opendatabot"] = config::base_url("opendatabot_site") + "/c/" + code;
        links["YouControl"] = config::base_url("youcontrol_site") + "/catalog/company_details/" + code + "/";
    } else {
        links["ЄДР (Мін'юст)"] = config::base_url("minjust") + "/content/free-search";
    }
    links["Prozorro"] = prozorro;
    return links;
}

// The largest count or sum a registry answer may give a card: the answer is outside input, and a
// count near the top of a 64-bit integer would overflow the sum of two factors.
constexpr long long MAX_COUNT = 1'000'000'000;
constexpr double MAX_AMOUNT = 1e15;

long long bounded_count(const Json& v)
{
    // Negative counts become 0, as does a value that cannot be read as a whole number.
    return std::clamp(util::whole_of(v, 0), 0LL, MAX_COUNT);
}

double bounded_amount(double v)
{
    // Infinity and NaN count as 0. NaN needs the separate test because it fails every comparison,
    // and std::clamp relies on comparisons.
    return std::isfinite(v) ? std::clamp(v, 0.0, MAX_AMOUNT) : 0.0;
}

Json _parse_odb_full(const Json& answer, const std::string& code)
{
    const Json& data = field(answer, "data");
    // The card may sit under "data" or be the answer itself; both forms are read the same way.
    const Json& card = data.is_object() ? data : answer;
    const Json& registry = field(card, "registry");
    double tax_debt = 0;
    long long courts = 0;
    bool sanctions = false;
    Json flags = Json::array();
    for (const Json& f : list(card, "factors")) {
        const std::string type = text_field(f, "type");
        std::string indicator = text_or(f, "indicator", "neutral");
        // Overrides the registry's own indicator, so a "sanction" factor marked neutral still
        // makes the card critical.
        if (std::find(CRITICAL_TYPES.begin(), CRITICAL_TYPES.end(), type) != CRITICAL_TYPES.end())
            indicator = "critical";
        // Tax and wage debts go into one sum. Each addend and the running total are bounded, so a
        // single absurd figure stops at MAX_AMOUNT.
        if (type == "debt" || type == "wagedebt")
            tax_debt = bounded_amount(tax_debt + bounded_amount(util::num_field(f, "total", 0)));
        const std::string group = text_field(f, "factorGroup");
        // rfind with position 0 tests for a prefix, so types beginning with "court" count even
        // outside the court group. Two factors of 600,000,000 add up to 1,200,000,000, which is
        // held at MAX_COUNT.
        if (group == "court" || type.rfind("court", 0) == 0)
            courts = std::min(MAX_COUNT, courts + bounded_count(field(f, "count")));
        // A substring test, so "company-sanction" sets the mark as well as "sanction".
        if (type.find("sanction") != std::string::npos)
            sanctions = true;
        flags.push_back(
            {{"group", group}, {"type", type}, {"text", text_or(f, "text", type)}, {"indicator", indicator}});
    }
    const std::string status = text_field(registry, "status");
    const Json active = active_of(status, true);
    // Null does not equal false, so a missing status adds no flag.
    if (active == false)
        flags.push_back({{"group", "edr"},
                         {"type", "inactive"},
                         {"text", "Статус: " + status},
                         {"indicator", "critical"}});
    // Taken after the inactive flag is added, so that flag alone lifts the level to critical.
    const int worst = worst_weight(flags);
    Json r;
    r["code"] = code;
    // The first name that is not empty wins, from the short to the full to the plain one.
    r["name"] = text_or(registry, "shortName", text_or(registry, "fullName", text_field(registry, "name")));
    r["full_name"] = text_field(registry, "fullName");
    r["status"] = status;
    r["active"] = active;
    r["level"] = worst >= 3 ? "critical" : worst == 2 ? "warning" : "ok";
    r["ceo"] = text_field(registry, "ceoName");
    r["address"] = text_or(registry, "location", text_field(registry, "address"));
    r["activity"] = text_field(registry, "primaryActivity");
    r["registered"] = text_field(registry, "registrationDate");
    r["capital"] = field(registry, "capital");
    r["tax_debt"] = tax_debt;
    r["courts"] = courts;
    r["sanctions"] = sanctions;
    r["flags"] = flags;
    r["source"] = SOURCE_ODB;
    return r;
}

Json _odb_keyed(const std::string& code, const std::string& key)
{
    // Companies and sole traders have separate endpoints; the length of the code picks one.
    const std::string url = odb_api() + (code.size() == 8 ? "/full-company/" : "/fop/") + code;
    long status = 0;
    std::string body;
    try {
        const net::Response r = get(url, {{"apiKey", key}});
        status = r.status;
        body = r.body;
        if (status == 200)
            return _parse_odb_full(answer_json(r, "Opendatabot"), code);
    } catch (const net::TransportError& e) {
        // The rate limit can also arrive as a transport error. It is turned back into status 429
        // here so that both ways end in the same message below.
        if (e.last_status() != 429)
            throw util::Error(masked("Opendatabot: " + e.inline_text(), key));
        status = 429;
    }
    if (status == 401 || status == 403)
        throw util::Error("Opendatabot: доступ заборонено (HTTP " + std::to_string(status) +
                          ") — перевірте ключ/тариф");
    // An unknown code is an answer and not a failure: returning a card keeps check_one from asking
    // the next source, and lets verify_key accept the key.
    if (status == 404) {
        Json r = plain_result(code, "unknown", "не знайдено в ЄДР");
        r["source"] = SOURCE_ODB;
        return r;
    }
    if (status == 429)
        throw util::Error("Opendatabot: перевищено ліміт запитів, спробуйте пізніше");
    // The message quotes the start of the answer, which may repeat the request, so the key is
    // masked in it.
    throw util::Error(
        masked("Opendatabot HTTP " + std::to_string(status) + ": " + util::left(body, BODY_CHARS), key));
}

Json _youcontrol(const std::string& code, const std::string& key)
{
    net::Response r;
    try {
        r = get(yc_api() + "/usr/" + code, {{"showCurrentData", "false"}, {"apiKey", key}});
    } catch (const net::TransportError& e) {
        throw util::Error(masked("YouControl: " + e.inline_text(), key));
    }
    // The registry has accepted the request but has no data yet. The "retry" mark makes the next
    // check ask again instead of using the stored card.
    if (r.status == 202) {
        Json out = plain_result(code, "unknown", "YouControl оновлює дані — повторіть за хвилину");
        out["source"] = SOURCE_YC;
        out["retry"] = true;
        return out;
    }
    if (r.status != 200) {
        std::string text =
            "YouControl HTTP " + std::to_string(r.status) + ": " + util::left(r.body, BODY_CHARS);
        if (r.status == 401 || r.status == 403)
            text += " (IP має бути в білому списку YouScore)";
        throw util::Error(masked(text, key));
    }
    const Json card = answer_json(r, "YouControl");
    // "state" is read only when "status" is empty.
    const std::string status = util::text_of(field(card, "status")).empty()
                                   ? util::text_of(field(card, "state"))
                                   : util::text_of(field(card, "status"));

    // The express analysis adds the flags; whatever goes wrong with it leaves none.
    Json flags = Json::array();
    // A separate request whose failure must not lose the card already received, hence its own try
    // block.
    try {
        const net::Response x = get(yc_api() + "/expressAnalysis/" + code, {{"apiKey", key}});
        const Json express = x.status == 200 ? net::parse_json(x.body, false) : Json();
        if (express.is_object()) {
            for (auto it = express.begin(); it != express.end(); ++it) {
                const Json& v = it.value();
                if (!v.is_object())
                    continue;
                const Json& value = field(v, "value");
                // Only indicators that found something become flags: false, empty and "none"
                // values are skipped.
                if (!util::truthy(value) || (value.is_string() && value.get<std::string>() == "none"))
                    continue;
                // The level comes from "level", then "riskLevel", then defaults to "warning".
                // "High" is lowered and matches "high", giving a critical flag; "medium" gives a
                // warning.
                const std::string risk = util::lower(text_or(v, "level", text_or(v, "riskLevel", "warning")));
                const bool high =
                    risk.find("high") != std::string::npos || risk.find("crit") != std::string::npos;
                flags.push_back({{"group", "express"},
                                 {"type", it.key()},
                                 {"text", text_or(v, "description", it.key())},
                                 {"indicator", high ? "critical" : "warning"}});
            }
        }
    } catch (const std::exception&) {
    }
    const Json active = active_of(status, false);
    const int worst = worst_weight(flags);
    Json out;
    out["code"] = code;
    out["name"] = text_or(card, "shortName", text_field(card, "name"));
    out["status"] = status;
    out["active"] = active;
    // The inactive state is tested directly, because this card, unlike the Opendatabot one, gets
    // no flag for it.
    out["level"] = (worst >= 3 || active == false) ? "critical" : worst == 2 ? "warning" : "ok";
    out["flags"] = flags;
    out["ceo"] = text_field(card, "director");
    out["source"] = SOURCE_YC;
    return out;
}

Json _odb_public(const std::string& code)
{
    // The keyless service is used only for companies, so other codes get a card at once, without a
    // request.
    if (code.size() != 8) {
        Json r = plain_result(code, "unknown", "ФОП: без ключа API доступні лише посилання");
        r["source"] = "немає ключа";
        return r;
    }
    net::Response r;
    try {
        r = get(odb_api() + "/public/company/" + code, {});
    } catch (const net::TransportError& e) {
        throw util::Error(masked("Opendatabot (публічний): " + e.inline_text()));
    }
    if (r.status != 200)
        throw util::Error("Opendatabot (публічний) HTTP " + std::to_string(r.status));
    const Json answer = answer_json(r, "Opendatabot (публічний)");
    const Json& data = field(answer, "data").is_object() ? field(answer, "data") : answer;
    const Json& a = field(data, "active");
    // Only a real boolean is trusted as the state; text or a number becomes null and ends as
    // "unknown".
    const Json active = a.is_boolean() ? a : Json();
    Json out;
    out["code"] = code;
    out["name"] = text_field(data, "name");
    out["active"] = active;
    out["status"] = active == true ? "зареєстровано, діє" : active == false ? "не активна" : "";
    // Uses "active" and "inactive" instead of "ok" and "critical": this source tells whether the
    // company operates and nothing of debts, courts or sanctions.
    out["level"] = active == true ? "active" : active == false ? "inactive" : "unknown";
    out["flags"] = Json::array();
    // Lets short_label count the problem and detail_html list it, as with keyed cards.
    if (active == false)
        out["flags"].push_back(
            {{"group", "edr"}, {"type", "inactive"}, {"text", "Не активна"}, {"indicator", "critical"}});
    out["source"] = "Opendatabot (публічний статус; борги/санкції/суди — з ключем API)";
    return out;
}

Json check_counterparty(const std::string& code, bool use_cache)
{
    // Needed by check_one but unused here, since a single check has no following request to pause
    // for.
    bool asked = false;
    return check_one(code, use_cache, asked);
}

// Tests a key with a live request, bypassing the cache and the stored settings, so a key can be
// tried before it is saved. Failures come back as false with a masked message, not as exceptions.
std::pair<bool, std::string> verify_key(const std::string& provider, const std::string& key_in,
                                        const std::string& code_in)
{
    const std::string key = util::trim(key_in);
    if (key.empty())
        return {false, "Ключ не задано — працює без нього (публічний статус ЄДР + посилання)"};
    const std::string code = util::digits_of(code_in);
    try {
        // Every provider name other than "opendatabot" is taken as YouControl.
        const Json r = provider == "opendatabot" ? _odb_keyed(code, key) : _youcontrol(code, key);
        // A "not found" or "retry" card has no name, so its status is shown; the key still counts
        // as working.
        const std::string name = text_or(r, "name", text_field(r, "status"));
        return {true, "Ключ працює ✓ (" + code + ": " + util::left(name, 60) + ")"};
    } catch (const std::exception& e) {
        return {false, util::left(masked(e.what(), key), 200)};
    }
}

std::map<std::string, Json> check_many(const std::vector<std::string>& codes, const util::Job& job)
{
    std::vector<std::string> todo;
    std::set<std::string> seen;
    // Drops empty and repeated codes and keeps the order of first appearance. Codes are compared
    // as written, so "12345678" and "12 345 678" both stay, each with its own entry in the result.
    for (const auto& c : codes)
        if (!c.empty() && seen.insert(c).second)
            todo.push_back(c);
    std::map<std::string, Json> out;
    const std::size_t n = todo.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Cancelling keeps what has been checked so far; codes not reached are absent from the
        // map.
        if (job.is_cancelled())
            return out;
        // Counts finished codes, so three codes report 0, 33 and 66, and 100 comes only after the
        // loop. The loop body never runs with n at 0, so the division holds.
        job.report(static_cast<int>(100 * i / n), "Перевірка контрагента " + std::to_string(i + 1) + "/" +
                                                      std::to_string(n) + ": " + todo[i]);
        bool asked = false;
        out[todo[i]] = check_one(todo[i], true, asked);
        // Spaces out requests to the registries; cached cards and malformed codes pass without
        // delay.
        if (asked)
            std::this_thread::sleep_for(std::chrono::milliseconds(PAUSE_MS));
    }
    job.report(100, "Перевірку завершено");
    return out;
}

std::string short_label(const Json& result)
{
    if (!result.is_object())
        return {};
    int n = 0;
    for (const Json& f : list(result, "flags")) {
        const std::string ind = text_field(f, "indicator");
        // The comparison adds 1 or 0, so a critical, a warning and a neutral flag count as 2.
        n += ind == "critical" || ind == "warning";
    }
    std::string label = level_label(text_or(result, "level", "unknown"));
    if (n > 0)
        label += " (" + std::to_string(n) + ")";
    return label;
}

// Builds the card as lines joined by line breaks. Registry text is outside input, so it is escaped
// before it enters the markup, and lines for empty or zero values are left out.
std::string detail_html(const Json& r)
{
    if (!r.is_object())
        return {};
    using util::html_escape;
    const std::string code = text_field(r, "code");
    std::vector<std::string> lines;
    lines.push_back("<b>" + html_escape(text_or(r, "name", code)) + "</b> (" + html_escape(code) + ") — " +
                    html_escape(short_label(r)));
    std::string status = "Статус: " + html_escape(text_or(r, "status", "-")) +
                         " · джерело: " + html_escape(text_field(r, "source"));
    if (r.contains("checked"))
        status += " · перевірено " + html_escape(text_field(r, "checked"));
    lines.push_back(status);
    if (const std::string w = text_field(r, "warning"); !w.empty())
        lines.push_back("<span style='color:#fd7e14'>⚠ " + html_escape(w) + "</span>");
    if (const std::string ceo = text_field(r, "ceo"); !ceo.empty())
        lines.push_back("Керівник: " + html_escape(ceo));
    if (const double debt = util::num_field(r, "tax_debt", 0); debt != 0)
        lines.push_back("Податковий борг: " + util::fmt_grouped(debt, 0) + " грн");
    if (const long long courts = util::whole_of(field(r, "courts"), 0); courts != 0)
        lines.push_back("Судові справи: " + std::to_string(courts));
    if (util::flag(r, "sanctions"))
        lines.push_back("<span style='color:#dc3545'><b>Санкції!</b></span>");
    int shown = 0;
    for (const Json& f : list(r, "flags")) {
        // Compared before it is incremented, so fifteen flags are listed and the sixteenth ends
        // the loop. The number in the heading still covers all of them.
        if (shown++ == 15)
            break;
        const std::string ind = text_field(f, "indicator");
        const char* colour = ind == "critical" ? "#dc3545" : ind == "warning" ? "#fd7e14" : "#6c757d";
        lines.push_back(std::string("<span style='color:") + colour + "'>• " +
                        html_escape(text_field(f, "text")) + "</span>");
    }
    const Json& own = field(r, "links");
    // A card without links of its own gets them built from its code.
    const Json links = own.is_object() && !own.empty() ? own : public_links(code);
    std::vector<std::string> anchors;
    // The address stands in an apostrophe-quoted attribute and needs attr(); the link's name is
    // plain element text, for which html_escape is enough.
    for (auto it = links.begin(); it != links.end(); ++it)
        anchors.push_back("<a href='" + attr(util::text_of(it.value())) + "'>" + html_escape(it.key()) +
                          "</a>");
    if (!anchors.empty())
        lines.push_back(util::join(anchors, " · "));
    return util::join(lines, "<br>");
}

} // namespace counterparty
