/*
 * Reads the Telegram and tray settings, exchanges messages with the Bot API, and builds the HTML
 * text of a tender message. In the exchanges with Telegram, bot_url makes the address, net::http()
 * does the transfer, answer_of turns the body into an object or null, and api_ok looks for
 * success. A thrown failure is reduced by error_class to a short name, and text quoted from an
 * answer passes through masked before it is returned. The installed tray callback is the one piece
 * of state that changes at run time, and a mutex guards it.
 */
#include "funnel/notify.h"

#include <mutex>

#include "core/config.h"
#include "core/credentials.h"
#include "core/net.h"
#include "core/prozorro.h"
#include "core/storage.h"

namespace notify {

const settings_table::Section NOTIFY_SETTINGS{"notify",
                                              {keys::TELEGRAM_TOKEN, keys::TELEGRAM_CHAT_ID,
                                               keys::TELEGRAM_ENABLED, keys::TRAY_ENABLED,
                                               keys::TELEGRAM_ACTIONS}};
// Objects of one source file are initialised from top to bottom, so this must stay below
// NOTIFY_SETTINGS, which it reads.
const Json NOTIFY_DEFAULTS = NOTIFY_SETTINGS.defaults();

namespace {

constexpr double SEND_TIMEOUT_S = 20;
// telegram_check makes up to two requests, and each gets this timeout for itself.
constexpr double CHECK_TIMEOUT_S = 15;
constexpr double UPDATES_TIMEOUT_S = 20;
constexpr std::size_t BODY_CHARS = 200;

// Also the answer when the token is present and only the chat id is missing.
const std::string NOT_CONFIGURED =
    "Telegram не налаштовано: вкажіть токен бота і chat_id («Налаштування → Сповіщення»).";
const std::string NETWORK_ERROR = "Telegram: помилка мережі: ";
const std::string TOKEN_UNREADABLE =
    "Telegram: сховище паролів операційної системи недоступне, тому токен бота не прочитано і "
    "повідомлення не надіслано; їх буде надіслано наступного разу. Запускайте моніторинг у сеансі "
    "з розблокованим сховищем паролів (DBUS_SESSION_BUS_ADDRESS).";

// An answer that is not a JSON object.
struct UnreadableAnswer : std::exception
{
};

// Held just long enough to copy or replace g_tray, not while the callback runs.
std::mutex g_tray_mutex;
TrayCallback g_tray;

// The kind of a failed exchange, by the name of its error class: the only detail shown, since
// the request's address holds the token.
std::string error_class(const std::exception_ptr& e)
{
    // Rethrowing is how the concrete type is recovered from an exception_ptr. The specific
    // handlers come first and the catch-all last, so no exception leaves this function.
    try {
        std::rethrow_exception(e);
    } catch (const net::TransportError& t) {
        switch (t.kind()) {
        case net::TransportError::Kind::Connect:
            return "ConnectError";
        case net::TransportError::Kind::Timeout:
            return "Timeout";
        case net::TransportError::Kind::Dropped:
            return "ConnectionDropped";
        case net::TransportError::Kind::Status:
            return "RetryError";
        // Leaves the switch for the general name below, which also serves a kind that has no case
        // here.
        case net::TransportError::Kind::Other:
            break;
        }
        return "TransportError";
    } catch (const UnreadableAnswer&) {
        return "ParseError";
    } catch (...) {
        return "Error";
    }
}

// The first `n` characters of UTF-8 text, never cutting a character in two. Works on the bytes,
// so a description of many megabytes is not converted whole to be cut.
std::string first_chars(const std::string& s, std::size_t n)
{
    std::size_t chars = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so `chars` counts lead
    // bytes. The cut falls at the lead byte of character n+1: for "aé" (61 C3 A9) and n = 1, byte
    // 61 raises the count to 1, and C3 finds it equal to n, so "a" is returned.
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == n)
            return s.substr(0, i);
    // Reached when the text has n characters or fewer, the empty text included.
    return s;
}

// The answer as a JSON object; an unreadable one is null.
Json answer_of(const net::Response& r)
{
    Json j = net::parse_json(r.body, false);
    // Valid JSON of another type, such as an array or a number, becomes null too, so callers have
    // one condition to test.
    return j.is_object() ? j : Json(nullptr);
}

bool api_ok(const Json& answer)
{
    // The contains test must come first, because operator[] on a const object requires the key to
    // exist. The comparison accepts the boolean true alone, not 1 or "true".
    return answer.is_object() && answer.contains("ok") && answer["ok"] == true;
}

// A message that may quote an answer: the token never shows, even if a proxy echoed it.
std::string masked(std::string text, const std::string& token)
{
    // An empty token has nothing to hide and would make an empty search string.
    return token.empty() ? text : util::replace_all(std::move(text), token, "***");
}

// The Bot API's description of a failure, cut like a quoted body to its first 200 characters:
// it ends up in messages, warnings, the stored summary and the monitor log. Masked before the
// cut, so a token the cut runs through leaves no piece of itself behind. (A description is valid
// UTF-8: the answer it came in was parsed.)
std::string description_of(const Json& answer, const std::string& token)
{
    return first_chars(masked(util::text_field(answer, "description"), token), BODY_CHARS);
}

// The chat's name: title, else username, else first name, else "".
std::string chat_name(const Json& chat)
{
    // The order is the preference: a chat with both a title and a username is shown by its title,
    // and an empty field counts as missing.
    for (const char* k : {"title", "username", "first_name"})
        if (const std::string v = util::text_field(chat, k); !v.empty())
            return v;
    return {};
}

net::Response get(const std::string& token, const std::string& method, const net::Headers& params,
                  double timeout)
{
    // Transfer errors are not caught here, so callers keep this call inside their own try block.
    return net::http().get(bot_url(token, method), params, timeout);
}

} // namespace

