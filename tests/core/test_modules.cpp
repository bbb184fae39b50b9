// Finding and loading the program's own modules: in "plugins" beside the program always, in the
// build's plugins folder only in a development run (a packaged program loads code from its own
// folder alone), and the reason a module cannot be used. The modules here are probe files made in
// those folders and removed after.
#include "core/modules.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <QtPlugin>

#include "core/config.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;

// An interface no module of the program implements.
class ProbeInterface
{
public:
    virtual ~ProbeInterface() = default;
    virtual int probe() const = 0;
};

} // namespace

Q_DECLARE_INTERFACE(ProbeInterface, "ua.korvelin.test.Probe/1")

namespace {

const fs::path BUILD_PLUGINS(KORVELIN_BUILD_PLUGIN_DIR);

class Modules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_frozen = config::FROZEN;
        m_beside = fs::read_symlink("/proc/self/exe").parent_path();
        // Unique per process: ctest runs each test in a process of its own, several at once.
        m_name = "korvelin_probe_" + std::to_string(::getpid());
    }
    void TearDown() override
    {
        config::FROZEN = m_frozen;
        for (const fs::path& file : m_made)
            fs::remove(file);
    }
    // The probe module `m_name` in `folder`, a copy of `from` (an empty file when none).
    fs::path make(const fs::path& folder, const fs::path& from = {})
    {
        fs::create_directories(folder);
        const fs::path file = folder / (m_name + ".so");
        if (from.empty()) {
            std::ofstream out(file);
        } else {
            fs::copy_file(from, file, fs::copy_options::overwrite_existing);
        }
        m_made.push_back(file);
        return file;
    }

    bool m_frozen = false;
    fs::path m_beside;
    std::string m_name;
    std::vector<fs::path> m_made;
};

TEST_F(Modules, InPluginsBesideTheProgramAlwaysInTheBuildsOnlyFromTheSourceTree)
{
    config::FROZEN = false;
    make(m_beside);
    EXPECT_FALSE(modules::find_module(m_name)) << "a module is looked for in the plugins folder only";
    const fs::path built = make(BUILD_PLUGINS);
    EXPECT_EQ(modules::find_module(m_name), built.string());
    config::FROZEN = true;
    EXPECT_FALSE(modules::find_module(m_name)) << "a packaged program loads code from its own folder alone";

    const fs::path own = make(m_beside / "plugins");
    for (const bool frozen : {false, true}) {
        config::FROZEN = frozen;
        EXPECT_EQ(modules::find_module(m_name), own.string()) << "frozen " << frozen;
    }
}

TEST_F(Modules, ReasonsAModuleCannotBeUsed)
{
    const std::string label = "модуль перевірки";
    config::FROZEN = false;
    const auto missing = modules::load<ProbeInterface>(m_name, label);
    EXPECT_EQ(missing.api, nullptr);
    EXPECT_EQ(missing.error, "модуль перевірки не знайдено (" + m_name + ")");

    make(BUILD_PLUGINS);
    // Qt's own reason is English: the user reads a Ukrainian one and what to do.
    const std::string unusable =
        "не вдалося завантажити модуль перевірки (" + m_name +
        "): файл пошкоджений або від іншої версії програми — перевстановіть програму";
    const auto empty = modules::load<ProbeInterface>(m_name, label);
    EXPECT_EQ(empty.api, nullptr);
    EXPECT_EQ(empty.error, unusable);

    // A library that is no Qt plugin: a copy of the zlib this program runs with.
    Dl_info zlib{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&zlibVersion), &zlib), 0);
    make(BUILD_PLUGINS, fs::canonical(zlib.dli_fname));
    const auto library = modules::load<ProbeInterface>(m_name, label);
    EXPECT_EQ(library.api, nullptr);
    EXPECT_EQ(library.error, unusable);
}

// A module of the program in the place of another: it loads, but its root object does not offer
// the interface asked for.
TEST_F(Modules, AModuleOfAnotherInterfaceIsRefused)
{
    const std::string label = "модуль перевірки";
    config::FROZEN = false;
    make(BUILD_PLUGINS, BUILD_PLUGINS / "korvelin_charts.so");
    const modules::Instance instance = modules::load_instance(m_name, label);
    EXPECT_NE(instance.object, nullptr);
    EXPECT_EQ(instance.error, "");
    const auto other = modules::load<ProbeInterface>(m_name, label);
    EXPECT_EQ(other.api, nullptr);
    EXPECT_EQ(other.error, "модуль перевірки пошкоджений");
}

// Modules mapped ahead on a thread of the pool: the file is loaded once the pool has run and the
// later load finds it and makes its root object; a name not found and a file that is no library
// are left for the load to tell, as before.
TEST_F(Modules, PreloadedModulesAreMappedAndLoadAsBefore)
{
    const std::string label = "модуль перевірки";
    config::FROZEN = false;
    m_name += "_ahead"; // a file no other test of this process loaded
    const fs::path file = make(BUILD_PLUGINS, BUILD_PLUGINS / "korvelin_charts.so");
    const fs::path empty = BUILD_PLUGINS / (m_name + "_empty.so");
    std::ofstream(empty).put('\n');
    m_made.push_back(empty);
    EXPECT_EQ(::dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);

    modules::preload({m_name + "_missing", m_name + "_empty", m_name});
    EXPECT_TRUE(
        support::wait_until([&] { return ::dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD) != nullptr; }));
    EXPECT_NE(modules::load_instance(m_name, label).object, nullptr);
    EXPECT_EQ(modules::load_instance(m_name + "_missing", label).error,
              "модуль перевірки не знайдено (" + m_name + "_missing)");
    EXPECT_EQ(modules::load_instance(m_name + "_empty", label).failure, modules::Failure::Damaged);
}

} // namespace
