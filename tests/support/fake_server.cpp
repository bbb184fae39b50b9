/*
 * Runs a real HTTP server on its own thread and answers from a script that tests may change while
 * it serves. The constructor binds a port, starts the thread and waits until the server accepts;
 * GET, POST, PUT, DELETE and PATCH requests all end in handle(). That method records the request
 * and picks a reply while holding m_mutex, then plays the reply (delay, stall, stream) with the
 * lock released. stop() raises m_stopping first, because paused and stalled replies watch that
 * flag and would otherwise keep the server thread from being joined.
 */
#include "support/fake_server.h"

#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace support {

namespace {

// The listening socket keeps a queue of only 5 connections waiting to be accepted; a client that
// opens many connections at once on a busy machine then loses some to a 1 s SYN repeat. Listening
// again on the same socket lengthens the queue.
void widen_backlog(int port)
{
    // The server's descriptor is not at hand here, so the process's low descriptors are searched
    // for the socket bound to this port.
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int listening = 0;
        socklen_t opt_len = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET ||
            ntohs(addr.sin_port) != port)
            continue;
        // Accepted connections share the server's local port, so the port alone does not identify
        // the listening socket.
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &opt_len) == 0 && listening) {
            ::listen(fd, 256);
            return;
        }
    }
}

// A socket bound to the port and never listening: a connection to the port is refused, and no
// other server (of this or another test program) is given the port meanwhile. -1 when the port
// was taken already.
int hold_port(const std::string& host, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on); // past the closed connections' waits
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor; closing it gives the port up.
    return fd;
}

} // namespace

Reply Reply::json(const std::string& body, int status)
{
    Reply r;
    r.status = status;
    r.body = body;
    return r;
}

Reply Reply::text(const std::string& body, int status, const std::string& type)
{
    Reply r;
    r.status = status;
    r.body = body;
    r.content_type = type;
    return r;
}

FakeServer::FakeServer(bool keep_alive, std::string host) : m_host(std::move(host)), m_keep_alive(keep_alive)
{
    auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    m_server.Get(".*", h);
    m_server.Post(".*", h);
    m_server.Put(".*", h);
    m_server.Delete(".*", h);
    m_server.Patch(".*", h);
    // Set high so that a reused connection is not closed for having served too many requests,
    // which would raise connections() in a reuse test.
    m_server.set_keep_alive_max_count(100000);
    m_server.set_keep_alive_timeout(1);
    m_server.set_tcp_nodelay(true);
    // Each kept-alive client connection holds one server thread; searches that read many pages at
    // once (up to 20 connections) must not wait for idle connections to time out.
    m_server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // The port is known before the thread starts, so url() is valid as soon as the constructor
    // returns.
    m_port = m_server.bind_to_any_port(m_host);
    widen_backlog(m_port);
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // Waiting here means that a stop() right after construction finds a running loop to end.
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeServer::~FakeServer()
{
    stop();
    if (m_held_port >= 0)
        ::close(m_held_port);
}

void FakeServer::stop()
{
    // The first caller does the shutdown; later calls, the destructor's among them, return at
    // once.
    if (m_stopping.exchange(true))
        return;
    m_stop_cv.notify_all();
    m_server.stop();
    // The join comes before hold_port(), which can bind the port only after the server has let go
    // of it.
    if (m_thread.joinable())
        m_thread.join();
    // A stopped server's address stays refused for the rest of its life: tests of an unreachable
    // service stop a server and call its address.
    m_held_port = hold_port(m_host, m_port);
}

std::string FakeServer::url() const
{
    return "http://" + m_host + ":" + std::to_string(m_port);
}

void FakeServer::on(const std::string& method, const std::string& path, Reply reply)
{
    on_seq(method, path, {std::move(reply)});
}

// Replaces whatever was scripted for the same method and path and starts again at the first reply.
void FakeServer::on_seq(const std::string& method, const std::string& path, std::vector<Reply> replies)
{
    std::lock_guard lock(m_mutex);
    m_routes[method + " " + path] = Route{std::move(replies), 0, nullptr};
}

void FakeServer::on(const std::string& method, const std::string& path,
                    std::function<Reply(const Recorded&)> handler)
{
    std::lock_guard lock(m_mutex);
    m_routes[method + " " + path] = Route{{}, 0, std::move(handler)};
}

void FakeServer::otherwise(std::function<Reply(const Recorded&)> handler)
{
    std::lock_guard lock(m_mutex);
    m_fallback = std::move(handler);
}

// The path is compared exactly and without the query string, whose values are kept in
// Recorded::params.
int FakeServer::count(const std::string& method, const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto& r : m_requests)
        n += (r.method == method && r.path == path);
    return n;
}

