/*
 * One thread accepts connections and starts a worker for each; a worker reads requests off its
 * socket, records them, asks the script for the answer and sends those bytes unaltered. The mutex
 * guards the request list, the connection count and the worker list, while an atomic flag tells
 * the threads to end. Sockets are polled in short waits before accepting or reading, so that an
 * idle thread notices the flag and stop() can join it.
 */
#include "support/raw_server.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace support {

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Waits up to 50 ms for `fd` to become readable; false when nothing came.
bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 50) > 0;
}

} // namespace

RawServer::RawServer(Script script) : m_script(std::move(script))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one, for url().
    addr.sin_port = 0;
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_listen, 64);
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer()
{
    stop();
}

void RawServer::stop()
{
    // The exchange lets only the first call do the shutdown, so the destructor may run after an
    // explicit stop().
    if (m_stopping.exchange(true))
        return;
    // The acceptor goes first: once it has ended, no worker can be added and nothing polls
    // m_listen any more.
    if (m_acceptor.joinable())
        m_acceptor.join();
    ::close(m_listen);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        // Workers are joined outside the lock, since one still recording a request needs the mutex
        // to finish.
        workers.swap(m_workers);
    }
    for (auto& w : workers)
        w.join();
}

std::string RawServer::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

int RawServer::count(const std::string& method, const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_requests.begin(), m_requests.end(), [&](const RawRequest& r) {
        return r.method == method && (path.empty() || r.path == path);
    }));
}

int RawServer::connections() const
{
    std::lock_guard lock(m_mutex);
    return m_connections;
}

std::vector<RawRequest> RawServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::string RawServer::answer(int status, const std::string& body,
                              const std::vector<std::pair<std::string, std::string>>& headers)
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    bool typed = false;
    for (const auto& [k, v] : headers) {
        out += k + ": " + v + "\r\n";
        typed = typed || lower(k) == "content-type";
    }
    if (!typed)
        out += "Content-Type: application/json\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return out;
}

void RawServer::accept_loop()
{
    while (!m_stopping) {
        if (!readable(m_listen))
            continue;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_mutex);
        const int number = ++m_connections;
        m_workers.emplace_back([this, fd, number] { serve(fd, number); });
    }
}

void RawServer::serve(int fd, int number)
{
    std::string buf;
    char chunk[4096];
    // Reads more bytes into `buf`; false when the peer closed or the server stops.
    auto fill = [&] {
        while (!m_stopping) {
            if (!readable(fd))
                continue;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buf.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        return false;
    };
    while (true) {
        std::size_t end;
        // A header block may arrive over several reads, and bytes past it stay in buf as the start
        // of the body or of the next request.
        while ((end = buf.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) {
                ::close(fd);
                return;
            }
        const std::string head = buf.substr(0, end);
        buf.erase(0, end + 4);
        RawRequest req;
        req.connection = number;
        const auto sp1 = head.find(' ');
        const auto sp2 = head.find(' ', sp1 + 1);
        req.method = head.substr(0, sp1);
        req.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t length = 0;
        const std::string low = lower(head);
        const auto cl = low.find("\r\ncontent-length:");
        if (cl != std::string::npos) {
            // 17 is the length of the searched text: 2 for CR LF, 14 for the name, 1 for the
            // colon. Lowering keeps the length, so the position fits head too. For
            // "Content-Length: 12" the loop skips the space and from_chars reads 12; without the
            // header, length stays 0.
            std::size_t p = cl + 17;
            while (p < head.size() && head[p] == ' ')
                ++p;
            std::from_chars(head.data() + p, head.data() + head.size(), length);
        }
        while (buf.size() < length)
            if (!fill()) {
                ::close(fd);
                return;
            }
        req.body = buf.substr(0, length);
        buf.erase(0, length);
        {
            // Recorded before the script runs, so the script can count the current request; the
            // lock is released first because count() takes it again.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(req);
        }
        const std::optional<std::string> reply = m_script(req);
        if (!reply) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            return;
        }
        std::size_t sent = 0;
        while (sent < reply->size()) {
            // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
            // closed peer into an error instead of a SIGPIPE, which by default ends the process.
            const ssize_t n = ::send(fd, reply->data() + sent, reply->size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
    }
}

} // namespace support
