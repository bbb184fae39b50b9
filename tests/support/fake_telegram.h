#pragma once
// A fake Telegram Bot API on 127.0.0.1 that speaks the real wire format: every answer is
// {"ok":true,"result":…} or {"ok":false,"error_code":N,"description":"…"} (a 429 adds
// "parameters":{"retry_after":N} and the Retry-After header). Methods live under
// "/bot<token>/<method>"; another token is answered 401 "Unauthorized", an unknown method 404.
//
// It keeps what a bot has: its identity (getMe), the chats it may write to (getChat,
// sendMessage: another chat is 400 "Bad Request: chat not found"), the messages it sent, and an
// update queue. getUpdates hands out the updates from `offset` on (the ones before it are
// confirmed and forgotten) and keeps `allowed_updates` for later calls that omit it, as the Bot
// API does: an update of a kind not allowed at the time it is pushed is never delivered.
// sendMessage checks the HTML mode's markup (an unescaped "<" or "&" is 400 "can't parse
// entities"), the 4,096-character limit and each button's callback data (at most 64 bytes).
// The server library refuses form bodies over 8 KiB (413), so a test of a long text keeps most
// of it ASCII.
//
//   support::FakeTelegram tg;              // token tg.token(), chat tg.chat_id()
//   serve(tg.url(), {"telegram"});         // in a FakeServicesTest
//   tg.push_callback("zt:take:abc", tg.sent().at(0)["message_id"]);
//   tg.fail_next("sendMessage", support::FakeTelegram::too_many(1));

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/util.h"
#include "support/fake_server.h"

namespace support {

class FakeTelegram
{
public:
    explicit FakeTelegram(std::string token = "123456789:AAF-test_Token-abcdefghijklmnopqrstu",
                          long long chat_id = 424242);

    std::string url() const { return m_server.url(); }
    const std::string& token() const { return m_token; }
    long long chat_id() const { return m_chat_id; }
    // The private chat made at start ({"id", "type":"private", "first_name", "username"}).
    Json chat() const;
    FakeServer& server() { return m_server; }

    // The bot's getMe result; by default a bot "@korvelin_test_bot".
    void set_bot(const Json& me);
    // A chat the bot may write to and read with getChat.
    void add_chat(const Json& chat);

    // Adds an update (its update_id is given here) and returns its id; dropped, and -1 returned,
    // when its kind is not allowed by the last allowed_updates.
    long long push_update(Json update);
    // A text message from `chat` (the private chat when null).
    long long push_message(const std::string& text, const Json& chat = nullptr);
    // A button press on a message the bot sent to `chat_id` (the private chat when 0): a
    // callback_query with id, from, chat_instance, data and the message with its chat.
    long long push_callback(const std::string& data, long long message_id, long long chat_id = 0);
    // A button press on an inline message: inline_message_id, no `message`.
    long long push_inline_callback(const std::string& data);

    // The next call of `method` gets `reply` instead of its normal answer (several queue up).
    void fail_next(const std::string& method, Reply reply);
    // Every call of `method` gets `reply` until cleared with an empty method list.
    void fail_always(const std::string& method, Reply reply);
    void clear_failures();
    static Reply error(int code, const std::string& description);
    static Reply too_many(int retry_after);

    // What arrived, as the fields of each call (form or JSON body, or the query string); the
    // reply_markup of sendMessage and editMessageReplyMarkup parsed.
    std::vector<Json> calls(const std::string& method) const;
    int count(const std::string& method) const;
    // The messages the bot sent, each {"message_id", "chat_id", "text", "parse_mode",
    // "disable_web_page_preview", "reply_markup"}.
    std::vector<Json> sent() const;
    // The allowed update kinds in force (empty: every kind).
    std::vector<std::string> allowed_updates() const;
    // Updates still in the queue (not yet confirmed by an offset).
    std::size_t pending() const;
    // The paths of every request, to check that the token went nowhere else.
    std::vector<Recorded> requests() const { return m_server.requests(); }

private:
    Reply handle(const Recorded& request);
    Reply method_reply(const std::string& method, const Json& fields);
    static Json fields_of(const Recorded& request);
    static Reply ok(const Json& result);
    std::string kind_of(const Json& update) const;

    std::string m_token;
    long long m_chat_id;
    mutable std::mutex m_mutex;
    Json m_bot;
    std::map<std::string, Json> m_chats; // chat id as text → chat
    std::vector<Json> m_updates;
    long long m_next_update = 700000001;
    long long m_next_message = 1;
    long long m_next_callback = 5550001;
    std::set<std::string> m_allowed; // empty: every kind
    std::map<std::string, std::vector<Reply>> m_next_failures;
    std::map<std::string, Reply> m_failures;
    std::map<std::string, std::vector<Json>> m_calls;
    std::vector<Json> m_sent;
    FakeServer m_server;
};

} // namespace support
