#include "core/lazy_lib.h"

#if defined(__linux__)
#include <dlfcn.h>
#endif

#include "core/util.h"

namespace lazy_lib {

// Elsewhere the libraries are linked with the program and nothing is opened here.
Library open(std::initializer_list<const char*> names)
{
#if defined(__linux__)
    for (const char* name : names)
        if (void* handle = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL))
            return {handle, name};
#endif
    throw util::Error(std::string("Не вдалося завантажити бібліотеку ") +
                      (names.size() > 0 ? *names.begin() : ""));
}

void* symbol(const Library& lib, const char* name)
{
#if defined(__linux__)
    if (void* address = ::dlsym(lib.handle, name))
        return address;
#endif
    throw util::Error(std::string("Не вдалося знайти ") + name + " у бібліотеці " + lib.name);
}

} // namespace lazy_lib
