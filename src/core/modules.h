#pragma once
// The program's own modules: libraries of ours loaded the first time they are needed (the PDF
// reader, the capture receiver's HTTP server), so the program's start does not load the libraries
// they bring. A module sits beside the program; a run from the source tree (not a packaged
// program) also looks one folder up, where the tests and benchmarks of a build find it. A packaged
// program loads code only from its own folder.

#include <optional>
#include <string>

namespace modules {

// The file of the module `name` (its file name without the platform's suffix: "korvelin_pdf"),
// or nothing when it is in none of the folders.
std::optional<std::string> find_module(const std::string& name);

// One function of a module: the module found, loaded and the function looked up, or why not.
struct Function
{
    void* address = nullptr; // set when loaded
    std::string error;       // the Ukrainian reason otherwise
};
// `label` names the module in the reasons ("модуль читання PDF"): "<label> не знайдено",
// "не вдалося завантажити <label>: <the loader's reason>", "<label> пошкоджений". A loaded module
// stays for the rest of the run. Each caller keeps what it got: every call loads again.
Function load_function(const std::string& name, const char* function, const std::string& label);

} // namespace modules