int FakeServer::total() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_requests.size());
}

// Connections are told apart by the client's address and port, so several requests over one
// kept-alive connection count once.
int FakeServer::connections() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_connections.size());
}

std::vector<Recorded> FakeServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void FakeServer::handle(const httplib::Request& req, httplib::Response& res)
{
    Recorded rec{req.method, req.path,    req.body,
                 {},         req.headers, req.remote_addr + ":" + std::to_string(req.remote_port)};
    for (const auto& [k, v] : req.params)
        rec.params.emplace(k, v);
    Reply reply;
    {
        std::unique_lock lock(m_mutex);
        // Recorded before a reply is chosen, so a handler that calls count() already sees its own
        // request.
        m_requests.push_back(rec);
        m_connections.insert(rec.remote);
        auto it = m_routes.find(req.method + " " + req.path);
        if (it == m_routes.end()) {
            if (m_fallback) {
                auto fb = m_fallback;
                lock.unlock();
                reply = fb(rec);
            } else {
                reply = Reply::json(R"({"error":"not scripted"})", 404);
            }
        } else if (it->second.handler) {
            // The handler is copied and run without the lock: it may call count() or on(), which
            // take m_mutex, and another thread may replace the route meanwhile.
            auto handler = it->second.handler;
            lock.unlock();
            reply = handler(rec);
        } else {
            Route& route = it->second;
            // With three replies, next = 0, 1, 2, 3 picks elements 0, 1, 2, 2, which is how the
            // last one repeats.
            reply = route.seq[std::min(route.next, route.seq.size() - 1)];
            ++route.next;
        }
    }
    // Waits up to ms milliseconds; the predicate is checked before sleeping, so a pause begun
    // after stop() returns at once.
    auto pause = [this](int ms) {
        std::mutex m;
        std::unique_lock l(m);
        m_stop_cv.wait_for(l, std::chrono::milliseconds(ms), [this] { return m_stopping.load(); });
    };
    if (reply.delay_ms > 0)
        pause(reply.delay_ms);
    if (reply.stall) {
        while (!m_stopping)
            pause(50);
        return;
    }
    res.status = reply.status;
    if (!m_keep_alive)
        res.set_header("Connection", "close");
    for (const auto& [k, v] : reply.headers)
        res.set_header(k, v);
    // The provider fails on its first call, when the headers are already out, so the client sees
    // the connection end inside the body.
    if (reply.drop) {
        res.set_chunked_content_provider(reply.content_type,
                                         [](size_t, httplib::DataSink&) { return false; });
        return;
    }
    if (!reply.chunks.empty()) {
        // The library calls the provider again for each piece after handle() has returned, so the
        // pieces and the progress counters live in shared pointers.
        auto chunks = std::make_shared<std::vector<std::string>>(reply.chunks);
        auto idx = std::make_shared<size_t>(0);
        const int delay = reply.chunk_delay_ms;
        const int cut = reply.cut_after_chunks;
        const int stall_at = reply.stall_after_chunks;
        const std::size_t repeat = reply.repeat_bytes;
        auto sent = std::make_shared<std::size_t>(0);
        res.set_chunked_content_provider(reply.content_type, [this, chunks, idx, delay, cut, stall_at, repeat,
                                                              sent, pause](size_t, httplib::DataSink& sink) {
            // With cut = 2 the first two calls send pieces 0 and 1 and the third ends the stream
            // without its closing chunk; 0 cuts before the first piece.
            if (cut >= 0 && static_cast<int>(*idx) >= cut)
                return false;
            if (stall_at >= 0 && static_cast<int>(*idx) >= stall_at) {
                while (!m_stopping)
                    pause(50);
                return false;
            }
            // Only whole passes are sent: pieces of 400 bytes in total with repeat = 1000 go out
            // three times, 1200 bytes.
            if (*idx >= chunks->size() && *sent < repeat)
                *idx = 0;
            if (*idx >= chunks->size()) {
                sink.done();
                return true;
            }
            if (delay > 0)
                pause(delay);
            // Checked again because the pause may have ended through stop() and not through time.
            if (m_stopping)
                return false;
            const auto& c = (*chunks)[(*idx)++];
            *sent += c.size();
            return sink.write(c.data(), c.size());
        });
        return;
    }
    res.set_content(reply.body, reply.content_type);
}

} // namespace support
