#include "funnel/reminders.h"

namespace funnel {

const std::vector<int> REMIND_HOURS = {72, 24, 3};
const std::vector<std::pair<std::string, std::string>> DEADLINE_LABELS = {
    {"enquiry_end", "кінець періоду уточнень"}, {"tender_end", "кінець подання пропозицій"}};

std::optional<QDateTime> parse_dt(const std::string&)
{
    return std::nullopt;
}
std::optional<double> hours_left(const std::string&)
{
    return std::nullopt;
}
void to_json(Json&, const DeadlineReminder&) {}
std::vector<DeadlineReminder> due_reminders()
{
    return {};
}
void release_reminder(const DeadlineReminder&) {}
std::vector<DeadlineReminder> deliver_due_reminders(const std::function<bool(const DeadlineReminder&)>&)
{
    return {};
}
void to_json(Json&, const ResultChange&) {}
std::vector<ResultChange> detect_results(const std::vector<std::string>&, const TenderFetch&)
{
    return {};
}

} // namespace funnel
