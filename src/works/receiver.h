#pragma once
// The capture receiver: a small HTTP server on 127.0.0.1 that takes the pages the bookmarklet
// posts from the user's browser, parses them into firm contacts, stores each capture (table
// `captures`) and announces it through `on_capture`; it also answers the OLX login's redirect
// (/olx/callback) with the one-shot login state. One receiver per process.
//
// The window's thread starts it (`start_server(port, token)`), sets where captures go
// (`set_target`) and the pending OLX login (`set_olx_state`), and installs the two callbacks;
// every request runs in a thread of its own, with its own database connection, closed when the
// request ends. The state is guarded by one lock; the login state is checked and cleared in one
// step, so a login code is exchanged once at most. Only requests addressed to 127.0.0.1 and the
// receiver's port are served, so a web page cannot reach it through a name of its own that
// resolves to the loopback address.

#include <cstdint>
#include <functional>
#include <string>

#include "core/util.h"

namespace receiver {

// The largest request body a capture may carry.
inline constexpr std::size_t MAX_BODY = 4194304;
inline constexpr int DEFAULT_PORT = 8765;
// A request's head and body are read within this many seconds, or its connection is closed.
inline constexpr long REQUEST_TIMEOUT_S = 10;

// Where captures go: the tender and the work the user selected (all empty when none).
struct Target
{
    std::string tender_key;
    std::string work_id;
    std::string label;
    bool empty() const { return tender_key.empty() && work_id.empty() && label.empty(); }
};
// {} when empty, else {tender_key, work_id, label}.
Json target_json(const Target& target);

// One stored capture as the receiver announces it.
struct CaptureEvent
{
    std::int64_t id = 0; // row of `captures`
    int n = 0;           // parsed contacts
    std::string host;    // host of the captured page
    Target target;       // the target at the time of the capture
    Json parsed = Json::array();
};
void to_json(Json& j, const CaptureEvent& e);

// Replaces the target; the executors page passes the selected work's name cut to 80 characters.
void set_target(const std::string& tender_key, const std::string& work_id, const std::string& label = "");
Target target();

// Callbacks, called in request threads; an error one raises is ignored.
void set_on_capture(std::function<void(const CaptureEvent&)> callback);
// (status "ok" or "error", the account name or the error text); a callback refused while a login
// is pending reports "error" too.
void set_on_olx_code(std::function<void(const std::string&, const std::string&)> callback);
// The pending OLX login's state (empty: none pending); cleared by the first matching callback.
void set_olx_state(const std::string& state);
// 12 secure random bytes in URL-safe Base64 without padding (16 characters).
std::string new_olx_state();

// Parses, stores and announces one capture payload.
CaptureEvent handle_payload(const Json& payload);

// The receiver's HTTP server (a module loaded on the first start) cannot be found or loaded;
// the text says which.
class Unavailable : public util::Error
{
public:
    using util::Error::Error;
};

// Starts the receiver on 127.0.0.1 and `port` (or, already running there, only replaces the
// token, so older bookmarklets stop working at once) and returns "http://127.0.0.1:<port>".
// Throws util::Error naming the port when it cannot be bound, Unavailable without the server's
// module; then no server is held.
std::string start_server(int port, const std::string& token);
// Stops a running receiver and waits for its requests to end; the token, the target and a
// pending login stay.
void stop_server();
bool server_running();

// Stores a capture and returns its row id.
std::int64_t save_capture(const Json& payload, const Json& parsed, const std::string& tender_key = "",
                          const std::string& work_id = "");
// Stored captures newest first, at most `limit`; each filter applies when not empty. Each is the
// row's columns with `data` as the list of contacts.
Json list_captures(const std::string& tender_key = "", const std::string& work_id = "", int limit = 50);
// Executor candidates of the stored captures, newest capture first.
Json captured_candidates(const std::string& tender_key = "", const std::string& work_id = "");

} // namespace receiver
