/*
 * Defines the logging category once; other sources use the header's declaration.
 */
#include "submission/log.h"

Q_LOGGING_CATEGORY(lc_submission, "korvelin.submission")
