/*
 * Defines the logging category under which feasibility code reports its messages.
 */
#include "feasibility/log.h"

Q_LOGGING_CATEGORY(lc_feasibility, "korvelin.feasibility")
