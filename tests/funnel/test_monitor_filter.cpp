// The monitor's cheap filters and its pass lock, without any network.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/storage.h"
#include "funnel/monitor.h"
#include "pricing/purchases.h"
#include "support/data_dir.h"

namespace {

namespace fs = std::filesystem;

// The end is counted from now, because the filter measures the days left against the current time.
// Part of a day is kept down to whole seconds: 1.54 days are 133056 seconds.
std::string in_days(double days)
{
    return QDateTime::currentDateTimeUtc()
        .addSecs(static_cast<qint64>(days * 86400))
        .toString(Qt::ISODate)
        .toStdString();
}

// The defaults pass the amount and deadline checks when given a large enough sum. The value has no
// VAT mark, and the margins expected below show that it is then taken as including VAT.
Json tender(double amount, const std::string& cpv = "30190000-7", double days = 10,
            Json items = Json::array())
{
    return Json{{"id", "a1"},
                {"tenderID", "UA-2026-12-01-000001-a"},
                {"title", "Папір"},
                {"value", {{"amount", amount}, {"currency", "UAH"}}},
                {"classification", {{"id", cpv}}},
                {"cpvs", Json::array({cpv})},
                {"items", items},
                {"tenderPeriod", {{"endDate", in_days(days)}}}};
}

class MonitorFilter : public support::DataDirTest
{
protected:
    // Own estimates in the tenders cache: CPV code and margin.
    void estimates(const std::vector<std::pair<std::string, double>>& rows)
    {
        // Keys start from k0 on each call, so a second call within one test would overwrite the
        // first entries instead of adding to them.
        int n = 0;
        for (const auto& [cpv, margin] : rows)
            storage::cache_tenders().set("k" + std::to_string(n++),
                                         Json{{"cpv", cpv}, {"margin_pct", margin}});
    }
};

TEST_F(MonitorFilter, QuickMarginFromPurchasesThenOwnEstimatesThenUnknown)
{
    const Json paper = Json::array({{{"description", "Папір офісний А4 80 г"}, {"quantity", 100}}});
    // No history at all.
    auto [m0, b0] = monitor::quick_margin(tender(120000, "30190000-7", 10, paper));
    // Unknown is an empty value with a reason in words, not 0, because the prefilter lets an
    // unknown margin pass and stops a low one.
    EXPECT_FALSE(m0);
    EXPECT_EQ(b0, "маржа невідома (немає історії)");

    // Own estimates of the same CPV group (first four characters): their median; other groups
    // and entries without a margin do not count.
    estimates({{"30190000-7", 10}, {"30197600-2", 20}, {"45000000-7", 90}});
    // This entry is in the right CPV group but has no margin. If it counted, the basis below would
    // speak of three estimates.
    storage::cache_tenders().set("nomargin", Json{{"cpv", "30190000-7"}});
    auto [m1, b1] = monitor::quick_margin(tender(120000, "30197000-7", 10, paper));
    ASSERT_TRUE(m1);
    // The middle of 10 and 20. The tender's own code, 30197000-7, matches neither entry in full;
    // they meet in the group 3019.
    EXPECT_DOUBLE_EQ(*m1, 15);
    EXPECT_EQ(b1, "медіана 2 власних смет CPV 3019");

    // Own purchases matching every item win over the estimates: 600 UAH with VAT is 500 without,
    // 100 pieces cost 50 000 against a revenue of 120 000 / 1.2.
    ASSERT_TRUE(purchases::add_purchase({{"description", "Папір офісний А4 80 г"},
                                         {"unit_price", 600},
                                         {"currency", "UAH"},
                                         {"price_includes_vat", true},
                                         {"country_code", "UA"}}));
    const std::vector<Json> bought = purchases::list_purchases();
    auto [m2, b2] = monitor::quick_margin(tender(120000, "30197000-7", 10, paper), bought);
    ASSERT_TRUE(m2);
    // The margin is a share of revenue: (100 000 - 50 000) / 100 000 is 50%. Measured against cost
    // it would be 100%.
    EXPECT_NEAR(*m2, 50, 1e-9);
    EXPECT_EQ(b2, "за фактичними закупівлями");

    // A value without VAT is revenue as it is; an item no purchase matches sends it to the estimates.
    Json net = tender(100000, "30197000-7", 10, paper);
    // Without VAT the 100 000 is not divided by 1.2, so the revenue and the 50% come out as in the
    // case before.
    net["value"]["valueAddedTaxIncluded"] = false;
    EXPECT_NEAR(*monitor::quick_margin(net, bought).first, 50, 1e-9);
    Json mixed = paper;
    // One item without a price makes the total cost unknown, so the known price of the paper is
    // not used alone; it would make the margin look too high.
    mixed.push_back({{"description", "Бетон М300"}, {"quantity", 5}});
    EXPECT_EQ(monitor::quick_margin(tender(120000, "30197000-7", 10, mixed), bought).second,
              "медіана 2 власних смет CPV 3019");
}

TEST_F(MonitorFilter, ImportedPurchaseCostsEightPercentMore)
{
    // Bought without VAT, so the 500 is not divided, and the foreign country code is what adds the
    // 8%: 500 × 1.08 = 540.
    ASSERT_TRUE(purchases::add_purchase({{"description", "Папір офісний А4 80 г"},
                                         {"unit_price", 500},
                                         {"currency", "UAH"},
                                         {"price_includes_vat", false},
                                         {"country_code", "CN"}}));
    const Json paper = Json::array({{{"description", "Папір офісний А4 80 г"}, {"quantity", 100}}});
    const auto m =
        monitor::quick_margin(tender(120000, "30190000-7", 10, paper), purchases::list_purchases()).first;
    ASSERT_TRUE(m);
    EXPECT_NEAR(*m, 46, 1e-9); // 100 × 540 against 100 000
}

TEST_F(MonitorFilter, PrefilterReasonsInOrder)
{
    // Gives CPV group 3019 a known margin of 5%, under the default minimum of 10%. Group 45 has no
    // estimates, so its tenders have an unknown margin.
    estimates({{"30190000-7", 5}});
    struct Case
    {
        const char* what;
        Json tender;
        Json cfg;
        std::vector<std::string> reasons;
    };
    const Json base = monitor::MONITOR_DEFAULTS;
    // Starts from a fresh copy of the defaults each time, so a setting changed for one case does
    // not reach the next.
    auto with = [&](Json over) {
        Json c = base;
        for (const auto& [k, v] : over.items())
            c[k] = v;
        return c;
    };
    // Each rejected case gives a single reason. The first one also has a 5% margin, which would
    // fail too, but the margin is not worked out once the sum has failed. The tenders meant for
    // the CPV and deadline checks use group 45, so that no margin reason mixes in.
    const std::vector<Case> cases = {
        {"too small, and the margin is not looked at", tender(10000), base, {"сума 10000 < 50000"}},
        {"missing amount counts 0", Json{{"tenderID", "x"}}, base, {"сума 0 < 50000"}},
        {"too large", tender(2e6), with({{"max_amount", 1e6}}), {"сума 2000000 > 1000000"}},
        {"no minimum set", tender(10000, "30190000-7"), with({{"min_amount", 0}}), {"маржа ≈5% < 10%"}},
        {"too few days", tender(1e5, "45000000-7", 1.54), base, {"до кінця подання 1.5 дн."}},
        {"CPV outside the prefixes",
         tender(1e5, "45000000-7"),
         with({{"cpv_prefixes", "4526; 4521"}}),
         {"CPV поза фільтром"}},
        {"CPV inside a listed prefix", tender(1e5, "45261000-4"), with({{"cpv_prefixes", "4526, 4521"}}), {}},
        {"known margin below the minimum", tender(1e5), base, {"маржа ≈5% < 10%"}},
        {"unknown margin passes", tender(1e5, "45000000-7"), base, {}},
        {"minimum margin 0 lets a positive median through", tender(1e5), with({{"min_margin_pct", 0}}), {}},
    };
    for (const auto& c : cases) {
        const monitor::PrefilterResult r = monitor::prefilter(c.tender, c.cfg);
        EXPECT_EQ(r.reasons, c.reasons) << c.what;
        EXPECT_EQ(r.ok, c.reasons.empty()) << c.what;
    }
    // The margin is reported only when the margin step ran.
    const auto small = monitor::prefilter(tender(10000), base);
    // An empty margin together with an empty basis means the step was not reached. An unknown
    // margin that was looked for comes with a basis text.
    EXPECT_FALSE(small.margin);
    EXPECT_EQ(small.basis, "");
    const auto fine = monitor::prefilter(tender(1e5, "30190000-7"), with({{"min_margin_pct", 0}}));
    // A missing margin turns into -1 and fails the comparison, instead of reading an empty
    // optional.
    EXPECT_DOUBLE_EQ(fine.margin.value_or(-1), 5);
    // The tolerance of 0.01 day, about 14 minutes, covers the time between making the tender and
    // filtering it, and the cut to whole seconds.
    EXPECT_NEAR(fine.days_left.value_or(0), 10, 0.01);
}

TEST(MonitorSettings, CodesSplitAtCommasAndSemicolons)
{
    // Spaces are trimmed and the empty pieces after the last code are dropped. An empty code kept
    // as a prefix would match any CPV.
    EXPECT_EQ(monitor::split_codes(Json("12345678; 87654321 ,,")),
              (std::vector<std::string>{"12345678", "87654321"}));
    // A list is accepted as well, and its elements are split in turn, so one element may hold two
    // codes.
    EXPECT_EQ(monitor::split_codes(Json::array({"4526", "4521;4522"})),
              (std::vector<std::string>{"4526", "4521", "4522"}));
    EXPECT_TRUE(monitor::split_codes(Json()).empty());
}

// --- The pass lock ---

class MonitorLock : public support::DataDirTest
{
protected:
    std::string lock_path() const { return path(monitor::LOCK_FILE); }

