// Finding and loading the program's own modules: beside the program always, one folder up only
// in a run from the source tree (a packaged program loads code from its own folder alone), and
// the reason a module cannot be used. The modules here are probe files made beside this test
// program and removed after.
#include "core/modules.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/config.h"

namespace {

namespace fs = std::filesystem;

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

TEST_F(Modules, BesideTheProgramAlwaysOneFolderUpOnlyFromTheSourceTree)
{
    config::FROZEN = false;
    EXPECT_FALSE(modules::find_module(m_name));
    const fs::path up = make(m_beside.parent_path());
    EXPECT_EQ(modules::find_module(m_name), up.string());
    config::FROZEN = true;
    EXPECT_FALSE(modules::find_module(m_name)) << "a packaged program loads code from its own folder alone";

    const fs::path beside = make(m_beside);
    for (const bool frozen : {false, true}) {
        config::FROZEN = frozen;
        EXPECT_EQ(modules::find_module(m_name), beside.string()) << "frozen " << frozen;
    }
}

TEST_F(Modules, ReasonsAModuleCannotBeUsed)
{
    const std::string label = "модуль перевірки";
    const modules::Function missing = modules::load_function(m_name, "probe_function", label);
    EXPECT_EQ(missing.address, nullptr);
    EXPECT_EQ(missing.error, "модуль перевірки не знайдено");

    make(m_beside);
    const modules::Function empty = modules::load_function(m_name, "probe_function", label);
    EXPECT_EQ(empty.address, nullptr);
    EXPECT_EQ(empty.error.rfind("не вдалося завантажити модуль перевірки: ", 0), 0u) << empty.error;

    // A library that loads but lacks the function: a copy of the zlib this program runs with.
    Dl_info zlib{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&zlibVersion), &zlib), 0);
    make(m_beside, fs::canonical(zlib.dli_fname));
    const modules::Function other = modules::load_function(m_name, "probe_function", label);
    EXPECT_EQ(other.address, nullptr);
    EXPECT_EQ(other.error, "модуль перевірки пошкоджений");
    const modules::Function found = modules::load_function(m_name, "zlibVersion", label);
    EXPECT_NE(found.address, nullptr);
    EXPECT_EQ(found.error, "");
}

} // namespace
