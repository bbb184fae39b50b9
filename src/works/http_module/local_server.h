#pragma once
// The interface of the local HTTP server module (the Qt plugin korvelin_http, loaded through
// core/modules.h the first time the capture receiver starts, so the program's start does not load
// the HTTP library and the TLS and compression libraries it brings). The module and the program are
// built by the same compiler against the same standard library and Qt, so strings, functions and
// virtual classes cross between them as they are. The module's root object is the `HttpModule`.

#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QtPlugin>

namespace http_module {

// The module's file name without the platform's prefix and suffix.
inline constexpr const char* MODULE_NAME = "korvelin_http";

// Header names compare without regard to ASCII case.
struct NoCase
{
    bool operator()(const std::string& a, const std::string& b) const
    {
        const auto lower = [](unsigned char c) -> int { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
        const std::size_t n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i) {
            const int x = lower(static_cast<unsigned char>(a[i]));
            const int y = lower(static_cast<unsigned char>(b[i]));
            if (x != y)
                return x < y;
        }
        return a.size() < b.size();
    }
};
// Several values of one name keep the order they came in.
using Headers = std::multimap<std::string, std::string, NoCase>;
using Params = std::multimap<std::string, std::string>;

// A request as the server read it: the query's parameters, and a form body's fields once its body
// is read, in `params`.
struct Request
{
    std::string method;
    std::string path;
    std::string body;
    Headers headers;
    Params params;

    bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
    // The first value of the header, or "" when there is none.
    std::string header(const std::string& name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    // The first value of the parameter, or "".
    std::string param(const std::string& name) const
    {
        const auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    }
};

// The answer. `status` -1 means none set yet: the server makes it 200 for a request handled, 404
// for one no route took. Headers the handlers set before are kept: each handler sees the answer
// as the previous ones left it.
struct Response
{
    int status = -1;
    std::string body;
    Headers headers;

    // Adds a header (a second one of the same name is sent too).
    void set_header(const std::string& name, const std::string& value) { headers.emplace(name, value); }
    // The body and its Content-Type, replacing an earlier one.
    void set_content(std::string content, const std::string& content_type)
    {
        body = std::move(content);
        headers.erase("Content-Type");
        headers.emplace("Content-Type", content_type);
    }
};

using Handler = std::function<void(const Request&, Response&)>;
// A handler that may leave the request to the server: true when it answered.
using Hook = std::function<bool(const Request&, Response&)>;

// A route: `pattern` a regular expression the whole path must match; routes are tried in their
// order. GET routes also answer HEAD. Methods: GET and POST.
struct Route
{
    std::string method;
    std::string pattern;
    Handler handler;
};

// How a server reads and answers. Every connection runs in a thread of its own, at most
// `max_connections` at once (a further connection waits for one to end). A request's head is read
// first, holding no request slot, so clients slow to send their heads hold up nobody else; then
// the request waits for one of `max_requests` slots, a quarter of which only requests without a
// body (a GET such as /ping) may take, so clients slow to send their bodies cannot hold every slot
// either. Head and body are each read within `request_timeout_s`. The socket listens with the
// system's longest queue of connections waiting to be accepted, and takes SO_REUSEADDR but not
// SO_REUSEPORT, so a port another program listens on is refused instead of shared with it.
struct Setup
{
    std::size_t max_body = 0;       // a longer body is read off and answered 413
    std::time_t read_timeout_s = 5; // for each read from a connection
    // For a request's head, from the wait for its first byte, and again for its body, from the
    // moment it takes its slot: a client that sends a byte now and then (each read in time) is cut
    // off when it is over. The handler's own time does not count.
    std::time_t request_timeout_s = 10;
    std::size_t keep_alive_max_count = 1; // requests served on one connection
    int max_requests = 32;
    int max_connections = 256;
    Hook before_routing; // called first, before the body is read; true: answered
    std::vector<Route> routes;
    Hook on_error;                       // every answer with status >= 400, handled or not
    std::function<void()> after_request; // in the request's thread, once it has been answered
};

// A server on one address. A handler's exception is answered 500 (then on_error runs).
class Server
{
public:
    virtual ~Server() = default;
    // Binds and starts listening; 0 when done, else the errno of the failure (-1 when the system
    // named none).
    virtual int bind(const std::string& host, int port) = 0;
    // Serves until stop(); returns once every request has ended.
    virtual void run() = 0;
    // Ends run(); safe from any thread.
    virtual void stop() = 0;
    virtual bool is_running() const = 0;
};

// What the module offers.
class HttpModule
{
public:
    virtual ~HttpModule() = default;
    virtual std::unique_ptr<Server> make_server(Setup setup) const = 0;
    // The fields of an application/x-www-form-urlencoded body (or a query), decoded.
    virtual Params parse_form(const std::string& text) const = 0;
};

} // namespace http_module

#define KORVELIN_HTTP_MODULE_IID "ua.korvelin.HttpModule/1"
Q_DECLARE_INTERFACE(http_module::HttpModule, KORVELIN_HTTP_MODULE_IID)
