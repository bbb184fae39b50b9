/*
 * Imitates the Telegram Bot API closely enough to refuse malformed messages, with its state in
 * memory. Requests arrive through the server's fallback in handle(), which checks the token,
 * records the call, applies any scripted failure and otherwise lets method_reply() act on the
 * chats, sent messages and queued updates. Tests work from the other side: they queue updates for
 * getUpdates to hand out and read back what was called and sent. Both sides share state under
 * m_mutex, which the public methods and method_reply() lock themselves, so a caller must release
 * it before calling them.
 */
#include "support/fake_telegram.h"

#include <QString>

namespace support {

namespace {

// The tags Telegram's HTML mode knows.
const std::set<std::string> HTML_TAGS = {"b",          "strong", "i",          "em",      "u",    "ins",
                                         "s",          "strike", "del",        "a",       "code", "pre",
                                         "tg-spoiler", "span",   "blockquote", "tg-emoji"};

// Why Telegram would refuse the text in HTML mode, or "" when it parses: every "<" opens or
// closes a known tag, and every "&" starts one of the entities it accepts.
std::string html_fault(const std::string& text)
{
    // Positions are byte offsets into the UTF-8 text, and the first fault found is the one
    // reported.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<') {
            const std::size_t end = text.find('>', i);
            if (end == std::string::npos)
                return "Unclosed start tag at byte offset " + std::to_string(i);
            std::string inner = text.substr(i + 1, end - i - 1);
            if (!inner.empty() && inner[0] == '/')
                inner.erase(0, 1);
            // The name ends at the first space, so attributes are ignored: both <a href="x"> and
            // </a> give "a".
            const std::string name = inner.substr(0, inner.find(' '));
            if (!HTML_TAGS.count(name))
                return "Unsupported start tag \"" + name + "\" at byte offset " + std::to_string(i);
            // Jumps to the ">" so that an "&" inside a tag's attributes is not checked as an
            // entity.
            i = end;
        } else if (text[i] == '&') {
            const std::size_t end = text.find(';', i);
            // Without a closing ";" the entity stays empty and fails both tests below, so a bare
            // "&" is refused.
            const std::string entity = end == std::string::npos ? "" : text.substr(i, end - i + 1);
            const bool named =
                entity == "&lt;" || entity == "&gt;" || entity == "&amp;" || entity == "&quot;";
            // The shortest form accepted is four characters, such as "&#1;"; "&#;" is refused.
            const bool numeric = entity.size() > 3 && entity[1] == '#';
            if (!named && !numeric)
                return "Character entity expected at byte offset " + std::to_string(i);
        }
    }
    return {};
}

// The text as Telegram shows it: entities decoded, tags dropped.
std::string shown_text(const std::string& html)
{
    // Expects text that html_fault() has passed: the "&" branch relies on a ";" being there.
    std::string out;
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '<') {
            i = html.find('>', i);
            if (i == std::string::npos)
                break;
        } else if (html[i] == '&') {
            const std::size_t end = html.find(';', i);
            const std::string e = html.substr(i, end - i + 1);
            if (e == "&lt;")
                out += '<';
            else if (e == "&gt;")
                out += '>';
            else if (e == "&amp;")
                out += '&';
            else if (e == "&quot;")
                out += '"';
            else if (e.size() > 3 && e[1] == '#') {
                const bool hex = e[2] == 'x' || e[2] == 'X';
                // Strips the markers around the digits: "&#65;" has 5 characters, so 2 are taken
                // from position 2, "65"; "&#x41;" has 6, so 2 are taken from position 3, "41" in
                // base 16. Both give "A".
                const uint code = QString::fromStdString(e.substr(hex ? 3 : 2, e.size() - (hex ? 4 : 3)))
                                      .toUInt(nullptr, hex ? 16 : 10);
                out += QString(QChar(char16_t(code))).toStdString();
            }
            // Leaves i on the ";", and the loop's own step then moves past it.
            i = end;
        } else {
            out += html[i];
        }
    }
    return out;
}

