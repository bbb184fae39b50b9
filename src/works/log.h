#pragma once
// The logging category of the works area ("korvelin.works"): its journal lines go through it
// (core/journal.h).

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lc_works)
