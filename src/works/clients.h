#pragma once
// Clients of the outside services the executor sources use: the Google Places text search, the
// OLX Partner API with its OAuth 2 login (client credentials for the key test, the
// authorisation code through the capture receiver's callback, refresh before expiry), and the
// Opendatabot company list by activity code. Plain functions over the calling thread's HTTP
// client; none paces or caches. Keys, the client secret and the tokens are keys of section
// `sources`, kept in the credential store.
//
// A missing or refused key raises util::PermissionError; another failed answer util::Error
// with the status and the start of the answer, every secret in it masked. Transport errors of
// the HTTP client pass through as they are.

#include <optional>
#include <string>
#include <vector>

#include "core/util.h"

namespace clients {

// One place of a Places search.
struct PlaceRecord
{
    std::string name;
    std::string address;
    std::string phone; // national number, else international, else empty
    std::string website;
    std::optional<double> rating;
    long long reviews = 0;
    std::string maps; // the place's Google Maps link
};
void to_json(Json& j, const PlaceRecord& p);

// The field mask sent with every Places search.
extern const char* const PLACES_FIELDS;

// Places whose business is operating (or not stated), in the service's order. The key is the
// given one, else the section's `google_key`; the limit is kept within 1…20.
std::vector<PlaceRecord> places_search(const std::string& query, const std::optional<std::string>& key = {},
                                       int limit = 20);
// "OK: …" after a search for a fixed query with at most 3 places.
std::string test_places(const std::string& key);

// One conversation about one of the user's own OLX adverts.
struct OlxRespondent
{
    std::string name; // the other party's name, else "Користувач OLX #" and the id
    std::string user_id;
    std::string advert_id;
    std::string advert; // the advert's title; empty when it could not be read
    long long messages = 0;
    std::string created;
    std::string thread; // the thread's uuid, else its id
};
void to_json(Json& j, const OlxRespondent& r);

// The receiver's callback address: http://127.0.0.1:<port>/olx/callback, the port given, else
// the section's `capture_port`, else 8765.
std::string olx_redirect_uri(std::optional<int> port = {});
// An application token (client credentials grant); empty when the answer has none.
std::string olx_client_token(const std::string& client_id, const std::string& secret);
// "OK: …" after reading the regions with an application token.
std::string test_olx(const std::string& client_id, const std::string& secret);
// The authorisation page's address for the login with `state`.
std::string olx_auth_url(const std::string& state);
// Exchanges the login's code for tokens, stores them and the account's name; returns the name,
// else "OK".
std::string olx_exchange_code(const std::string& code);
// The stored access token while it is valid, else a refreshed one (the old refresh token kept
// when the answer brings none); nothing without a login or the application's keys.
std::optional<std::string> olx_user_token();
// The conversations about the user's adverts, with advert titles (read once per advert) and the
// other parties' names.
std::vector<OlxRespondent> olx_respondents(int limit = 50);

struct OdbCompanies
{
    long long total = 0;
    Json items = Json::array(); // company items as the service gives them
};
// Active companies with the activity code, in the regions when any are given.
OdbCompanies odb_companies(const std::string& key, const std::string& activity,
                           const std::vector<std::string>& region_codes, int limit = 20);
// "OK: КВЕД 43.21 у Києві — N компаній".
std::string test_odb(const std::string& key);

} // namespace clients
