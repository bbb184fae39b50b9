#include "partners/staffing.h"

namespace staffing {

StaffingAssessment staffing_assessment(std::int64_t, const std::optional<Json>&)
{
    return {};
}

Json get_staffing(std::int64_t)
{
    return Json::object();
}

}  // namespace staffing
