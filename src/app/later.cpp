#include "app/later.h"

namespace later {

bool tour_needed()
{
    return false;
}

} // namespace later
