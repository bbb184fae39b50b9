/*
 * Defines the Qt logging category "korvelin.ai", under which lc_ai messages are filtered.
 */
#include "ai/log.h"

Q_LOGGING_CATEGORY(lc_ai, "korvelin.ai")
