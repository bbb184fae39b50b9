/*
 * Defines the category its header only declares; a second definition would break linking.
 */
#include "works/log.h"

Q_LOGGING_CATEGORY(lc_works, "korvelin.works")
