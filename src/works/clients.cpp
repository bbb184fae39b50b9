/*
 * Talks to three web services, Google Places, the OLX partner API and Opendatabot, and turns their
 * JSON answers into records or one-line test results. Settings come from sources::cfg(), and the
 * OLX login is written back through sources::save, so these functions share their state through
 * that store. The OLX login runs in order: olx_auth_url starts it, olx_exchange_code trades the
 * returned code for tokens, and olx_user_token later supplies or renews the access token for
 * olx_respondents. Unusable credentials raise PermissionError, other unexpected statuses raise
 * Error, and service text quoted in a message is shortened and masked.
 */
#include "works/clients.h"

#include <algorithm>
#include <map>

#include "core/config.h"
#include "core/net.h"
#include "core/secrets.h"
#include "works/receiver.h"
#include "works/sources.h"

namespace clients {

// The service returns just the fields named in this mask, so a field that places_search reads must
// be listed here too; otherwise it arrives as missing and its record member stays empty.
const char* const PLACES_FIELDS =
    "places.id,places.displayName,places.formattedAddress,places.nationalPhoneNumber,"
    "places.internationalPhoneNumber,places.websiteUri,places.rating,places.userRatingCount,"
    "places.googleMapsUri,places.businessStatus";

namespace {

using util::field;
using util::text_field;
using util::text_of;

constexpr double TIMEOUT_S = 20;
constexpr double ODB_TIMEOUT_S = 25;
// Taken off a token's lifetime when it is stored, so that it is renewed a minute early and does
// not expire in the middle of a request.
constexpr double EXPIRY_MARGIN_S = 60;
// Assumed when the token answer gives no lifetime or a zero one.
constexpr double DEFAULT_LIFETIME_S = 3600;

std::string status_text(const net::Response& r)
{
    return std::to_string(r.status);
}

// The first characters of an answer for a message, with every secret the request carried masked.
std::string body_start(const std::string& body, std::size_t chars, const std::vector<std::string>& secrets)
{
    return secrets::mask(util::left(util::utf8_cut(body, body.size()), chars), secrets);
}

// The stored secrets of the OLX login, masked in any message built from an answer.
std::vector<std::string> olx_secrets(const Json& cfg)
{
    return {text_field(cfg, "olx_client_secret"), text_field(cfg, "olx_access"),
            text_field(cfg, "olx_refresh")};
}

std::string olx_base()
{
    return config::base_url("olx");
}

// Shared by the three grants used below: application token, login code and refresh. The caller
// passes the secrets it sent, because an error answer may repeat them and its start goes into the
// exception text.
Json _olx_token(const net::Headers& fields, const std::vector<std::string>& secrets)
{
    const net::Response r =
        net::http().send(net::form_request(olx_base() + "/api/open/oauth/token", fields, TIMEOUT_S));
    if (r.status != 200)
        throw util::Error("OLX OAuth: HTTP " + status_text(r) + " — " + body_start(r.body, 200, secrets));
    return r.json();
}

// Returns the content of the answer's "data" member, so callers never see the envelope around it.
Json _olx_get(const std::string& path, const std::string& token, const net::Headers& params = {})
{
    const net::Response r = net::http().send(net::get_request(
        olx_base() + "/api/partner" + path, params, TIMEOUT_S,
        {{"Authorization", "Bearer " + token}, {"Version", "2.0"}, {"Accept", "application/json"}}));
    // Tested before the general case so that a rejected token has its own exception type and can
    // be told from a service failure.
    if (r.status == 401)
        throw util::PermissionError("OLX: токен недійсний або прострочений");
    if (r.status != 200)
        throw util::Error("OLX: HTTP " + status_text(r) + " — " + body_start(r.body, 160, {token}));
    return field(r.json(), "data");
}

void _store_tokens(const Json& answer)
{
    // A token answer may omit the refresh token, which means the old one stays valid. Saving an
    // empty value over it would force the user to log in again once the access token expires.
    std::string refresh = text_field(answer, "refresh_token");
    if (refresh.empty())
        refresh = text_field(sources::cfg(), "olx_refresh");
    double lifetime = util::num_field(answer, "expires_in");
    if (lifetime == 0)
        lifetime = DEFAULT_LIFETIME_S;
    // The expiry is saved as an absolute time with the margin already removed: an answer at time
    // 1000 with expires_in 3600 stores 4540. Readers compare it with the clock directly and must
    // not subtract the margin again.
    sources::save({{"olx_access", text_field(answer, "access_token")},
                   {"olx_refresh", refresh},
                   {"olx_expires", util::now_ts() + lifetime - EXPIRY_MARGIN_S}});
}

// A port that is not positive counts as unset and gives the receiver's default.
int stored_port(const Json& cfg)
{
    const long long port = util::whole_of(field(cfg, "capture_port"));
    return port > 0 ? static_cast<int>(port) : receiver::DEFAULT_PORT;
}

} // namespace

void to_json(Json& j, const PlaceRecord& p)
{
    j = Json{{"name", p.name},
             {"address", p.address},
             {"phone", p.phone},
             {"website", p.website},
             {"rating", util::number_or_null(p.rating)},
             {"reviews", p.reviews},
             {"maps", p.maps}};
}

void to_json(Json& j, const OlxRespondent& r)
{
    j = Json{{"name", r.name},     {"user_id", r.user_id},   {"advert_id", r.advert_id},
             {"advert", r.advert}, {"messages", r.messages}, {"created", r.created},
             {"thread", r.thread}};
}

// A key that is passed in is used even when blank, and then fails as missing; the stored key is
// read only when no key is passed. This lets a test judge exactly the key the user typed.
std::vector<PlaceRecord> places_search(const std::string& query, const std::optional<std::string>& key_in,
                                       int limit)
{
    const std::string key = util::trim(key_in ? *key_in : text_field(sources::cfg(), "google_key"));
    if (key.empty())
        throw util::PermissionError("Google Places: немає ключа (Налаштування → Джерела)");
    // One page is requested and no further ones, so the result holds at most 20 places: a limit of
    // 0 asks for 1, and 50 asks for 20. Places dropped below are not replaced, so fewer may come
    // back.
    const Json body{{"textQuery", query},
                    {"languageCode", "uk"},
                    {"regionCode", "UA"},
                    {"pageSize", std::clamp(limit, 1, 20)}};
    const net::Response r = net::http().send(
        net::json_request(config::base_url("places") + "/v1/places:searchText", body, TIMEOUT_S,
                          {{"X-Goog-Api-Key", key}, {"X-Goog-FieldMask", PLACES_FIELDS}}));
    if (r.status != 200) {
        // The service's own error message is preferred; when the answer holds none, the start of
        // the raw body is shown instead.
        const Json answer = net::parse_json(r.body, false);
        const std::string message = text_field(field(answer, "error"), "message");
        throw util::Error("Google Places: HTTP " + status_text(r) + " — " +
                          body_start(message.empty() ? r.body : message, 200, {key}));
    }
    std::vector<PlaceRecord> out;
    const Json answer = r.json();
    for (const Json& place : util::list(answer, "places")) {
        // A place without a status is kept, since a missing value does not show that it is closed.
        // Any stated value other than OPERATIONAL, such as CLOSED_TEMPORARILY, drops it.
        const Json& status = field(place, "businessStatus");
        if (!status.is_null() && text_of(status) != "OPERATIONAL")
            continue;
        PlaceRecord p;
        p.name = text_field(field(place, "displayName"), "text");
        p.address = text_field(place, "formattedAddress");
        p.phone = util::text_or(place, "nationalPhoneNumber", text_field(place, "internationalPhoneNumber"));
        p.website = text_field(place, "websiteUri");
        p.rating = util::number_field(place, "rating");
        p.reviews = util::whole_of(field(place, "userRatingCount"));
        p.maps = text_field(place, "googleMapsUri");
        out.push_back(std::move(p));
    }
    return out;
}

// Runs a real search, so a bad key surfaces as the exception from places_search. An empty result
// still counts as success, because the request was accepted.
std::string test_places(const std::string& key)
{
    const auto places = places_search("електромонтажні роботи Київ", key, 3);
    if (places.empty())
        return "OK: ключ працює, результатів 0";
    return "OK: знайдено " + std::to_string(places.size()) + " (напр. «" + places.front().name + "»)";
}

// OAuth requires the address sent with the code exchange to equal the one sent at authorization.
// Both steps build it here from the stored port, so changing that port between them breaks the
// login.
std::string olx_redirect_uri(std::optional<int> port)
{
    const int p = port && *port > 0 ? *port : stored_port(sources::cfg());
    return "http://127.0.0.1:" + std::to_string(p) + "/olx/callback";
}

// Gets a token for the application itself, not for a user, and does not save it; a stored user
// login stays untouched.
std::string olx_client_token(const std::string& client_id, const std::string& secret)
{
    const Json answer = _olx_token({{"grant_type", "client_credentials"},
                                    {"client_id", client_id},
                                    {"client_secret", secret},
                                    {"scope", "v2 read write"}},
                                   {secret});
    return text_field(answer, "access_token");
}

std::string test_olx(const std::string& client_id, const std::string& secret)
{
    if (util::trim(client_id).empty() || util::trim(secret).empty())
        throw util::PermissionError("OLX: вкажіть client_id і client_secret");
    const std::string token = olx_client_token(client_id, secret);
    // Reading the regions shows that the API accepts the new token, not merely that one was
    // issued.
    const Json regions = _olx_get("/regions", token);
    const Json cfg = sources::cfg();
    std::string text =
        "OK: client token отримано, регіонів " + std::to_string(regions.is_array() ? regions.size() : 0);
    // The login part of the message describes the saved settings, not the client_id and secret
    // being tested.
    if (!text_field(cfg, "olx_refresh").empty())
        text += "; вхід виконано (" + text_field(cfg, "olx_user") + ")";
    else
        text += "; для відгуків натисніть «Увійти через OLX»";
    return text;
}

// The state goes out unchanged; OAuth hands it back with the code, which lets the callback be
// matched to this request.
std::string olx_auth_url(const std::string& state)
{
    const Json cfg = sources::cfg();
    return olx_base() + "/oauth/authorize/?" +
           net::form_encode({{"client_id", text_field(cfg, "olx_client_id")},
                             {"response_type", "code"},
                             {"state", state},
                             {"scope", "read write v2"},
                             {"redirect_uri", olx_redirect_uri(stored_port(cfg))}});
}

std::string olx_exchange_code(const std::string& code)
{
    const Json cfg = sources::cfg();
    const Json answer = _olx_token({{"grant_type", "authorization_code"},
                                    {"client_id", text_field(cfg, "olx_client_id")},
                                    {"client_secret", text_field(cfg, "olx_client_secret")},
                                    {"code", code},
                                    {"scope", "v2 read write"},
                                    {"redirect_uri", olx_redirect_uri(stored_port(cfg))}},
                                   olx_secrets(cfg));
    // Saved before the profile is requested, so a failure there cannot lose the login. The code
    // works once, and the exchange could not simply be repeated.
    _store_tokens(answer);
    try {
        const Json me = _olx_get("/users/me", text_field(answer, "access_token"));
        // The account is shown by name, then e-mail, then id, whichever is first found non-empty.
        std::string user = util::text_or(me, "name", text_field(me, "email"));
        if (user.empty())
            user = text_field(me, "id");
        if (!user.empty())
            sources::save({{"olx_user", user}});
    } catch (const std::exception&) {
        // The account's name is for display only; the login itself succeeded.
    }
    return util::text_or(sources::cfg(), "olx_user", "OK");
}

// Gives the stored access token while it is valid, otherwise trades the refresh token for a new
// one. An empty result means the user has to log in; a refused or failed refresh request throws
// instead.
std::optional<std::string> olx_user_token()
{
    const Json cfg = sources::cfg();
    const std::string access = text_field(cfg, "olx_access");
    // The comparison is strict: with a stored expiry of 4540 the token is still used at 4539 and
    // renewed at 4540.
    if (!access.empty() && util::num_field(cfg, "olx_expires") > util::now_ts())
        return access;
    const std::string refresh = text_field(cfg, "olx_refresh");
    const std::string id = text_field(cfg, "olx_client_id");
    const std::string secret = text_field(cfg, "olx_client_secret");
    if (refresh.empty() || id.empty() || secret.empty())
        return std::nullopt;
    const Json answer = _olx_token({{"grant_type", "refresh_token"},
                                    {"client_id", id},
                                    {"client_secret", secret},
                                    {"refresh_token", refresh}},
                                   olx_secrets(cfg));
    _store_tokens(answer);
    const std::string fresh = text_field(answer, "access_token");
    if (fresh.empty())
        return std::nullopt;
    return fresh;
}

// Makes one record per message thread, so a person who wrote in two threads appears twice. A
// failure to read the threads themselves throws, while a failed title or name lookup only leaves
// that detail out.
std::vector<OlxRespondent> olx_respondents(int limit)
{
    const auto token = olx_user_token();
    if (!token)
        throw util::PermissionError(
            "OLX: увійдіть через OLX (Налаштування → Джерела), щоб імпортувати відгуки");
    // Reads one page from the start, so threads beyond the limit are not fetched.
    const Json threads = _olx_get("/threads", *token, {{"limit", std::to_string(limit)}, {"offset", "0"}});
    std::map<std::string, std::string> titles; // advert id → title, read once each
    std::vector<OlxRespondent> out;
    if (!threads.is_array())
        return out;
    for (const Json& t : threads) {
        OlxRespondent r;
        r.advert_id = text_field(t, "advert_id");
        r.user_id = text_field(t, "interlocutor_id");
        if (!r.advert_id.empty()) {
            // A failed lookup is remembered as an empty title too, so ten threads on one advert
            // cost one request whether or not it succeeds.
            auto it = titles.find(r.advert_id);
            if (it == titles.end()) {
                std::string title;
                try {
                    title = text_field(_olx_get("/adverts/" + r.advert_id, *token), "title");
                } catch (const std::exception&) {
                }
                it = titles.emplace(r.advert_id, title).first;
            }
            r.advert = it->second;
        }
        std::string name;
        // Names are not remembered between threads: each thread with a user id costs one more
        // request, which adds up with a large limit.
        if (!r.user_id.empty()) {
            try {
                name = text_field(_olx_get("/users/" + r.user_id, *token), "name");
            } catch (const std::exception&) {
            }
        }
        // The id keeps unnamed people apart: user 77 becomes "Користувач OLX #77".
        r.name = name.empty() ? "Користувач OLX #" + r.user_id : name;
        r.messages = util::whole_of(field(t, "total_count"));
        r.created = text_field(t, "created_at");
        r.thread = util::text_or(t, "uuid", text_field(t, "id"));
        out.push_back(std::move(r));
    }
    return out;
}

OdbCompanies odb_companies(const std::string& key, const std::string& activity,
                           const std::vector<std::string>& region_codes, int limit)
{
    // The key travels in the query rather than in a header, so it is part of the request address;
    // keep that address out of messages and logs.
    net::Headers params{{"apiKey", key},
                        {"activities", activity},
                        {"active", "true"},
                        {"limit", std::to_string(limit)},
                        {"offset", "0"}};
    // Without region codes the parameter is left out and the search is not narrowed by place.
    // Several codes go as one comma-separated value.
    if (!region_codes.empty())
        params.emplace_back("katotg", util::join(region_codes, ","));
    const net::Response r = net::http().send(
        net::get_request(config::base_url("opendatabot") + "/api/v3/companies", params, ODB_TIMEOUT_S));
    if (r.status == 401 || r.status == 403)
        throw util::PermissionError("Opendatabot: ключ не має доступу до /companies (HTTP " + status_text(r) +
                                    ")");
    if (r.status != 200)
        throw util::Error("Opendatabot: HTTP " + status_text(r) + " — " + body_start(r.body, 160, {key}));
    const Json data = field(r.json(), "data");
    OdbCompanies out;
    // The service's count of matches, which can exceed the number of items returned, since those
    // are bounded by the limit.
    out.total = util::whole_of(field(data, "count"));
    const Json& items = util::list(data, "items");
    out.items = items;
    return out;
}

// Asks for a single company because the message needs just the total count, which does not depend
// on how many items are returned.
std::string test_odb(const std::string& key)
{
    if (util::trim(key).empty())
        throw util::PermissionError("Opendatabot: вкажіть ключ");
    std::vector<std::string> kyiv;
    // Walks the whole table so that each code listed under this name goes into the request.
    for (const auto& [region, code] : sources::KATOTTG)
        if (region == "київ")
            kyiv.push_back(code);
    const OdbCompanies found = odb_companies(key, "43.21", kyiv, 1);
    return "OK: КВЕД 43.21 у Києві — " + std::to_string(found.total) + " компаній";
}

} // namespace clients
