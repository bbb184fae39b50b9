#pragma once
// Calls into areas that are not part of the program yet, in one place. Each answers "nothing to
// do" until its area lands and the call site switches to the area's own function, so the
// window's logic around it stays as is.

#include <functional>
#include <string>
#include <vector>

#include "core/util.h"

namespace later {

// Capture receiver of the executor search.
bool capture_autostart();
void ensure_server();
void stop_server();
// Onboarding: the first-run wizard.
bool wizard_needed();

} // namespace later
