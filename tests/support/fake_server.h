#pragma once
// A scripted HTTP server on 127.0.0.1 and a free port, for tests of every outside service.
// A test scripts replies per method and path: fixed, a sequence (the last one repeats), or a
// handler. A reply can be delayed, stall until the server stops, be cut after its headers
// (a dropped connection), or stream its body in paced pieces (server-sent events).
// Every request is recorded; `count` and `connections` tell what reached the server.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace support {

struct Reply
{
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    int delay_ms = 0;                // before anything is sent
    bool stall = false;              // never answer (until the server stops)
    bool drop = false;               // send the headers, then close without a body
    std::vector<std::string> chunks; // streamed pieces (body ignored when set)
    int chunk_delay_ms = 0;          // pause before each piece
    int cut_after_chunks = -1;       // close the stream after this many pieces
    int stall_after_chunks = -1;     // go silent after this many pieces (until the server stops)
    // Send the pieces over and over until this many bytes went out or the client left (0: once).
    std::size_t repeat_bytes = 0;

    static Reply json(const std::string& body, int status = 200);
    static Reply text(const std::string& body, int status = 200, const std::string& type = "text/plain");
};

struct Recorded
{
    std::string method;
    std::string path;
    std::string body;
    std::multimap<std::string, std::string> params;
    httplib::Headers headers;
    std::string remote;
};

class FakeServer
{
public:
    // Without keep-alive every answer closes its connection, so stopping the server never waits
    // for an idle client connection; tests of connection reuse ask for keep-alive. `host` is the
    // loopback address it listens on (127.0.0.2 stands for a second, outside host).
    explicit FakeServer(bool keep_alive = false, std::string host = "127.0.0.1");
    ~FakeServer();

    std::string url() const; // "http://<host>:<port>"
    int port() const { return m_port; }

    void on(const std::string& method, const std::string& path, Reply reply);
    void on_seq(const std::string& method, const std::string& path, std::vector<Reply> replies);
    void on(const std::string& method, const std::string& path,
            std::function<Reply(const Recorded&)> handler);
    // Fallback for any path not scripted (404 by default).
    void otherwise(std::function<Reply(const Recorded&)> handler);

    int count(const std::string& method, const std::string& path) const;
    int total() const;
    int connections() const; // distinct client connections accepted
    std::vector<Recorded> requests() const;
    // Stops serving; until the server is destroyed its port stays bound, refusing connections.
    void stop();

private:
    void handle(const httplib::Request& req, httplib::Response& res);
    struct Route
    {
        std::vector<Reply> seq;
        std::size_t next = 0;
        std::function<Reply(const Recorded&)> handler;
    };
    httplib::Server m_server;
    std::thread m_thread;
    std::string m_host;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::function<Reply(const Recorded&)> m_fallback;
    std::vector<Recorded> m_requests;
    std::set<std::string> m_connections;
    bool m_keep_alive;
    std::atomic<bool> m_stopping{false};
    std::condition_variable m_stop_cv;
    int m_held_port = -1; // the socket that keeps the port once stopped
};

} // namespace support
