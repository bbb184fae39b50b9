// Libraries loaded on first use: a missing library or function is the ordinary Ukrainian error,
// a present one resolves to the library's own function.
#if defined(__linux__)

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include <QTemporaryDir>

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

std::string error_of_open(const std::string& file)
{
    try {
        lazy_lib::open(file.c_str());
    } catch (const util::Error& e) {
        return e.what();
    }
    return "(no error)";
}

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
    const std::string missing = "Не вдалося завантажити бібліотеку libkorvelin-missing.so.1: її немає в "
                                "системі — встановіть пакет, що містить libkorvelin-missing.so.1";
    EXPECT_EQ(error_of([] { lazy_lib::open("libkorvelin-missing.so.1"); }), missing);
    std::string why;
    EXPECT_FALSE(lazy_lib::available("libkorvelin-missing.so.1", &why));
    EXPECT_EQ(why, missing);
    EXPECT_TRUE(lazy_lib::available("libz.so.1"));
    // A forwarded call throws rather than crashes, and tries again the next time.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(error_of([] { korvelin_missing_probe(1); }), missing);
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

// A library that does not load names the package to install, and a damaged file is told apart
// from a missing one.
TEST(LazyLib, AFailedLoadNamesItsCauseAndPackage)
{
    const QTemporaryDir dir;
    const std::string damaged = dir.filePath(QStringLiteral("libarchive.so.13")).toStdString();
    std::ofstream(damaged) << "not a library";
    const std::string text = error_of_open(damaged);
    EXPECT_EQ(text.rfind("Не вдалося завантажити бібліотеку " + damaged + ": її файл пошкоджений", 0), 0u)
        << text;
    EXPECT_EQ(text.find("немає в системі"), std::string::npos) << text;

    EXPECT_EQ(lazy_lib::library_text("libarchive.so.13", true),
              "її немає в системі — встановіть пакет libarchive13 (sudo apt install libarchive13)");
    EXPECT_EQ(lazy_lib::library_text("libpoppler-cpp.so.0", false),
              "її файл пошкоджений або не підходить цій системі — перевстановіть пакет libpoppler-cpp0v5 "
              "(sudo apt install --reinstall libpoppler-cpp0v5)");
    // Every library the program opens itself has its package listed.
    for (const char* soname : lazy_lib::LIBRARIES)
        EXPECT_NE(lazy_lib::package_of(soname), "") << soname;

    // The loader's reason, as the system loader and as Qt's plugin loader word it.
    const std::vector<std::pair<std::string, std::string>> reasons = {
        {"libarchive.so.13: cannot open shared object file: No such file or directory", "libarchive.so.13"},
        {"Cannot load library /opt/k/plugins/korvelin_pdf.so: (libpoppler-cpp.so.0: cannot open shared "
         "object "
         "file: No such file or directory)",
         "libpoppler-cpp.so.0"},
        {"Cannot load library /opt/k/plugins/korvelin_pdf.so: (/opt/k/plugins/korvelin_pdf.so: file too "
         "short)",
         ""},
        {"Неможливо завантажити бібліотеку /opt/k/plugins/korvelin_pdf.so: (libpoppler.so.126: не вдалося "
         "відкрити файл)",
         "libpoppler.so.126"},
    };
    for (const auto& [reason, soname] : reasons)
        EXPECT_EQ(lazy_lib::missing_soname(reason), soname) << reason;
}

// Each library the program opens on first use is there by the soname it is opened with.
TEST(LazyLib, EveryLibraryOpensByItsVersionedSoname)
{
    for (const char* soname : lazy_lib::LIBRARIES)
        EXPECT_NO_THROW(lazy_lib::open(soname)) << soname;
}

} // namespace

#endif
