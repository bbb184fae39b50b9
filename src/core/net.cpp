#include "core/net.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <type_traits>

#include <curl/curl.h>

#include <QString>
#include <QUrl>

#include "core/config.h"
#include "core/lazy_lib.h"
#include "core/secrets.h"

namespace net {

namespace {

std::atomic<double> g_backoff_base{0.6};

// libcurl's functions this transport calls. On Linux the library is loaded the first time a
// client is made, not with the program (core/lazy_lib.h): it brings a score of libraries (TLS,
// Kerberos, LDAP, SSH and more) that the program's start does not need. Elsewhere it is linked as
// usual.
struct CurlApi
{
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_reset) easy_reset = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    bool loaded = false;
};

CurlApi load_curl()
{
    CurlApi api;
#if defined(__linux__)
    try {
        const lazy_lib::Library lib = lazy_lib::open(lazy_lib::LIBCURL);
        const auto get = [&lib](auto& fn, const char* name) {
            fn = lazy_lib::function<std::remove_reference_t<decltype(fn)>>(lib, name);
        };
        get(api.global_init, "curl_global_init");
        get(api.easy_init, "curl_easy_init");
        get(api.easy_cleanup, "curl_easy_cleanup");
        get(api.easy_reset, "curl_easy_reset");
        get(api.easy_setopt, "curl_easy_setopt");
        get(api.easy_perform, "curl_easy_perform");
        get(api.easy_getinfo, "curl_easy_getinfo");
        get(api.slist_append, "curl_slist_append");
        get(api.slist_free_all, "curl_slist_free_all");
        api.loaded = true;
    } catch (const util::Error&) {
        return api; // every request then fails as a transport that could not start
    }
#else
    api.global_init = curl_global_init;
    api.easy_init = curl_easy_init;
    api.easy_cleanup = curl_easy_cleanup;
    api.easy_reset = curl_easy_reset;
    api.easy_setopt = curl_easy_setopt;
    api.easy_perform = curl_easy_perform;
    api.easy_getinfo = curl_easy_getinfo;
    api.slist_append = curl_slist_append;
    api.slist_free_all = curl_slist_free_all;
    api.loaded = true;
#endif
    api.global_init(CURL_GLOBAL_DEFAULT);
    return api;
}

// The functions, loaded and initialised once; `loaded` is false when the library is missing.
const CurlApi& curl()
{
    static const CurlApi api = load_curl();
    return api;
}

bool is_retry_status(long s)
{
    return s == 429 || s == 500 || s == 502 || s == 503 || s == 504;
}

// What one transfer saw, for the callbacks.
struct Transfer
{
    const Request* req = nullptr;
    Response* resp = nullptr;
    std::chrono::steady_clock::time_point last_data;
    bool got_data = false; // some body bytes arrived (a streamed body cannot be repeated)
    bool read_timed_out = false;
    bool cancelled = false;
    bool stopped_by_reader = false;
    bool head_told = false;    // the streamed reader was shown the answer's head
    bool has_location = false; // the answer's head holds a Location
    std::size_t skipped = 0;   // bytes of a redirect's own body, read and dropped
    bool stopped_for_redirect = false;
};

// The statuses whose Location the transport follows.
bool is_redirect(long s)
{
    return s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
}

// The part of an error answer kept when the caller reads the body as a stream.
constexpr size_t MAX_ERROR_BODY = 65536;

size_t on_body(char* ptr, size_t size, size_t n, void* ud)
{
    auto* t = static_cast<Transfer*>(ud);
    const size_t len = size * n;
    t->last_data = std::chrono::steady_clock::now();
    t->got_data = true;
    if (t->has_location && is_redirect(t->resp->status)) {
        // A redirect's own body is not wanted: it is dropped, and a long one is not read to its end.
        t->skipped += len;
        if (t->skipped > MAX_ERROR_BODY) {
            t->stopped_for_redirect = true;
            return 0;
        }
        return len;
    }
    if (t->req->on_data && t->resp->status >= 200 && t->resp->status < 300) {
        if (!t->head_told) {
            t->head_told = true;
            if (t->req->on_head)
                t->req->on_head(*t->resp);
        }
        if (!t->req->on_data(std::string(ptr, len))) {
            t->stopped_by_reader = true;
            return 0;
        }
        return len;
    }
    // A streamed reader bounds what it keeps; an error answer read for it is kept only in part.
    if (t->req->on_data && t->resp->body.size() + len > MAX_ERROR_BODY) {
        t->resp->body.append(ptr, MAX_ERROR_BODY - std::min(MAX_ERROR_BODY, t->resp->body.size()));
        t->stopped_by_reader = true;
        return 0;
    }
    t->resp->body.append(ptr, len);
    return len;
}

size_t on_header(char* ptr, size_t size, size_t n, void* ud)
{
    auto* t = static_cast<Transfer*>(ud);
    const size_t len = size * n;
    std::string line(ptr, len);
    t->last_data = std::chrono::steady_clock::now();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after a 100-continue) starts a fresh header set.
        t->resp->headers.clear();
        t->has_location = false;
        const auto sp = line.find(' ');
        if (sp != std::string::npos) {
            long status = 0;
            std::from_chars(line.data() + sp + 1, line.data() + line.size(), status);
            t->resp->status = status;
        }
        return len;
    }
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        t->resp->headers.emplace_back(line.substr(0, colon), util::trim(line.substr(colon + 1)));
        if (util::lower(t->resp->headers.back().first) == "location" &&
            !t->resp->headers.back().second.empty())
            t->has_location = true;
    }
    return len;
}

