/*
 * Defines the logging category that the monitor's journal entries are written under.
 */
#include "monitor/log.h"

Q_LOGGING_CATEGORY(lc_monitor, "korvelin.monitor")