Json notify_cfg()
{
    return NOTIFY_SETTINGS.read();
}

std::string token_of(const Json& cfg)
{
    // Spaces or a line break pasted around the token would otherwise become part of the request
    // path.
    return util::trim(util::text_of(util::field(cfg, keys::TELEGRAM_TOKEN.name)));
}

std::string chat_id_of(const Json& cfg)
{
    return util::trim(util::text_of(util::field(cfg, keys::TELEGRAM_CHAT_ID.name)));
}

std::optional<std::string> token_unreadable(const Json& cfg)
{
    if (!token_of(cfg).empty())
        return std::nullopt;
    // The value read is dropped. What matters is whether StoreUnavailable is thrown, which tells a
    // store out of reach from one that holds no token.
    try {
        credentials::read(NOTIFY_SETTINGS.name(), keys::TELEGRAM_TOKEN.name);
    } catch (const credentials::StoreUnavailable&) {
        return TOKEN_UNREADABLE;
    }
    return std::nullopt;
}

void to_json(Json& j, const NotificationInfo& info)
{
    // A missing number is written as null, which keeps an unknown margin apart from a margin of 0,
    // and the same seven keys are present in every object.
    j = Json{{"margin", info.margin ? Json(*info.margin) : Json(nullptr)},
             {"basis", info.basis},
             {"days_left", info.days_left ? Json(*info.days_left) : Json(nullptr)},
             {"directions", info.directions},
             {"ai_note", info.ai_note},
             {"win_chance", info.win_chance ? Json(*info.win_chance) : Json(nullptr)},
             {"verdict", info.verdict}};
}

void from_json(const Json& j, NotificationInfo& info)
{
    // Starts from an empty object, since `directions` is appended to below and would otherwise
    // keep the entries it had before.
    info = NotificationInfo{};
    info.margin = util::to_number(util::field(j, "margin"));
    info.basis = util::text_field(j, "basis");
    info.days_left = util::to_number(util::field(j, "days_left"));
    // Entries that are not strings are skipped, as get<std::string>() would throw on them and lose
    // the whole record.
    for (const Json& d : util::list(j, "directions"))
        if (d.is_string())
            info.directions.push_back(d.get<std::string>());
    info.ai_note = util::text_field(j, "ai_note");
    info.win_chance = util::to_number(util::field(j, "win_chance"));
    info.verdict = util::text_field(j, "verdict");
}

void set_tray_callback(TrayCallback callback)
{
    std::lock_guard lock(g_tray_mutex);
    g_tray = std::move(callback);
}

bool tray_notify(const std::string& title, const std::string& text)
{
    // The callback is copied under the lock and called after its release. A callback that itself
    // calls set_tray_callback therefore does not deadlock, and a slow one does not hold up other
    // threads.
    TrayCallback callback;
    {
        std::lock_guard lock(g_tray_mutex);
        callback = g_tray;
    }
    // Tested before the settings, so a run without a tray does not read storage for each message.
    if (!callback)
        return false;
    // Covers the settings read as well as the callback: a failure in either one comes back as
    // false.
    try {
        // The plain section is enough: the switch is no credential, and the credential store
        // is not asked for the token on every message.
        if (!settings_table::get(storage::get_setting(NOTIFY_SETTINGS.name()), keys::TRAY_ENABLED))
            return false;
        callback(title, text);
        return true;
    } catch (...) {
        return false;
    }
}