int on_progress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(ud);
    if (t->req->cancelled && t->req->cancelled()) {
        t->cancelled = true;
        return 1;
    }
    if (t->req->read_timeout > 0) {
        const double idle =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t->last_data).count();
        if (idle > t->req->read_timeout) {
            t->read_timed_out = true;
            return 1;
        }
    }
    return 0;
}

// Sleeps in short slices so a cancel during a wait is seen within 50 ms.
void wait(double seconds, const Request& req)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (req.cancelled && req.cancelled())
            throw util::SearchCancelled();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The wait a busy server asked for, in seconds (at most 120), or -1: its Retry-After header, else
// the `parameters.retry_after` of a JSON answer (the form the Telegram Bot API uses).
double retry_after(const Response& r)
{
    constexpr double longest = 120;
    if (const std::string v = r.header("Retry-After"); !v.empty()) {
        const auto d = util::parse_number(v);
        return d && *d >= 0 ? std::min(*d, longest) : -1;
    }
    const Json body = parse_json(r.body, false);
    const auto d = util::to_number(util::field(util::field(body, "parameters"), "retry_after"));
    return d && *d >= 0 ? std::min(*d, longest) : -1;
}

// A request that may be repeated after a failure that came once it was sent: a GET whose body
// is not streamed to the caller.
bool is_plain_get(const Request& r)
{
    return (r.method == "GET" || r.method == "HEAD") && !r.on_data;
}

// The deepest nesting of arrays and objects in `text`, counting brackets outside strings; stops
// counting once `limit` is passed.
int json_depth(std::string_view text, int limit)
{
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char ch : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (ch == '\\')
                escaped = true;
            else if (ch == '"')
                in_string = false;
            continue;
        }
        switch (ch) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit)
                    return deepest;
            }
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return deepest;
}

std::string full_url(const Request& r)
{
    if (r.params.empty())
        return r.url;
    return r.url + (r.url.find('?') == std::string::npos ? "?" : "&") + form_encode(r.params);
}

