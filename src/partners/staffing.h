#pragma once
// A partner's staffing and critical-enterprise status (table `partner_staffing`).

#include <cstdint>
#include <optional>
#include <string>

#include "core/util.h"

namespace staffing {

// The staffing part of a partner's reliability: the penalty to take off, the derived risk and its
// label, the critical-enterprise status as stored and its label, the partner's own statement and a
// one-line explanation.
struct StaffingAssessment
{
    double penalty = 0;
    std::string risk;
    std::string risk_label;
    std::string critical_label;
    Json critical = Json::object();
    Json self = Json::object();
    std::string explain;
};

// The assessment of the given record, or of the partner's stored one when none is given.
StaffingAssessment staffing_assessment(std::int64_t pid, const std::optional<Json>& record = std::nullopt);

// The partner's stored staffing record.
Json get_staffing(std::int64_t pid);

}  // namespace staffing
