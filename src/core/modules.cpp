#include "core/modules.h"

#include <vector>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include "core/config.h"
#include "core/util.h"

namespace modules {

std::optional<std::string> find_module(const std::string& name)
{
    std::vector<QString> folders;
    if (QCoreApplication::instance())
        folders.push_back(QCoreApplication::applicationDirPath());
    else if (const QFileInfo exe(QStringLiteral("/proc/self/exe")); exe.exists())
        folders.push_back(QFileInfo(exe.symLinkTarget()).absolutePath());
    if (!folders.empty() && !config::FROZEN)
        folders.push_back(QFileInfo(folders.front()).absolutePath());
    for (const QString& folder : folders) {
        const QString base = folder + QLatin1Char('/') + util::qs(name);
        for (const QString& file :
             {base + QStringLiteral(".so"), base + QStringLiteral(".dll"), base + QStringLiteral(".dylib")})
            if (QFileInfo::exists(file))
                return util::ss(file);
    }
    return std::nullopt;
}

Function load_function(const std::string& name, const char* function, const std::string& label)
{
    Function out;
    const std::optional<std::string> file = find_module(name);
    if (!file) {
        out.error = label + " не знайдено";
        return out;
    }
    // Never unloaded: the library stays for the rest of the run.
    auto* lib = new QLibrary(util::qs(*file));
    if (!lib->load()) {
        out.error = "не вдалося завантажити " + label + ": " + util::ss(lib->errorString());
        delete lib;
        return out;
    }
    out.address = reinterpret_cast<void*>(lib->resolve(function));
    if (!out.address)
        out.error = label + " пошкоджений";
    return out;
}

} // namespace modules
