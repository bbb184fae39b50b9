#pragma once
// Helpers of the store's connection shared by the other files of the store (not for callers).

#include "core/util.h"

namespace storage::detail {

// The one null value handed out for an absent column or field.
const Json& null_json();

} // namespace storage::detail
