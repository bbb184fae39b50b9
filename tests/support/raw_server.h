#pragma once
// A bare TCP server on 127.0.0.1 and a free port that speaks just enough HTTP/1.1 to script what
// a real server library will not do: read a request and close the connection without a word,
// answer with bytes that are not HTTP, or send a body that does not match its encoding.
// Answered connections stay open for the next request. Every request read is recorded with the
// number of the connection it came on.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace support {

struct RawRequest
{
    std::string method;
    std::string path;
    std::string body;
    int connection = 0; // 1 for the first connection accepted, 2 for the next...
};

class RawServer
{
public:
    // The bytes to send back for a request, or nothing to close the connection unanswered.
    using Script = std::function<std::optional<std::string>(const RawRequest&)>;

    explicit RawServer(Script script);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string url() const;                                                  // "http://127.0.0.1:<port>"
    int count(const std::string& method, const std::string& path = {}) const; // any path when empty
    int connections() const;
    std::vector<RawRequest> requests() const;
    void stop();

    // A complete HTTP/1.1 answer with Content-Length, keeping the connection alive.
    static std::string answer(int status, const std::string& body,
                              const std::vector<std::pair<std::string, std::string>>& headers = {});

private:
    void accept_loop();
    void serve(int fd, int number);

    Script m_script;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::vector<RawRequest> m_requests;
    int m_connections = 0;
};

} // namespace support