// Telegram's length limits count UTF-16 units, not bytes: a Cyrillic letter is 2 bytes but 1 unit,
// and an emoji such as 🆕 is 4 bytes but 2 units.
std::size_t utf16_len(const std::string& s)
{
    return static_cast<std::size_t>(QString::fromStdString(s).size());
}

} // namespace

FakeTelegram::FakeTelegram(std::string token, long long chat_id)
    : m_token(std::move(token)), m_chat_id(chat_id), m_bot({{"id", 123456789},
                                                            {"is_bot", true},
                                                            {"first_name", "Korvelin test"},
                                                            {"username", "korvelin_test_bot"}})
{
    // Makes the default chat known, since sendMessage and getChat refuse a chat that was not
    // added.
    add_chat(chat());
    m_server.otherwise([this](const Recorded& r) { return handle(r); });
}

Json FakeTelegram::chat() const
{
    return {{"id", m_chat_id}, {"first_name", "Олена"}, {"username", "olena_tenders"}, {"type", "private"}};
}

// The new identity is what getMe returns and what later sendMessage results carry as "from".
void FakeTelegram::set_bot(const Json& me)
{
    std::lock_guard lock(m_mutex);
    m_bot = me;
}

void FakeTelegram::add_chat(const Json& chat)
{
    std::lock_guard lock(m_mutex);
    // Keyed by the same conversion that method_reply() applies to chat_id, so storing and looking
    // up agree on the form of the id.
    m_chats[util::text_or_number(chat["id"])] = chat;
}

// An update's kind is the name of its first field other than update_id, such as "message" or
// "callback_query"; it is empty when there is no such field.
std::string FakeTelegram::kind_of(const Json& update) const
{
    for (const auto& [k, v] : update.items())
        if (k != "update_id")
            return k;
    return {};
}

// Queues the update under the next id, overwriting any update_id it came with. Returns -1, using
// up no id, when the last allowed_updates list leaves its kind out; an empty list lets every kind
// through.
long long FakeTelegram::push_update(Json update)
{
    std::lock_guard lock(m_mutex);
    if (!m_allowed.empty() && !m_allowed.count(kind_of(update)))
        return -1;
    const long long id = m_next_update++;
    update["update_id"] = id;
    m_updates.push_back(std::move(update));
    return id;
}

long long FakeTelegram::push_message(const std::string& text, const Json& chat_arg)
{
    const Json chat_json = chat_arg.is_null() ? chat() : chat_arg;
    long long message_id = 0;
    {
        std::lock_guard lock(m_mutex);
        // Built from the queue length and the next update id: with 2 updates waiting and next id
        // 1007 it is 90000 + 2 + 7 = 90009. The inner scope releases the lock before push_update()
        // takes it.
        message_id = 90000 + static_cast<long long>(m_updates.size()) + m_next_update % 1000;
    }
    Json message{{"message_id", message_id},
                 {"from", {{"id", 777001}, {"is_bot", false}, {"first_name", "Олена"}}},
                 {"chat", chat_json},
                 {"date", 1765800000},
                 {"text", text}};
    return push_update({{"message", message}});
}

long long FakeTelegram::push_callback(const std::string& data, long long message_id, long long chat_id)
{
    // Zero stands for the default chat. Another id produces a group that is not added to the known
    // chats, so answering there fails with "chat not found" unless the test calls add_chat().
    const long long chat_number = chat_id == 0 ? m_chat_id : chat_id;
    Json chat_json = chat_number == m_chat_id
                         ? chat()
                         : Json{{"id", chat_number}, {"title", "Чужа група"}, {"type", "group"}};
    long long query_id = 0;
    {
        std::lock_guard lock(m_mutex);
        query_id = m_next_callback++;
    }
    // message_id is passed through without being looked up among the sent messages, so a test can
    // press a button on a message that does not exist.
    Json query{{"id", std::to_string(query_id)},
               {"from", {{"id", 777001}, {"is_bot", false}, {"first_name", "Олена"}}},
               {"message",
                {{"message_id", message_id},
                 {"from", {{"id", 123456789}, {"is_bot", true}, {"first_name", "Korvelin test"}}},
                 {"chat", chat_json},
                 {"date", 1765800000},
                 {"text", "🆕 тендер"}}},
               {"chat_instance", "-58324901233" + std::to_string(chat_number % 1000)},
               {"data", data}};
    return push_update({{"callback_query", query}});
}

