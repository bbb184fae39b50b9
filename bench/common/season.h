#pragma once
// What the window benchmarks find at a season's scale: ten directions of one phrase each and a
// fake portal that answers each phrase with rows of its own.

#include <functional>
#include <string>

#include "core/util.h"

namespace fake_portal {
class FakePortal;
}

namespace bench_support {

constexpr int PHRASES = 10;

// The time `days` from now, as the portal writes it.
std::string in_days(double days);
// The public id of tender number `n`.
std::string public_id(int n);

// Saves the directions "Напрям 0" … "Напрям 9", of the phrases "фраза0" … "фраза9", and has
// `portal` answer phrase p with `rows / PHRASES` rows: tender p * 1000 + i, titled after its
// phrase, ending in `days` days. `each` is shown every row with its tender's number.
void add_found(fake_portal::FakePortal& portal, int rows, double days,
               const std::function<void(int n, const Json& row)>& each = {});

} // namespace bench_support