    // A lock file as an earlier version or another process left it: a process id as decimal text,
    // last written `age_s` seconds ago.
    void leave_lock(const std::string& content, int age_s)
    {
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // the time is set. Writing after that would make the file look new again.
        std::ofstream(lock_path()) << content;
        fs::last_write_time(lock_path(), fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
    }

    // The id of a process that has ended.
    static pid_t gone_pid()
    {
        // The child leaves through _exit, which skips the exit handlers and buffered output it
        // inherited from the test program.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        // The parent must collect the child: until then it remains in the process table, and its
        // id would still look alive.
        int status = 0;
        ::waitpid(child, &status, 0);
        return child;
    }

    std::string first_line() const
    {
        // A missing file reads as an empty line, the same as an empty one, so tests that care
        // about the difference check that it exists.
        std::ifstream f(lock_path());
        std::string line;
        std::getline(f, line);
        return line;
    }
};

TEST_F(MonitorLock, OneHolderAtATimeAndOnlyTheHolderReleases)
{
    // Both locks belong to one process, so the file names the same process id for each. The second
    // must still be refused: a matching id does not make it the holder.
    monitor::PassLock a, b;
    ASSERT_TRUE(a.acquire());
    EXPECT_EQ(first_line(), std::to_string(::getpid()));
    EXPECT_FALSE(b.acquire());
    // The refused one must not remove the holder's file.
    b.release();
    EXPECT_TRUE(fs::exists(lock_path()));
    // Tried again after the release to show that the refused lock freed nothing.
    EXPECT_FALSE(b.acquire());
    a.release();
    EXPECT_FALSE(fs::exists(lock_path()));
    // Once the holder has let go the roles can be swapped, so a refusal leaves no lasting mark on
    // the lock object.
    EXPECT_TRUE(b.acquire());
    EXPECT_FALSE(a.acquire());
}

TEST_F(MonitorLock, LeftOverLocksAreTakenOverAndLiveOnesRespected)
{
    struct Case
    {
        const char* what;
        std::string content;
        int age_s;
        bool taken;
    };
    // The parent process is alive for as long as the test waits on it and has an id other than our
    // own, so it stands for a foreign holder.
    const std::string live = std::to_string(::getppid());
    // A dead process gives up its lock after ten minutes already. A live or unreadable one is
    // respected at ten minutes and overridden at two hours, so a hung pass cannot block the
    // monitor for good.
    const std::vector<Case> cases = {
        {"its process is gone", std::to_string(gone_pid()), 600, true},
        {"a live process, ten minutes old", live, 600, false},
        {"a live process, two hours old", live, 7200, true},
        {"unreadable content, ten minutes old", "не число", 600, false},
        {"unreadable content, two hours old", "не число", 7200, true},
        {"empty, two hours old", "", 7200, true},
    };
    for (const auto& c : cases) {
        leave_lock(c.content, c.age_s);
        monitor::PassLock lock;
        EXPECT_EQ(lock.acquire(), c.taken) << c.what;
        // Taking over rewrites the file with our own id. A refusal must leave the content of the
        // other holder as it was.
        if (c.taken)
            EXPECT_EQ(first_line(), std::to_string(::getpid())) << c.what;
        else
            EXPECT_EQ(first_line(), c.content.empty() ? std::string() : c.content) << c.what;
        lock.release();
        // After a refusal the file is still there, since release() leaves foreign locks alone.
        // After a takeover it is already gone, and removing a missing file is not an error.
        fs::remove(lock_path());
    }
}

TEST_F(MonitorLock, ALockFileThatCannotBeUsedLetsThePassRunAndNamesTheFile)
{
    // The file the link points at. It lies beside the lock, so a write through the link would show
    // in its content.
    const std::string target = path("elsewhere.txt");
    struct Case
    {
        const char* what;
        std::function<void()> make;
        const char* reason;
        std::function<bool()> unchanged;
    };
    const std::vector<Case> cases = {
        {"a folder, just made", [&] { fs::create_directory(lock_path()); }, "на його місці тека",
         [&] { return fs::is_directory(lock_path()); }},
        {"a folder, hours old",
         [&] {
             fs::create_directory(lock_path());
             // Set three hours back, past the age at which an ordinary lock file is taken over. A
             // folder must stay in place even then.
             fs::last_write_time(lock_path(), fs::file_time_type::clock::now() - std::chrono::hours(3));
         },
         "на його місці тека", [&] { return fs::is_directory(lock_path()); }},
        {"a dangling link", [&] { fs::create_symlink(path("gone"), lock_path()); },
         "на його місці символьне посилання",
         [&] { return fs::is_symlink(lock_path()) && !fs::exists(path("gone")); }},
        // The link is not followed: nothing is written into the file it points at.
        {"a link to another file",
         [&] {
             std::ofstream(target) << "чуже";
             fs::create_symlink(target, lock_path());
         },
         "на його місці символьне посилання",
         [&] {
             // Reads the target itself, because the link could still be intact while the text
             // behind it had been overwritten.
             std::ifstream f(target);
             std::string content;
             std::getline(f, content);
             return fs::is_symlink(lock_path()) && content == "чуже";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        // The whole message is compared, path and reason included, since it is what tells the user
        // which file to clear away.
        const std::string warning = "Файл блокування " + lock_path() + " не вдалося використати (" +
                                    c.reason + "); моніторинг виконано без блокування.";
        {
            monitor::PassLock lock;
            EXPECT_TRUE(lock.acquire());
            // acquire() answers whether the pass may run and held() whether a lock is really in
            // place. Here they differ, and release() must then remove nothing.
            EXPECT_FALSE(lock.held());
            EXPECT_EQ(lock.error(), warning);
            lock.release();
        }
        EXPECT_TRUE(c.unchanged());

        // The pass runs (no enabled direction: it finds nothing) and tells why it ran unlocked.
        storage::set_setting(monitor::LAST_KEY, nullptr);
        // The stored result was just set to null, so the warning read back from it below must come
        // from this run.
        const Json s = monitor::run_monitor_once({.send = false, .mark = false});
        EXPECT_FALSE(s.contains("skipped"));
        ASSERT_FALSE(s["warnings"].empty());
        EXPECT_EQ(s["warnings"][0], warning);
        EXPECT_EQ(storage::get_setting(monitor::LAST_KEY)["warnings"][0], warning);
        EXPECT_TRUE(c.unchanged());
        // remove_all also takes a folder, and for a link it deletes the link and not what it
        // points at. The target is therefore removed separately, ready for the next case.
        fs::remove_all(lock_path());
        fs::remove(target);
    }

    // A usable file again: the lock works as before, and the warning is gone.
    monitor::PassLock a, b;
    EXPECT_TRUE(a.acquire());
    EXPECT_TRUE(a.error().empty());
    EXPECT_FALSE(b.acquire());
    // Being refused by a live holder is the normal case and gives no warning; error() is for a
    // lock file that cannot be used.
    EXPECT_TRUE(b.error().empty());
}

} // namespace
