#include "core/lazy_lib.h"

#if defined(__linux__)
#include <dlfcn.h>
#endif

#include "core/util.h"

namespace lazy_lib {

// Elsewhere the libraries are linked with the program and nothing is opened here.
Library open(const char* soname)
{
#if defined(__linux__)
    if (void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL))
        return {handle, soname};
#endif
    throw util::Error(std::string("Не вдалося завантажити бібліотеку ") + soname);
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
