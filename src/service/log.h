#pragma once
// The logging category of the service area ("korvelin.service"): its journal lines go through
// it (core/journal.h).

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lc_service)
