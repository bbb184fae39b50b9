#pragma once
// Notifications: the user's own Telegram bot and chat through the Bot API, and the system tray
// while the window runs. Settings in section `notify` (the bot token lives in the credential
// store; a token an older version left in the section is still read). The token goes only into
// the request path ("/bot<token>/<method>"): no message, log line or error text built here holds
// it, and a network failure is reported by its error class alone. Every Telegram failure comes
// back as (false, message), never as an exception.
//
// The tray: the window installs a callback that is safe to call from any thread (it only emits
// a queued signal) and clears it when it closes; a headless run has none.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/settings_table.h"
#include "core/util.h"

namespace notify {

// The keys of section `notify`, in stored order.
namespace keys {
inline const settings_table::Text TELEGRAM_TOKEN{"telegram_token", ""};
inline const settings_table::Text TELEGRAM_CHAT_ID{"telegram_chat_id", ""};
inline const settings_table::Flag TELEGRAM_ENABLED{"telegram_enabled", true};
inline const settings_table::Flag TRAY_ENABLED{"tray_enabled", true};
inline const settings_table::Flag TELEGRAM_ACTIONS{"telegram_actions", true};
} // namespace keys

extern const settings_table::Section NOTIFY_SETTINGS;
extern const Json NOTIFY_DEFAULTS; // NOTIFY_SETTINGS.defaults()

// The most characters of one message.
inline constexpr std::size_t MAX_MESSAGE_CHARS = 4000;

// Section `notify` over NOTIFY_DEFAULTS.
Json notify_cfg();
// The token and chat id of a section read with notify_cfg(), trimmed (a numeric chat id as text).
std::string token_of(const Json& cfg);
std::string chat_id_of(const Json& cfg);
// Why a section read with notify_cfg() has no token although one may be saved: the credential
// store could not be reached (a run from cron or over ssh without the desktop session's bus), so
// Telegram is not "not set up" but out of reach. Nothing when the token is there or the store
// answered that none is saved. Asks the store again, so callers ask once per run.
std::optional<std::string> token_unreadable(const Json& cfg);

// What the monitor pass knows of a tender beyond its record.
struct NotificationInfo
{
    std::optional<double> margin;    // estimated margin, percent
    std::string basis;               // how the margin was estimated, or why it is unknown
    std::optional<double> days_left; // days to the submission end, negative once it has passed
    std::vector<std::string> directions;
    std::string ai_note;              // "<score>/100: <note>", or ""
    std::optional<double> win_chance; // percent
    std::string verdict;              // one HTML line, or ""
};
void to_json(Json& j, const NotificationInfo& info);
void from_json(const Json& j, NotificationInfo& info);

// (title, text); may be called from any thread.
using TrayCallback = std::function<void(const std::string& title, const std::string& text)>;
// Installs the process-wide callback (an empty one clears it).
void set_tray_callback(TrayCallback callback);
// True when a callback is installed, `tray_enabled` is on and the callback did not throw.
bool tray_notify(const std::string& title, const std::string& text);

struct SendResult
{
    bool ok = false;
    std::string message;
};

// Sends one HTML message (its first 4,000 characters) to the configured chat, with an inline
// keyboard when `reply_markup` is given. Does not look at `telegram_enabled`: callers do.
SendResult telegram_send(const std::string& text, const Json& reply_markup = nullptr);
// Checks the saved token and chat without sending anything.
SendResult telegram_check();

struct ChatLookup
{
    std::optional<std::string> chat_id; // nothing when none was found
    std::string name;                   // the chat's name, or why none was found
};
// The newest chat that wrote to the bot of `token` (typed on the page, not necessarily saved).
// Names the update kinds itself on every call (messages, channel posts, membership changes and
// button presses), since the Bot API keeps the kinds of the last call that named them and the
// poll of the buttons names presses only; it sends no offset, so it confirms nothing.
ChatLookup telegram_get_chat_id(const std::string& token);

// The HTML text of a new-tender message; tender and info texts are escaped, the verdict is not.
std::string tender_message(const Json& tender, const NotificationInfo& info);

// The text escaped for Telegram's HTML mode: & < > " and '.
std::string escape(const std::string& text);
// The Bot API address of a method: the configured base, "/bot", the token, "/", the method.
std::string bot_url(const std::string& token, const std::string& method);

} // namespace notify
