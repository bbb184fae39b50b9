/*
 * Defines the Qt logging category lc_pricing, whose messages carry the name korvelin.pricing.
 */
#include "pricing/log.h"

Q_LOGGING_CATEGORY(lc_pricing, "korvelin.pricing")