// The rule of a redirect when its request names none: an http or https address.
bool web_address(const std::string& url)
{
    const QString scheme = QUrl(util::qs(url)).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Both addresses have the same scheme, host and port: credentials given for one may go to the other.
bool same_origin(const std::string& a, const std::string& b)
{
    const QUrl x(util::qs(a));
    const QUrl y(util::qs(b));
    return x.scheme().toLower() == y.scheme().toLower() && x.host().toLower() == y.host().toLower() &&
           x.port(-1) == y.port(-1);
}

// The request as it goes out on one hop of its redirects.
struct Hop
{
    std::string url;
    std::string method;
    std::string body;
    Headers headers; // the defaults with the caller's
};

// Each failure's short text, once without the host and once with it ("%" stands for the host).
struct FailureText
{
    const char* reason;
    const char* with_host;
};
constexpr FailureText UNRESOLVED{"назву сервера не розпізнано", "назву сервера % не розпізнано"};
constexpr FailureText PROXY_UNRESOLVED{"назву проксі-сервера не розпізнано",
                                       "назву проксі-сервера не розпізнано (запит до %)"};
constexpr FailureText REFUSED{"сервер відхилив з'єднання", "сервер % відхилив з'єднання"};
constexpr FailureText NO_CONNECT{"не вдалося з'єднатися з сервером", "не вдалося з'єднатися з %"};
constexpr FailureText CONNECT_TIMEOUT{"сервер не відповів на з'єднання вчасно",
                                      "сервер % не відповів на з'єднання вчасно"};
constexpr FailureText READ_TIMEOUT{"сервер не відповів вчасно", "сервер % не відповів вчасно"};
constexpr FailureText DEADLINE{"сервер не передав відповідь за відведений час",
                               "сервер % не передав відповідь за відведений час"};
constexpr FailureText DROPPED{"з'єднання обірвалося", "з'єднання з % обірвалося"};
constexpr FailureText TLS{"не вдалося встановити захищене з'єднання",
                          "не вдалося встановити захищене з'єднання з %"};
constexpr FailureText CERTIFICATE{"сертифікат сервера не пройшов перевірку",
                                  "сертифікат сервера % не пройшов перевірку"};
constexpr FailureText STATUS{"сервер повертає помилку", "сервер % повертає помилку"};
constexpr FailureText REDIRECTS{"сервер переспрямовує забагато разів",
                                "сервер % переспрямовує забагато разів"};
constexpr FailureText REDIRECT_REFUSED{"сервер переспрямовує на недозволену адресу",
                                       "сервер % переспрямовує на недозволену адресу"};
constexpr FailureText BAD_ADDRESS{"неправильна адреса сервера", "неправильна адреса сервера %"};
constexpr FailureText OTHER{"збій обміну даними з сервером", "збій обміну даними з %"};

const FailureText& text_of(TransportError::Kind k)
{
    switch (k) {
    case TransportError::Kind::Connect:
        return NO_CONNECT;
    case TransportError::Kind::Timeout:
        return READ_TIMEOUT;
    case TransportError::Kind::Dropped:
        return DROPPED;
    case TransportError::Kind::Status:
        return STATUS;
    default:
        return OTHER;
    }
}

// The failure in lower case, with and without the host, `detail` in brackets after each.
std::pair<std::string, std::string> wording(const FailureText& t, const std::string& host,
                                            const std::string& detail)
{
    const std::string tail = detail.empty() ? std::string() : " (" + detail + ")";
    std::string reason = t.reason + tail;
    if (host.empty())
        return {reason, reason};
    return {std::move(reason), util::replace_all(t.with_host, "%", host) + tail};
}

std::string capitalised(const std::string& s)
{
    QString q = util::qs(s);
    if (!q.isEmpty())
        q[0] = q[0].toUpper();
    return util::ss(q);
}

} // namespace

std::string Response::header(const std::string& name) const
{
    const std::string want = util::lower(name);
    for (const auto& [k, v] : headers)
        if (util::lower(k) == want)
            return v;
    return {};
}

Json Response::json() const
{
    Json j = parse_json(body, false);
    if (j.is_discarded())
        throw util::Error("Сервер " + config::host_of(url) + " повернув відповідь, що не є JSON");
    return j;
}

TransportError::TransportError(Kind kind, std::string host, std::pair<std::string, std::string> text,
                               long last_status, bool unreachable)
    : util::Error(capitalised(text.second)), m_kind(kind), m_host(std::move(host)),
      m_last_status(last_status), m_reason(std::move(text.first)), m_inline(std::move(text.second)),
      m_unreachable(unreachable)
{
}

TransportError::TransportError(Kind kind, std::string host, std::string detail, long last_status)
    : TransportError(kind, host, wording(text_of(kind), host, secrets::mask(detail)), last_status, false)
{
}

