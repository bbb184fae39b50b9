#pragma once
// Shared libraries the program needs only for occasional work (HTTP, XLSX export, ZIP, the
// updater's archives), loaded the first time one of their functions is called rather than with the
// program, whose start then does not pay for them and what they bring.
//
// On Linux a loader file per library (core/lazy_zip.cpp, ...) includes the library's header and
// defines each function the program calls under the library's own name, forwarding to the real
// function looked up once; the call sites stay as they are and the build uses only the headers:
//
//     LAZY_LIB_LIBRARY(libzip, lazy_lib::LIBZIP)
//     extern "C" {
//     LAZY_LIB_FORWARD(libzip, zip_open, 3)
//     }
//
// The HTTP transport (core/net.cpp) looks libcurl's functions up itself: some take variable
// arguments, which no forwarding definition can pass on. The forwarding definitions are not
// exported from the program, so the library's own calls to its functions bind to itself. A library
// that cannot be loaded makes the call throw LoadError (a util::Error) that says why and which Debian package
// to install ("Не вдалося завантажити бібліотеку libzip.so.4: її немає в системі — встановіть пакет libzip4
// (sudo apt install libzip4)"); the loader's own reason goes to the journal. The next call tries again.

#include <array>
#include <cstddef>
#include <string>
#include <tuple>

#include "core/util.h"

namespace lazy_lib {

// A library that did not load; the text says why and what to install.
class LoadError : public util::Error
{
public:
    using util::Error::Error;
};

// Every library the program opens itself, by its versioned soname: the file of the run-time
// package, never the development package's unversioned link. cmake/runtime_libs.cmake lists the
// same sonames with the Debian packages that provide them (the build checks that the two agree).
inline constexpr const char* LIBCURL = "libcurl.so.4";
inline constexpr const char* LIBZIP = "libzip.so.4";
inline constexpr const char* LIBXLSXWRITER = "libxlsxwriter.so.4";
inline constexpr const char* LIBARCHIVE = "libarchive.so.13";
inline constexpr std::array<const char*, 4> LIBRARIES = {LIBCURL, LIBZIP, LIBXLSXWRITER, LIBARCHIVE};

// An opened library: never closed, so the functions looked up in it stay valid.
struct Library
{
    void* handle = nullptr;
    std::string name; // the name that loaded, for messages
};

// Opens the library `soname` with RTLD_LAZY | RTLD_LOCAL; throws LoadError naming it, why it did
// not load and the package to install (library_text) when it does not load.
Library open(const char* soname);

// Whether the library `soname` loads (always where the libraries are linked with the program);
// `why` gets the text of open()'s LoadError when it does not.
bool available(const char* soname, std::string* why = nullptr);

// The Debian package that provides the library `soname`, as the build lists the program's system
// libraries (cmake/runtime_libs.cmake), or "" for a library it does not list.
std::string package_of(const std::string& soname);

// The library a loader's reason says it could not find: "libpoppler-cpp.so.0" from "…
// (libpoppler-cpp.so.0: cannot open shared object file: No such file or directory)", or "" when
// it names none, or only files it found (by their paths: a damaged file).
std::string missing_soname(const std::string& reason);

// Why the system library `soname` did not load and what to do, in lower case to follow a caller's
// words: "її немає в системі — встановіть пакет libzip4 (sudo apt install libzip4)" when it is
// missing, else that its file is damaged or does not fit and the package to reinstall.
std::string library_text(const std::string& soname, bool missing);

// The address of `symbol` in `lib`; throws util::Error naming both when the library lacks it.
void* symbol(const Library& lib, const char* name);

template <class Fn> Fn function(const Library& lib, const char* name)
{
    return reinterpret_cast<Fn>(symbol(lib, name));
}

// The result and parameter types of a function pointer type, for the forwarding definitions.
template <class Fn> struct Signature;
template <class R, class... A> struct Signature<R (*)(A...)>
{
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class Fn> using result_t = typename Signature<Fn>::Result;
template <class Fn, std::size_t I> using arg_t = std::tuple_element_t<I, typename Signature<Fn>::Args>;

} // namespace lazy_lib

// Defines `const lazy_lib::Library& name()`: the library `soname`, opened the first time it is
// asked for (a function-local static: a failed open is tried again).
#define LAZY_LIB_LIBRARY(name, soname)                                                                       \
    const ::lazy_lib::Library& name()                                                                        \
    {                                                                                                        \
        static const ::lazy_lib::Library lib = ::lazy_lib::open(soname);                                     \
        return lib;                                                                                          \
    }

// The parameter list of `f` as its header declares it (a0, a1, ...), and the matching arguments.
#define LAZY_LIB_P0(f)
#define LAZY_LIB_P1(f) ::lazy_lib::arg_t<decltype(&f), 0> a0
#define LAZY_LIB_P2(f) LAZY_LIB_P1(f), ::lazy_lib::arg_t<decltype(&f), 1> a1
#define LAZY_LIB_P3(f) LAZY_LIB_P2(f), ::lazy_lib::arg_t<decltype(&f), 2> a2
#define LAZY_LIB_P4(f) LAZY_LIB_P3(f), ::lazy_lib::arg_t<decltype(&f), 3> a3
#define LAZY_LIB_P5(f) LAZY_LIB_P4(f), ::lazy_lib::arg_t<decltype(&f), 4> a4
#define LAZY_LIB_P6(f) LAZY_LIB_P5(f), ::lazy_lib::arg_t<decltype(&f), 5> a5
#define LAZY_LIB_P7(f) LAZY_LIB_P6(f), ::lazy_lib::arg_t<decltype(&f), 6> a6
#define LAZY_LIB_A0
#define LAZY_LIB_A1 a0
#define LAZY_LIB_A2 LAZY_LIB_A1, a1
#define LAZY_LIB_A3 LAZY_LIB_A2, a2
#define LAZY_LIB_A4 LAZY_LIB_A3, a3
#define LAZY_LIB_A5 LAZY_LIB_A4, a4
#define LAZY_LIB_A6 LAZY_LIB_A5, a5
#define LAZY_LIB_A7 LAZY_LIB_A6, a6

// Defines the library function `name` taking `arity` parameters, with the types of its header's
// declaration (a wrong arity is a second C function of that name, which does not compile), as a
// call of the real `name` in `library()`, looked up on the first call (a function-local static,
// so the lookup is thread-safe). Used inside extern "C" { ... } at file scope.
#define LAZY_LIB_FORWARD(library, name, arity)                                                               \
    auto name(LAZY_LIB_P##arity(name))->::lazy_lib::result_t<decltype(&name)>                                \
    {                                                                                                        \
        static const auto real = ::lazy_lib::function<decltype(&name)>(library(), #name);                    \
        return real(LAZY_LIB_A##arity);                                                                      \
    }
