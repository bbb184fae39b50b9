#pragma once
// Answers of a fake AI service in its wire formats: chat completions (plain and streamed as
// server-sent events). Replies close their connection, so a finished test never waits for an
// idle keep-alive.

#include <atomic>
#include <cctype>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"
#include "support/fake_server.h"

namespace support {

inline Reply json_reply(const std::string& body, int status = 200)
{
    Reply r = Reply::json(body, status);
    r.headers.emplace_back("Connection", "close");
    return r;
}

// A chat-completions answer whose message content is `content` (a text, or null).
inline std::string chat_answer(const Json& content, const Json& usage = Json{{"prompt_tokens", 120},
                                                                             {"completion_tokens", 30},
                                                                             {"cost_in_usd_ticks", 25000000}})
{
    Json body{{"id", "c1"},
              {"object", "chat.completion"},
              {"choices", Json::array({Json{{"index", 0},
                                            {"message", Json{{"role", "assistant"}, {"content", content}}},
                                            {"finish_reason", "stop"}}})},
              {"usage", usage}};
    return body.dump();
}

inline std::string sse(const Json& event)
{
    return "data: " + event.dump() + "\n\n";
}
inline std::string delta(const std::string& text)
{
    return sse({{"choices", Json::array({{{"delta", {{"content", text}}}}})}});
}
inline std::string reasoning(const std::string& text)
{
    return sse({{"choices", Json::array({{{"delta", {{"reasoning_content", text}}}}})}});
}
inline std::string usage_event(long long tin, long long tout, long long ticks)
{
    return sse(
        {{"choices", Json::array()},
         {"usage", {{"prompt_tokens", tin}, {"completion_tokens", tout}, {"cost_in_usd_ticks", ticks}}}});
}

inline Reply stream_reply(std::vector<std::string> chunks, int delay_ms = 10)
{
    Reply r;
    r.content_type = "text/event-stream";
    r.chunks = std::move(chunks);
    r.chunk_delay_ms = delay_ms;
    return r;
}

// A whole streamed chat answer: the content in one piece, its usage, then the end mark.
inline Reply stream_answer(const std::string& content, long long tin = 1000, long long tout = 200,
                           long long ticks = 30000000)
{
    return stream_reply({delta(content), usage_event(tin, tout, ticks), "data: [DONE]\n\n"}, 1);
}

} // namespace support

namespace support {

// A Responses-API answer with web search: the searches and opened pages, then the message whose
// text is `content`, citing the opened pages.
inline Json responses_answer(const std::string& content, const std::vector<std::string>& pages,
                             const std::vector<std::string>& queries, long long ticks = 2000000000LL)
{
    Json output = Json::array();
    for (const std::string& q : queries)
        output.push_back({{"type", "web_search_call"}, {"action", {{"type", "search"}, {"query", q}}}});
    Json citations = Json::array();
    for (const std::string& p : pages) {
        output.push_back({{"type", "web_search_call"}, {"action", {{"type", "open_page"}, {"url", p}}}});
        citations.push_back({{"type", "url_citation"}, {"url", p}});
    }
    output.push_back(
        {{"type", "message"},
         {"content",
          Json::array({{{"type", "output_text"}, {"text", content}, {"annotations", citations}}})}});
    return {{"id", "r1"},
            {"output", output},
            {"usage", {{"input_tokens", 3000}, {"output_tokens", 600}, {"cost_in_usd_ticks", ticks}}}};
}

// The system and the user prompt of a request, on the chat and the Responses paths alike.
inline std::string prompt_of(const Json& body, std::size_t message)
{
    const Json& messages = body.contains("messages") ? body["messages"] : body["input"];
    return messages.is_array() && messages.size() > message
               ? messages[message].value("content", std::string())
               : std::string();
}
inline std::string system_prompt(const Json& body)
{
    return prompt_of(body, 0);
}
inline std::string user_prompt(const Json& body)
{
    return prompt_of(body, 1);
}

// The item numbers of a prompt that lists its items as "index | description | ..." lines.
inline std::vector<int> prompt_indices(const std::string& prompt)
{
    std::vector<int> out;
    for (const std::string& line : util::split(prompt, '\n')) {
        const auto bar = line.find(" | ");
        if (bar != std::string::npos && bar > 0 && std::isdigit(static_cast<unsigned char>(line[0])))
            out.push_back(std::stoi(line.substr(0, bar)));
    }
    return out;
}

// Routes the calls of a fake AI service by the beginning of their system prompt, on the chat and
// the Responses paths alike; a streamed request gets its answer as server-sent events. Each route
// answers with the JSON content its handler returns (the request body is handed over).
class AiRouter
{
public:
    using Handler = std::function<Json(const Json& body)>;
    // A later route for the same prompt is asked first, so a test can change an answer midway;
    // an empty prefix answers every call.
    void route(const std::string& system_prefix, Handler handler)
    {
        m_routes.emplace(m_routes.begin(), system_prefix, std::move(handler));
    }
    // Web-search calls (Responses) are answered with these pages and queries.
    void web(std::vector<std::string> pages, std::vector<std::string> queries)
    {
        m_pages = std::move(pages);
        m_queries = std::move(queries);
    }
    // Every answer comes this many milliseconds late (a call still running when a test acts).
    void delay(int ms) { m_delay_ms = ms; }
    void install(FakeServer& server)
    {
        const auto handle = [this](const Recorded& rec) {
            const Json body = Json::parse(rec.body);
            const std::string system = system_prompt(body);
            for (const auto& [prefix, handler] : m_routes) {
                if (system.rfind(prefix, 0) != 0)
                    continue;
                const std::string content = handler(body).dump();
                Reply reply = rec.path == "/v1/responses"
                                  ? json_reply(responses_answer(content, m_pages, m_queries).dump())
                              : body.value("stream", false) ? stream_answer(content)
                                                            : json_reply(chat_answer(content));
                reply.delay_ms = m_delay_ms.load();
                return reply;
            }
            return json_reply(R"({"error":"no route"})", 500);
        };
        server.on("POST", "/v1/chat/completions", handle);
        server.on("POST", "/v1/responses", handle);
    }

private:
    std::vector<std::pair<std::string, Handler>> m_routes;
    std::vector<std::string> m_pages;
    std::vector<std::string> m_queries;
    std::atomic<int> m_delay_ms{0};
};

// One offer of an item as the AI service answers the offer search: the record's every field,
// with no self-check and no note.
struct AiOffer
{
    std::string country_code, supplier, url, product;
    double unit_price = 0;
    std::string currency;
    bool price_includes_vat = false;
    double duty_rate_pct = 0;
    std::string source;
    bool official_partner = false;
};
inline Json offer_answer(const AiOffer& o)
{
    return {{"country_code", o.country_code},
            {"supplier", o.supplier},
            {"url", o.url},
            {"product", o.product},
            {"unit_price", o.unit_price},
            {"currency", o.currency},
            {"price_includes_vat", o.price_includes_vat},
            {"duty_rate_pct", o.duty_rate_pct},
            {"source", o.source},
            {"official_partner", o.official_partner},
            {"self_check", Json::array()},
            {"note", ""}};
}

} // namespace support