TransportError TransportError::from_curl(int curl_code, std::string host, long os_errno, bool connected)
{
    Kind kind = Kind::Other;
    const FailureText* text = &OTHER;
    bool unreachable = false;
    switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
        kind = Kind::Connect;
        text = &UNRESOLVED;
        unreachable = true;
        break;
    case CURLE_COULDNT_RESOLVE_PROXY:
        kind = Kind::Connect;
        text = &PROXY_UNRESOLVED;
        unreachable = true;
        break;
    case CURLE_COULDNT_CONNECT:
        kind = Kind::Connect;
        unreachable = os_errno == ECONNREFUSED;
        text = unreachable ? &REFUSED : &NO_CONNECT;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        kind = connected ? Kind::Timeout : Kind::Connect;
        text = connected ? &READ_TIMEOUT : &CONNECT_TIMEOUT;
        break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        kind = Kind::Dropped;
        text = &DROPPED;
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
        text = &TLS;
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        text = &CERTIFICATE;
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        text = &REDIRECTS;
        break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        text = &BAD_ADDRESS;
        break;
    default:
        break;
    }
    auto text_pair = wording(*text, host, {});
    TransportError e(kind, std::move(host), std::move(text_pair), 0, unreachable);
    e.m_unresolved = curl_code == CURLE_COULDNT_RESOLVE_HOST;
    e.m_tls = kind == Kind::Other && (text == &TLS || text == &CERTIFICATE);
    return e;
}

TransportError TransportError::deadline_passed(std::string host)
{
    auto text = wording(DEADLINE, host, {});
    TransportError e(Kind::Timeout, std::move(host), std::move(text), 0, false);
    e.m_deadline = true;
    return e;
}

TransportError TransportError::refused_redirect(std::string host)
{
    auto text = wording(REDIRECT_REFUSED, host, {});
    TransportError e(Kind::Other, std::move(host), std::move(text), 0, false);
    e.m_redirect_refused = true;
    return e;
}

HttpClient::HttpClient()
{
    m_curl = curl().loaded ? curl().easy_init() : nullptr;
}

HttpClient::~HttpClient()
{
    if (m_curl)
        curl().easy_cleanup(static_cast<CURL*>(m_curl));
}

void HttpClient::set_backoff_base(double seconds)
{
    g_backoff_base = seconds;
}

namespace {

// One exchange of a request's hop, with no redirect followed; `redirect_to` gets the absolute
// address of a redirect to follow.
Response transfer(void* handle, const Request& req, const Hop& hop, bool fresh_connection, double total_left,
                  std::string& redirect_to)
{
    CURL* c = static_cast<CURL*>(handle);
    if (!c) // the library is missing or made no handle: no transfer can start
        throw TransportError::from_curl(CURLE_FAILED_INIT, config::host_of(hop.url), 0, false);
    curl().easy_reset(c);
    Response resp;
    Transfer t;
    t.req = &req;
    t.resp = &resp;
    t.last_data = std::chrono::steady_clock::now();

    curl().easy_setopt(c, CURLOPT_URL, hop.url.c_str());
    // Redirects are followed one hop at a time by attempt(), which tests each address first.
    curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl().easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl().easy_setopt(c, CURLOPT_MAXCONNECTS, 16L);
    if (fresh_connection) {
        // On a reused connection that closes before any answer, libcurl sends the request again
        // by itself; a request that must go out once gets a connection of its own, closed after.
        curl().easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
        curl().easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    }
    curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl().easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl().easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl().easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    if (req.connect_timeout > 0)
        curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout * 1000));
    // Rounded up: the limit handed on is never shorter than the time the request has left.
    if (total_left > 0)
        curl().easy_setopt(c, CURLOPT_TIMEOUT_MS,
                           std::max(1L, static_cast<long>(std::ceil(total_left * 1000))));

    curl_slist* hl = nullptr;
    for (const auto& [k, v] : hop.headers)
        hl = curl().slist_append(hl, (k + ": " + v).c_str());
    hl = curl().slist_append(hl, "Expect:");
    curl().easy_setopt(c, CURLOPT_HTTPHEADER, hl);

    if (hop.method == "GET") {
        curl().easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "POST") {
        curl().easy_setopt(c, CURLOPT_POST, 1L);
        curl().easy_setopt(c, CURLOPT_POSTFIELDS, hop.body.c_str());
        curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    } else {
        curl().easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        if (!hop.body.empty()) {
            curl().easy_setopt(c, CURLOPT_POSTFIELDS, hop.body.c_str());
            curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
        }
    }

    const CURLcode rc = curl().easy_perform(c);
    curl().slist_free_all(hl);
    char* eff = nullptr;
    curl().easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff);
    resp.url = eff ? eff : hop.url;
    const std::string host = config::host_of(hop.url);

    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.stopped_for_redirect)) {
        if (t.has_location && is_redirect(resp.status)) {
            // The Location resolved against this hop's address by libcurl itself, so the address
            // tested is the one that would be fetched.
            char* next = nullptr;
            curl().easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
            if (next && *next)
                redirect_to = next;
        }
        return resp;
    }
    if (t.cancelled)
        throw util::SearchCancelled();
    if (rc == CURLE_WRITE_ERROR && t.stopped_by_reader)
        return resp; // the reader had what it needed
    if (t.read_timed_out)
        throw TransportError(TransportError::Kind::Timeout, host, "");
    double connected = 0;
    curl().easy_getinfo(c, CURLINFO_CONNECT_TIME, &connected);
    long os_errno = 0;
    curl().easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
    // A time-out counts as a failure to connect only when no connection was made and no byte
    // of the request went out.
    long sent = 0;
    curl().easy_getinfo(c, CURLINFO_REQUEST_SIZE, &sent);
    const bool reached = connected > 0 || sent > 0;
    // The read time-out is watched by on_progress, so libcurl's own time-out is either the
    // connect limit, which applies only before a connection stands, or the whole-exchange limit.
    if (rc == CURLE_OPERATION_TIMEDOUT && total_left > 0 &&
        (reached || req.connect_timeout <= 0 || total_left <= req.connect_timeout))
        throw TransportError::deadline_passed(host);
    throw TransportError::from_curl(rc, host, os_errno, reached);
}

} // namespace

