#pragma once
// Telegram action buttons on new-tender messages ("✅ Беру", "❌ Відмова", "⏰ Нагадати завтра"),
// their handling, and the quick go/no-go verdict line of every new-tender message. The program
// has no server: presses wait in the bot's update queue until poll_actions() fetches them from
// the stored offset. Only presses from the configured chat are applied; the rest are confirmed
// (the offset moves past them) and dropped.
//
// Callback data: "zt:<action>:<tender key>", cut to 64 characters; "zt:none" is an inert button.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"
#include "funnel/notify.h"

namespace tgactions {

struct Action
{
    std::string action; // take, skip, snooze
    std::string button; // the button's text
    std::string status; // the funnel status set; "" for snooze
};
// In button order.
extern const std::vector<Action> ACTIONS;

inline const std::string PREFIX = "zt";
inline const std::string INERT_DATA = "zt:none";
inline constexpr double SNOOZE_S = 86400;
inline constexpr std::size_t MAX_CALLBACK_BYTES = 64;
// Store keys: the next update id to ask for, and tender key → epoch time to remind.
inline const std::string OFFSET_KEY = "tg_offset";
inline const std::string SNOOZE_KEY = "tg_snooze";

// The inline keyboard markup (one row of the three buttons) for a tender key.
Json keyboard(const std::string& key);
// "zt:<action>:<key>" cut to 64 characters.
std::string callback_data(const std::string& action, const std::string& key);
// (action, key) of valid data: exactly three parts at the first two colons, "zt", a known action
// and a non-empty key (which may hold colons); nothing otherwise.
std::optional<std::pair<std::string, std::string>> parse_callback(const std::string& data);

struct Verdict
{
    std::string text; // "✅ GO — брати в роботу", "🤔 Перевірити" or "⛔ NO-GO
                      // — скоріше пропустити"
    std::vector<std::string> reasons;
};
Verdict quick_verdict(const notify::NotificationInfo& info, double min_margin = 10.0);
// "<b>verdict</b>", then " (reasons joined by "; ")" when there are reasons.
std::string verdict_line(const notify::NotificationInfo& info, double min_margin = 10.0);

// Applies a press and returns the answer shown to the user: snooze postpones the tender by a
// day; take and skip set the funnel status and add a note line. A tender no longer in the
// funnel is answered "Тендера немає у воронці — відкрийте Корвелін".
std::string apply_action(const std::string& action, const std::string& key);

struct ButtonAction
{
    std::string action;
    std::string key;
    std::string answer;
};
void to_json(Json& j, const ButtonAction& a);

// Fetches the waiting presses and applies those of the configured chat; answers each press and,
// unless snoozed, replaces the message's buttons by one inert button with the answer. Each press
// is claimed in the store (funnel::store::claim_callback) before it is applied, so two polls at
// once apply and answer it once. Never throws: without settings, or when the Bot API fails,
// nothing happens and the offset stays.
std::vector<ButtonAction> poll_actions();

struct SnoozeReminder
{
    std::string key;
    std::string tender_id;
    std::string url;
    // "⏰ Ви просили нагадати: <tender_id> <title> [<status>]", plain text (notify::escape for
    // Telegram's HTML mode).
    std::string text;
};
void to_json(Json& j, const SnoozeReminder& r);

// The postponed tenders whose day has come and whose rows are still in "новий", "рахуємо" or
// "подаємось", left in the store's map: a sender takes each with claim_snooze() just before its
// own send, so a process that dies in the middle loses at most the one in flight. Due entries
// whose row is gone or has moved on are dropped from the map here.
std::vector<SnoozeReminder> pending_snoozes();
// Takes a pending reminder's entry from the map; false when it is gone or no longer due (another
// poll took it, a press postponed it again).
bool claim_snooze(const SnoozeReminder& reminder);
// The pending reminders, each taken from the map.
std::vector<SnoozeReminder> due_snoozes();
// Puts a due reminder back (due at once), for a caller whose send failed.
void restore_snooze(const SnoozeReminder& reminder);
// Takes each pending reminder just before handing it to `send` and puts it back when the send
// returned false or threw; the reminders sent, in order.
std::vector<SnoozeReminder> deliver_due_snoozes(const std::function<bool(const SnoozeReminder&)>& send);

} // namespace tgactions