SendResult telegram_send(const std::string& text, const Json& reply_markup)
{
    const Json cfg = notify_cfg();
    const std::string token = token_of(cfg);
    const std::string chat_id = chat_id_of(cfg);
    // The credential store is asked again only when the token is what is missing. With a token but
    // no chat id, the plain "not configured" text is already the right one.
    if (token.empty() || chat_id.empty())
        return {false, token.empty() ? token_unreadable(cfg).value_or(NOT_CONFIGURED) : NOT_CONFIGURED};
    net::Headers fields{{"chat_id", chat_id},
                        {"text", util::left(text, MAX_MESSAGE_CHARS)},
                        {"parse_mode", "HTML"},
                        {"disable_web_page_preview", "true"}};
    // The Bot API takes the keyboard as JSON text in a single form field. The `replace` handler
    // puts a substitute character in place of invalid UTF-8, where the default handler would make
    // dump throw, and this line is outside the try block.
    if (!reply_markup.is_null())
        fields.emplace_back("reply_markup",
                            reply_markup.dump(-1, ' ', false, Json::error_handler_t::replace));
    net::Response r;
    try {
        r = net::http().post_form(bot_url(token, "sendMessage"), fields, SEND_TIMEOUT_S);
    } catch (...) {
        // A timeout does not prove that the message went undelivered, because the request may have
        // arrived before the answer was lost.
        return {false, NETWORK_ERROR + error_class(std::current_exception())};
    }
    const Json answer = answer_of(r);
    // Both tests are needed: a proxy can answer 200 with a page of its own, which answer_of turns
    // into null.
    if (r.status == 200 && api_ok(answer))
        return {true, "OK"};
    // Without a text description the raw body is quoted instead, for example a gateway's HTML
    // error page after "Telegram HTTP 502: ". It is masked before it is cut, for the same reason
    // as in description_of.
    const std::string description = util::field(answer, "description").is_string()
                                        ? description_of(answer, token)
                                        : util::left(masked(r.body, token), BODY_CHARS);
    std::string hint;
    // Hints are added only where the cause is clear: 401 concerns the token, while 400 has many
    // causes and needs the description to tell them apart.
    if (r.status == 401)
        hint = " (невірний токен бота)";
    else if (r.status == 400 && util::contains_ci(description, "chat not found"))
        hint = " (невірний chat_id або бот не має доступу: напишіть боту /start)";
    return {false, masked("Telegram HTTP " + std::to_string(r.status) + ": " + description + hint, token)};
}

SendResult telegram_check()
{
    const Json cfg = notify_cfg();
    const std::string token = token_of(cfg);
    const std::string chat_id = chat_id_of(cfg);
    if (token.empty())
        return {false, "Не вказано токен бота."};
    // getMe comes first because it depends on the token alone. Once it succeeds, a refusal by
    // getChat can be put down to the chat.
    Json me;
    try {
        me = answer_of(get(token, "getMe", {}, CHECK_TIMEOUT_S));
        // Thrown inside the try block so that an unreadable answer takes the same way out as a
        // network failure and is reported as "ParseError".
        if (me.is_null())
            throw UnreadableAnswer();
    } catch (...) {
        return {false, NETWORK_ERROR + error_class(std::current_exception())};
    }
    // The HTTP status is not consulted: `me` is an object by now, and its "ok" field decides.
    if (!api_ok(me))
        return {false,
                masked("Токен не прийнято Telegram (невірний або відкликаний): " + description_of(me, token),
                       token)};
    const std::string username = util::text_field(util::field(me, "result"), "username");
    const std::string bot = "@" + (username.empty() ? std::string("?") : username);
    // Checked after getMe, so a user who has only the token so far still learns that it works.
    if (chat_id.empty())
        return {false, "Токен OK (" + bot +
                           "), але chat_id не вказано: напишіть боту /start і натисніть «Отримати chat_id»."};
    Json chat;
    try {
        chat = answer_of(get(token, "getChat", {{"chat_id", chat_id}}, CHECK_TIMEOUT_S));
        if (chat.is_null())
            throw UnreadableAnswer();
    } catch (...) {
        return {false, NETWORK_ERROR + error_class(std::current_exception())};
    }
    if (!api_ok(chat))
        return {false, masked("Токен OK (" + bot + "), але чат " + chat_id +
                                  " недоступний: " + description_of(chat, token) +
                                  ". Напишіть боту /start (або додайте його в групу).",
                              token)};
    const Json& result = util::field(chat, "result");
    // getMe and getChat only read, which is why this text can say that no message was sent.
    return {true, "Усе гаразд: бот " + bot + ", чат «" + chat_name(result) + "» (" +
                      util::text_field(result, "type") + "). Повідомлення не надсилалось."};
}

