// The local HTTP server as a module of its own (the Qt plugin korvelin_http), loaded the first time
// the capture receiver starts: cpp-httplib and the TLS and compression libraries it brings are then
// not loaded at every start of the program. Its root object hands out the server and the form
// parser (see http_module::HttpModule); the handlers see plain records, copied from the library's
// request and answer, and their answer is copied back.
#include "works/http_module/local_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <QObject>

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

// Every connection in a thread of its own, at most `max` at once; after_request runs in the
// thread once its request has ended. shutdown() waits for the threads still running.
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

// The request slots: at most `total` requests served at once, of which at most `with_body` may be
// requests with a body; the others are kept for requests without one.
class Slots
{
public:
    Slots(int total, int with_body) : m_total(total), m_with_body(with_body) {}

    void take(bool body)
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_running < m_total && (!body || m_bodies < m_with_body); });
        ++m_running;
        m_bodies += body ? 1 : 0;
    }
    void give(bool body)
    {
        std::lock_guard lock(m_mutex);
        --m_running;
        m_bodies -= body ? 1 : 0;
        m_cv.notify_all();
    }

private:
    const int m_total;
    const int m_with_body;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_running = 0;
    int m_bodies = 0;
};

// A slot held for the time of one request.
class Slot
{
public:
    Slot(Slots& from, bool body) : m_slots(from), m_body(body) { m_slots.take(m_body); }
    ~Slot() { m_slots.give(m_body); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

private:
    Slots& m_slots;
    const bool m_body;
};

using Clock = std::chrono::steady_clock;

// Waits until the socket is ready for `events` or `ms` milliseconds have passed; true when ready
// (an error or a hang-up counts: the next read or write reports it).
bool wait_for(socket_t sock, short events, long long ms)
{
    pollfd p{sock, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30)));
        if (n >= 0)
            return n > 0;
        if (errno != EINTR)
            return false;
    }
}

long long ms_until(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
}

void address_of(const sockaddr_storage& addr, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
        ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        port = ntohs(a.sin6_port);
    }
    ip = text;
}

// One request's connection: the bytes already read off it (`read_before`: its head) come first;
// then each read waits at most the read time-out and never past the request's deadline, so a
// client that sends a byte now and then is cut off at the deadline (the library's own stream
// waits afresh for every read). Writes wait the write time-out each. Reads are buffered, as the
// library reads a request's head a byte at a time.
class DeadlineStream final : public httplib::Stream
{
public:
    DeadlineStream(socket_t sock, Clock::time_point deadline, std::chrono::milliseconds read_wait,
                   std::chrono::milliseconds write_wait, std::string read_before)
        : m_sock(sock), m_deadline(deadline), m_read_wait(read_wait), m_write_wait(write_wait),
          m_before(std::move(read_before))
    {
    }

