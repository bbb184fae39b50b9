/*
 * Checks that system error codes are turned into Ukrainian causes, first by passing codes straight
 * to the lookup, then by making two writers fail on disk. The first half needs no data folder; the
 * second runs in a fixture and reads the cause back from the text of the exception, where the
 * wording of the C library must not show through.
 */
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exports.h"
#include "core/maintenance.h"
#include "core/reasons.h"
#include "core/util.h"
#include "support/data_dir.h"

namespace fs = std::filesystem;

TEST(Reasons, SystemCausesReadInUkrainian)
{
    const struct
    {
        int err;
        const char* text;
    } cases[] = {
        {EACCES, "немає доступу"},
        {ENOSPC, "на диску немає місця"},
        {ENOTDIR, "частина шляху — файл, а не папка"},
        {EISDIR, "на цьому місці папка, а не файл"},
        {ENOENT, "файл або папку не знайдено"},
        {0, "причина невідома"}, // a failure that set no errno, which the C library calls "Success"
        {EHOSTDOWN, nullptr},    // one the program does not name
    };
    for (const auto& c : cases) {
        // A code without a text falls back to a phrase that carries its number, so on Linux
        // EHOSTDOWN gives "системна помилка 112".
        const std::string got = reasons::of(std::error_code(c.err, std::generic_category()));
        if (c.text)
            EXPECT_EQ(got, c.text) << c.err;
        else
            EXPECT_EQ(got, "системна помилка " + std::to_string(c.err));
        EXPECT_EQ(reasons::of_errno(c.err), got);
    }
}

class ReasonsOnDisk : public support::DataDirTest
{
};

// A file where a folder should be: every writer names the cause in Ukrainian, never the system's
// English text.
TEST_F(ReasonsOnDisk, WritersUnderAFileSayWhy)
{
    const std::string blocker = path("blocker");
    std::ofstream(blocker) << "x";
    // The parent of both outputs is a regular file, so opening or creating anything below it fails
    // with ENOTDIR, even for root.
    const std::string below = (fs::path(blocker) / "out").string();
    const struct
    {
        const char* what;
        std::function<void()> write;
    } writers[] = {
        {"csv", [&] { exports::export_rows(below + ".csv", {"А"}, {{"1"}}); }},
        {"bug report", [&] { maintenance::make_bug_report(below + ".zip"); }},
    };
    for (const auto& w : writers) {
        try {
            w.write();
            ADD_FAILURE() << w.what;
        } catch (const std::exception& e) {
            const std::string m = e.what();
            EXPECT_THAT(m, ::testing::HasSubstr("частина шляху — файл, а не папка")) << w.what << ": " << m;
            EXPECT_THAT(m, ::testing::Not(::testing::HasSubstr("directory"))) << m;
            EXPECT_THAT(m, ::testing::Not(::testing::HasSubstr("Success"))) << m;
        }
    }
}