long long FakeTelegram::push_inline_callback(const std::string& data)
{
    long long query_id = 0;
    {
        std::lock_guard lock(m_mutex);
        query_id = m_next_callback++;
    }
    // A button press on an inline message carries inline_message_id in place of a message, so the
    // receiver gets no chat to read.
    Json query{{"id", std::to_string(query_id)},
               {"from", {{"id", 777001}, {"is_bot", false}, {"first_name", "Олена"}}},
               {"inline_message_id", "AAAAAgBQdGVzdA"},
               {"chat_instance", "-9001"},
               {"data", data}};
    return push_update({{"callback_query", query}});
}

// Each queued reply is used up by one call, in the order added: two entries fail the next two
// calls to the method and the third goes on as usual.
void FakeTelegram::fail_next(const std::string& method, Reply reply)
{
    std::lock_guard lock(m_mutex);
    m_next_failures[method].push_back(std::move(reply));
}

// Holds until clear_failures() or another call for the same method; replies queued by fail_next()
// are used before it.
void FakeTelegram::fail_always(const std::string& method, Reply reply)
{
    std::lock_guard lock(m_mutex);
    m_failures[method] = std::move(reply);
}

void FakeTelegram::clear_failures()
{
    std::lock_guard lock(m_mutex);
    m_failures.clear();
    m_next_failures.clear();
}

Reply FakeTelegram::error(int code, const std::string& description)
{
    // The code is sent twice, as error_code in the body and as the HTTP status.
    Reply r =
        Reply::json(Json{{"ok", false}, {"error_code", code}, {"description", description}}.dump(), code);
    r.headers.emplace_back("Connection", "close");
    return r;
}

// The wait is given both in the body's parameters and in the Retry-After header, so a client
// reading either one finds it.
Reply FakeTelegram::too_many(int retry_after)
{
    Json body{{"ok", false},
              {"error_code", 429},
              {"description", "Too Many Requests: retry after " + std::to_string(retry_after)},
              {"parameters", {{"retry_after", retry_after}}}};
    Reply r = Reply::json(body.dump(), 429);
    r.headers.emplace_back("Retry-After", std::to_string(retry_after));
    r.headers.emplace_back("Connection", "close");
    return r;
}

Reply FakeTelegram::ok(const Json& result)
{
    Reply r = Reply::json(Json{{"ok", true}, {"result", result}}.dump());
    r.headers.emplace_back("Connection", "close");
    return r;
}

// Includes calls that were answered with a scripted failure or refused by method_reply(), because
// recording comes first; requests with a wrong token are not included.
std::vector<Json> FakeTelegram::calls(const std::string& method) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_calls.find(method);
    return it == m_calls.end() ? std::vector<Json>{} : it->second;
}

int FakeTelegram::count(const std::string& method) const
{
    return static_cast<int>(calls(method).size());
}

// Holds only accepted messages, with their buttons as last edited.
std::vector<Json> FakeTelegram::sent() const
{
    std::lock_guard lock(m_mutex);
    return m_sent;
}

std::vector<std::string> FakeTelegram::allowed_updates() const
{
    std::lock_guard lock(m_mutex);
    return {m_allowed.begin(), m_allowed.end()};
}

// Counts updates not yet confirmed: handing one out does not remove it, a later getUpdates with a
// higher offset does.
std::size_t FakeTelegram::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_updates.size();
}

Json FakeTelegram::fields_of(const Recorded& request)
{
    Json fields = Json::object();
    if (request.method == "POST" && request.body.size() && request.body[0] == '{') {
        // Parsing without exceptions turns a malformed body into a non-object, and the request's
        // parameters are used instead.
        const Json body = Json::parse(request.body, nullptr, false);
        if (body.is_object())
            return body;
    }
    // Parameters arrive as strings, so a number sent this way stays text, while a JSON body keeps
    // its types.
    for (const auto& [k, v] : request.params)
        fields[k] = v;
    return fields;
}

