#pragma once
// Settings helpers shared by the other files of the store (not for callers).

#include <optional>
#include <string>

#include "core/util.h"

namespace storage::detail {

// The JSON object stored under a `kv` key; nothing when missing, unreadable or not an object.
std::optional<Json> stored_object(const std::string& name);
// Moves clear credential values of every section into the credential store (at load).
void move_all_clear_credentials();
// Stores config::DEFAULT_REGIONS under `regions` when the stored list is missing or empty.
void ensure_regions();

} // namespace storage::detail
