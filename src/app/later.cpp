#include "app/later.h"

namespace later {

bool wizard_needed()
{
    return false;
}
bool tour_needed()
{
    return false;
}

} // namespace later
