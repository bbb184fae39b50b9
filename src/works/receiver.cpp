#include "works/receiver.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#ifdef __linux__
#include <pthread.h>
#endif

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

#include "core/config.h"
#include "core/reasons.h"
#include "core/modules.h"
#include "core/net.h"
#include "core/secrets.h"
#include "core/storage.h"
#include "works/capture.h"
#include "works/clients.h"
#include "works/http_module/local_server.h"
#include "works/log.h"

namespace receiver {

namespace {

using http_module::Request;
using http_module::Response;

// At most this many requests are served at once (a quarter of them kept for requests without a
// body, such as /ping); a further one waits for one to end once its head has arrived.
constexpr int MAX_REQUESTS = 32;
constexpr time_t READ_TIMEOUT_S = 5;

// The HTTP server is a module loaded the first time a receiver starts (see
// works/http_module/local_server.h): the program's start then does not load the HTTP library and
// the TLS and compression libraries it brings. Loaded once; throws Unavailable when it cannot be.
const http_module::HttpModule& http()
{
    static const modules::Module<http_module::HttpModule> module =
        modules::load<http_module::HttpModule>(http_module::MODULE_NAME, "модуль приймача");
    if (!module.api)
        throw Unavailable(module.error);
    return *module.api;
}

// The receiver's state. `m_mutex` guards the fields; the callbacks are called under a lock of
// their own, so that a callback being replaced (its bridge destroyed) is never called after.
struct State
{
    // A receiver still running when the program ends (a window destroyed without its close) is
    // stopped here, so its thread is joined rather than ending the program.
    ~State()
    {
        if (server)
            server->stop();
        if (thread.joinable())
            thread.join();
    }

    std::mutex mutex;
    std::unique_ptr<http_module::Server> server;
    std::thread thread;
    int port = 0;
    std::string token;
    Target target;
    std::string olx_state;

    std::mutex callback_mutex;
    std::function<void(const CaptureEvent&)> on_capture;
    std::function<void(const std::string&, const std::string&)> on_olx_code;

