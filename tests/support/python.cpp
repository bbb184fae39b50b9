/*
 * Runs a script given as text through python3 and returns what it printed, or nullopt when no
 * clean run came about.
 */
#include "support/python.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace support {

std::optional<std::string> run_python(const std::string& script, const std::vector<std::string>& args)
{
    const QString python =
        QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty())
        return std::nullopt;
    QStringList list{QStringLiteral("-c"), QString::fromStdString(script)};
    for (const auto& a : args)
        list << QString::fromStdString(a);
    QProcess p;
    p.start(python, list);
    // A failed start also makes waitForFinished return false, so it ends here like a time-out.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput().toStdString();
}

} // namespace support