Response HttpClient::attempt(const Request& req, bool fresh_connection)
{
    Hop hop{full_url(req), req.method, req.body, {}};
    hop.headers = {{"User-Agent", user_agent()},
                   {"Accept", "application/json, text/html;q=0.9, */*;q=0.8"},
                   {"Accept-Language", "uk-UA,uk;q=0.9,en;q=0.8"}};
    for (const auto& [k, v] : req.headers) {
        bool replaced = false;
        for (auto& [mk, mv] : hop.headers)
            if (util::lower(mk) == util::lower(k)) {
                mv = v;
                replaced = true;
            }
        if (!replaced)
            hop.headers.emplace_back(k, v);
    }
    for (const auto& [k, v] : hop.headers)
        if (util::lower(k) == "authorization") {
            // The credentials after the scheme word: masked in every text from now on, should an
            // answer echo them.
            const auto blank = v.find(' ');
            secrets::remember(blank == std::string::npos ? v : v.substr(blank + 1));
        }
    const auto start = std::chrono::steady_clock::now();
    for (long hops = 0;; ++hops) {
        double total_left = 0;
        if (req.total_timeout > 0) {
            total_left = req.total_timeout -
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (total_left <= 0)
                throw TransportError::deadline_passed(config::host_of(hop.url));
        }
        std::string next;
        Response resp = transfer(m_curl, req, hop, fresh_connection, total_left, next);
        if (next.empty())
            return resp;
        // A redirect: its address is tested before anything is sent there.
        const std::string host = config::host_of(hop.url);
        if (!(req.redirect_allowed ? req.redirect_allowed(next) : web_address(next)))
            throw TransportError::refused_redirect(host);
        if (hops >= req.max_redirects)
            throw TransportError::from_curl(CURLE_TOO_MANY_REDIRECTS, host, 0, true);
        if (req.cancelled && req.cancelled())
            throw util::SearchCancelled();
        // As browsers do: 303 turns every request but HEAD into a GET, 301 and 302 turn a POST
        // into one; 307 and 308 repeat the request as it was.
        if ((resp.status == 303 && hop.method != "HEAD") ||
            ((resp.status == 301 || resp.status == 302) && hop.method == "POST")) {
            hop.method = "GET";
            hop.body.clear();
            std::erase_if(hop.headers, [](const auto& h) { return util::lower(h.first) == "content-type"; });
        }
        // A body (a prompt, a form) goes only where the request's credentials may go: a 307 or
        // 308 that would send it on to another origin ends the request before anything goes there.
        if (!hop.body.empty() && !same_origin(hop.url, next))
            throw TransportError::refused_redirect(host);
        // Credentials and cookies go only to the origin they were given for.
        if (!same_origin(hop.url, next))
            std::erase_if(hop.headers, [](const auto& h) {
                const std::string k = util::lower(h.first);
                return k == "authorization" || k == "cookie";
            });
        hop.url = std::move(next);
    }
}

