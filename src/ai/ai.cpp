/*
 * Sends prompts to a language model and brings back plain text or JSON shaped by a schema, from
 * the cloud service or a local model as privacy::route decides for the kind of task. Structured
 * calls enter through private_structured, which may mask the user prompt, runs the cloud call
 * handed to it and puts the real values back into the data. A cloud call checks key and budget
 * first, then picks the model, sends, and books its tokens in the usage ledger. grok_analysis sits
 * on top: it tries a streamed call and turns to an ordinary one when that fails in a way worth
 * repeating. Nothing is kept here between calls; failures leave as exceptions carrying the user's
 * text.
 */
#include "ai/ai.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ai/ai_errors.h"
#include "ai/privacy.h"
#include "ai/usage.h"
#include "ai/log.h"
#include "core/config.h"
#include "core/journal.h"
#include "core/net.h"
#include "core/prozorro.h"
#include "core/reasons.h"
#include "core/secrets.h"

namespace ai {

namespace {

// Why an answer did not parse, for the message; the parser's own text (which quotes the answer,
// masked by the journal) goes to the journal.
std::string parser_text(const std::exception& e)
{
    journal::write(lc_ai(), std::string("JSON: ") + e.what());
    return reasons::of_json(e);
}

using Clock = std::chrono::steady_clock;

// ---- ledger, budgets, settings and private mode ----------------------------------------------

std::string key_in_force()
{
    // An unset key becomes an empty string, which need_key then turns into the user's message.
    return usage::get_ai_key().value_or("");
}

// A model named by the caller wins over `cheap`. A name of blanks counts as none, so a setting
// left empty falls through to the configured models.
std::string choose_model(const std::string& model, bool cheap)
{
    if (!util::trim(model).empty())
        return util::trim(model);
    return cheap ? usage::get_cheap_model() : usage::get_ai_model();
}

// Books the call in the ledger from the service's usage object; `estimate` is the client's own
// count of what it sent and got, taken where the usage holds counts no call can have. The counts
// and the cost as booked.
usage::CallCost record(const std::string& kind, const std::string& model, const std::string& tender_key,
                       const Json& usage, const Json& estimate, bool web, bool ok = true)
{
    // The token counts come from cost_from_usage, but its cost is replaced by the one record_usage
    // returns, so a caller shows the same figure the ledger call gave. `web` and `ok` reach
    // record_usage alone.
    usage::CallCost booked = usage::cost_from_usage(model, usage, estimate);
    booked.cost_usd = usage::record_usage(kind, model, tender_key, usage, web, ok, estimate);
    return booked;
}

// The text to send together with the map that undoes its masking. An answer to this text can be
// turned back only with this same map, so the two must travel together.
struct Masked
{
    std::string text;
    privacy::AliasMap aliases;
};

Masked mask(const std::string& text, const std::string& kind)
{
    auto r = privacy::redact(text, kind);
    return {r.text, r.aliases};
}

// ---- small helpers -------------------------------------------------------------------------

double round_to(double v, int digits)
{
    // Shifts the wanted digits before the point, rounds and shifts back: 12.34 to one digit is
    // 123.4, then 123, then 12.3.
    const double f = std::pow(10.0, digits);
    return std::round(v * f) / f;
}

// Measured on the steady clock, so a change of the system time during a long call does not distort
// it.
double seconds_since(Clock::time_point t0)
{
    return round_to(std::chrono::duration<double>(Clock::now() - t0).count(), 1);
}

// A missing or odd usage becomes an empty object, never null, so record() can pass it on as it is;
// the client's estimate goes beside it.
Json usage_of(const Json& body)
{
    if (body.is_object() && body.contains("usage") && body["usage"].is_object())
        return body["usage"];
    return Json::object();
}

// Tokens of a text by the service's usual ratio: characters ÷ 3.2, truncated, plus 1.
long long approx_tokens(const std::string& text)
{
    // A length of 100 gives 31.25, cut to 31, plus 1 is 32 tokens. An empty text still counts as
    // 1.
    return static_cast<long long>(static_cast<double>(util::char_len(text)) / 3.2) + 1;
}

// A usage object of the client's own count: the prompts sent and the answer received.
Json estimate_of(const std::string& sent, const std::string& received, long long more_out = 0)
{
    // Uses the key names of the service's own usage object, so that stream_cloud can book the
    // estimate in its place. `more_out` adds output that is not in the received text, such as
    // reasoning.
    return Json{{"prompt_tokens", approx_tokens(sent)},
                {"completion_tokens", approx_tokens(received) + more_out}};
}

net::Headers cloud_headers(const std::string& key)
{
    return {{"Authorization", "Bearer " + key}};
}

// The same list serves the chat call as `messages` and the web-search call as `input`.
Json messages(const std::string& system_prompt, const std::string& user_prompt)
{
    return Json::array({Json{{"role", "system"}, {"content", system_prompt}},
                        Json{{"role", "user"}, {"content", user_prompt}}});
}

// The chat call nests name, schema and strict under `json_schema`; the web-search call in
// structured_cloud wants them flat beside `type`, so this helper does not fit there.
Json chat_response_format(const std::string& name, const Json& schema)
{
    return Json{{"type", "json_schema"},
                {"json_schema", Json{{"name", name}, {"schema", schema}, {"strict", true}}}};
}

std::string http_message(long status, const std::string& body)
{
    return "AI помилка (HTTP " + std::to_string(status) + "): " + xai_error(status, body);
}

// The transport's text already says what failed and where; the prefix says it was the network,
// unless the server did answer, only with an error status every time it was asked.
std::string network_message(const net::TransportError& e)
{
    if (e.kind() == net::TransportError::Kind::Status)
        return "AI: " + e.inline_text();
    return "AI: помилка мережі: " + e.inline_text();
}

// choices[0].message.content when it is a text.
std::optional<std::string> chat_content(const Json& body)
{
    // Each level is tested before it is indexed, because the body is const and a missing member
    // cannot be created on reading. A null body, which respond() passes for unreadable JSON, stops
    // at the first test.
    if (!body.is_object() || !body.contains("choices") || !body["choices"].is_array() ||
        body["choices"].empty())
        return std::nullopt;
    const Json& c0 = body["choices"][0];
    if (!c0.is_object() || !c0.contains("message") || !c0["message"].is_object())
        return std::nullopt;
    const Json& msg = c0["message"];
    if (!msg.contains("content") || !msg["content"].is_string())
        return std::nullopt;
    // An empty string is still returned as content; nullopt means that there was no text member at
    // all.
    return msg["content"].get<std::string>();
}

// Why an answer has no text: the model's own refusal when it gave one, else that no text came.
std::string missing_content(const Json& body)
{
    // Points into `body`, so it is good only inside this function. A refusal of blanks counts as
    // none.
    const Json* refusal = nullptr;
    if (body.is_object() && body.contains("choices") && body["choices"].is_array() &&
        !body["choices"].empty()) {
        const Json& c0 = body["choices"][0];
        if (c0.is_object() && c0.contains("message") && c0["message"].is_object() &&
            c0["message"].contains("refusal") && c0["message"]["refusal"].is_string())
            refusal = &c0["message"]["refusal"];
    }
    if (refusal && !util::trim(refusal->get<std::string>()).empty())
        return "модель відмовилася відповідати: " + util::left(util::trim(refusal->get<std::string>()), 300);
    return "у відповіді немає тексту моделі";
}

// One chat-completions call; a network failure and any answer but 200 become the user's error texts.
net::Response post_chat(const std::string& key, const Json& body, double timeout_s,
                        const std::function<bool()>& cancelled = {})
{
    net::Response resp;
    try {
        net::Request req = net::json_request(config::xai_url(), body, timeout_s, cloud_headers(key));
        req.cancelled = cancelled;
        resp = net::http().send(req);
    } catch (const util::SearchCancelled&) {
        // A cancel passes through unchanged and is listed first, so that the handler below cannot
        // report it as a network failure.
        throw;
    } catch (const net::TransportError& e) {
        throw util::Error(network_message(e));
    }
    // The status travels in the exception as a number, because is_budget_or_key_or_4xx decides by
    // it whether another attempt makes sense.
    if (resp.status != 200)
        throw AIHttpError(resp.status, http_message(resp.status, resp.body));
    return resp;
}

// The message must stay exactly NO_KEY_MESSAGE: is_budget_or_key_or_4xx recognises this error by
// comparing the text.
void need_key(const std::string& key)
{
    if (key.empty())
        throw util::Error(NO_KEY_MESSAGE);
}

// ---- plain text ----------------------------------------------------------------------------

AiTextMeta respond(const std::string& system_prompt, const std::string& user_prompt, const RespondOptions& o)
{
    const auto route = privacy::route(o.kind, false);
    // The local branch returns before the key, the budget and the choice of model, so it works
    // without a cloud key and does not look at o.model or o.cheap.
    if (route == privacy::Route::Local) {
        const auto res =
            privacy::local_chat(system_prompt, user_prompt, std::nullopt, "result", o.max_tokens);
        const auto booked =
            record(o.kind, res.model, o.tender_key,
                   Json{{"prompt_tokens", res.tokens_in}, {"completion_tokens", res.tokens_out}},
                   estimate_of(system_prompt + user_prompt, res.text), false);
        // The cost is given as zero whatever the ledger worked out; the token counts are the
        // booked ones.
        return {util::trim(res.text), res.model, booked.tokens_in, booked.tokens_out, 0.0};
    }
    std::string user = user_prompt;
    privacy::AliasMap aliases;
    // Only the user prompt is masked. The system prompt is sent as given, so details of a tender
    // belong in the user prompt.
    if (route == privacy::Route::Mask) {
        auto m = mask(user_prompt, o.kind);
        user = std::move(m.text);
        aliases = std::move(m.aliases);
    }
    const std::string key = key_in_force();
    // Key and budget are checked before anything is sent, so a refused call costs nothing and
    // leaves no row in the ledger.
    need_key(key);
    usage::check_budget(false);
    const std::string model = choose_model(o.model, o.cheap);
    const Json body{{"model", model},
                    {"temperature", 0.2},
                    {"max_tokens", o.max_tokens},
                    {"messages", messages(system_prompt, user)}};
    const net::Response resp = post_chat(key, body, 180);
    Json parsed;
    try {
        parsed = net::parse_json(resp.body);
    } catch (const std::exception&) {
        // Unreadable JSON becomes null, for which chat_content finds no text, so both kinds of bad
        // answer end in the one error below.
        parsed = nullptr;
    }
    const auto content = chat_content(parsed);
    if (!content)
        throw util::Error(secrets::mask("AI: неочікувана відповідь: " + util::left(resp.body, 500)));
    // Trimmed first, then unmasked, so the caller gets the real values and not the aliases the
    // model saw.
    std::string answer = util::trim(*content);
    if (!aliases.empty())
        answer = privacy::unmask(answer, aliases);
    // The estimate counts what really travelled: the masked prompt, and the answer before trimming
    // and unmasking.
    const auto booked = record(o.kind, model, o.tender_key, usage_of(parsed),
                               estimate_of(system_prompt + user, *content), false);
    return {answer, model, booked.tokens_in, booked.tokens_out, booked.cost_usd};
}

// ---- structured, cloud ---------------------------------------------------------------------

struct WebAnswer
{
    std::string text;
    // A set, because the same page may turn up in a search action and again in the text's
    // annotations.
    std::set<std::string> sources;
    // In the order the searches were made, without repeats.
    std::vector<std::string> queries;
};

// Skips anything that is not a non-empty string, so callers may pass whatever stood under `url`.
void add_url(std::set<std::string>& sources, const Json& v)
{
    if (v.is_string() && !v.get<std::string>().empty())
        sources.insert(v.get<std::string>());
}

// Gathers the answer's text, the pages used and the queries made from the mixed list of output
// items. Items of other types are passed over; a body without an `output` list gives an empty
// result, not an error.
WebAnswer walk_output(const Json& body)
{
    WebAnswer w;
    if (!body.contains("output") || !body["output"].is_array())
        return w;
    for (const Json& item : body["output"]) {
        if (!item.is_object())
            continue;
        const std::string type = item.value("type", "");
        if (type == "web_search_call") {
            if (!item.contains("action") || !item["action"].is_object())
                continue;
            const Json& action = item["action"];
            if (action.contains("query") && action["query"].is_string()) {
                // Looked up in the vector itself rather than kept in a set, so that the first
                // occurrence holds its place in the order.
                const std::string q = action["query"].get<std::string>();
                if (!q.empty() && std::find(w.queries.begin(), w.queries.end(), q) == w.queries.end())
                    w.queries.push_back(q);
            }
            if (action.contains("url"))
                add_url(w.sources, action["url"]);
            if (action.contains("sources") && action["sources"].is_array())
                for (const Json& s : action["sources"])
                    if (s.is_object() && s.contains("url"))
                        add_url(w.sources, s["url"]);
        } else if (type == "message") {
            if (!item.contains("content") || !item["content"].is_array())
                continue;
            // Text parts are joined with nothing between them: the whole is one JSON document, and
            // a separator could land inside a string of it.
            for (const Json& part : item["content"]) {
                if (!part.is_object() || part.value("type", "") != "output_text")
                    continue;
                if (part.contains("text") && part["text"].is_string())
                    w.text += part["text"].get<std::string>();
                if (part.contains("annotations") && part["annotations"].is_array())
                    for (const Json& a : part["annotations"])
                        if (a.is_object() && a.contains("url"))
                            add_url(w.sources, a["url"]);
            }
        }
    }
    return w;
}

// Makes up to two kinds of call. With web search asked for, it tries that first and returns its
// result when usable; otherwise it goes on to a plain chat call, whose result carries the reason
// in `warning`. The user prompt arrives here already masked when masking applies.
AiResult structured_cloud(const std::string& system_prompt, const std::string& user_prompt,
                          const Json& schema, const StructuredOptions& o)
{
    const std::string key = key_in_force();
    need_key(key);
    usage::check_budget(o.web_search);
    const std::string model = choose_model(o.model, o.cheap);
    // Set when the web attempt gave nothing usable; stays empty when no search was asked for.
    std::optional<std::string> warning;

    if (o.web_search) {
        Json body{
            {"model", model},
            {"input", messages(system_prompt, user_prompt)},
            {"tools", Json::array({Json{{"type", "web_search"}}})},
            {"max_tool_calls", o.max_tool_calls},
            {"text",
             Json{{"format",
                   Json{{"type", "json_schema"}, {"name", o.name}, {"schema", schema}, {"strict", true}}}}},
            {"tool_choice", "required"}};
        // Reads `body` by reference, so the second call below sends it without the erased
        // `tool_choice`.
        const auto post = [&] {
            net::Request req =
                net::json_request(config::xai_responses_url(), body, o.timeout, cloud_headers(key));
            req.cancelled = o.cancelled;
            return net::http().send(req);
        };
        try {
            net::Response resp = post();
            // Any 400 leads here, not just one about the tool. If the cause was another, the
            // second answer is refused too and ends as the warning below.
            if (resp.status == 400) {
                // Some models refuse a forced tool call; ask once more and let the model decide.
                body.erase("tool_choice");
                resp = post();
            }
            if (resp.status == 200) {
                Json parsed;
                try {
                    parsed = net::parse_json(resp.body);
                } catch (const std::exception& e) {
                    throw std::invalid_argument(parser_text(e));
                }
                // std::invalid_argument is the signal inside this block for "answered, but not
                // usable": the handler below turns it into a warning and the plain call follows.
                if (!parsed.is_object())
                    throw std::invalid_argument("відповідь не є об'єктом JSON");
                WebAnswer w = walk_output(parsed);
                // Booked before the text is parsed, since the tokens are spent even when the
                // model's JSON turns out unusable.
                const auto booked = record(o.kind, model, o.tender_key, usage_of(parsed),
                                           estimate_of(system_prompt + user_prompt, w.text), true);
                Json data;
                try {
                    data = net::parse_json(w.text);
                } catch (const std::exception& e) {
                    throw std::invalid_argument(parser_text(e));
                }
                AiResult r;
                r.data = std::move(data);
                r.sources = std::move(w.sources);
                r.queries = std::move(w.queries);
                r.web = true;
                r.cost_usd = booked.cost_usd;
                r.tokens_in = booked.tokens_in;
                r.tokens_out = booked.tokens_out;
                r.model = model;
                return r;
            }
            // Refusals of the key, the payment, the access or the rate would meet the plain call
            // as well, which uses the same key, so they end the whole call. Other statuses, such
            // as 500, go on to the plain call.
            if (resp.status == 401 || resp.status == 402 || resp.status == 403 || resp.status == 429)
                throw AIHttpError(resp.status, http_message(resp.status, resp.body));
            warning = "Веб-пошук недоступний (HTTP " + std::to_string(resp.status) +
                      "): " + util::left(xai_error(resp.status, resp.body), 200);
        } catch (const net::TransportError& e) {
            warning = "Веб-пошук недоступний: " + e.inline_text();
        } catch (const std::invalid_argument& e) {
            warning = std::string("Веб-пошук: некоректна відповідь (") + e.what() + ")";
        }
    }

    const Json body{{"model", model},
                    {"temperature", 0.2},
                    {"messages", messages(system_prompt, user_prompt)},
                    {"response_format", chat_response_format(o.name, schema)}};
    const net::Response resp = post_chat(key, body, o.timeout, o.cancelled);
    Json parsed;
    try {
        parsed = net::parse_json(resp.body);
    } catch (const std::exception& e) {
        // From here there is nothing left to fall back to, so a bad answer is thrown instead of
        // noted as a warning.
        throw util::Error("AI: неочікувана відповідь (" + parser_text(e) + ")");
    }
    const auto content = chat_content(parsed);
    if (!content)
        throw util::Error(secrets::mask("AI: неочікувана відповідь (" + missing_content(parsed) + ")"));
    Json data;
    try {
        data = net::parse_json(*content);
    } catch (const std::exception& e) {
        throw util::Error("AI: неочікувана відповідь (" + parser_text(e) + ")");
    }
    const auto booked = record(o.kind, model, o.tender_key, usage_of(parsed),
                               estimate_of(system_prompt + user_prompt, *content), false);
    AiResult r;
    // The content is itself a JSON text inside the JSON reply, hence the second parse above.
    r.data = std::move(data);
    r.web = false;
    r.cost_usd = booked.cost_usd;
    r.tokens_in = booked.tokens_in;
    r.tokens_out = booked.tokens_out;
    r.model = model;
    // `web` false together with a warning tells the caller that a search was wanted but the answer
    // was made without it.
    r.warning = warning;
    return r;
}

// ---- streamed, cloud -----------------------------------------------------------------------

// Reading state of one event stream, filled from inside the transport's data callback (which
// must not throw: the outcome is noted here and acted on once the transfer has returned).
struct StreamState
{
    // None means that no line has ended the reading, which also holds when the server simply
    // closes the stream. Done is the service's own end mark; the other two are stops made by the
    // client.
    enum class Stop { None, Done, Cancelled, TooLong };
    std::string pending; // bytes after the last line break
    // The pieces of content joined in order. It is a fragment of JSON until the end, so it is
    // parsed only after the transfer.
    std::string answer;
    Json usage; // the last non-empty usage received
    // The number of pieces that carried reasoning text, counted as one token each in the estimate.
    long long reasoning = 0;
    // Set once any data has arrived. From then on a broken call is booked, since the model has
    // already been working.
    bool began = false;
    Stop stop = Stop::None;
};

// One line of the stream; false ends the reading.
bool stream_line(StreamState& s, std::string line, const StreamOptions& o, Clock::time_point t0)
{
    // Lines are cut at '\n' alone, so a stream with CRLF breaks leaves the '\r' here.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Cancel and time limit are checked on each line, blank ones included. A stream that falls
    // silent brings no lines and is ended by the transport's cancel check or read timeout instead.
    if (o.cancelled && o.cancelled()) {
        s.stop = StreamState::Stop::Cancelled;
        return false;
    }
    if (std::chrono::duration<double>(Clock::now() - t0).count() > o.max_seconds) {
        s.stop = StreamState::Stop::TooLong;
        return false;
    }
    // Blank separator lines, comments and other fields of the event stream carry no answer and are
    // passed over.
    if (line.rfind("data:", 0) != 0)
        return true;
    // Cuts off the five characters of "data:"; the space after it is optional, so "data: [DONE]"
    // and "data:[DONE]" both give "[DONE]".
    const std::string event = util::trim(line.substr(5));
    if (event == "[DONE]") {
        s.stop = StreamState::Stop::Done;
        return false;
    }
    Json ev;
    try {
        ev = net::parse_json(event);
    } catch (const std::exception&) {
        // One unreadable event is skipped and the reading goes on; if a part of the answer was
        // lost with it, the final parse of the whole shows it.
        return true;
    }
    if (!ev.is_object())
        return true;
    // Later usage replaces earlier, while a null or empty one leaves the last real counts in
    // place.
    if (ev.contains("usage") && ev["usage"].is_object() && !ev["usage"].empty())
        s.usage = ev["usage"];
    if (ev.contains("choices") && ev["choices"].is_array()) {
        // The closing event with the usage may have an empty list of choices; then the loop has
        // nothing to do.
        for (const Json& ch : ev["choices"]) {
            if (!ch.is_object() || !ch.contains("delta") || !ch["delta"].is_object())
                continue;
            const Json& d = ch["delta"];
            if (d.contains("content") && d["content"].is_string())
                s.answer += d["content"].get<std::string>();
            if (d.contains("reasoning_content") && d["reasoning_content"].is_string() &&
                !d["reasoning_content"].get<std::string>().empty())
                ++s.reasoning;
        }
    }
    return true;
}

// Sends the request, gathers the answer line by line during the transfer, and judges the outcome
// afterwards in a fixed order: transport failure, HTTP status, a last unfinished line, a stop by
// the client, and only then the JSON itself.
AiResult stream_cloud(const std::string& system_prompt, const std::string& user_prompt, const Json& schema,
                      const StreamOptions& o)
{
    const std::string key = key_in_force();
    need_key(key);
    usage::check_budget(false);
    const std::string model = choose_model(o.model, o.cheap);
    // `include_usage` asks for the token counts, which a streamed answer otherwise leaves out;
    // without them the call is priced from the estimate.
    Json body{{"model", model},
              {"temperature", 0.2},
              {"stream", true},
              {"stream_options", Json{{"include_usage", true}}},
              {"messages", messages(system_prompt, user_prompt)},
              {"response_format", chat_response_format(o.name, schema)}};
    // Sent only when given, so an empty key does not reach the service as a value.
    if (!o.cache_key.empty())
        body["prompt_cache_key"] = o.cache_key;

    net::Request req = net::json_request(config::xai_url(), body, 15, cloud_headers(key));
    // The longest silence allowed between pieces, kept apart from the 15 s above because a model
    // may think for a while before it writes.
    req.read_timeout = o.read_timeout;
    req.headers.emplace_back("Accept", "text/event-stream");
    // The callback holds this state, `o` and `t0` by reference, so they must outlive the send()
    // below.
    StreamState s;
    const auto t0 = Clock::now();
    req.on_data = [&](const std::string& piece) {
        s.began = true;
        s.pending += piece;
        std::size_t pos;
        // A piece may end anywhere, so whole lines are taken and the rest waits for the next
        // piece: "da" and then "ta: x\n" give the one line "data: x". Cutting at '\n' also never
        // splits a UTF-8 character.
        while ((pos = s.pending.find('\n')) != std::string::npos) {
            std::string line = s.pending.substr(0, pos);
            s.pending.erase(0, pos + 1);
            // Returning false breaks off the transfer. What is left in `pending` is then ignored,
            // as the step for the last line runs only with Stop::None.
            if (!stream_line(s, std::move(line), o, t0))
                return false;
        }
        return true;
    };
    // A cancel also stops a stalled transfer, not only at the next line.
    req.cancelled = o.cancelled;

    // The ledger row of the call, complete or broken off: priced from the last usage received,
    // else from estimated tokens.
    auto book = [&](bool ok) {
        // Counts both prompts, the answer so far and the reasoning pieces, so a call broken off
        // midway is booked for what had arrived by then.
        const Json estimate = estimate_of(system_prompt + user_prompt, s.answer, s.reasoning);
        const bool reported = s.usage.is_object() && !s.usage.empty();
        return record(o.kind, model, o.tender_key, reported ? s.usage : estimate, estimate, false, ok);
    };
    const std::string reading_timeout = "AI: тайм-аут читання (> " +
                                        std::to_string(static_cast<long long>(o.read_timeout)) +
                                        " с без даних) або обрив з'єднання";

    net::Response resp;
    try {
        resp = net::http().send(req);
    } catch (const util::SearchCancelled&) {
        // A cancel before the first byte leaves no ledger row. The error text is the same as for a
        // cancel noticed between lines, so the user sees one message for both.
        if (s.began)
            book(false);
        throw util::Error("Скасовано");
    } catch (const net::TransportError& e) {
        // Once data has come, every transport failure is reported as AITimeout, the type after
        // which grok_analysis tries the ordinary call. Before any data, that holds for a failed
        // connection or a timeout; other failures become plain errors.
        if (s.began) {
            book(false);
            throw AITimeout(reading_timeout);
        }
        if (e.kind() == net::TransportError::Kind::Connect || e.kind() == net::TransportError::Kind::Timeout)
            throw AITimeout("AI: немає з'єднання з " + config::host_of(config::xai_url()) + " (" +
                            e.reason() + ")");
        throw util::Error(network_message(e));
    }
    if (resp.status != 200)
        throw AIHttpError(resp.status, http_message(resp.status, resp.body));
    // The last line may come without a line break, for example a closing "data: [DONE]"; it is
    // still waiting in `pending` and is read here.
    if (s.stop == StreamState::Stop::None && !s.pending.empty()) {
        std::string last = std::move(s.pending);
        s.pending.clear();
        stream_line(s, std::move(last), o, t0);
    }
    // Tested after the last line was handled, because that step too can notice a cancel or the
    // time limit.
    if (s.stop == StreamState::Stop::Cancelled) {
        book(false);
        throw util::Error("Скасовано");
    }
    if (s.stop == StreamState::Stop::TooLong) {
        book(false);
        throw AITimeout("AI: відповідь довша за " + std::to_string(static_cast<long long>(o.max_seconds)) +
                        " с — перервано");
    }
    // Booked as complete before the parse, since the tokens are spent either way. A stream that
    // ended without [DONE] also gets here; whether its answer is whole shows when it is parsed.
    const usage::CallCost booked = book(true);
    Json data;
    try {
        data = net::parse_json(s.answer);
    } catch (const std::exception& e) {
        throw util::Error("AI: неповна/некоректна JSON-відповідь (" + parser_text(e) + "); " +
                          std::to_string(util::char_len(s.answer)) + " симв.");
    }
    AiResult r;
    r.data = std::move(data);
    r.cost_usd = booked.cost_usd;
    // With reported usage the result carries the booked counts. Without it, it shows the user
    // prompt and the answer alone, while the ledger's estimate also counts the system prompt and
    // the reasoning.
    if (s.usage.is_object() && !s.usage.empty()) {
        r.tokens_in = booked.tokens_in;
        r.tokens_out = booked.tokens_out;
    } else {
        r.tokens_in = approx_tokens(user_prompt);
        r.tokens_out = approx_tokens(s.answer);
    }
    r.model = model;
    r.seconds = seconds_since(t0);
    return r;
}

// ---- private routing of structured calls ---------------------------------------------------

template <typename CloudCall>
AiResult private_structured(const std::string& system_prompt, const std::string& user_prompt,
                            const Json& schema, const std::string& name, const std::string& kind,
                            const std::string& tender_key, bool web, CloudCall cloud)
{
    // `cloud` takes the user prompt to send and returns the result; it runs at most once and not
    // at all on the local route. The route depends on both the kind of task and whether the web is
    // wanted.
    const auto route = privacy::route(kind, web);
    if (route == privacy::Route::Local) {
        const auto t0 = Clock::now();
        const auto res = privacy::local_chat(system_prompt, user_prompt, schema, name);
        const auto booked =
            record(kind, res.model, tender_key,
                   Json{{"prompt_tokens", res.tokens_in}, {"completion_tokens", res.tokens_out}},
                   estimate_of(system_prompt + user_prompt, res.text), false);
        AiResult r;
        // Data is null when the local model gave none, so a caller must be ready for that on this
        // route.
        r.data = res.data.value_or(Json());
        r.cost_usd = 0.0;
        r.tokens_in = booked.tokens_in;
        r.tokens_out = booked.tokens_out;
        r.model = res.model;
        r.seconds = seconds_since(t0);
        r.private_mode = "local";
        return r;
    }
    if (route == privacy::Route::Mask) {
        Masked m = mask(user_prompt, kind);
        AiResult r = cloud(m.text);
        // With an empty map there is nothing to put back, and the data stays as the model gave it.
        if (!m.aliases.empty())
            r.data = privacy::unmask(r.data, m.aliases);
        // Set even when the masking found nothing to replace: it tells the route taken, not what
        // was changed.
        r.private_mode = "mask";
        return r;
    }
    // Here `private_mode` is left as the cloud call returned it, with no mark of a private route.
    return cloud(user_prompt);
}

// True for errors that another call would meet again: no budget, no key, or a request the service
// refuses. Status 404 or 429 gives true; 500 gives false, so a second attempt is made.
bool is_budget_or_key_or_4xx(const std::exception& e)
{
    if (dynamic_cast<const AIBudgetExceeded*>(&e))
        return true;
    if (const auto* h = dynamic_cast<const AIHttpError*>(&e))
        return h->status() >= 400 && h->status() < 500;
    return std::string(e.what()) == NO_KEY_MESSAGE;
}

} // namespace

Json to_json(const AiResult& r)
{
    Json j;
    j["data"] = r.data;
    j["sources"] = Json::array();
    for (const auto& s : r.sources)
        j["sources"].push_back(s);
    j["queries"] = r.queries;
    j["web"] = r.web;
    j["cost_usd"] = r.cost_usd;
    j["tokens_in"] = r.tokens_in;
    j["tokens_out"] = r.tokens_out;
    j["model"] = r.model;
    // `warning` is always present, null when there is none, while `seconds`, `private` and `fast`
    // are left out when unset. Readers must treat the two cases differently.
    j["warning"] = r.warning ? Json(*r.warning) : Json();
    if (r.seconds)
        j["seconds"] = *r.seconds;
    if (r.private_mode)
        j["private"] = *r.private_mode;
    // `fallback` appears only along with `fast`, that is for results of grok_analysis; null there
    // means that the first attempt succeeded.
    if (r.fast) {
        j["fast"] = *r.fast;
        j["fallback"] = r.fallback ? Json(*r.fallback) : Json();
    }
    return j;
}

// Takes the service's message from either form, {"error": "text"} or {"error": {"message":
// "text"}}, and adds a hint on topping up when the cause looks like money.
std::string xai_error(long status, const std::string& body)
{
    std::string text;
    try {
        const Json j = net::parse_json(body);
        if (j.is_object() && j.contains("error")) {
            const Json& e = j["error"];
            if (e.is_string())
                text = e.get<std::string>();
            else if (e.is_object() && e.contains("message") && e["message"].is_string())
                text = e["message"].get<std::string>();
        }
    } catch (const std::exception&) {
    }
    // Reached with no text when the body is not JSON, such as a proxy's HTML page, or has another
    // form; its first 500 characters are shown instead.
    if (util::trim(text).empty())
        text = util::left(body, 500);
    const std::string low = util::lower(text);
    // The wording is searched as well as the status, since an exhausted balance may come under
    // another code than 402. Lowercase makes "Credit" and "credits" match alike.
    if (status == 402 || low.find("credit") != std::string::npos ||
        low.find("balance") != std::string::npos || low.find("spending limit") != std::string::npos ||
        low.find("billing") != std::string::npos)
        text += TOPUP_HINT;
    // A service may quote the key it refused ("Incorrect API key provided: …").
    return secrets::mask(text);
}

std::string grok_respond(const std::string& system_prompt, const std::string& user_prompt,
                         const RespondOptions& options)
{
    return respond(system_prompt, user_prompt, options).text;
}

AiTextMeta grok_respond_meta(const std::string& system_prompt, const std::string& user_prompt,
                             const RespondOptions& options)
{
    return respond(system_prompt, user_prompt, options);
}

AiResult grok_structured(const std::string& system_prompt, const std::string& user_prompt, const Json& schema,
                         const StructuredOptions& options)
{
    return private_structured(system_prompt, user_prompt, schema, options.name, options.kind,
                              options.tender_key, options.web_search, [&](const std::string& user) {
                                  // Must send `user`, not `user_prompt`: on the masked route the
                                  // two differ, and the outer one still holds the real values.
                                  return structured_cloud(system_prompt, user, schema, options);
                              });
}

AiResult grok_structured_stream(const std::string& system_prompt, const std::string& user_prompt,
                                const Json& schema, const StreamOptions& options)
{
    // The web flag is fixed to false, as the streamed call has no search.
    return private_structured(
        system_prompt, user_prompt, schema, options.name, options.kind, options.tender_key, false,
        [&](const std::string& user) { return stream_cloud(system_prompt, user, schema, options); });
}

// Runs an analysis with up to two attempts. The first is streamed, on the fast or the usual model;
// the second is an ordinary structured call, whose result tells in `fallback` why it was needed.
AiResult grok_analysis(const std::string& system_prompt, const std::string& user_prompt, const Json& schema,
                       const std::string& name, const std::string& kind, const AnalysisOptions& options)
{
    bool fast = false;
    // The caller's choice comes first, then the user's setting for the two kinds that have one;
    // other kinds are not fast.
    if (options.fast) {
        fast = *options.fast;
    } else if (kind == "docs" || kind == "works") {
        fast = settings_table::get(usage::ai_cfg(),
                                   kind == "docs" ? usage::keys::FAST_DOCS : usage::keys::FAST_WORKS);
    }
    // Started before the first attempt, so `seconds` in the result covers both.
    const auto t0 = Clock::now();
    std::string reason;
    // Cost of a fast answer that was paid for but not used; added to the final result.
    double carried = 0;

    StreamOptions so;
    so.name = name;
    so.kind = kind;
    so.tender_key = options.tender_key;
    if (fast) {
        const std::string fast_model =
            util::trim(settings_table::get(usage::ai_cfg(), usage::keys::FAST_MODEL));
        so.model = fast_model.empty() ? usage::get_cheap_model() : fast_model;
        so.read_timeout = 90;
        so.max_seconds = options.max_seconds;
        try {
            AiResult r = grok_structured_stream(system_prompt, user_prompt, schema, so);
            // Without a check from the caller, any answer that parsed is accepted.
            if (!options.quality_ok || options.quality_ok(r.data)) {
                r.fast = true;
                r.fallback = std::nullopt;
                r.seconds = seconds_since(t0);
                return r;
            }
            reason = "швидка модель дала неповний результат";
            // Known here because the call returned normally. The failures caught below bring no
            // cost with them, so `carried` stays at zero, though the stream books its own ledger
            // row once data has come.
            carried = r.cost_usd;
        } catch (const AITimeout& e) {
            reason = e.what();
        } catch (const std::runtime_error& e) {
            // Checked after the timeout handler, which does not ask this question: a timeout
            // always goes on to the second attempt.
            if (is_budget_or_key_or_4xx(e))
                throw;
            reason = e.what();
        }
    } else {
        so.read_timeout = 120;
        // The usual model gets at least 420 s: a limit of 240 is raised to 420, one of 600 stays.
        so.max_seconds = std::max(options.max_seconds, 420.0);
        try {
            AiResult r = grok_structured_stream(system_prompt, user_prompt, schema, so);
            r.fast = false;
            r.fallback = std::nullopt;
            r.seconds = seconds_since(t0);
            return r;
        } catch (const AITimeout& e) {
            reason = e.what();
        }
    }

    StructuredOptions fo;
    fo.name = name;
    fo.web_search = false;
    fo.kind = kind;
    fo.tender_key = options.tender_key;
    fo.timeout = 420;
    AiResult r = grok_structured(system_prompt, user_prompt, schema, fo);
    r.fast = false;
    r.fallback = reason.empty() ? std::nullopt : std::optional<std::string>(reason);
    r.seconds = seconds_since(t0);
    // A rejected fast answer at 0.0123 and a second one at 0.0456 give 0.0579, so the user sees
    // the price of the whole analysis.
    r.cost_usd = round_to(r.cost_usd + carried, 4);
    return r;
}

namespace {
using util::field;
using util::json_text;
using util::list;
} // namespace

// ---- tender brief --------------------------------------------------------------------------

Json strict_object(const Json& properties)
{
    // Strict schemas need every property listed as required and no others allowed. A field that
    // may be missing must therefore allow null in its own type. Starting from an array keeps the
    // list an array even with no properties.
    Json required = Json::array();
    for (const auto& [name, _] : properties.items())
        required.push_back(name);
    return {{"type", "object"},
            {"properties", properties},
            {"required", required},
            {"additionalProperties", false}};
}

// Turns a tender record into labelled lines for a prompt. The total is cut from the end, so the
// order is one of importance: with a small `max_chars` the documents and questions go first, the
// title and the value last.
std::string tender_brief(const Json& t, std::size_t max_chars)
{
    std::vector<std::string> lines;
    lines.push_back("Тендер: " + prozorro::public_id(t));
    lines.push_back("Назва: " + json_text(field(t, "title")));
    lines.push_back("Статус: " + config::status_label(json_text(field(t, "status"))));
    lines.push_back("Тип процедури: " + json_text(field(t, "procurementMethodType")));
    const Json& pe = field(t, "procuringEntity");
    lines.push_back("Замовник: " + json_text(field(pe, "name")) + " (" + prozorro::tender_region(t) + ")");
    const Json& value = field(t, "value");
    lines.push_back("Очікувана вартість: " + util::fmt_money(field(value, "amount")) + " " +
                    json_text(field(value, "currency")));
    std::vector<std::string> cpvs;
    for (const Json& c : list(t, "cpvs"))
        cpvs.push_back(json_text(c));
    lines.push_back("CPV: " + (cpvs.empty() ? std::string("-") : util::join(cpvs, ", ")));
    const std::string end = json_text(field(field(t, "tenderPeriod"), "endDate"));
    lines.push_back("Подання пропозицій до: " + (end.empty() ? std::string("-") : end));
    // Limited by itself, so that a long description does not push the items and lots out of the
    // total.
    lines.push_back("Опис: " + util::left(json_text(field(t, "description")), 2000));
    lines.push_back("Позиції:");
    const Json& items = list(t, "items");
    // The caps on list entries (40 items, 20 lots, 30 bids, 20 awards, 30 document titles) bound
    // the prompt; entries beyond them are dropped without a mark.
    for (std::size_t i = 0; i < items.size() && i < 40; ++i) {
        const Json& it = items[i];
        const Json& cls = field(it, "classification");
        lines.push_back(" - " + json_text(field(it, "description")) + " | " +
                        json_text(field(it, "quantity")) + " " + json_text(field(field(it, "unit"), "name")) +
                        " | CPV " + json_text(field(cls, "id")) + " " + json_text(field(cls, "description")));
    }
    const Json& lots = list(t, "lots");
    if (!lots.empty()) {
        lines.push_back("Лоти:");
        for (std::size_t i = 0; i < lots.size() && i < 20; ++i)
            lines.push_back(" - " + json_text(field(lots[i], "title")) + " | " +
                            util::fmt_money(field(field(lots[i], "value"), "amount")));
    }
    const Json& bids = list(t, "bids");
    if (!bids.empty()) {
        lines.push_back("Пропозиції учасників:");
        for (std::size_t i = 0; i < bids.size() && i < 30; ++i) {
            // A bid may have no amount; the null passed to fmt_money below then gives the text
            // used for a missing sum, instead of a false zero.
            const auto amount = prozorro::bid_amount(bids[i]);
            lines.push_back(" - " + prozorro::bid_tenderer_name(bids[i]) + ": " +
                            (amount ? util::fmt_money(*amount) : util::fmt_money(Json())));
        }
    }
    const Json& awards = list(t, "awards");
    if (!awards.empty()) {
        lines.push_back("Рішення (awards):");
        for (std::size_t i = 0; i < awards.size() && i < 20; ++i) {
            const Json& a = awards[i];
            const Json& suppliers = list(a, "suppliers");
            // Names the first supplier only; the list is tested first, since an award may have
            // none, and the line then shows "-".
            const std::string supplier = suppliers.empty() ? "" : json_text(field(suppliers[0], "name"));
            lines.push_back(" - " + (supplier.empty() ? std::string("-") : supplier) + ": " +
                            json_text(field(a, "status")) + " " +
                            util::fmt_money(field(field(a, "value"), "amount")));
        }
    }
    const Json& questions = list(t, "questions");
    if (!questions.empty())
        lines.push_back("Питань: " + std::to_string(questions.size()) +
                        "; скарг: " + std::to_string(list(t, "complaints").size()));
    const Json& docs = list(t, "documents");
    if (!docs.empty()) {
        std::vector<std::string> titles;
        for (std::size_t i = 0; i < docs.size() && i < 30; ++i)
            titles.push_back(json_text(field(docs[i], "title")));
        lines.push_back("Документи: " + util::join(titles, "; "));
    }
    return util::left(util::join(lines, "\n"), max_chars);
}

} // namespace ai
