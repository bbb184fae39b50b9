#pragma once
// Answers of a fake AI service in its wire formats: chat completions (plain and streamed as
// server-sent events). Replies close their connection, so a finished test never waits for an
// idle keep-alive.

#include <string>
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

// A chat-completions answer whose message content is `content`.
inline std::string chat_answer(const std::string& content,
                               const Json& usage = Json{{"prompt_tokens", 120},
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
