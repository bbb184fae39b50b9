#pragma once
// The journal's lines by area. Each area writes through a logging category of its own
// ("korvelin.<area>", declared in src/<area>/log.h; core's is here), so `QT_LOGGING_RULES` can quiet
// one area and a line written through Qt names the area it came from.
//
// `journal::write(lc_core(), trace, "[фонова задача job]")` appends an entry unless the category's
// warnings are off; `qCWarning(lc_core) << ...` lands in the journal too once `install()` ran.

#include <string>

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lc_core)

namespace journal {

// One entry of the area's category (maintenance::log_error: the time, the version, `where`, the
// masked text), unless warnings of that category are turned off.
void write(const QLoggingCategory& area, const std::string& text, const std::string& where = {});

// Inside a catch block, for a failure the user does not see (background work that goes on): writes
// `what` and the text of the exception being handled ("<what>: <its text>") with the area's category
// as its place. A cancel is no failure and writes nothing.
void write_current(const QLoggingCategory& area, const std::string& what);

// Sends warnings and errors of the program's categories ("korvelin.*") to the journal, with the
// category as the entry's place; every message still reaches the handler installed before. Called
// once at start, in both modes.
void install();

} // namespace journal
