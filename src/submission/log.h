#pragma once
// The logging category of the submission area ("korvelin.submission"): its journal lines go through
// it (core/journal.h).

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lc_submission)
