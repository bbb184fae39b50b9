#include "funnel/notify.h"

namespace notify {

const settings_table::Section NOTIFY_SETTINGS{"notify",
                                              {keys::TELEGRAM_TOKEN, keys::TELEGRAM_CHAT_ID,
                                               keys::TELEGRAM_ENABLED, keys::TRAY_ENABLED,
                                               keys::TELEGRAM_ACTIONS}};
const Json NOTIFY_DEFAULTS = NOTIFY_SETTINGS.defaults();

Json notify_cfg()
{
    return NOTIFY_SETTINGS.read();
}
std::string token_of(const Json&)
{
    return {};
}
std::string chat_id_of(const Json&)
{
    return {};
}
void to_json(Json&, const NotificationInfo&) {}
void from_json(const Json&, NotificationInfo&) {}
void set_tray_callback(TrayCallback) {}
bool tray_notify(const std::string&, const std::string&)
{
    return false;
}
SendResult telegram_send(const std::string&, const Json&)
{
    return {};
}
SendResult telegram_check()
{
    return {};
}
ChatLookup telegram_get_chat_id(const std::string&)
{
    return {};
}
std::string tender_message(const Json&, const NotificationInfo&)
{
    return {};
}
std::string escape(const std::string& text)
{
    return text;
}
std::string bot_url(const std::string&, const std::string&)
{
    return {};
}

} // namespace notify
