#include "app/later.h"

#include "core/storage.h"

namespace later {

bool capture_autostart()
{
    return false;
}
void ensure_server() {}
void stop_server() {}
bool update_check_wanted()
{
    return false;
}
bool wizard_needed()
{
    return false;
}
bool tour_needed()
{
    return false;
}

Json stored_solution(const std::string& tender_key)
{
    const auto data = storage::cache_get("solutions", "tender_key", tender_key);
    return data ? *data : Json();
}

} // namespace later