    // Start and stop follow each other, never overlap.
    std::mutex lifecycle;
};

State& state()
{
    static State s;
    return s;
}

// Equal texts, in a time that does not depend on where they first differ.
bool same_secret(const std::string& a, const std::string& b)
{
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

// Text with invalid UTF-8 sequences replaced.
std::string valid_utf8(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

std::string server_name()
{
    return std::string("KorvelinCapture/") + config::APP_VERSION;
}

// The headers every answer carries, each once: an error answer passes here twice, before routing
// and in the server's handling of errors.
void identify(Response& res)
{
    const std::pair<std::string, std::string> own[] = {{"Cache-Control", "no-store"},
                                                       {"Server", server_name()}};
    for (const auto& [name, value] : own) {
        res.headers.erase(name);
        res.headers.emplace(name, value);
    }
}

// The answer page: the title escaped here, the text already escaped by the caller.
void page(Response& res, int status, const std::string& title, const std::string& html_text)
{
    const std::string t = util::html_escape(title);
    res.status = status;
    res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + t +
                        "</title></head><body style=\"font-family:sans-serif;padding:24px\"><h3>" + t +
                        "</h3><p>" + html_text +
                        "</p><p style=\"color:#888\">Цю вкладку можна закрити.</p></body></html>",
                    "text/html; charset=utf-8");
}

void not_found(Response& res)
{
    page(res, 404, "Не знайдено", "");
}

void too_large(Response& res)
{
    page(res, 413, "Завеликий запит", "Виділіть менший фрагмент сторінки.");
}

// A body length the receiver reads: digits only, above 0, at most MAX_BODY. A larger length in
// digits is left to the server, which reads the body off and answers 413.
enum class Length { Fits, Refused, Over };
Length body_length(const Request& req)
{
    if (!req.has_header("Content-Length"))
        return Length::Refused;
    const std::string value = util::trim(req.header("Content-Length"));
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        return Length::Refused;
    if (value.size() > 12)
        return Length::Over;
    const unsigned long long n = std::stoull(value);
    if (n == 0)
        return Length::Refused;
    return n > MAX_BODY ? Length::Over : Length::Fits;
}

bool for_us(const Request& req, int port)
{
    return req.header("Host") == "127.0.0.1:" + std::to_string(port);
}

void wrong_host(Response& res)
{
    page(res, 403, "Відхилено", "Запит надійшов не на адресу 127.0.0.1 цього комп'ютера.");
}

// Refuses before any body is read: a capture without a usable length, sent in chunks or
// compressed (its decoded size is not its length); a request for another host (a page's own name
// that resolves to the loopback address; a capture's host is checked once its body is read, so
// the answer is not lost to a body left unread); methods other than GET and POST. True when it
// answered the request.
bool before_routing(const Request& req, Response& res, int port)
{
    identify(res);
    const bool post = req.method == "POST";
    const Length length = post ? body_length(req) : Length::Refused;
    if (post && req.path == "/capture") {
        const std::string encoding = util::lower(util::trim(req.header("Content-Encoding")));
        if (req.has_header("Transfer-Encoding") || (!encoding.empty() && encoding != "identity") ||
            length == Length::Refused) {
            too_large(res);
            return true;
        }
        return false;
    }
    if (post && length != Length::Refused && !req.has_header("Transfer-Encoding"))
        return false; // read off and answered 404 (or 413 when over the cap)
    if (!for_us(req, port)) {
        wrong_host(res);
        return true;
    }
    if (post) {
        not_found(res);
        return true;
    }
    if (req.method != "GET" && req.method != "HEAD") {
        page(res, 501, "Не підтримується", "");
        return true;
    }
    return false;
}

// The payload of a capture body: JSON, or the form field `payload` holding JSON. Nothing when it
// does not parse (or is nested too deep).
std::optional<Json> payload_of(const Request& req)
{
    const std::string body = valid_utf8(req.body);
    std::string text;
    if (util::lower(req.header("Content-Type")).rfind("application/json", 0) == 0) {
        text = body;
    } else {
        const http_module::Params fields = http().parse_form(body);
        const auto it = fields.find("payload");
        text = it == fields.end() || it->second.empty() ? "{}" : valid_utf8(it->second);
    }
    Json payload = net::parse_json(text, false);
    if (payload.is_discarded())
        return std::nullopt;
    return payload;
}

void on_capture_request(const Request& req, Response& res, int port)
{
    if (!for_us(req, port)) {
        wrong_host(res);
        return;
    }
    const auto payload = payload_of(req);
    if (!payload) {
        page(res, 400, "Помилка", "Некоректні дані");
        return;
    }
    std::string token;
    {
        std::lock_guard lock(state().mutex);
        token = state().token;
    }
    const Json* sent = payload->is_object() && payload->contains("token") ? &(*payload)["token"] : nullptr;
    if (token.empty() || !sent || !sent->is_string() || !same_secret(sent->get<std::string>(), token)) {
        page(res, 403, "Відхилено", "Невірний токен — оновіть закладку в «Налаштування → Джерела».");
        return;
    }
    const CaptureEvent event = handle_payload(*payload);
    const std::string work = event.target.label.empty() ? "без прив'язки до роботи" : event.target.label;
    page(res, 200, "Отримано кандидатів: " + std::to_string(event.n),
         "Сторінка: " + util::html_escape(event.host) + "<br>Робота: " + util::html_escape(work));
}

void notify_olx(const std::string& status, const std::string& text)
{
    std::lock_guard lock(state().callback_mutex);
    if (!state().on_olx_code)
        return;
    try {
        state().on_olx_code(status, text);
    } catch (const std::exception& e) {
        qCWarning(lc_works) << "OLX callback:" << e.what();
    }
}

// The OLX login's redirect: the pending state is checked and cleared in one step, so a second
// callback with the same state (or two at once) finds none pending; only then is the code exchanged.
void on_olx_callback(const Request& req, Response& res)
{
    const std::string code = req.param("code");
    const std::string sent = req.param("state");
    bool accepted = false;
    bool waiting = false;
    {
        std::lock_guard lock(state().mutex);
        std::string& pending = state().olx_state;
        waiting = !pending.empty();
        if (!code.empty() && waiting && same_secret(sent, pending)) {
            pending.clear();
            accepted = true;
        }
    }
    if (!accepted) {
        // The settings page waits for the login it started: it hears of the refusal (the login
        // stays pending, and a later callback with its state still completes it). With no login
        // pending (a page opened again after its login ended) the page's state stays as it is.
        if (waiting)
            notify_olx("error", code.empty() ? "OLX не підтвердив вхід (у відповіді немає коду)."
                                             : "вхід відхилено: невірний або застарілий запит (state).");
        page(res, 400, "OLX: помилка входу", "Невірний або застарілий запит (state).");
        return;
    }
    try {
        const std::string account = clients::olx_exchange_code(code);
        notify_olx("ok", account);
        page(res, 200, "OLX: вхід виконано", "Обліковий запис: " + util::html_escape(account));
    } catch (const std::exception& e) {
        // The code is a credential for a while too; a short test value would mask ordinary words.
        const std::string text =
            code.size() >= secrets::MIN_CHARS ? secrets::mask(e.what(), {code}) : secrets::mask(e.what());
        notify_olx("error", text);
        page(res, 500, "OLX: помилка", util::html_escape(util::left(text, 300)));
    }
}

std::string bind_failure(int port, int error)
{
    std::string reason;
    if (error == EADDRINUSE)
        reason = "адресу вже використовує інша програма";
    else if (error == EACCES)
        reason = "немає дозволу";
    else
        reason = reasons::of_errno(error);
    return "порт " + std::to_string(port) + " недоступний: " + reason;
}

std::unique_ptr<http_module::Server> make_server(int port)
{
    http_module::Setup setup;
    setup.max_body = MAX_BODY;
    setup.read_timeout_s = READ_TIMEOUT_S;
    setup.request_timeout_s = REQUEST_TIMEOUT_S;
    setup.keep_alive_max_count = 1;
    setup.max_requests = MAX_REQUESTS;
    setup.before_routing = [port](const Request& req, Response& res) {
        return before_routing(req, res, port);
    };
    const auto elsewhere = [](const Request&, Response& res) { not_found(res); };
    setup.routes = {
        {"GET", "/ping",
         [](const Request&, Response& res) {
             res.status = 200;
             res.set_content("{\"ok\":true}", "application/json");
         }},
        {"GET", "/olx/callback", on_olx_callback},
        {"POST", "/capture",
         [port](const Request& req, Response& res) { on_capture_request(req, res, port); }},
        {"GET", ".*", elsewhere},
        {"POST", ".*", elsewhere},
    };
    // Answers the server makes itself (a body over the cap, a request it cannot read) get the
    // receiver's page too; those of the handlers above already have theirs.
    setup.on_error = [](const Request&, Response& res) {
        identify(res);
        if (!res.body.empty())
            return false;
        if (res.status == 413)
            too_large(res);
        else if (res.status == 404)
            not_found(res);
        else
            page(res, res.status, "Помилка", "Некоректні дані");
        return true;
    };
    // Each request thread closes its database connection when the request ends.
    setup.after_request = [] { storage::close(); };
    return http().make_server(std::move(setup));
}

} // namespace

Json target_json(const Target& t)
{
    if (t.empty())
        return Json::object();
    return Json{{"tender_key", t.tender_key}, {"work_id", t.work_id}, {"label", t.label}};
}

void to_json(Json& j, const CaptureEvent& e)
{
    j = Json{
        {"id", e.id}, {"n", e.n}, {"host", e.host}, {"target", target_json(e.target)}, {"parsed", e.parsed}};
}

void set_target(const std::string& tender_key, const std::string& work_id, const std::string& label)
{
    std::lock_guard lock(state().mutex);
    state().target = Target{tender_key, work_id, label};
}

Target target()
{
    std::lock_guard lock(state().mutex);
    return state().target;
}

void set_on_capture(std::function<void(const CaptureEvent&)> callback)
{
    std::lock_guard lock(state().callback_mutex);
    state().on_capture = std::move(callback);
}

void set_on_olx_code(std::function<void(const std::string&, const std::string&)> callback)
{
    std::lock_guard lock(state().callback_mutex);
    state().on_olx_code = std::move(callback);
}

void set_olx_state(const std::string& value)
{
    std::lock_guard lock(state().mutex);
    state().olx_state = value;
}

std::string new_olx_state()
{
    quint32 words[3];
    QRandomGenerator::system()->fillRange(words, 3);
    const QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

CaptureEvent handle_payload(const Json& payload)
{
    CaptureEvent event;
    event.parsed = capture::parse_capture(payload);
    event.target = target();
    event.id = save_capture(payload, event.parsed, event.target.tender_key, event.target.work_id);
    event.n = static_cast<int>(event.parsed.size());
    const Json& url = payload.is_object() && payload.contains("url") ? payload["url"] : Json();
    event.host = url.is_string() ? capture::_host(url.get<std::string>()) : "";
    std::lock_guard lock(state().callback_mutex);
    if (state().on_capture) {
        try {
            state().on_capture(event);
        } catch (const std::exception& e) {
            qCWarning(lc_works) << "capture callback:" << e.what();
        }
    }
    return event;
}

std::string start_server(int port, const std::string& token)
{
    http(); // without the module nothing is started or stopped
    State& s = state();
    std::lock_guard life(s.lifecycle);
    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    {
        std::lock_guard lock(s.mutex);
        if (s.server && s.port == port) {
            s.token = token;
            return address;
        }
    }
    std::unique_ptr<http_module::Server> old;
    std::thread old_thread;
    {
        std::lock_guard lock(s.mutex);
        old = std::move(s.server);
        old_thread = std::move(s.thread);
    }
    if (old) {
        old->stop();
        if (old_thread.joinable())
            old_thread.join();
    }
    auto server = make_server(port);
    if (const int error = server->bind("127.0.0.1", port))
        throw util::Error(bind_failure(port, error > 0 ? error : 0));
    http_module::Server* raw = server.get();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread loop([raw, ended] {
#ifdef __linux__
        pthread_setname_np(pthread_self(), "capture-server");
#endif
        raw->run();
        *ended = true;
    });
    // A stop before the loop runs would be lost, and the loop would never end.
    while (!raw->is_running() && !*ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(s.mutex);
    s.server = std::move(server);
    s.thread = std::move(loop);
    s.port = port;
    s.token = token;
    return address;
}

void stop_server()
{
    State& s = state();
    std::lock_guard life(s.lifecycle);
    std::unique_ptr<http_module::Server> server;
    std::thread thread;
    {
        std::lock_guard lock(s.mutex);
        server = std::move(s.server);
        thread = std::move(s.thread);
        s.port = 0;
    }
    if (!server)
        return;
    server->stop();
    if (thread.joinable())
        thread.join();
}

bool server_running()
{
    std::lock_guard lock(state().mutex);
    return state().server != nullptr;
}

std::int64_t save_capture(const Json& payload, const Json& parsed, const std::string& tender_key,
                          const std::string& work_id)
{
    const Json& url = payload.is_object() && payload.contains("url") ? payload["url"] : Json();
    const std::string page_url = url.is_string() ? url.get<std::string>() : "";
    const Json list = parsed.is_array() ? parsed : Json::array();
    return storage::execute("INSERT INTO captures (ts, url, host, tender_key, work_id, n, data) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?)",
                            {util::now_ts(), page_url, capture::_host(page_url), tender_key, work_id,
                             static_cast<std::int64_t>(list.size()), storage::dumps(list)})
        .last_id;
}

Json list_captures(const std::string& tender_key, const std::string& work_id, int limit)
{
    std::string sql = "SELECT id, ts, url, host, tender_key, work_id, n, data FROM captures";
    std::vector<Json> params;
    std::vector<std::string> where;
    if (!tender_key.empty()) {
        where.push_back("tender_key=?");
        params.push_back(tender_key);
    }
    if (!work_id.empty()) {
        where.push_back("work_id=?");
        params.push_back(work_id);
    }
    if (!where.empty())
        sql += " WHERE " + util::join(where, " AND ");
    sql += " ORDER BY id DESC LIMIT ?";
    params.push_back(limit);
    Json out = Json::array();
    for (const storage::Row& row : storage::query(sql, params)) {
        Json item = Json::object();
        for (std::size_t i = 0; i < row.names.size(); ++i)
            item[row.names[i]] = row.values[i];
        const auto data =
            row["data"].is_string() ? storage::loads(row["data"].get<std::string>()) : std::nullopt;
        item["data"] = data && data->is_array() ? *data : Json::array();
        out.push_back(std::move(item));
    }
    return out;
}

Json captured_candidates(const std::string& tender_key, const std::string& work_id)
{
    Json out = Json::array();
    for (const Json& c : list_captures(tender_key, work_id)) {
        const Json& host = c["host"];
        for (Json& cand : capture::to_candidates(c["data"], host.is_string() ? host.get<std::string>() : ""))
            out.push_back(std::move(cand));
    }
    return out;
}

} // namespace receiver
