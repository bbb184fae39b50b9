#pragma once
// Errors of the AI side that callers tell apart by type. Each carries the finished Ukrainian
// message in what(); all derive from util::Error, so a caller that catches util::Error (or any
// runtime error) catches them too.

#include "core/util.h"

namespace ai {

// A budget forbids the call; raised before any request is sent (usage::check_budget).
class AIBudgetExceeded : public util::Error
{
public:
    using util::Error::Error;
};

// A streamed call ran into its silence or total limit, or its connection failed or broke; the same
// call may be repeated.
class AITimeout : public util::Error
{
public:
    using util::Error::Error;
};

// The private mode is on but the names to hide could not be read: the call is refused rather than
// sent to the cloud unmasked (privacy::supplier_names, privacy::redact).
class AIPrivacyError : public util::Error
{
public:
    using util::Error::Error;
};

} // namespace ai
