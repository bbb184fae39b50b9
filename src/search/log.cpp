/*
 * Defines the Qt logging category under which search messages are filtered.
 */
#include "search/log.h"

Q_LOGGING_CATEGORY(lc_search, "korvelin.search")
