// The local HTTP server as a module of its own (korvelin_http), loaded the first time the capture
// receiver starts: cpp-httplib and the TLS and compression libraries it brings are then not
// loaded at every start of the program. Its one entry point hands out the server and the form
// parser (see http_module::Interface); the handlers see plain records, copied from the library's
// request and answer, and their answer is copied back.
#include "works/http_module/local_server.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include <httplib.h>

namespace {

using namespace http_module;

Request plain(const httplib::Request& req)
{
    Request out;
    out.method = req.method;
    out.path = req.path;
    out.body = req.body;
    out.headers = Headers(req.headers.begin(), req.headers.end());
    out.params = req.params;
    return out;
}

Response plain(const httplib::Response& res)
{
    Response out;
    out.status = res.status;
    out.body = res.body;
    out.headers = Headers(res.headers.begin(), res.headers.end());
    return out;
}

void write_back(Response& from, httplib::Response& to)
{
    to.status = from.status;
    to.body = std::move(from.body);
    to.headers = httplib::Headers(from.headers.begin(), from.headers.end());
}

// Runs a handler on the plain records and writes its answer back, also what it set before a throw
// (the library answers the throw itself, as it would a handler of its own).
template <class F> auto call(const F& handler, const httplib::Request& req, httplib::Response& res)
{
    const Request in = plain(req);
    Response out = plain(res);
    try {
        if constexpr (std::is_void_v<decltype(handler(in, out))>) {
            handler(in, out);
            write_back(out, res);
        } else {
            const auto result = handler(in, out);
            write_back(out, res);
            return result;
        }
    } catch (...) {
        write_back(out, res);
        throw;
    }
}

// Every request in a thread of its own, at most `max` at once; after_request runs in the thread
// once the request has ended. shutdown() waits for the threads still running.
class ThreadPerRequest final : public httplib::TaskQueue
{
public:
    ThreadPerRequest(int max, std::function<void()> after) : m_max(max), m_after(std::move(after)) {}

    void enqueue(std::function<void()> fn) override
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_running < m_max; });
        ++m_running;
        lock.unlock();
        std::thread([this, fn = std::move(fn)]() mutable {
            try {
                fn();
            } catch (...) {
                // The library answers every request itself; nothing may leave the thread.
            }
            fn = nullptr;
            if (m_after) {
                try {
                    m_after();
                } catch (...) {
                }
            }
            std::lock_guard done(m_mutex);
            --m_running;
            m_cv.notify_all();
        }).detach();
    }
    void shutdown() override
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_running == 0; });
    }

private:
    const int m_max;
    const std::function<void()> m_after;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_running = 0;
};

// The library's server listens with a queue of 5 connections waiting to be accepted; more
// requests sent at once would wait out a repeated connection attempt, or fail a client's short
// connection time-out. The socket listens again with a longer queue.
class WideServer final : public httplib::Server
{
public:
    void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
};

class LocalServer final : public http_module::Server
{
public:
    explicit LocalServer(Setup setup) : m_setup(std::move(setup))
    {
        const int max_requests = m_setup.max_requests;
        const std::function<void()> after = m_setup.after_request;
        m_server.new_task_queue = [max_requests, after] { return new ThreadPerRequest(max_requests, after); };
        m_server.set_keep_alive_max_count(m_setup.keep_alive_max_count);
        m_server.set_read_timeout(m_setup.read_timeout_s, 0);
        m_server.set_payload_max_length(m_setup.max_body);
        // Without the library's default SO_REUSEPORT, so a port another program listens on is
        // refused instead of shared with it.
        m_server.set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
        });
        using R = httplib::Server::HandlerResponse;
        if (m_setup.before_routing)
            m_server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
                return call(m_setup.before_routing, req, res) ? R::Handled : R::Unhandled;
            });
        for (const Route& route : m_setup.routes) {
            httplib::Server::Handler handler = [&route](const httplib::Request& req, httplib::Response& res) {
                call(route.handler, req, res);
            };
            if (route.method == "GET")
                m_server.Get(route.pattern, std::move(handler));
            else if (route.method == "POST")
                m_server.Post(route.pattern, std::move(handler));
            else
                throw std::invalid_argument("no routes for the method " + route.method);
        }
        if (m_setup.on_error)
            m_server.set_error_handler(httplib::Server::HandlerWithResponse(
                [this](const httplib::Request& req, httplib::Response& res) {
                    return call(m_setup.on_error, req, res) ? R::Handled : R::Unhandled;
                }));
    }

    int bind(const std::string& host, int port) override
    {
        errno = 0;
        if (!m_server.bind_to_port(host, port))
            return errno ? errno : -1;
        m_server.widen_backlog();
        return 0;
    }
    void run() override { m_server.listen_after_bind(); }
    void stop() override { m_server.stop(); }
    bool is_running() const override { return m_server.is_running(); }

private:
    const Setup m_setup; // the routes' handlers are referred to where they are kept here
    WideServer m_server;
};

std::unique_ptr<http_module::Server> make_server(Setup setup)
{
    return std::make_unique<LocalServer>(std::move(setup));
}

Params parse_form(const std::string& text)
{
    Params fields;
    httplib::detail::parse_query_text(text, fields);
    return fields;
}

} // namespace

// See http_module::InterfaceFunction.
extern "C" __attribute__((visibility("default"))) const http_module::Interface* korvelin_http_interface()
{
    static const Interface offered{make_server, parse_form};
    return &offered;
}

static_assert(std::is_same_v<decltype(&korvelin_http_interface), InterfaceFunction>);
