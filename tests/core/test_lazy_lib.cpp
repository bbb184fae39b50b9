// Libraries loaded on first use: a missing library or function is the ordinary Ukrainian error,
// a present one resolves to the library's own function.
#if defined(__linux__)

#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/lazy_lib.h"
#include "core/util.h"

namespace {

LAZY_LIB_LIBRARY(missing, "libkorvelin-missing.so.1")

} // namespace

extern "C" {
int korvelin_missing_probe(int value);
LAZY_LIB_FORWARD(missing, korvelin_missing_probe, 1)
}

namespace {

std::string error_of(void (*call)())
{
    try {
        call();
    } catch (const util::Error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(LazyLib, MissingLibraryOrFunctionIsAnErrorOnEveryCall)
{
    EXPECT_EQ(error_of([] { lazy_lib::open("libkorvelin-missing.so.1"); }),
              "Не вдалося завантажити бібліотеку libkorvelin-missing.so.1");
    // A forwarded call throws rather than crashes, and tries again the next time.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(error_of([] { korvelin_missing_probe(1); }),
                  "Не вдалося завантажити бібліотеку libkorvelin-missing.so.1");
    EXPECT_EQ(error_of([] { lazy_lib::symbol(lazy_lib::open("libz.so.1"), "korvelin_missing_probe"); }),
              "Не вдалося знайти korvelin_missing_probe у бібліотеці libz.so.1");
}

TEST(LazyLib, PresentFunctionResolvesToTheLibrarysOwn)
{
    const lazy_lib::Library libz = lazy_lib::open("libz.so.1");
    EXPECT_EQ(libz.name, "libz.so.1");
    const auto version = lazy_lib::function<const char* (*)()>(libz, "zlibVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), ::zlibVersion());
}

// Each library the program opens on first use is there by the soname it is opened with.
TEST(LazyLib, EveryLibraryOpensByItsVersionedSoname)
{
    for (const char* soname : lazy_lib::LIBRARIES)
        EXPECT_NO_THROW(lazy_lib::open(soname)) << soname;
}

} // namespace

#endif
