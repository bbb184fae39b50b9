/*
 * Defines the Qt logging category that filters messages logged under it.
 */
#include "partners/log.h"

Q_LOGGING_CATEGORY(lc_partners, "korvelin.partners")