ChatLookup telegram_get_chat_id(const std::string& token_text)
{
    const std::string token = util::trim(token_text);
    if (token.empty())
        return {std::nullopt, "Не вказано токен бота."};
    // The Bot API keeps the last allowed_updates for calls that omit it, and the poll of the
    // buttons narrows it to button presses: ask for messages again, and keep the presses.
    const Json kinds = Json::array({"message", "channel_post", "my_chat_member", "callback_query"});
    net::Response r;
    Json answer;
    try {
        // The API expects allowed_updates as a JSON array written out as text, hence the dump.
        r = get(token, "getUpdates", {{"allowed_updates", kinds.dump()}}, UPDATES_TIMEOUT_S);
        answer = answer_of(r);
        if (answer.is_null())
            throw UnreadableAnswer();
    } catch (...) {
        return {std::nullopt, "Помилка: " + error_class(std::current_exception())};
    }
    if (!api_ok(answer)) {
        const std::string description = description_of(answer, token);
        // With no description to show, the HTTP status is the one detail left, as in "HTTP 502".
        return {std::nullopt,
                masked(description.empty() ? "HTTP " + std::to_string(r.status) : description, token)};
    }
    const Json& updates = util::list(answer, "result");
    // Updates arrive oldest first, so walking backwards meets the newest chat first.
    for (auto it = updates.rbegin(); it != updates.rend(); ++it) {
        // Filled from the three kinds named below. Button presses are requested but not used to
        // find a chat.
        Json holder;
        for (const char* kind : {"message", "channel_post", "my_chat_member"})
            if (util::field(*it, kind).is_object()) {
                holder = (*it)[kind];
                break;
            }
        const Json& chat = util::field(holder, "chat");
        // Telegram sends ids as numbers, negative ones for groups, while ChatLookup and the saved
        // setting hold text.
        const std::string id = util::text_or_number(util::field(chat, "id"));
        // An update without a chat id does not end the search; the next older one is tried.
        if (!id.empty())
            return {id, chat_name(chat)};
    }
    return {std::nullopt, "Немає повідомлень: напишіть боту будь-що (/start) і повторіть."};
}

std::string escape(const std::string& text)
{
    // The apostrophe is replaced last, since html_escape would turn the & of "&#x27;" into
    // "&amp;". So "O'Neil & Co" becomes "O'Neil &amp; Co" and then "O&#x27;Neil &amp; Co".
    return util::replace_all(util::html_escape(text), "'", "&#x27;");
}

std::string bot_url(const std::string& token, const std::string& method)
{
    // The result contains the token in clear, so it must not be put into a message, a log line or
    // an exception text.
    return config::base_url("telegram") + "/bot" + token + "/" + method;
}

std::string tender_message(const Json& tender, const NotificationInfo& info)
{
    // Lines are collected and joined at the end, so an optional part that is left out leaves no
    // blank line behind.
    std::vector<std::string> lines;
    // Texts are cut first and escaped second, here and below: a cut through escaped text could
    // split an entity such as "&amp;" and break the HTML.
    lines.push_back("🆕 <b>" + escape(util::text_field(tender, "tenderID")) + "</b> — " +
                    escape(util::left(util::text_field(tender, "title"), 200)));
    const Json& value = util::field(tender, "value");
    const std::string currency = util::text_field(value, "currency");
    lines.push_back("💰 " + util::fmt_money(util::field(value, "amount")) + " " +
                    (currency.empty() ? std::string("грн") : escape(currency)));
    lines.push_back(
        "🏛 " + escape(util::left(util::text_field(util::field(tender, "procuringEntity"), "name"), 120)));
    const std::string end = util::text_field(util::field(tender, "tenderPeriod"), "endDate");
    if (!end.empty())
        lines.push_back("⏳ подання до " + escape(util::fmt_date(end)) + " (залишилось " +
                        util::fmt_fixed(info.days_left.value_or(0), 0) + " дн.)");
    if (!info.directions.empty())
        lines.push_back("🎯 напрям: " + escape(util::join(info.directions, ", ")));
    // Three cases: a known margin is shown with its basis in brackets, an unknown one shows the
    // basis as the reason, and with neither the line is left out.
    if (info.margin)
        lines.push_back("📈 орієнтовна маржа ≈ " + util::fmt_fixed(*info.margin, 0) + "% (" +
                        escape(info.basis) + ")");
    else if (!info.basis.empty())
        lines.push_back("📈 маржа: " + escape(info.basis));
    if (!info.ai_note.empty())
        lines.push_back("🤖 " + escape(util::left(info.ai_note, 200)));
    // Added as it stands because it is already HTML, so whoever fills `verdict` must escape the
    // texts inside it.
    if (!info.verdict.empty())
        lines.push_back(info.verdict);
    // The address is escaped too, because an & in a query string is markup in HTML mode.
    if (const std::optional<std::string> url = prozorro::tender_url(tender))
        lines.push_back(escape(*url));
    return util::join(lines, "\n");
}

} // namespace notify
