#include "core/net.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

#include <curl/curl.h>

#include "core/config.h"

namespace net {

namespace {

std::atomic<double> g_backoff_base{0.6};

struct CurlGlobal
{
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensure_global()
{
    static CurlGlobal g;
    (void)g;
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
};

size_t on_body(char* ptr, size_t size, size_t n, void* ud)
{
    auto* t = static_cast<Transfer*>(ud);
    const size_t len = size * n;
    t->last_data = std::chrono::steady_clock::now();
    t->got_data = true;
    if (t->req->on_data && t->resp->status >= 200 && t->resp->status < 300) {
        if (!t->req->on_data(std::string(ptr, len))) {
            t->stopped_by_reader = true;
            return 0;
        }
        return len;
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
        // A new status line (after a redirect or 100-continue) starts a fresh header set.
        t->resp->headers.clear();
        const auto sp = line.find(' ');
        if (sp != std::string::npos) {
            long status = 0;
            std::from_chars(line.data() + sp + 1, line.data() + line.size(), status);
            t->resp->status = status;
        }
        return len;
    }
    const auto colon = line.find(':');
    if (colon != std::string::npos)
        t->resp->headers.emplace_back(line.substr(0, colon), util::trim(line.substr(colon + 1)));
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

double retry_after(const Response& r)
{
    const std::string v = r.header("Retry-After");
    if (v.empty())
        return -1;
    const auto d = util::parse_number(v);
    if (d && *d >= 0)
        return std::min(*d, 120.0);
    return -1;
}

std::string full_url(const Request& r)
{
    if (r.params.empty())
        return r.url;
    return r.url + (r.url.find('?') == std::string::npos ? "?" : "&") + form_encode(r.params);
}

std::string describe(TransportError::Kind k)
{
    switch (k) {
    case TransportError::Kind::Connect:
        return "не вдалося з'єднатися";
    case TransportError::Kind::Timeout:
        return "сервер не відповів вчасно";
    case TransportError::Kind::Dropped:
        return "з'єднання обірвалося";
    case TransportError::Kind::Status:
        return "сервер повертає помилку";
    default:
        return "помилка мережі";
    }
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
    try {
        return Json::parse(body);
    } catch (const std::exception&) {
        throw util::Error("Сервер " + config::host_of(url) + " повернув відповідь, що не є JSON");
    }
}

TransportError::TransportError(Kind kind, std::string host, std::string detail, long last_status)
    : util::Error("Помилка мережі (" + host + "): " + describe(kind) +
                  (detail.empty() ? "" : " — " + detail)),
      m_kind(kind), m_host(std::move(host)), m_last_status(last_status)
{
}

HttpClient::HttpClient()
{
    ensure_global();
    m_curl = curl_easy_init();
}

HttpClient::~HttpClient()
{
    curl_easy_cleanup(static_cast<CURL*>(m_curl));
}

void HttpClient::set_backoff_base(double seconds)
{
    g_backoff_base = seconds;
}

Response HttpClient::attempt(const Request& req)
{
    CURL* c = static_cast<CURL*>(m_curl);
    curl_easy_reset(c);
    Response resp;
    Transfer t;
    t.req = &req;
    t.resp = &resp;
    t.last_data = std::chrono::steady_clock::now();

    const std::string url = full_url(req);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_MAXCONNECTS, 16L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    if (req.connect_timeout > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout * 1000));
    if (req.total_timeout > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout * 1000));

    Headers merged = {{"User-Agent", user_agent()},
                      {"Accept", "application/json, text/html;q=0.9, */*;q=0.8"},
                      {"Accept-Language", "uk-UA,uk;q=0.9,en;q=0.8"}};
    for (const auto& [k, v] : req.headers) {
        bool replaced = false;
        for (auto& [mk, mv] : merged)
            if (util::lower(mk) == util::lower(k)) {
                mv = v;
                replaced = true;
            }
        if (!replaced)
            merged.emplace_back(k, v);
    }
    curl_slist* hl = nullptr;
    for (const auto& [k, v] : merged)
        hl = curl_slist_append(hl, (k + ": " + v).c_str());
    hl = curl_slist_append(hl, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, hl);

    if (req.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        if (!req.body.empty()) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.c_str());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        }
    }

    const CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(hl);
    char* eff = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff);
    resp.url = eff ? eff : url;
    const std::string host = config::host_of(req.url);

    if (rc == CURLE_OK)
        return resp;
    if (t.cancelled)
        throw util::SearchCancelled();
    if (rc == CURLE_WRITE_ERROR && t.stopped_by_reader)
        return resp; // the reader had what it needed
    if (t.read_timed_out)
        throw TransportError(TransportError::Kind::Timeout, host, "");
    long connect_code = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    double connected = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME, &connected);
    switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        throw TransportError(TransportError::Kind::Connect, host, curl_easy_strerror(rc));
    case CURLE_OPERATION_TIMEDOUT:
        throw TransportError(connected > 0 ? TransportError::Kind::Timeout : TransportError::Kind::Connect,
                             host, "");
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        throw TransportError(TransportError::Kind::Dropped, host, curl_easy_strerror(rc));
    default:
        throw TransportError(TransportError::Kind::Other, host, curl_easy_strerror(rc));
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
            Response r = attempt(req);
            if (!is_retry_status(r.status))
                return r;
            if (repeats >= max_repeats)
                throw TransportError(TransportError::Kind::Status, config::host_of(req.url),
                                     "HTTP " + std::to_string(r.status), r.status);
            double w = (r.status == 429 || r.status == 503) ? retry_after(r) : -1;
            wait(w >= 0 ? w : backoff(repeats), req);
            ++repeats;
        } catch (const TransportError& e) {
            const bool repeatable =
                e.kind() == TransportError::Kind::Connect || e.kind() == TransportError::Kind::Other;
            if (!repeatable || repeats >= max_repeats ||
                (req.on_data && e.kind() != TransportError::Kind::Connect))
                throw;
            wait(backoff(repeats), req);
            ++repeats;
        }
    }
}

Response HttpClient::send_once(const Request& req)
{
    return attempt(req);
}

Response HttpClient::get(const std::string& url, const Headers& params, double timeout,
                         const Headers& headers)
{
    Request r;
    r.url = url;
    r.params = params;
    r.headers = headers;
    r.connect_timeout = timeout;
    r.read_timeout = timeout;
    return send(r);
}

Response HttpClient::post_form(const std::string& url, const Headers& fields, double timeout,
                               const Headers& headers)
{
    Request r;
    r.method = "POST";
    r.url = url;
    r.body = form_encode(fields);
    r.headers = headers;
    r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    r.connect_timeout = timeout;
    r.read_timeout = timeout;
    return send(r);
}

Response HttpClient::post_json(const std::string& url, const Json& body, double timeout,
                               const Headers& headers)
{
    Request r;
    r.method = "POST";
    r.url = url;
    r.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    r.headers = headers;
    r.headers.emplace_back("Content-Type", "application/json");
    r.connect_timeout = timeout;
    r.read_timeout = timeout;
    return send(r);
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