    bool is_readable() const override
    {
        if (m_before_off < m_before.size() || m_off < m_len)
            return true;
        const long long left = std::min<long long>(m_read_wait.count(), ms_until(m_deadline));
        return left > 0 && wait_for(m_sock, POLLIN, left);
    }
    bool is_writable() const override { return wait_for(m_sock, POLLOUT, m_write_wait.count()); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (m_before_off < m_before.size()) {
            const std::size_t n = std::min(size, m_before.size() - m_before_off);
            std::memcpy(ptr, m_before.data() + m_before_off, n);
            m_before_off += n;
            return static_cast<ssize_t>(n);
        }
        if (m_off < m_len) {
            const std::size_t n = std::min(size, m_len - m_off);
            std::memcpy(ptr, m_buf + m_off, n);
            m_off += n;
            return static_cast<ssize_t>(n);
        }
        if (!is_readable())
            return -1;
        if (size >= sizeof m_buf)
            return receive(ptr, size);
        const ssize_t got = receive(m_buf, sizeof m_buf);
        if (got <= 0)
            return got;
        m_len = static_cast<std::size_t>(got);
        m_off = std::min(size, m_len);
        std::memcpy(ptr, m_buf, m_off);
        return static_cast<ssize_t>(m_off);
    }
    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        ssize_t n;
        do
            n = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getpeername(m_sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            address_of(addr, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(m_sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            address_of(addr, ip, port);
    }
    socket_t socket() const override { return m_sock; }

private:
    ssize_t receive(char* ptr, std::size_t size)
    {
        ssize_t n;
        do
            n = ::recv(m_sock, ptr, size, 0);
        while (n < 0 && errno == EINTR);
        return n;
    }

    const socket_t m_sock;
    const Clock::time_point m_deadline;
    const std::chrono::milliseconds m_read_wait;
    const std::chrono::milliseconds m_write_wait;
    const std::string m_before;
    std::size_t m_before_off = 0;
    char m_buf[4096];
    std::size_t m_off = 0;
    std::size_t m_len = 0;
};

// The most of a request's head read before the request takes its slot; a longer head goes on to
// the library as it is, which refuses it.
constexpr std::size_t MAX_HEAD = 65536;

// Whether a request's head announces a body: a method other than GET and HEAD, or a length or a
// transfer encoding.
bool announces_body(const std::string& head)
{
    const auto method_end = head.find(' ');
    const std::string method = head.substr(0, method_end == std::string::npos ? 0 : method_end);
    if (method != "GET" && method != "HEAD")
        return true;
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return lower.find("\ncontent-length:") != std::string::npos ||
           lower.find("\ntransfer-encoding:") != std::string::npos;
}

// The library's server listens with a queue of 5 connections waiting to be accepted; more
// requests sent at once would wait out a repeated connection attempt, or fail a client's short
// connection time-out. The socket listens again with a longer queue. Each request's head is read
// before it takes a slot (Slots), then the request is read through a DeadlineStream.
class WideServer final : public httplib::Server
{
public:
    WideServer(std::time_t request_timeout_s, int max_requests)
        : m_request_timeout(request_timeout_s), m_slots(max_requests, max_requests - max_requests / 4)
    {
    }
    void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

private:
    static std::chrono::milliseconds ms(std::time_t s, std::time_t us)
    {
        return std::chrono::milliseconds(static_cast<long long>(s) * 1000 + us / 1000);
    }

    // Waits for something to read until `until`, in short steps so that a stop of the server ends
    // the wait; true when there is something to read.
    bool readable(socket_t sock, Clock::time_point until) const
    {
        while (svr_sock_ != INVALID_SOCKET) {
            const long long left = ms_until(until);
            if (left <= 0)
                return false;
            if (wait_for(sock, POLLIN, std::min<long long>(left, 50)))
                return true;
        }
        return false;
    }

    // Reads a request's head (and whatever came after it) into `head`, each read within the read
    // time-out and all by `deadline`; false when the client went away or was too slow.
    bool read_head(socket_t sock, Clock::time_point deadline, std::string& head) const
    {
        const auto read_wait = ms(read_timeout_sec_, read_timeout_usec_);
        while (head.size() < MAX_HEAD) {
            if (!readable(sock, std::min(deadline, Clock::now() + read_wait)))
                return false;
            char buf[4096];
            ssize_t n;
            do
                n = ::recv(sock, buf, sizeof buf, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                return false;
            const std::size_t from = head.size() < 3 ? 0 : head.size() - 3;
            head.append(buf, static_cast<std::size_t>(n));
            if (head.find("\r\n\r\n", from) != std::string::npos ||
                head.find("\n\n", from) != std::string::npos)
                return true;
        }
        return true;
    }

    bool process_and_close_socket(socket_t sock) override
    {
        bool ret = false;
        for (std::size_t count = keep_alive_max_count_; count > 0; --count) {
            const Clock::time_point start = Clock::now();
            if (!readable(sock, std::min(start + m_request_timeout,
                                         start + std::chrono::seconds(keep_alive_timeout_sec_))))
                break;
            std::string head;
            if (!read_head(sock, start + m_request_timeout, head))
                break;
            const Slot slot(m_slots, announces_body(head));
            DeadlineStream stream(sock, Clock::now() + m_request_timeout,
                                  ms(read_timeout_sec_, read_timeout_usec_),
                                  ms(write_timeout_sec_, write_timeout_usec_), std::move(head));
            bool closed = false;
            ret = process_request(stream, count == 1, closed, {});
            if (!ret || closed)
                break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ret;
    }

    const std::chrono::seconds m_request_timeout;
    mutable Slots m_slots;
};

class LocalServer final : public http_module::Server
{
public:
    explicit LocalServer(Setup setup)
        : m_setup(std::move(setup)), m_server(m_setup.request_timeout_s, m_setup.max_requests)
    {
        const int max_connections = std::max(m_setup.max_connections, m_setup.max_requests);
        const std::function<void()> after = m_setup.after_request;
        m_server.new_task_queue = [max_connections, after] {
            return new ThreadPerRequest(max_connections, after);
        };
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

} // namespace

namespace http_module {

// The module's root object.
class HttpPlugin final : public QObject, public HttpModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "ua.korvelin.HttpModule/1")
    Q_INTERFACES(http_module::HttpModule)

public:
    std::unique_ptr<Server> make_server(Setup setup) const override
    {
        return std::make_unique<LocalServer>(std::move(setup));
    }

    Params parse_form(const std::string& text) const override
    {
        Params fields;
        httplib::detail::parse_query_text(text, fields);
        return fields;
    }
};

} // namespace http_module

#include "local_server.moc"
