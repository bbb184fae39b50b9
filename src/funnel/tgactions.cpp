/*
 * Carries Telegram button presses into the funnel and keeps the map of postponed reminders.
 * poll_actions() reads updates from the stored offset, filters each through parse_callback() and a
 * claim, hands it to apply_action(), then answers it and stores the new offset. apply_action() and
 * the reminder functions share the map under SNOOZE_KEY: a snooze press adds an entry,
 * pending_snoozes() lists the due ones, claim_snooze() removes one before its send and
 * restore_snooze() puts it back. Changes to the map read and write it inside one
 * storage::Transaction. The verdict functions stand apart and use only their arguments.
 */
#include "funnel/tgactions.h"

#include <algorithm>
#include <cmath>
#include <cctype>

#include "core/net.h"
#include "core/storage.h"
#include "funnel/funnel.h"
#include "funnel/store.h"
#include "core/journal.h"
#include "funnel/log.h"

namespace tgactions {

const std::vector<Action> ACTIONS = {
    {"take", "✅ Беру", "рахуємо"}, {"skip", "❌ Відмова", "відмова"}, {"snooze", "⏰ Нагадати завтра", ""}};

namespace {

constexpr double API_TIMEOUT_S = 20;
// The Bot API takes at most 200 characters as the text of answerCallbackQuery.
constexpr std::size_t ANSWER_CHARS = 190;
constexpr std::size_t BUTTON_CHARS = 60;
constexpr std::size_t TITLE_CHARS = 120;

const std::string NOT_IN_FUNNEL = "Тендера немає у воронці — відкрийте Корвелін";
// Rows a postponed reminder is still worth sending for.
const std::vector<std::string> OPEN_STATUSES = {"новий", "рахуємо", "подаємось"};

const Action* find_action(const std::string& name)
{
    for (const Action& a : ACTIONS)
        if (a.action == name)
            return &a;
    return nullptr;
}

// Halves go to the even neighbour in the default rounding mode, so 12.5 gives "12" and 13.5 gives
// "14". Used for display only: quick_verdict() compares the unrounded values.
std::string round_text(double v)
{
    // A value just below zero rounds to 0, not "-0".
    const double whole = std::nearbyint(v);
    return util::fmt_fixed(whole == 0 ? 0.0 : whole, 0);
}

// A stored value that is not an object reads as an empty map. A caller that writes the map back
// opens its transaction before this read, or a change made in between would be overwritten.
Json snooze_map()
{
    const Json stored = storage::get_setting(SNOOZE_KEY, Json::object());
    return stored.is_object() ? stored : Json::object();
}

// A form POST to the Bot API; an answer that is not JSON counts as a failure with its status.
Json call(const std::string& token, const std::string& method, const net::Headers& fields)
{
    const net::Response r = net::http().post_form(notify::bot_url(token, method), fields, API_TIMEOUT_S);
    const Json answer = net::parse_json(r.body, false);
    // The substitute has the shape of a Bot API failure, so a caller need only test "ok": an HTML
    // error page with status 502 becomes ok false, "HTTP 502".
    if (!answer.is_object())
        return Json{{"ok", false}, {"description", "HTTP " + std::to_string(r.status)}};
    return answer;
}

// The same, for calls whose failure changes nothing.
void call_quietly(const std::string& token, const std::string& method, const net::Headers& fields)
{
    try {
        call(token, method, fields);
    } catch (...) {
        journal::write_current(lc_funnel(), "Telegram " + method);
    }
}

std::string markup_text(const Json& markup)
{
    // The replace handler substitutes invalid UTF-8, where the default one throws. A throw here
    // would happen outside call_quietly(), end the poll and leave the offset unsaved.
    return markup.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

std::string callback_data(const std::string& action, const std::string& key)
{
    // The limit covers the whole string: "zt:take:" uses 8 bytes and leaves 56 for the key,
    // "zt:snooze:" uses 10 and leaves 54. parse_callback() returns the key as it was cut.
    return util::utf8_cut(PREFIX + ":" + action + ":" + key, MAX_CALLBACK_BYTES);
}

Json keyboard(const std::string& key)
{
    Json row = Json::array();
    for (const Action& a : ACTIONS)
        row.push_back(Json{{"text", a.button}, {"callback_data", callback_data(a.action, key)}});
    return Json{{"inline_keyboard", Json::array({row})}};
}

std::optional<std::pair<std::string, std::string>> parse_callback(const std::string& data)
{
    const std::size_t first = data.find(':');
    if (first == std::string::npos)
        return std::nullopt;
    const std::size_t second = data.find(':', first + 1);
    // INERT_DATA has a single colon, so a press on an inert button ends here and is dropped by
    // poll_actions().
    if (second == std::string::npos)
        return std::nullopt;
    const std::string prefix = data.substr(0, first);
    const std::string action = data.substr(first + 1, second - first - 1);
    const std::string key = data.substr(second + 1);
    if (prefix != PREFIX || !find_action(action) || key.empty())
        return std::nullopt;
    return std::pair{action, key};
}

// Starts at 50 and adds or subtracts for each known figure; an unknown one leaves the points
// alone. With a minimum of 10, a margin of 12 (+10) and 8 days left (+5) make 65, a GO; a margin
// of 16 (+25) with 2 days left (-25) returns to 50, a check.
Verdict quick_verdict(const notify::NotificationInfo& info, double min_margin)
{
    double points = 50;
    Verdict v;
    if (!info.margin) {
        v.reasons.push_back("маржа невідома — треба порахувати");
    } else {
        const double m = *info.margin;
        // With the default minimum of 10, the full bonus starts at 15, and 10 up to 15 is
        // borderline.
        if (m >= 1.5 * min_margin) {
            points += 25;
            v.reasons.push_back("маржа ≈" + round_text(m) + "%");
        } else if (m >= min_margin) {
            points += 10;
            v.reasons.push_back("маржа ≈" + round_text(m) + "% (на межі)");
        } else {
            points -= 30;
            v.reasons.push_back("маржа лише ≈" + round_text(m) + "%");
        }
    }
    // An unknown submission end costs nothing; one that has passed is fewer than 3 days away.
    if (const auto d = info.days_left) {
        // From 3 up to 7 days changes nothing, and the bonus from 7 days on adds no reason text.
        if (*d < 3) {
            points -= 25;
            v.reasons.push_back("до подання " + round_text(*d) + " дн.");
        } else if (*d >= 7) {
            points += 5;
        }
    }
    // The AI note reads "<score>/100: <note>": its first three characters, slashes trimmed,
    // must be digits.
    std::string head = util::left(info.ai_note, 3);
    // "85/100: …" gives "85/" and then "85", while "100/100: …" gives "100" with nothing to trim.
    while (!head.empty() && head.front() == '/')
        head.erase(0, 1);
    while (!head.empty() && head.back() == '/')
        head.pop_back();
    if (!head.empty() && std::all_of(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // The score is read from the note itself, up to its first slash, since head was only the
        // test. Scores from 50 up to 70 change nothing, and the score is not listed among the
        // reasons.
        const double s = util::parse_number(info.ai_note.substr(0, info.ai_note.find('/'))).value_or(0);
        if (s >= 70)
            points += 10;
        else if (s < 50)
            points -= 10;
    }
    if (info.win_chance) {
        const double c = *info.win_chance;
        if (c >= 40)
            points += 10;
        else if (c < 15)
            points -= 10;
        // Listed for every known chance, also from 15 up to 40, where the points stay as they are.
        v.reasons.push_back("шанс ≈" + round_text(c) + "%");
    }
    if (points >= 65)
        v.text = "✅ GO — брати в роботу";
    else if (points <= 35)
        v.text = "⛔ NO-GO — скоріше пропустити";
    else
        v.text = "🤔 Перевірити";
    return v;
}

std::string verdict_line(const notify::NotificationInfo& info, double min_margin)
{
    const Verdict v = quick_verdict(info, min_margin);
    // The tags need Telegram's HTML mode. The reasons consist of fixed texts and rounded numbers,
    // so they hold no characters to escape.
    std::string line = "<b>" + v.text + "</b>";
    if (!v.reasons.empty())
        line += " (" + util::join(v.reasons, "; ") + ")";
    return line;
}

std::string apply_action(const std::string& action, const std::string& key)
{
    const Action* a = find_action(action);
    if (!a)
        throw util::ValueError("Невідома дія кнопки: " + action);
    const std::optional<funnel::FunnelRow> row = funnel::pipeline_get(key);
    if (!row)
        return NOT_IN_FUNNEL;
    const std::string name = row->tender_id.empty() ? key : row->tender_id;
    // Opened before the map is read and committed after the last write, so the status change and
    // the removal of the reminder belong together.
    storage::Transaction tx;
    Json snoozes = snooze_map();
    if (a->action == "snooze") {
        // A repeated press replaces the earlier time, counting the day from the latest press. The
        // row's status and notes are not touched.
        snoozes[key] = util::now_ts() + SNOOZE_S;
        storage::set_setting(SNOOZE_KEY, snoozes);
        tx.commit();
        return "⏰ Нагадаю про " + name + " завтра";
    }
    const std::string line = "Telegram " + util::local_time_text("dd.MM HH:mm") + ": " + a->button;
    // The trim removes the leading line break when the row had no notes yet.
    funnel::pipeline_update(key,
                            Json{{"status", a->status}, {"notes", util::trim(row->notes + "\n" + line)}});
    // Taking or refusing a tender cancels its postponed reminder; the map is written only if it
    // held one.
    if (snoozes.erase(key) > 0)
        storage::set_setting(SNOOZE_KEY, snoozes);
    tx.commit();
    return name + ": статус «" + a->status + "»";
}

void to_json(Json& j, const ButtonAction& a)
{
    j = Json{{"action", a.action}, {"key", a.key}, {"answer", a.answer}, {"text", a.answer}};
}

std::vector<ButtonAction> poll_actions()
{
    std::vector<ButtonAction> out;
    try {
        const Json cfg = notify::notify_cfg();
        const std::string token = notify::token_of(cfg);
        const std::string chat_id = notify::chat_id_of(cfg);
        if (token.empty() || chat_id.empty() || !settings_table::get(cfg, notify::keys::TELEGRAM_ENABLED) ||
            !settings_table::get(cfg, notify::keys::TELEGRAM_ACTIONS))
            return out;
        long long offset =
            static_cast<long long>(util::to_number(storage::get_setting(OFFSET_KEY, 0)).value_or(0));
        Json answer;
        try {
            answer = call(token, "getUpdates",
                          {{"offset", std::to_string(offset)},
                           {"timeout", "0"},
                           {"allowed_updates", Json::array({"callback_query"}).dump()}});
        } catch (...) {
            // Returning here skips the write of the offset, so the next poll asks for the same
            // updates.
            return out;
        }
        if (!(util::field(answer, "ok") == true))
            return out;
        for (const Json& update : util::list(answer, "result")) {
            // Done before any filter, so skipped updates are confirmed too: id 700 moves the
            // offset to 701, and Telegram drops updates below the offset of the next request.
            if (const std::optional<double> id = util::to_number(util::field(update, "update_id")))
                offset = std::max(offset, static_cast<long long>(*id) + 1);
            const Json& query = util::field(update, "callback_query");
            const Json& message = util::field(query, "message");
            const Json& chat = util::field(message, "chat");
            if (!message.is_object() || util::text_or_number(util::field(chat, "id")) != chat_id)
                continue; // another chat, or an inline message: confirmed, not applied
            const std::optional<std::pair<std::string, std::string>> parsed =
                parse_callback(util::text_field(query, "data"));
            if (!parsed)
                continue;
            // Another poll running at the same time (the window's job and a headless pass) may
            // have fetched the same press: whichever claims it first applies and answers it.
            const std::string query_id = util::text_or_number(util::field(query, "id"));
            // A press without an id cannot be claimed and is applied directly.
            if (!query_id.empty() && !funnel::store::claim_callback(query_id))
                continue;
            std::string text;
            try {
                text = apply_action(parsed->first, parsed->second);
            } catch (const std::exception& e) {
                // A failure becomes the answer to its own press and the loop goes on. The claim
                // and the offset still advance, so that press is not tried again.
                text = "Помилка: " + std::string(e.what());
            }
            // Recorded before the Telegram calls, so a press is reported even when answering it
            // fails.
            out.push_back({parsed->first, parsed->second, text});
            call_quietly(token, "answerCallbackQuery",
                         {{"callback_query_id", query_id}, {"text", util::left(text, ANSWER_CHARS)}});
            const std::string message_id = util::text_or_number(util::field(message, "message_id"));
            // A snoozed message keeps its buttons, so the tender can still be taken or refused
            // from it.
            if (parsed->first != "snooze" && !message_id.empty()) {
                const Json inert{{"inline_keyboard",
                                  Json::array({Json::array({Json{{"text", util::left(text, BUTTON_CHARS)},
                                                                 {"callback_data", INERT_DATA}}})})}};
                // chat["id"] is known to exist, because its text matched the non-empty chat_id
                // above; operator[] on a const object requires the key to be there.
                call_quietly(token, "editMessageReplyMarkup",
                             {{"chat_id", util::text_or_number(chat["id"])},
                              {"message_id", message_id},
                              {"reply_markup", markup_text(inert)}});
            }
        }
        // Stored once, after the whole batch; an exception inside the loop skips it.
        storage::set_setting(OFFSET_KEY, offset);
    } catch (...) {
        // A store that failed: the presses already applied are reported; the offset stays, so
        // they come again, and their claims keep them from being applied twice.
    }
    return out;
}

void to_json(Json& j, const SnoozeReminder& r)
{
    j = Json{{"key", r.key}, {"tender_id", r.tender_id}, {"url", r.url}, {"text", r.text}};
}

std::vector<SnoozeReminder> pending_snoozes()
{
    std::vector<SnoozeReminder> out;
    storage::Transaction tx;
    const Json snoozes = snooze_map();
    Json remaining = Json::object();
    const double now = util::now_ts();
    bool dropped = false;
    for (const auto& [key, when] : snoozes.items()) {
        const std::optional<double> at = util::to_number(when);
        // A time that is not a number counts as due, so a damaged entry is either reminded of or
        // dropped and does not stay forever in waiting.
        if (at && *at > now) {
            remaining[key] = when;
            continue;
        }
        const std::optional<funnel::FunnelRow> row = funnel::pipeline_get(key);
        if (!row ||
            std::find(OPEN_STATUSES.begin(), OPEN_STATUSES.end(), row->status) == OPEN_STATUSES.end()) {
            dropped = true;
            continue;
        }
        // A listed entry stays in the map, since claim_snooze() must find it there to succeed.
        remaining[key] = when;
        out.push_back({key, row->tender_id, row->url,
                       "⏰ Ви просили нагадати: " + row->tender_id + " " +
                           util::left(row->title, TITLE_CHARS) + " [" + row->status + "]"});
    }
    // Without a dropped entry the remaining map equals the stored one, and no write is needed.
    if (dropped)
        storage::set_setting(SNOOZE_KEY, remaining);
    tx.commit();
    return out;
}

bool claim_snooze(const SnoozeReminder& reminder)
{
    storage::Transaction tx;
    Json snoozes = snooze_map();
    if (!snoozes.contains(reminder.key))
        return false;
    const std::optional<double> at = util::to_number(snoozes[reminder.key]);
    // The list may be older than the map: a snooze press made since then has moved the time a day
    // ahead, and that entry must wait.
    if (at && *at > util::now_ts())
        return false;
    snoozes.erase(reminder.key);
    storage::set_setting(SNOOZE_KEY, snoozes);
    tx.commit();
    return true;
}

std::vector<SnoozeReminder> due_snoozes()
{
    std::vector<SnoozeReminder> out;
    // Each entry is out of the map before the caller sees it, so a caller whose send fails has to
    // call restore_snooze().
    for (SnoozeReminder& r : pending_snoozes())
        if (claim_snooze(r))
            out.push_back(std::move(r));
    return out;
}

std::vector<SnoozeReminder> deliver_due_snoozes(const std::function<bool(const SnoozeReminder&)>& send)
{
    std::vector<SnoozeReminder> sent;
    for (SnoozeReminder& r : pending_snoozes()) {
        if (!claim_snooze(r))
            continue;
        bool ok = false;
        try {
            // An empty function counts as a failed send, and the reminder goes back to the map.
            ok = send && send(r);
        } catch (...) {
            // Swallowed so that the reminder is restored below and the remaining ones still get
            // their turn.
            ok = false;
        }
        if (ok)
            sent.push_back(std::move(r));
        else
            restore_snooze(r);
    }
    return sent;
}

void restore_snooze(const SnoozeReminder& reminder)
{
    storage::Transaction tx;
    Json snoozes = snooze_map();
    // An entry already present comes from a press made during the send, and its later time is
    // kept. Otherwise the current time makes the entry due, as pending_snoozes() holds back only
    // times greater than now.
    if (!snoozes.contains(reminder.key))
        snoozes[reminder.key] = util::now_ts();
    storage::set_setting(SNOOZE_KEY, snoozes);
    tx.commit();
}

} // namespace tgactions
