#pragma once
// The program's HTTP transport on libcurl. Each thread has its own client (`http()`), which
// keeps its connections alive and repeats requests by the program's policy: up to 3 repeats
// after a failure to connect, another transport failure (a TLS handshake) or a 429/500/502/503/504
// answer, with waits of 0, 1.2 and 2.4 s (or Retry-After on 429/503); never after the answer
// failed to arrive (a read time-out or a connection dropped mid-exchange). A request other than a
// GET is repeated after a failure only when it never reached the server (no connection, name
// look-up failed). `send_once` sends a request exactly once, on a connection of its own. A cancel
// callback stops a transfer in flight and raises SearchCancelled.
//
// Redirects are followed by the transport itself, one hop at a time: the address of each hop is
// tested by the request's `redirect_allowed` before anything is sent there, and credentials go
// only to the origin they were given for; a body is never sent on to another origin (a 307 or 308
// there ends the request as a refused redirect).
//
// Every answer of an outside service is parsed with `parse_json`, which refuses JSON nested
// deeper than MAX_JSON_DEPTH. The credentials of every Authorization header sent are handed to
// `secrets`, so a caller's error text that quotes an answer echoing them masks them.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util.h"

namespace net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response;

struct Request
{
    std::string method = "GET";
    std::string url;
    Headers params;  // appended to the URL as a query string
    Headers headers; // added to or replacing the default headers
    std::string body;
    double connect_timeout = 0; // seconds; 0 means none
    double read_timeout = 0;    // longest silence while waiting for data; 0 means none
    double total_timeout = 0;   // the whole exchange; 0 means none
    long max_redirects = 10;    // redirects followed at most; more fail as a transport error
    // The rule every redirect's address must pass before the request follows it; it is given the
    // absolute address that would be fetched. Empty: any http or https address. A refused hop
    // ends the request with a TransportError (redirect_refused()) and is never repeated.
    std::function<bool(const std::string&)> redirect_allowed;
    // Streamed body: called for each piece as it arrives; return false to stop reading.
    std::function<bool(const std::string&)> on_data;
    // Streamed body: called once with the answer's status and headers before its first piece.
    std::function<void(const Response&)> on_head;
    std::function<bool()> cancelled;
    // Called before every attempt, the repeats included (a caller that paces its requests to a
    // host waits here).
    std::function<void()> before_attempt;
    // When the repeats of a 429/500/502/503/504 answer run out, that last answer is returned
    // instead of raising the TransportError of kind Status.
    bool keep_last_answer = false;
};

struct Response
{
    long status = 0;
    std::string body;
    Headers headers;
    std::string url; // after redirects

    std::string header(const std::string& name) const; // case-insensitive, "" when absent
    bool ok() const { return status >= 200 && status < 300; }
    Json json() const; // throws util::Error when the body is not JSON (or nested too deep)
};

// A transport failure: no answer object reached the caller. The text is a short Ukrainian
// sentence that names the host only, never the query string, so keys in URLs stay out of
// messages and logs: "Сервер api.example.org відхилив з'єднання". A caller that words its own
// prefix takes `reason()` (no host) or `inline_text()` (the sentence in lower case) instead.
class TransportError : public util::Error
{
public:
    enum class Kind { Connect, Timeout, Dropped, Other, Status };
    // `detail` is a short Ukrainian addition put in brackets after the kind's text ("HTTP 503").
    TransportError(Kind kind, std::string host, std::string detail, long last_status = 0);
    // A failed libcurl transfer: the code picks the kind and the text; `os_errno` tells a refused
    // connection from other failures to connect, `connected` a read time-out from a connect one.
    static TransportError from_curl(int curl_code, std::string host, long os_errno, bool connected);

    Kind kind() const { return m_kind; }
    long last_status() const { return m_last_status; }
    const std::string& host() const { return m_host; }
    // The failure without the host, in lower case: "сервер відхилив з'єднання".
    const std::string& reason() const { return m_reason; }
    // The whole text in lower case, to follow a caller's prefix: "сервер <host> відхилив з'єднання".
    const std::string& inline_text() const { return m_inline; }
    // The host could not be reached at all: its name did not resolve or it refused the connection.
    bool unreachable() const { return m_unreachable; }
    // The host's name did not resolve.
    bool unresolved() const { return m_unresolved; }
    // The request's whole-exchange limit (`total_timeout`) ran out, as opposed to a silence longer
    // than the read time-out or a connection that took too long; the kind is Timeout.
    bool deadline() const { return m_deadline; }
    // The secure handshake or the server's certificate failed.
    bool tls() const { return m_tls; }
    // A redirect led to an address the request's rule does not allow; nothing was sent there.
    bool redirect_refused() const { return m_redirect_refused; }
    // The failure of a redirect to an address its request does not allow, named by `host`, the
    // host that sent the redirect.
    static TransportError refused_redirect(std::string host);
    // The failure of a request whose `total_timeout` ran out, on its way to `host`.
    static TransportError deadline_passed(std::string host);

private:
    // `text`: the reason and the inline text.
    TransportError(Kind kind, std::string host, std::pair<std::string, std::string> text, long last_status,
                   bool unreachable);

    Kind m_kind;
    std::string m_host;
    long m_last_status;
    std::string m_reason;
    std::string m_inline;
    bool m_unreachable;
    bool m_unresolved = false;
    bool m_tls = false;
    bool m_redirect_refused = false;
    bool m_deadline = false;
};

// The three plain requests, written here once: a GET with a query string, a form POST and a JSON
// POST (the body dumped with invalid UTF-8 replaced). `timeout` is both the connect and the read
// time-out; the caller's headers come first, then the body's Content-Type. A caller adds what
// its request needs beyond that (a cancel, a streamed reader, another read time-out) to the result
// and sends it; the client's get/post_form/post_json send them as they are.
Request get_request(const std::string& url, const Headers& params = {}, double timeout = 30,
                    const Headers& headers = {});
Request form_request(const std::string& url, const Headers& fields, double timeout = 30,
                     const Headers& headers = {});
Request json_request(const std::string& url, const Json& body, double timeout = 30,
                     const Headers& headers = {});

class HttpClient
{
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    Response send(const Request& request);      // with the repeat policy
    Response send_once(const Request& request); // exactly one attempt, on a fresh connection

    Response get(const std::string& url, const Headers& params = {}, double timeout = 30,
                 const Headers& headers = {});
    Response post_form(const std::string& url, const Headers& fields, double timeout = 30,
                       const Headers& headers = {});
    Response post_json(const std::string& url, const Json& body, double timeout = 30,
                       const Headers& headers = {});

    // Waits before repeats, in seconds; tests shorten them.
    static void set_backoff_base(double seconds);

private:
    Response attempt(const Request& request, bool fresh_connection);
    void* m_curl;
};

// The deepest nesting of arrays and objects accepted in outside JSON.
inline constexpr int MAX_JSON_DEPTH = 256;
// Parses outside JSON (an answer, a streamed event, a model's content), refusing text nested
// deeper than MAX_JSON_DEPTH before any value is built. Like Json::parse: throws on bad or too
// deep text, or with `allow_exceptions` false returns a discarded value.
Json parse_json(std::string_view text, bool allow_exceptions = true);

// The calling thread's client, made on first use and kept for the thread's life.
HttpClient& http();
// Builds one client (used only by http()).
std::unique_ptr<HttpClient> make_session();

std::string url_encode(const std::string& s);
std::string form_encode(const Headers& fields);
std::string user_agent();

} // namespace net