Reply FakeTelegram::handle(const Recorded& request)
{
    const std::string prefix = "/bot";
    const std::string& path = request.path;
    // For "/botT1/getMe" the slash is at 6: the token is the 2 characters from position 4, "T1",
    // and the method is what follows the slash, "getMe".
    const std::size_t slash = path.find('/', prefix.size());
    if (path.rfind(prefix, 0) != 0 || slash == std::string::npos)
        return error(404, "Not Found");
    if (path.substr(prefix.size(), slash - prefix.size()) != m_token)
        return error(401, "Unauthorized");
    const std::string method = path.substr(slash + 1);
    Json fields = fields_of(request);
    for (const char* markup : {"reply_markup"})
        if (fields.contains(markup) && fields[markup].is_string()) {
            // A form-style request carries the markup as JSON text. Text that does not parse
            // becomes a plain string, which buttons_fault() then refuses.
            const Json parsed = Json::parse(fields[markup].get<std::string>(), nullptr, false);
            fields[markup] = parsed.is_discarded() ? Json("<not json>") : parsed;
        }
    {
        // This scope must end before method_reply(), which locks the same mutex.
        std::lock_guard lock(m_mutex);
        m_calls[method].push_back(fields);
        auto next = m_next_failures.find(method);
        if (next != m_next_failures.end() && !next->second.empty()) {
            // Copied out before the erase, which destroys the queued element.
            Reply r = next->second.front();
            next->second.erase(next->second.begin());
            return r;
        }
        auto always = m_failures.find(method);
        if (always != m_failures.end())
            return always->second;
    }
    return method_reply(method, fields);
}

