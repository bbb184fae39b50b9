#include "search/area.h"

#include "core/credentials.h"
#include "core/schema.h"

namespace search::area {

void declare()
{
    schema::declare({
        {"directions", "CREATE TABLE IF NOT EXISTS directions (id INTEGER PRIMARY KEY AUTOINCREMENT, pos "
                       "INTEGER, data TEXT NOT "
                       "NULL)"},
    });
    // The executor sources: the search key, the classifieds' client and tokens, the capture token.
    credentials::declare("sources",
                         {"google_key", "olx_client_secret", "olx_access", "olx_refresh", "capture_token"});
}

} // namespace search::area
