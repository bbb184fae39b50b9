#include "core/journal.h"

#include <cstring>

#include <QByteArray>
#include <QString>

#include "core/maintenance.h"
#include "core/util.h"

Q_LOGGING_CATEGORY(lc_core, "korvelin.core")

namespace journal {

namespace {

QtMessageHandler g_previous = nullptr;

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const char* category = context.category ? context.category : "";
    if (type != QtDebugMsg && type != QtInfoMsg && std::strncmp(category, "korvelin.", 9) == 0) {
        try {
            maintenance::log_error(message.toStdString(), std::string("[") + category + "]");
        } catch (...) {
            // the journal is a help; a message it cannot keep still goes on below
        }
    }
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

void write(const QLoggingCategory& area, const std::string& text, const std::string& where)
{
    if (area.isWarningEnabled())
        maintenance::log_error(text, where);
}

void write_current(const QLoggingCategory& area, const std::string& what)
{
    try {
        throw;
    } catch (const util::SearchCancelled&) {
        return;
    } catch (...) {
        try {
            write(area, what + ": " + util::error_text(std::current_exception()),
                  std::string("[") + area.categoryName() + "]");
        } catch (...) {
            // the journal is a help; a failure it cannot keep changes nothing for the caller
        }
    }
}

void install()
{
    static const bool installed = [] {
        g_previous = qInstallMessageHandler(handle);
        return true;
    }();
    (void)installed;
}

} // namespace journal
