#include "funnel/tgactions.h"

namespace tgactions {

const std::vector<Action> ACTIONS = {
    {"take", "✅ Беру", "рахуємо"}, {"skip", "❌ Відмова", "відмова"}, {"snooze", "⏰ Нагадати завтра", ""}};

Json keyboard(const std::string&)
{
    return Json::object();
}
std::string callback_data(const std::string&, const std::string&)
{
    return {};
}
std::optional<std::pair<std::string, std::string>> parse_callback(const std::string&)
{
    return std::nullopt;
}
Verdict quick_verdict(const notify::NotificationInfo&, double)
{
    return {};
}
std::string verdict_line(const notify::NotificationInfo&, double)
{
    return {};
}
std::string apply_action(const std::string&, const std::string&)
{
    return {};
}
void to_json(Json&, const ButtonAction&) {}
std::vector<ButtonAction> poll_actions()
{
    return {};
}
void to_json(Json&, const SnoozeReminder&) {}
std::vector<SnoozeReminder> due_snoozes()
{
    return {};
}
void restore_snooze(const SnoozeReminder&) {}

} // namespace tgactions
