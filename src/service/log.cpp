/*
 * Defines the category declared in the header, so the program holds a single definition.
 */
#include "service/log.h"

Q_LOGGING_CATEGORY(lc_service, "korvelin.service")