Reply FakeTelegram::method_reply(const std::string& method, const Json& fields)
{
    // Held to the end, which also keeps the pointers that chat_by_field returns into m_chats
    // valid.
    std::lock_guard lock(m_mutex);
    auto chat_by_field = [&](const char* name) -> const Json* {
        auto it = m_chats.find(util::text_or_number(fields.value(name, Json())));
        return it == m_chats.end() ? nullptr : &it->second;
    };
    auto buttons_fault = [](const Json& markup) -> std::string {
        // Missing markup is fine and means no buttons; a value of another type than object is
        // refused.
        if (!markup.is_object())
            return markup.is_null() ? "" : "Bad Request: can't parse reply keyboard markup JSON object";
        for (const Json& row : util::list(markup, "inline_keyboard"))
            for (const Json& button : row) {
                const std::string data = util::text_field(button, "callback_data");
                // The limit of 64 is in bytes, so 33 Cyrillic letters, 66 bytes, are already too
                // many.
                if (data.empty() || data.size() > 64)
                    return "Bad Request: BUTTON_DATA_INVALID";
                if (util::text_field(button, "text").empty())
                    return "Bad Request: text buttons are unallowed in the inline keyboard";
            }
        return "";
    };

    if (method == "getMe")
        return ok(m_bot);
    if (method == "getChat") {
        const Json* chat = chat_by_field("chat_id");
        if (!chat)
            return error(400, "Bad Request: chat not found");
        return ok(*chat);
    }
    if (method == "sendMessage") {
        const Json* chat = chat_by_field("chat_id");
        if (!chat)
            return error(400, "Bad Request: chat not found");
        const std::string text = util::text_field(fields, "text");
        if (text.empty())
            return error(400, "Bad Request: message text is empty");
        std::string shown = text;
        if (util::text_field(fields, "parse_mode") == "HTML") {
            const std::string fault = html_fault(text);
            if (!fault.empty())
                return error(400, "Bad Request: can't parse entities: " + fault);
            shown = shown_text(text);
        }
        // Measured on the shown text: tags cost nothing and "&amp;" counts as one unit, so the raw
        // text may be longer than the limit.
        if (utf16_len(shown) > 4096)
            return error(400, "Bad Request: message is too long");
        const std::string markup_fault = buttons_fault(fields.value("reply_markup", Json()));
        if (!markup_fault.empty())
            return error(400, markup_fault);
        // Taken only after every check has passed, so a refused message uses up no id.
        const long long id = m_next_message++;
        // Keeps the text both as it was sent and as it is shown, so a test can check either the
        // markup or the wording.
        Json record{{"message_id", id},
                    {"chat_id", util::text_or_number(fields["chat_id"])},
                    {"text", text},
                    {"shown", shown},
                    {"parse_mode", fields.value("parse_mode", Json())},
                    {"disable_web_page_preview", fields.value("disable_web_page_preview", Json())},
                    {"reply_markup", fields.value("reply_markup", Json())}};
        m_sent.push_back(record);
        Json result{
            {"message_id", id}, {"from", m_bot}, {"chat", *chat}, {"date", 1765800000 + id}, {"text", shown}};
        if (!record["reply_markup"].is_null())
            result["reply_markup"] = record["reply_markup"];
        return ok(result);
    }
    if (method == "getUpdates") {
        // The list stays in force for later calls that omit it. It filters updates as they are
        // pushed, so those already queued are still delivered.
        if (fields.contains("allowed_updates")) {
            const Json kinds = fields["allowed_updates"].is_string()
                                   ? Json::parse(fields["allowed_updates"].get<std::string>(), nullptr, false)
                                   : fields["allowed_updates"];
            if (!kinds.is_array())
                return error(400, "Bad Request: can't parse allowed_updates JSON array");
            m_allowed.clear();
            for (const Json& k : kinds)
                m_allowed.insert(util::str(k));
        }
        long long offset = 0;
        if (fields.contains("offset")) {
            const auto n = util::to_number(fields["offset"]);
            if (!n)
                return error(400, "Bad Request: invalid offset specified");
            offset = static_cast<long long>(*n);
        }
        // An offset confirms everything below it: with 10, 11 and 12 queued, offset 12 drops the
        // first two and returns 12. Zero or a negative offset confirms nothing.
        if (offset > 0)
            std::erase_if(m_updates, [&](const Json& u) { return u["update_id"].get<long long>() < offset; });
        Json result = Json::array();
        // At most 100 updates go out per call; the rest stay queued. With nothing queued the
        // answer is an empty array at once, without a long poll's wait.
        for (const Json& u : m_updates)
            if (result.size() < 100)
                result.push_back(u);
        return ok(result);
    }
    if (method == "answerCallbackQuery") {
        // Any non-empty id is accepted; it is not matched against the queries that were pushed.
        if (util::text_field(fields, "callback_query_id").empty())
            return error(400,
                         "Bad Request: query is too old and response timeout expired or query ID is invalid");
        if (utf16_len(util::text_field(fields, "text")) > 200)
            return error(400, "Bad Request: MESSAGE_TOO_LONG");
        return ok(true);
    }
    if (method == "editMessageReplyMarkup") {
        const std::string markup_fault = buttons_fault(fields.value("reply_markup", Json()));
        if (!markup_fault.empty())
            return error(400, markup_fault);
        // Inline messages are not kept in m_sent, so the edit is confirmed without a lookup.
        if (fields.contains("inline_message_id"))
            return ok(true);
        const Json* chat = chat_by_field("chat_id");
        if (!chat)
            return error(400, "Bad Request: chat not found");
        const auto id = util::to_number(fields.value("message_id", Json()));
        // The message id and the chat must both match, so an edit aimed at the wrong chat is
        // answered as not found.
        for (Json& m : m_sent)
            if (id && m["message_id"].get<long long>() == static_cast<long long>(*id) &&
                m["chat_id"] == util::text_or_number((*chat)["id"])) {
                // The edit changes the stored record that sent() returns; leaving the markup out
                // stores null, which removes the buttons.
                m["reply_markup"] = fields.value("reply_markup", Json());
                return ok({{"message_id", m["message_id"]}, {"chat", *chat}, {"text", m["shown"]}});
            }
        return error(400, "Bad Request: message to edit not found");
    }
    // A method not handled above gets a 404, though handle() has already recorded the call.
    return error(404, "Not Found");
}

} // namespace support
