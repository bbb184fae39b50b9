/*
 * Stubs: both questions answer false, and the server calls do nothing.
 */
#include "app/later.h"

namespace later {

bool capture_autostart()
{
    return false;
}
void ensure_server() {}
void stop_server() {}
bool wizard_needed()
{
    return false;
}

} // namespace later
