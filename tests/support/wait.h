#pragma once
// Runs the event loop until a condition holds, for tests of work that ends in queued signals.

#include <functional>

namespace support {

// True once `done` holds; false when `ms` milliseconds pass first.
bool wait_until(const std::function<bool()>& done, int ms = 5000);

} // namespace support