Response HttpClient::send(const Request& req)
{
    constexpr int max_repeats = 3;
    int repeats = 0;
    const double base = g_backoff_base.load();
    auto backoff = [&](int n) { return n == 0 ? 0.0 : base * std::pow(2.0, n); };
    while (true) {
        try {
            if (req.before_attempt)
                req.before_attempt();
            Response r = attempt(req, false);
            if (!is_retry_status(r.status))
                return r;
            if (repeats >= max_repeats && req.keep_last_answer)
                return r;
            if (repeats >= max_repeats)
                throw TransportError(TransportError::Kind::Status, config::host_of(req.url),
                                     "HTTP " + std::to_string(r.status), r.status);
            double w = (r.status == 429 || r.status == 503) ? retry_after(r) : -1;
            wait(w >= 0 ? w : backoff(repeats), req);
            ++repeats;
        } catch (const TransportError& e) {
            // A failure to connect is repeated for every request: nothing reached the server.
            // Another failure (a TLS handshake, a reply that is not HTTP, a broken compressed
            // body) may come after the request went out, so only a plain GET is repeated then.
            // A refused redirect would only be refused again.
            const bool repeatable =
                !e.redirect_refused() && (e.kind() == TransportError::Kind::Connect ||
                                          (e.kind() == TransportError::Kind::Other && is_plain_get(req)));
            if (!repeatable || repeats >= max_repeats)
                throw;
            wait(backoff(repeats), req);
            ++repeats;
        }
    }
}

Response HttpClient::send_once(const Request& req)
{
    if (req.before_attempt)
        req.before_attempt();
    return attempt(req, true);
}

Request get_request(const std::string& url, const Headers& params, double timeout, const Headers& headers)
{
    Request r;
    r.url = url;
    r.params = params;
    r.headers = headers;
    r.connect_timeout = timeout;
    r.read_timeout = timeout;
    return r;
}

Request form_request(const std::string& url, const Headers& fields, double timeout, const Headers& headers)
{
    Request r;
    r.method = "POST";
    r.url = url;
    r.body = form_encode(fields);
    r.headers = headers;
    r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    r.connect_timeout = timeout;
    r.read_timeout = timeout;
    return r;
}

Request json_request(const std::string& url, const Json& body, double timeout, const Headers& headers)
{
    Request r;
    r.method = "POST";
    r.url = url;
    r.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    r.headers = headers;
    r.headers.emplace_back("Content-Type", "application/json");
    r.connect_timeout = timeout;
    r.read_timeout = timeout;
    return r;
}

Response HttpClient::get(const std::string& url, const Headers& params, double timeout,
                         const Headers& headers)
{
    return send(get_request(url, params, timeout, headers));
}

Response HttpClient::post_form(const std::string& url, const Headers& fields, double timeout,
                               const Headers& headers)
{
    return send(form_request(url, fields, timeout, headers));
}

Response HttpClient::post_json(const std::string& url, const Json& body, double timeout,
                               const Headers& headers)
{
    return send(json_request(url, body, timeout, headers));
}

Json parse_json(std::string_view text, bool allow_exceptions)
{
    // Parsing itself copes with any depth, but copying or comparing a value recurses once per
    // level: refuse deep text before any value is built.
    if (json_depth(text, MAX_JSON_DEPTH) > MAX_JSON_DEPTH) {
        if (allow_exceptions)
            throw util::Error("JSON вкладено глибше за " + std::to_string(MAX_JSON_DEPTH) + " рівнів");
        return Json(Json::value_t::discarded);
    }
    return Json::parse(text, nullptr, allow_exceptions);
}

std::unique_ptr<HttpClient> make_session()
{
    return std::make_unique<HttpClient>();
}

HttpClient& http()
{
    thread_local std::unique_ptr<HttpClient> client = make_session();
    return *client;
}

std::string url_encode(const std::string& s)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string form_encode(const Headers& fields)
{
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty())
            out += '&';
        out += url_encode(k) + '=' + url_encode(v);
    }
    return out;
}

std::string user_agent()
{
    return config::APP_NAME_LATIN + "/" + config::APP_VERSION +
           " (+desktop app for public procurement analysis; uses Prozorro public API)";
}

} // namespace net
