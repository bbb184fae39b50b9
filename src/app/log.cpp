/*
 * Defines the Qt logging category that the start code hands to the journal.
 */
#include "app/log.h"

Q_LOGGING_CATEGORY(lc_app, "korvelin.app")
