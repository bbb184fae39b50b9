#pragma once
// The program's own modules: Qt plugins of ours loaded the first time they are needed (the PDF
// reader, the capture receiver's HTTP server, the charts), so the program's start does not load the
// libraries they bring. Each offers one interface, a class declared with Q_DECLARE_INTERFACE in a
// header that the module and its caller both include; the module's root object implements it.
//
// The modules sit in the folder "plugins" beside the program. A development run (not a packaged
// program) also looks in its build's "plugins" folder, where the build writes them, so the tests
// and benchmarks of a build find them from any folder. A packaged program loads code only from its
// own folder.
//
//     static const auto pdf = modules::load<pdf_module::PdfReader>("korvelin_pdf", "модуль читання PDF");
//     if (!pdf.api)
//         throw SomeError(pdf.error);

#include <optional>
#include <string>
#include <vector>

#include <QObject>

namespace modules {

// The folders looked in for modules, in order: "plugins" beside the program, then, for a
// development run, the build's own.
std::vector<std::string> plugin_dirs();

// The file of the module `name` (its file name without the platform's suffix: "korvelin_pdf"),
// or nothing when it is in none of the folders.
std::optional<std::string> find_module(const std::string& name);

// Why a module cannot be used.
enum class Failure {
    None,
    NotFound,       // its file is in none of the folders
    Damaged,        // its file is no library, no Qt plugin, built for another Qt, or has no root object
    MissingLibrary, // a system library it is linked with is not installed
};

// Maps the files of the named modules, and the libraries they bring, into the process on a thread
// of the shared pool, so that the first use of each (load() on the window's thread, or a job's)
// finds them mapped: the dynamic loader's work is most of a module's first use. Only that runs
// there: the module's root object is still made where load() is called. A module that is not
// found or cannot be mapped is left for load() to tell. Returns at once; does nothing on a platform
// whose loader it does not know.
void preload(const std::vector<std::string>& names);

// The root object of the module `name`, loaded, or why not. `label` names the module in the
// reasons ("модуль читання PDF"): "<label> не знайдено (<name>)", "не вдалося завантажити
// <label> (<name>): файл пошкоджений…" (not a library, not a Qt plugin, built for another Qt),
// "не вдалося завантажити <label> (<name>): потрібна йому бібліотека <soname>: її немає в системі —
// встановіть пакет <package> (…)", "<label> пошкоджений" (no root object). The loader's own reason
// goes to the journal. A loaded module stays for the rest of the run.
struct Instance
{
    QObject* object = nullptr;
    std::string error;
    Failure failure = Failure::None;
};
Instance load_instance(const std::string& name, const std::string& label);

// A module's interface, or the reason it cannot be used (as above; also "<label> пошкоджений" for a
// module that does not implement `Interface`). Each caller keeps what it got: every call loads again.
template <class Interface> struct Module
{
    Interface* api = nullptr;
    std::string error;
    Failure failure = Failure::None;
};

template <class Interface> Module<Interface> load(const std::string& name, const std::string& label)
{
    const Instance loaded = load_instance(name, label);
    Module<Interface> out{nullptr, loaded.error, loaded.failure};
    if (loaded.object) {
        out.api = qobject_cast<Interface*>(loaded.object);
        if (!out.api) {
            out.error = label + " пошкоджений";
            out.failure = Failure::Damaged;
        }
    }
    return out;
}

} // namespace modules
