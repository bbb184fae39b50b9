/*
 * Defines the logging category under which the funnel code reports.
 */
#include "funnel/log.h"

Q_LOGGING_CATEGORY(lc_funnel, "korvelin.funnel")
