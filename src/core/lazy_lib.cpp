#include "core/lazy_lib.h"

#include <sstream>

#if defined(__linux__)
#include <dlfcn.h>
#endif

#include <QRegularExpression>

#include "core/journal.h"
#include "core/util.h"

#ifndef KORVELIN_LIBRARY_PACKAGES
#define KORVELIN_LIBRARY_PACKAGES ""
#endif

namespace lazy_lib {

// Elsewhere the libraries are linked with the program and nothing is opened here.
Library open(const char* soname)
{
    std::string reason = "not built to load libraries";
#if defined(__linux__)
    if (void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL))
        return {handle, soname};
    if (const char* why = ::dlerror())
        reason = why;
#endif
    // The loader's reason is English and technical: the journal keeps it, the user reads what to do.
    journal::write(lc_core(), std::string("library ") + soname + ": " + reason);
    const std::string missing = missing_soname(reason);
    std::string text = std::string("Не вдалося завантажити бібліотеку ") + soname + ": ";
    if (missing.empty() || missing == soname)
        text += library_text(soname, !missing.empty());
    else // a library it needs is the one missing
        text += "потрібна їй бібліотека " + missing + ": " + library_text(missing, true);
    throw LoadError(text);
}

void* symbol(const Library& lib, const char* name)
{
#if defined(__linux__)
    if (void* address = ::dlsym(lib.handle, name))
        return address;
#endif
    throw util::Error(std::string("Не вдалося знайти ") + name + " у бібліотеці " + lib.name);
}

bool available(const char* soname, std::string* why)
{
#if defined(__linux__)
    try {
        open(soname);
    } catch (const LoadError& e) {
        if (why)
            *why = e.what();
        return false;
    }
#endif
    (void)soname;
    (void)why;
    return true;
}

std::string package_of(const std::string& soname)
{
    std::istringstream pairs(KORVELIN_LIBRARY_PACKAGES);
    std::string name, package;
    while (pairs >> name >> package)
        if (name == soname)
            return package;
    return {};
}

std::string missing_soname(const std::string& reason)
{
    // The loader names a library it found by its path ("/usr/lib/…/libz.so.1: file too short")
    // and one it could not find by the bare name it looked for, whatever language its words are in.
    static const QRegularExpression not_found(
        QStringLiteral("(?:^|[\\s(])([A-Za-z0-9_+-][A-Za-z0-9_+.-]*\\.so(?:\\.[0-9]+)*): "));
    const QRegularExpressionMatch m = not_found.match(util::qs(reason));
    return m.hasMatch() ? util::ss(m.captured(1)) : std::string();
}

std::string library_text(const std::string& soname, bool missing)
{
    const std::string package = package_of(soname);
    if (missing)
        return package.empty() ? "її немає в системі — встановіть пакет, що містить " + soname
                               : "її немає в системі — встановіть пакет " + package + " (sudo apt install " +
                                     package + ")";
    return package.empty() ? "її файл пошкоджений або не підходить цій системі"
                           : "її файл пошкоджений або не підходить цій системі — перевстановіть пакет " +
                                 package + " (sudo apt install --reinstall " + package + ")";
}

} // namespace lazy_lib
