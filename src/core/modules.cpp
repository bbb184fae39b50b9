#include "core/modules.h"

#if defined(__linux__)
#include <dlfcn.h>
#endif

#include <QCoreApplication>
#include <QFileInfo>
#include <QPluginLoader>
#include <QThreadPool>

#include "core/config.h"
#include "core/journal.h"
#include "core/lazy_lib.h"
#include "core/util.h"

namespace modules {

namespace {

// The folder of the running program.
QString program_dir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    if (const QFileInfo exe(QStringLiteral("/proc/self/exe")); exe.exists())
        return QFileInfo(exe.symLinkTarget()).absolutePath();
    return {};
}

} // namespace

std::vector<std::string> plugin_dirs()
{
    std::vector<std::string> folders;
    if (const QString dir = program_dir(); !dir.isEmpty())
        folders.push_back(util::ss(dir + QStringLiteral("/plugins")));
#ifdef KORVELIN_BUILD_PLUGIN_DIR
    if (!config::FROZEN)
        folders.emplace_back(KORVELIN_BUILD_PLUGIN_DIR);
#endif
    return folders;
}

std::optional<std::string> find_module(const std::string& name)
{
    for (const std::string& folder : plugin_dirs()) {
        const QString base = util::qs(folder) + QLatin1Char('/') + util::qs(name);
        for (const QString& file :
             {base + QStringLiteral(".so"), base + QStringLiteral(".dll"), base + QStringLiteral(".dylib")})
            if (QFileInfo::exists(file))
                return util::ss(file);
    }
    return std::nullopt;
}

void preload(const std::vector<std::string>& names)
{
#if defined(__linux__)
    // The files are found here: the program's folder is asked of the application object.
    std::vector<std::string> files;
    for (const std::string& name : names)
        if (const std::optional<std::string> file = find_module(name))
            files.push_back(*file);
    if (files.empty())
        return;
    QThreadPool::globalInstance()->start([files] {
        for (const std::string& file : files)
            // As the plugin loader opens a module (resolved lazily, its names kept to itself, never
            // unloaded), so its own open finds the file loaded. The handle stays open for the run.
            ::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    });
#else
    (void)names;
#endif
}

Instance load_instance(const std::string& name, const std::string& label)
{
    Instance out;
    const std::optional<std::string> file = find_module(name);
    if (!file) {
        out.error = label + " не знайдено (" + name + ")";
        out.failure = Failure::NotFound;
        return out;
    }
    // The loader leaves the library loaded when it goes: the module stays for the rest of the run.
    QPluginLoader loader(util::qs(*file));
    if (!loader.load()) {
        // Qt's reason is English and names the loader's internals: it goes to the journal, the
        // user reads what to do. A system library the module needs is named with its package,
        // as reinstalling the program would not bring it.
        const std::string reason = util::ss(loader.errorString());
        journal::write(lc_core(), "module " + *file + ": " + reason);
        const std::string library = lazy_lib::missing_soname(reason);
        out.error = "не вдалося завантажити " + label + " (" + name + "): ";
        if (library.empty()) {
            out.error += "файл пошкоджений або від іншої версії програми — перевстановіть програму";
            out.failure = Failure::Damaged;
        } else {
            out.error += "потрібна йому бібліотека " + library + ": " + lazy_lib::library_text(library, true);
            out.failure = Failure::MissingLibrary;
        }
        return out;
    }
    out.object = loader.instance();
    if (!out.object) {
        out.error = label + " пошкоджений";
        out.failure = Failure::Damaged;
    }
    return out;
}

} // namespace modules
