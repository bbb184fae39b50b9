// Team mode: roles and rights, snapshot file names, and members of two data folders syncing
// through one shared folder (rows by time, partners completed, colleagues' broken files skipped,
// writers at once, colliding names).
#include "funnel/team.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/maintenance.h"
#include "core/storage.h"
#include "funnel/funnel.h"
#include "partners/partners.h"
#include "support/clock.h"
#include "support/data_dir.h"

namespace fs = std::filesystem;

namespace {

// The bytes are handed over as char8_t, so the path is built from UTF-8 on every platform. A plain
// std::string would be read in the platform's narrow encoding, which on Windows may garble the
// Cyrillic names used below.
fs::path u8(const std::string& s)
{
    return fs::path(std::u8string(s.begin(), s.end()));
}

// The `id` becomes the row's key in the funnel, so a tender made with "k1" is later looked up by
// "k1", while `tenderID` reads "UA-k1".
Json team_tender(const std::string& key, const std::string& title)
{
    return Json{{"id", key}, {"tenderID", "UA-" + key}, {"title", title}, {"value", {{"amount", 1000}}}};
}

// Writes to the settings of whichever data folder is in use at the call, so with two members it
// must follow enter(). The fields given here are merged into the section and the rest of it stays.
void team_on(const std::string& user, const std::string& folder, const std::string& role = "менеджер")
{
    storage::update_section("team", {{"enabled", true}, {"user", user}, {"folder", folder}, {"role", role}});
}

// A file that is not whole JSON makes the parse throw, which fails the calling test.
Json read_json(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Json::parse(in);
}

// Replaces the file's content in place, without a temporary file. Binary mode keeps the byte count
// equal to the text's size, which the test that swaps a file for another of the same size depends
// on. Writing also renews the file's time, so a test that needs an old time sets it afterwards.
void write_text(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

class Team : public support::DataDirTest
{
protected:
    std::string shared() const { return m_shared.path().toStdString(); }
    // Only names the path and creates nothing. The team folder inside the shared one appears with
    // the first sync or export, so tests that plant files earlier create it themselves.
    fs::path team_path(const std::string& file) const { return u8(team::team_dir(shared())) / u8(file); }

    // Each test gets a fresh shared folder, which is deleted along with the fixture.
    QTemporaryDir m_shared;
};

// Two colleagues on one computer: each has a data folder of its own, entered in turn (the store
// follows the data folder), and both share one team folder.
class TwoMembers : public Team
{
protected:
    // The order matters: the store is closed while the old folder is still in use, then the folder
    // is switched, then the new folder's settings are loaded. Without the last step the next sync
    // could run under the other member's name.
    void enter(QTemporaryDir& dir)
    {
        storage::close();
        support::use_data_dir(dir.path().toStdString());
        storage::load();
    }
    // Settings are saved once in each data folder, so the tests switch member with enter() alone.
    // It ends in Петро's folder, and a test that starts with Олена has to enter m_a first.
    void SetUp() override
    {
        Team::SetUp();
        enter(m_a);
        team_on("Олена", shared());
        enter(m_b);
        team_on("Петро", shared());
    }

    // m_a is Олена's data folder and m_b is Петро's.
    QTemporaryDir m_a, m_b;
};

TEST(TeamFiles, SnapshotFileNamesKeepLettersAndDigitsOfAnyScript)
{
    // A run of other characters becomes one underscore, and underscores at the ends are dropped:
    // "C:\Users\..\x" gives "C_Users_x", while the hyphen in "Ївга-Ґ" is kept. When nothing is
    // left, as with "../..", the name falls back to "user". The limit is 60 characters, not bytes:
    // "Є" takes two bytes but counts as one, so 59 of the 65 letters after it remain.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Олена Петрівна", "Олена_Петрівна.json"},
        {"Іван / Петро", "Іван_Петро.json"},
        {"  __Ївга-Ґ__  ", "Ївга-Ґ.json"},
        {"Zoë 2", "Zoë_2.json"},
        {"名字", "名字.json"},
        {"C:\\Users\\..\\x", "C_Users_x.json"},
        {"../..", "user.json"},
        {"!!!", "user.json"},
        {"", "user.json"},
        {std::string(70, 'a'), std::string(60, 'a') + ".json"},
        {"Є" + std::string(65, 'b'), "Є" + std::string(59, 'b') + ".json"},
    };
    for (const auto& [user, file] : cases)
        EXPECT_EQ(team::snapshot_file_name(user), file) << user;
}

TEST(TeamRights, EachRoleMayWhatItsRowSays)
{
    struct Case
    {
        std::string role;
        bool assign, del, edit, take;
    };
    // The last row is a role the program does not know, and it must grant nothing.
    const std::vector<Case> cases = {{"керівник", true, true, true, true},
                                     {"менеджер", false, false, true, true},
                                     {"кошторисник", false, false, true, true},
                                     {"спостерігач", false, false, false, false},
                                     {"адмін", false, false, false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(team::can("assign", c.role), c.assign) << c.role;
        EXPECT_EQ(team::can("delete", c.role), c.del) << c.role;
        EXPECT_EQ(team::can("edit", c.role), c.edit) << c.role;
        EXPECT_EQ(team::can("take", c.role), c.take) << c.role;
        // An action missing from the rights table is refused even to the head.
        EXPECT_FALSE(team::can("export", c.role)) << c.role;
    }
}

TEST_F(Team, RoleAndUserFollowTeamMode)
{
    // The section is filled in while team mode is still off. The saved name and role must then
    // have no effect: the user acts as head and has no name.
    storage::update_section("team", {{"user", " Олена "}, {"role", "спостерігач"}});
    EXPECT_EQ(team::role(), "керівник");
    EXPECT_EQ(team::current_user(), "");
    EXPECT_TRUE(team::can("delete"));
    // Only the switch changes here. The name and role saved before come into force, with the
    // blanks around the name trimmed.
    storage::update_section("team", {{"enabled", true}});
    EXPECT_EQ(team::role(), "спостерігач");
    EXPECT_EQ(team::current_user(), "Олена");
    EXPECT_FALSE(team::can("edit"));
    // An empty role in team mode counts as manager, not as head, so a setting left blank does not
    // give the right to delete.
    storage::update_section("team", {{"role", ""}});
    EXPECT_EQ(team::role(), "менеджер");
}

TEST_F(Team, AssigningFollowsTheRoleAndATakeNeedsAFreeRow)
{
    struct Case
    {
        const char* what;
        bool team_mode;
        std::string role, owner_before, owner;
        bool allowed;
    };
    // The signed-in user is Олена in every row, so an owner of "Олена" means taking the tender for
    // oneself and "Ігор" means assigning somebody else. A manager may only do the first, and only
    // while the row has no owner.
    const std::vector<Case> cases = {
        {"team mode off", false, "спостерігач", "Петро", "Ігор", true},
        {"head assigns anyone", true, "керівник", "Петро", "Ігор", true},
        {"head clears", true, "керівник", "Петро", "", true},
        {"manager takes a free row", true, "менеджер", "", "Олена", true},
        {"manager takes an owned row", true, "менеджер", "Петро", "Олена", false},
        {"manager assigns another", true, "менеджер", "", "Ігор", false},
        {"manager clears", true, "менеджер", "Олена", "", false},
        {"observer takes", true, "спостерігач", "", "Олена", false},
    };
    ASSERT_TRUE(funnel::pipeline_add(team_tender("k1", "Папір")));
    for (const auto& c : cases) {
        // The starting owner is set with team mode off and through pipeline_update, so the
        // preparation does not depend on the rights being tested.
        storage::update_section("team", {{"enabled", false}});
        funnel::pipeline_update("k1", {{"owner", c.owner_before}});
        storage::update_section("team", {{"enabled", c.team_mode}, {"user", "Олена"}, {"role", c.role}});
        if (c.allowed) {
            EXPECT_NO_THROW(team::assign("k1", c.owner)) << c.what;
            EXPECT_EQ(funnel::pipeline_get("k1")->owner, c.owner) << c.what;
            // The row records who made the change, and with team mode off there is no current user
            // to record.
            EXPECT_EQ(funnel::pipeline_get("k1")->updated_by, c.team_mode ? "Олена" : "") << c.what;
        } else {
            // Caught by hand rather than with EXPECT_THROW because the text of the message is
            // checked too.
            try {
                team::assign("k1", c.owner);
                ADD_FAILURE() << c.what;
            } catch (const util::PermissionError& e) {
                EXPECT_STREQ(e.what(),
                             "Призначати відповідальних може лише керівник (взяти вільний тендер на "
                             "себе — будь-хто).");
            }
            // A refusal must come before the write, so the owner is still the one set at the top
            // of the loop.
            EXPECT_EQ(funnel::pipeline_get("k1")->owner, c.owner_before) << c.what;
        }
    }
    // The last case left an observer signed in, who may not take anything. The error is still the
    // one about the missing tender, so an unknown key is reported ahead of a missing right.
    try {
        team::assign("nope", "Олена");
        ADD_FAILURE();
    } catch (const util::ValueError& e) {
        EXPECT_STREQ(e.what(), "Тендера немає у воронці");
    }
}

TEST_F(Team, SyncNeedsFolderAndNameAndCreatesTheTeamFolder)
{
    // A name of blanks counts as no name. A shared folder that does not exist is an error and is
    // not created, since sync makes only the team folder inside it.
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"folder", ""}, {"user", "Олена"}},
         "Вкажіть спільну папку і своє ім'я («Налаштування → Команда»)."},
        {{{"folder", shared()}, {"user", "  "}},
         "Вкажіть спільну папку і своє ім'я («Налаштування → Команда»)."},
        {{{"folder", shared() + "/немає"}, {"user", "Олена"}}, "Папка недоступна: " + shared() + "/немає"},
    };
    for (const auto& [section, message] : cases) {
        storage::update_section("team", section);
        try {
            team::sync();
            ADD_FAILURE() << message;
        } catch (const util::ValueError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }

    // Sync does not look at team mode: the callers decide.
    support::FixedClock clock(1765000000);
    // Team mode is off here, where team::role() would answer "керівник". The snapshot is still
    // expected to say "менеджер", the default for an empty role setting.
    storage::update_section("team", {{"folder", shared()}, {"user", "Олена"}, {"role", ""}});
    // With no team folder yet the list is empty rather than an error.
    EXPECT_TRUE(team::members(shared()).empty());
    ASSERT_TRUE(funnel::pipeline_add(team_tender("k1", "Папір")));
    const team::TeamSyncStats stats = team::sync();
    // The stats name only the colleagues whose snapshots were found, so a first sync in an empty
    // folder reports nobody. team::members() further down does include one's own file.
    EXPECT_TRUE(stats.members.empty());
    EXPECT_EQ(u8(stats.file), team_path("Олена.json"));
    const Json snap = read_json(team_path("Олена.json"));
    EXPECT_EQ(snap["format"], 1);
    EXPECT_EQ(snap["role"], "менеджер");
    EXPECT_EQ(snap["pipeline"][0]["key"], "k1");
    EXPECT_EQ(snap["pipeline"][0]["updated"], 1765000000);
    // Reminders are personal and stay out of the shared file.
    EXPECT_FALSE(snap["pipeline"][0].contains("reminders"));
    EXPECT_EQ(team::team_cfg()["last_sync"], 1765000000);
    const auto members = team::members(shared());
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].user, "Олена");
    // `n` is the number of funnel rows in the snapshot, here k1 alone.
    EXPECT_EQ(members[0].n, 1);
}

TEST_F(Team, MergeTakesNewRowsAndOnlyChangesMoreThanASecondNewer)
{
    struct Case
    {
        const char* what;
        double colleague_delta; // the colleague's time minus the local one
        bool overwrites;
    };
    // The limit is strict: a row exactly one second newer is left alone and one two seconds newer
    // overwrites. Small clock differences therefore do not make rows flip between members.
    const std::vector<Case> cases = {{"half a second newer", 0.5, false},
                                     {"a second newer", 1.0, false},
                                     {"two seconds newer", 2.0, true},
                                     {"older", -3.0, false}};
    const double local_ts = 1765000000;
    for (const auto& c : cases) {
        // Each case needs the untouched local row again, because an earlier case may have
        // overwritten it with "Картон".
        storage::execute("DELETE FROM pipeline");
        {
            support::FixedClock clock(local_ts);
            ASSERT_TRUE(funnel::pipeline_add(team_tender("k1", "Папір")));
            // Set by SQL rather than by an edit, so the row keeps its time of 1765000000 and an
            // empty `updated_by`, which the checks below compare with.
            storage::execute("UPDATE pipeline SET reminders='[\"3d\"]', owner='Олена' WHERE key='k1'");
        }
        // The snapshot is passed as parsed JSON, so no shared folder or file takes part in this
        // test.
        const Json snap{{"user", "Петро"},
                        {"pipeline",
                         {{{"key", "k1"},
                           {"updated", local_ts + c.colleague_delta},
                           {"title", "Картон"},
                           {"status", "подали"},
                           {"owner", "Петро"},
                           {"updated_by", "Петро"},
                           {"amount", 2000}}}}};
        const team::MergeCounts n = team::merge_snapshot(snap);
        const auto row = funnel::pipeline_get("k1");
        EXPECT_EQ(n.added, 0) << c.what;
        EXPECT_EQ(n.updated, c.overwrites ? 1 : 0) << c.what;
        EXPECT_EQ(row->title, c.overwrites ? "Картон" : "Папір") << c.what;
        EXPECT_EQ(row->owner, c.overwrites ? "Петро" : "Олена") << c.what;
        EXPECT_EQ(row->updated_by, c.overwrites ? "Петро" : "") << c.what;
        // The copy takes the colleague's time and not the moment of the merge: the two-second case
        // ends at 1765000002. Stamping it with the local clock would make the copy look newer than
        // its source and send it back.
        EXPECT_EQ(row->updated, c.overwrites ? local_ts + c.colleague_delta : local_ts) << c.what;
        // The local reminder must survive even when the rest of the row is replaced.
        EXPECT_EQ(row->reminders, std::vector<std::string>{"3d"}) << c.what;
    }

    // New rows: an unknown status arrives as "новий", no tags, created at its time (now without one);
    // entries without a key and odd values are passed over.
    support::FixedClock clock(1765009999);
    // k2 has an array where a number belongs and k3 an object where text belongs. Such a field is
    // left out, but its row is still added. The entry without a key and the bare string are
    // dropped whole, so two of the four arrive.
    const Json snap{{"user", "Петро"},
                    {"pipeline",
                     {{{"key", "k2"}, {"updated", 1764000000.5}, {"status", "чекаємо"}, {"amount", {1, 2}}},
                      {{"key", "k3"}, {"status", "виграли"}, {"notes", {{"a", 1}}}},
                      {{"title", "без ключа"}},
                      "не рядок"}}};
    EXPECT_EQ(team::merge_snapshot(snap).added, 2);
    const auto k2 = funnel::pipeline_get("k2");
    EXPECT_EQ(k2->status, "новий");
    EXPECT_FALSE(k2->amount);
    EXPECT_TRUE(k2->reminders.empty());
    EXPECT_EQ(k2->created, 1764000000.5);
    EXPECT_EQ(k2->updated, 1764000000.5);
    EXPECT_EQ(funnel::pipeline_get("k3")->created, 1765009999);
    EXPECT_EQ(funnel::pipeline_get("k3")->status, "виграли");
    // k1 from the loop above plus k2 and k3.
    EXPECT_EQ(funnel::pipeline_list().size(), 3u);
}

// A colleague's row time far past the local clock (year 3000, the largest number a file can hold)
// counts as the moment it is first read, and stays that moment while the file keeps it: a later
// local edit of the row wins, and the local store never spreads the far time. A minute ahead is
// a clock a little off and is kept as it is.
TEST_F(Team, FutureTimesOfAColleagueCountAsTheirFirstReadingSoLaterEditsWin)
{
    struct Case
    {
        const char* what;
        double colleague_ts; // given in the file
        bool read_as_now;
    };
    const double local_ts = 1765000000;
    const double first_sync = local_ts + 100;
    // The first two times are replaced by the moment of reading, 1765000100. The third,
    // 1765000160, is also ahead of the clock but close enough to be kept.
    const std::vector<Case> cases = {{"year 3000", 32503680000.0, true},
                                     {"largest number", std::numeric_limits<double>::max(), true},
                                     {"a minute ahead", first_sync + 60, false}};
    for (const auto& c : cases) {
        storage::execute("DELETE FROM pipeline");
        // The log is emptied for each case, so a message left by "year 3000" cannot satisfy or
        // spoil the check of a later one.
        maintenance::clear_error_log();
        support::FixedClock clock(local_ts);
        ASSERT_TRUE(funnel::pipeline_add(team_tender("k1", "Папір")));
        // k1 exists locally and tests overwriting, while k2 is unknown and tests how a new row
        // gets its creation time.
        const Json snap{{"user", "Петро"},
                        {"pipeline",
                         {{{"key", "k1"}, {"updated", c.colleague_ts}, {"title", "Картон"}},
                          {{"key", "k2"}, {"updated", c.colleague_ts}, {"title", "Новий"}}}}};
        clock.set(first_sync);
        const team::MergeCounts first = team::merge_snapshot(snap);
        EXPECT_EQ(first.updated, 1) << c.what;
        EXPECT_EQ(first.added, 1) << c.what;
        // This is the time both rows must carry after the first merge: 1765000100 for the far
        // times, 1765000160 for the clock a minute ahead.
        const double read_as = c.read_as_now ? first_sync : c.colleague_ts;
        EXPECT_EQ(funnel::pipeline_get("k1")->updated, read_as) << c.what;
        EXPECT_EQ(funnel::pipeline_get("k2")->created, read_as) << c.what;
        // The error log mentions the replaced time only when a time really was replaced.
        EXPECT_EQ(maintenance::read_error_log().find("прочитано як теперішній час") != std::string::npos,
                  c.read_as_now)
            << c.what;

        // The local user edits the row later; the colleague's unchanged file no longer wins, at
        // any later sync.
        clock.set(first_sync + 200);
        funnel::pipeline_update("k1", {{"title", "Моє"}});
        // The second merge comes 25 hours after the first sync, so the remembered moment has to
        // last beyond a day.
        for (const double later : {first_sync + 1000, first_sync + 90000}) {
            clock.set(later);
            EXPECT_EQ(team::merge_snapshot(snap).updated, 0) << c.what;
            EXPECT_EQ(funnel::pipeline_get("k1")->title, "Моє") << c.what;
        }
        // The own snapshot carries local times only.
        for (const Json& row : team::snapshot("Олена", "менеджер")["pipeline"])
            EXPECT_LT(row["updated"].get<double>(), first_sync + 90000) << c.what;
    }

    // A new far time in the file is a new change: it wins once more, read as its first reading.
    support::FixedClock clock(local_ts + 500000);
    // This time is 10000 seconds past the first far one, so it does not match the moment
    // remembered for that and gets a reading of its own: 1765500000, newer than the local edit.
    const Json changed{{"user", "Петро"},
                       {"pipeline", {{{"key", "k1"}, {"updated", 32503690000.0}, {"title", "Знову"}}}}};
    EXPECT_EQ(team::merge_snapshot(changed).updated, 1);
    EXPECT_EQ(funnel::pipeline_get("k1")->title, "Знову");
    EXPECT_EQ(funnel::pipeline_get("k1")->updated, local_ts + 500000);
}

// A colleague's texts are cut like any outside text: the row's fields, the partner's fields and
// lists, and the name and role the members list shows; a far `ts` of the file reads as now.
TEST_F(Team, ColleaguesTextsAreBounded)
{
    const std::string huge(200000, 'x');
    // The list breaks two limits at once, with 1000 entries of more than 1000 characters each.
    Json list = Json::array();
    for (int i = 0; i < 1000; ++i)
        list.push_back("вид " + std::to_string(i) + std::string(1000, 'y'));
    // The same snapshot is used in two ways: written to the team folder for the members list, and
    // passed straight to the merge.
    const Json snap{{"user", std::string(5000, 'u')},
                    {"role", huge},
                    {"ts", std::numeric_limits<double>::max()},
                    {"pipeline",
                     {{{"key", "k1"}, {"title", huge}, {"notes", huge}, {"direction", huge}, {"owner", huge}},
                      {{"key", huge}, {"title", "довгий ключ"}}}},
                    {"partners", {{{"name", "ТОВ Дельта" + huge}, {"notes", huge}, {"work_types", list}}}}};
    // Nothing has synced or exported yet, so the team folder has to be made by hand.
    fs::create_directories(u8(team::team_dir(shared())));
    write_text(team_path("u.json"), snap.dump());

    const team::MergeCounts n = team::merge_snapshot(snap);
    // The row with the oversized key is dropped rather than cut, because a shortened key would
    // name a different tender.
    EXPECT_EQ(n.added, 1);
    const auto row = funnel::pipeline_get("k1");
    ASSERT_TRUE(row);
    // The filler is plain ASCII, so size() counts characters here. The partner's Cyrillic texts
    // below need char_len instead.
    EXPECT_EQ(row->title.size(), 500u);
    EXPECT_EQ(row->notes.size(), 10000u);
    EXPECT_EQ(row->direction.size(), 300u);
    EXPECT_EQ(row->owner.size(), 300u);
    EXPECT_EQ(funnel::pipeline_list().size(), 1u);
    const auto partners = partners::list_partners();
    ASSERT_EQ(partners.size(), 1u);
    // "ТОВ Дельта" is 10 characters, so 290 of the filler remain.
    EXPECT_EQ(util::char_len(partners[0].name), 300u);
    EXPECT_EQ(partners[0].notes.size(), 10000u);
    // The list keeps 200 of its 1000 entries, and each kept entry is cut to 300 characters.
    ASSERT_EQ(partners[0].work_types.size(), 200u);
    EXPECT_EQ(util::char_len(partners[0].work_types[0]), 300u);
    ASSERT_EQ(partners[0].sources.size(), 1u);
    // The colleague's name is cut to 100 characters before the prefix is put in front of it.
    EXPECT_EQ(partners[0].sources[0], "Команда: " + std::string(100, 'u'));

    const auto members = team::members(shared());
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].user, std::string(100, 'u'));
    EXPECT_EQ(members[0].role.size(), 100u);
    EXPECT_LE(members[0].ts, util::now_ts());
}

// A writer killed between its write and its rename leaves its temporary file; the next sync
// removes such files once they are a few minutes old, and nothing else of the folder.
TEST_F(Team, SyncRemovesTemporaryFilesWritersLeft)
{
    team_on("Олена", shared());
    fs::create_directories(u8(team::team_dir(shared())));
    // The time is set after the write, because writing would renew it. The content is cut off in
    // the middle of a list, as a killed writer would leave it.
    const auto plant = [&](const std::string& name, int age_minutes) {
        write_text(team_path(name), "{\"pipeline\": [");
        fs::last_write_time(team_path(name),
                            fs::file_time_type::clock::now() - std::chrono::minutes(age_minutes));
    };
    // A removable name is a snapshot file name, then a part made of hexadecimal digits, then
    // ".tmp". Both this file at 30 minutes and the next at 11 are old enough, whoever they belong
    // to.
    plant("Петро.json.1f3a9c0d2b4e6f78.tmp", 30);
    plant("Олена.json.ab.tmp", 11);
    plant("Іван.json.77.tmp", 2);       // a writer may still rename it
    plant("нотатки.tmp", 30);           // not a snapshot writer's
    plant("Марія.json.не-наш.tmp", 30); // not a name this program makes
    plant("Ганна.json", 30);            // a snapshot, however old
    team::sync();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(u8(team::team_dir(shared())))) {
        const std::u8string name = e.path().filename().u8string();
        left.emplace_back(name.begin(), name.end());
    }
    std::sort(left.begin(), left.end());
    // "Олена.json" was not planted but written by the sync itself. The names are sorted by their
    // UTF-8 bytes, which is why "Іван" (І is U+0406) stands before "Ганна" (Г is U+0413).
    EXPECT_EQ(left, (std::vector<std::string>{"Іван.json.77.tmp", "Ганна.json", "Марія.json.не-наш.tmp",
                                              "Олена.json", "нотатки.tmp"}));
}

// A start removes the temporary files of one's own snapshot writer, however new (the program
// was killed while writing), and leaves colleagues' files alone; without team mode it touches nothing.
TEST_F(Team, AStartRemovesOnesOwnTemporaryFilesOnly)
{
    fs::create_directories(u8(team::team_dir(shared())));
    // Only the first two belong to Олена's writer. The others are a colleague's temporary file, a
    // finished snapshot, and a name whose middle part is not hexadecimal.
    const std::vector<std::string> planted = {"Олена.json.1f3a9c0d2b4e6f78.tmp", "Олена.json.ab.tmp",
                                              "Петро.json.77.tmp", "Олена.json", "Олена.json.не-наш.tmp"};
    // The files are brand new, so the age rule that sync follows would have spared them all.
    for (const std::string& name : planted)
        write_text(team_path(name), "{\"pipeline\": [");
    // Names are read back as UTF-8 and sorted, since a directory is listed in no fixed order.
    const auto left = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(u8(team::team_dir(shared())))) {
            const std::u8string name = e.path().filename().u8string();
            out.emplace_back(name.begin(), name.end());
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // The name and the folder are both set, so only the switch keeps the call from removing
    // anything.
    storage::update_section("team", {{"enabled", false}, {"user", "Олена"}, {"folder", shared()}});
    team::remove_own_temps();
    EXPECT_EQ(left().size(), planted.size());
    team_on("Олена", shared());
    team::remove_own_temps();
    // Of the five files, exactly the two with Олена's name and a hexadecimal part are gone.
    EXPECT_EQ(left(), (std::vector<std::string>{"Олена.json", "Олена.json.не-наш.tmp", "Петро.json.77.tmp"}));
}

TEST_F(Team, ColleaguesPartnersAreCompletedWithTheirSource)
{
    // The returned id is kept to prove later that this very record was completed and not replaced.
    const auto local = partners::upsert_partner(
        {{"name", "ТОВ Альфа"}, {"code", "111"}, {"phone", "+380 1"}, {"sources", {"вручну"}}});
    const Json snap{{"user", "Петро"},
                    {"partners",
                     {{{"name", "Альфа"},
                       {"code", "111"},
                       {"phone", "+380 2"},
                       {"email", "a@alfa.ua"},
                       {"work_types", {"монтаж"}}},
                      {{"name", "Альфа"}, {"code", "222"}},
                      {{"name", " "}},
                      {{"name", "Бета"}, {"rating", 5}, {"licenses", {"Л-1"}}}}}};
    // The firm with code 111, the one with code 222 and "Бета" are counted. The entry with a blank
    // name is passed over.
    EXPECT_EQ(team::merge_snapshot(snap).partners, 3);
    const auto p = partners::get_partner(local);
    // A merge fills gaps and does not overwrite: the local phone stays, while the missing e-mail
    // and work types come from Петро.
    EXPECT_EQ(p->phone, "+380 1");
    EXPECT_EQ(p->email, "a@alfa.ua");
    // The colleague is added as a further source after the local one.
    EXPECT_EQ(p->sources, (std::vector<std::string>{"вручну", "Команда: Петро"}));
    EXPECT_EQ(p->work_types, std::vector<std::string>{"монтаж"});
    // The firm of the same name with another code stays a partner of its own.
    const auto other = partners::find_partner("222", "Альфа");
    ASSERT_TRUE(other);
    EXPECT_NE(other->id, local);
    // With an empty code the search goes by name alone.
    const auto beta = partners::find_partner("", "Бета");
    EXPECT_EQ(beta->rating, 5);
    EXPECT_EQ(beta->licenses, std::vector<std::string>{"Л-1"});
    EXPECT_EQ(partners::list_partners().size(), 3u);
}

TEST_F(TwoMembers, RowsAndPartnersTravelBothWaysAndStopBouncing)
{
    const double t0 = 1765000000;
    enter(m_a);
    {
        // Олена writes her snapshot first, so Петро's sync below has something to read.
        support::FixedClock clock(t0);
        ASSERT_TRUE(funnel::pipeline_add(team_tender("k1", "Папір")));
        partners::upsert_partner({{"name", "Альфа"}, {"code", "111"}});
        team::sync();
    }
    enter(m_b);
    {
        support::FixedClock clock(t0 + 5);
        ASSERT_TRUE(funnel::pipeline_add(team_tender("k2", "Картон")));
        const auto s = team::sync();
        EXPECT_EQ(s.added, 1);
        EXPECT_EQ(s.partners, 1);
        EXPECT_EQ(s.members, std::vector<std::string>{"Олена"});
        // The row keeps Олена's time although it arrived five seconds later, so her next sync sees
        // nothing newer in his file.
        EXPECT_EQ(funnel::pipeline_get("k1")->updated, t0);
        EXPECT_EQ(partners::list_partners()[0].sources, std::vector<std::string>{"Команда: Олена"});
    }
    // Олена's clock runs 2 s ahead of Петро's: her change stamped t0+12 reaches him while his clock
    // shows t0+11, and his copy takes her time and her name, so the row does not travel back.
    enter(m_a);
    {
        support::FixedClock clock(t0 + 12);
        funnel::pipeline_update("k1", {{"status", "подаємось"}});
        // She receives k2, which is new to her. His copy of k1 still carries t0, 12 seconds older
        // than her edit, and does not undo it.
        const auto s = team::sync();
        EXPECT_EQ(s.added, 1);
        EXPECT_EQ(s.updated, 0);
        EXPECT_EQ(s.members, std::vector<std::string>{"Петро"});
    }
    enter(m_b);
    {
        support::FixedClock clock(t0 + 11);
        auto s = team::sync();
        EXPECT_EQ(s.updated, 1);
        const auto row = funnel::pipeline_get("k1");
        EXPECT_EQ(row->status, "подаємось");
        EXPECT_EQ(row->updated, t0 + 12);
        EXPECT_EQ(row->updated_by, "Олена");
        // Deleting stays local: the next sync brings the row back from Олена.
        funnel::pipeline_delete("k2");
        s = team::sync();
        // Олена's file has not changed since the sync just before, yet k2 must return. A snapshot
        // already merged therefore has to be merged again once a row it holds is deleted here.
        EXPECT_EQ(s.added, 1);
        EXPECT_EQ(s.updated, 0);
    }
    enter(m_a);
    const auto s = team::sync();
    // Both sides now hold the same rows with the same times, so nothing moves any more.
    EXPECT_EQ(s.added + s.updated, 0);
    EXPECT_EQ(team::known_people(), (std::vector<std::string>{"Олена", "Петро"}));
}

// A colleague's file that is as the last sync merged it is not merged again: a local edit stamped
// before the colleague's row (a clock set back) stays, and no partner is counted. A file written
// again with only its time changed is the same snapshot; a changed row is merged.
TEST_F(TwoMembers, OnlyChangedSnapshotsAreMergedAgain)
{
    const double t0 = 1765000000;
    support::FixedClock clock(t0);
    // Leaves Олена's data folder in use, so the caller must enter m_b before acting as Петро
    // again.
    const auto sync_a = [&](double at) {
        enter(m_a);
        clock.set(at);
        team::sync();
    };
    enter(m_a);
    ASSERT_TRUE(funnel::pipeline_add(team_tender("k1", "Папір")));
    partners::upsert_partner({{"name", "Альфа"}, {"code", "111"}});
    sync_a(t0);
    enter(m_b);
    clock.set(t0 + 5);
    auto s = team::sync();
    EXPECT_EQ(s.added, 1);
    EXPECT_EQ(s.partners, 1);
    // The edit gets a time 100 seconds older than Олена's row. Merging her file again would
    // overwrite the note, so a note that is still there shows the merge was skipped.
    clock.set(t0 - 100);
    funnel::pipeline_update("k1", {{"notes", "моє"}});
    clock.set(t0 + 6);

    // The changes build on each other. The last one also sets the file's time five minutes back,
    // which the check after the loop needs.
    const struct
    {
        const char* what;
        std::function<void()> change;
    } unchanged[] = {
        {"the file as it was", [] {}},
        {"written again by its owner's sync", [&] { sync_a(t0 + 7); }},
        {"its time of change older than a moment",
         [&] {
             fs::last_write_time(team_path("Олена.json"),
                                 fs::file_time_type::clock::now() - std::chrono::minutes(5));
         }},
    };
    for (const auto& c : unchanged) {
        c.change();
        enter(m_b);
        clock.set(t0 + 8);
        s = team::sync();
        EXPECT_EQ(s.added + s.updated + s.partners, 0) << c.what;
        // An unchanged snapshot is not merged, but its owner still counts as a member found.
        EXPECT_EQ(s.members, std::vector<std::string>{"Олена"}) << c.what;
        EXPECT_EQ(funnel::pipeline_get("k1")->notes, "моє") << c.what;
    }
    // Settled, the file is known by its size and time alone: it is not read again.
    const auto mtime = fs::last_write_time(team_path("Олена.json"));
    const auto size = fs::file_size(team_path("Олена.json"));
    write_text(team_path("Олена.json"), std::string(size, ' '));
    fs::last_write_time(team_path("Олена.json"), mtime);
    s = team::sync();
    EXPECT_EQ(s.members, std::vector<std::string>{"Олена"});

    enter(m_a);
    // The clock is set before the edit, since sync_a would move it only afterwards and the change
    // would carry an older time.
    clock.set(t0 + 20);
    funnel::pipeline_update("k1", {{"status", "подаємось"}});
    sync_a(t0 + 20);
    enter(m_b);
    clock.set(t0 + 21);
    s = team::sync();
    EXPECT_EQ(s.updated, 1);
    // One changed row makes the whole snapshot count as changed, so its partner is merged and
    // counted again although it is the same.
    EXPECT_EQ(s.partners, 1);
    EXPECT_EQ(funnel::pipeline_get("k1")->status, "подаємось");
}

// Every field a hand edit writes reaches a colleague as it was written.
TEST_F(TwoMembers, EveryEditableFieldTravelsToAColleague)
{
    enter(m_a);
    ASSERT_TRUE(funnel::pipeline_add(team_tender("k1", "Папір")));
    Json fields = Json::object();
    double n = 100;
    // Every field gets a value of its own, with numbers counting up from 100 and texts ending in
    // the field's name, so two fields swapped on the way would be noticed.
    for (const funnel::Field& f : funnel::FIELDS) {
        const std::string name(f.name);
        fields[name] = f.number ? Json(n++) : Json("значення " + name);
    }
    // The made-up text is not a known status and would reach the colleague as "новий", so a real
    // one takes its place.
    fields["status"] = "подали";
    // Fails when the editable fields and this list differ in number, so a field added later cannot
    // go untested unnoticed.
    ASSERT_EQ(fields.size(), funnel::EDITABLE.size());
    funnel::pipeline_update("k1", fields);
    team::sync();
    enter(m_b);
    EXPECT_EQ(team::sync().added, 1);
    const Json got = *funnel::pipeline_get("k1");
    for (const auto& [name, value] : fields.items())
        EXPECT_EQ(got[name], value) << name;
}

TEST_F(TwoMembers, BrokenColleagueFilesAreSkippedAndTheSyncGoesOn)
{
    enter(m_a);
    ASSERT_TRUE(funnel::pipeline_add(team_tender("k1", "Папір")));
    team::sync();
    // The valid snapshot is kept as raw bytes, and the broken files below are made from it.
    const std::string whole = [&] {
        std::ifstream in(team_path("Олена.json"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    write_text(team_path("Іван.json"), whole.substr(0, whole.size() / 2));
    write_text(team_path("Марія.json"), "не JSON");
    // The brackets are balanced, but nested 100000 deep. The file has to be skipped without
    // bringing the program down.
    write_text(team_path("Ганна.json"), std::string(100000, '[') + std::string(100000, ']'));
    // Valid JSON, but a list where a snapshot must be an object.
    write_text(team_path("Список.json"), "[1, 2]");
    // The content is a complete snapshot, so only the extension keeps it out.
    write_text(team_path("Нотатка.txt"), whole);
    {
        // The block closes the stream, so the bytes are on disk before the file is resized.
        std::ofstream big(team_path("Великий.json"), std::ios::binary);
        big << whole;
    }
    // Stretches the file to one byte over the limit.
    fs::resize_file(team_path("Великий.json"), team::MAX_SNAPSHOT_BYTES + 1);
    // A folder can carry a snapshot's name too, and must not be opened as a file.
    fs::create_directory(team_path("Тека.json"));

    enter(m_b);
    const auto s = team::sync();
    EXPECT_EQ(s.members, std::vector<std::string>{"Олена"});
    EXPECT_EQ(s.added, 1);
    std::vector<std::string> files;
    for (const auto& m : team::members(shared()))
        files.push_back(m.file);
    // "Петро.json" comes from his own sync, which still wrote its snapshot after meeting the
    // broken files.
    EXPECT_EQ(files, (std::vector<std::string>{"Олена.json", "Петро.json"}));
}

// Two writers at once, among them two names that make one file name: every read of the folder
// finds each file whole, no writer fails, and no temporary file is left behind.
TEST_F(Team, WritersAtOnceNeverLeaveAHalfWrittenSnapshot)
{
    // The titles alone come to 60000 characters per snapshot, so a write takes long enough for the
    // reader to have a chance of meeting it halfway.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(funnel::pipeline_add(team_tender("k" + std::to_string(i), std::string(300, 'x'))));
    // Both files must exist before the reader starts, because it counts anything other than two
    // members as a failure.
    team::export_snapshot(shared(), "Олена Ч.", "менеджер");
    team::export_snapshot(shared(), "Петро", "менеджер");
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    // An exception leaving a thread function would end the whole program, so it is caught and
    // counted instead.
    const auto writer = [&](std::vector<std::string> names) {
        try {
            for (int i = 0; i < 30; ++i)
                for (const auto& n : names)
                    team::export_snapshot(shared(), n, "менеджер");
        } catch (...) {
            ++failures;
        }
    };
    std::thread reader([&] {
        while (!done) {
            const auto members = team::members(shared());
            // A half-written file would not parse and would be missing from the list, so the check
            // on the number of members catches it as well as the one on the rows.
            if (members.size() != 2 || members[0].n != 200 || members[1].n != 200)
                ++failures;
        }
    });
    // "Олена Ч." and "Олена_Ч" both become "Олена_Ч.json": the blank turns into an underscore and
    // the final dot is dropped. Both threads also write "Петро.json", so each file has two
    // writers.
    std::thread one(writer, std::vector<std::string>{"Олена Ч.", "Петро"});
    std::thread two(writer, std::vector<std::string>{"Олена_Ч", "Петро"});
    one.join();
    two.join();
    // Set only after both writers have finished, so the reader keeps checking for as long as they
    // run.
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(u8(team::team_dir(shared()))))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Олена_Ч.json", "Петро.json"}));
    // Which thread wrote last is not fixed, so either name is accepted, but it has to be one of
    // the two in full.
    const std::string last = read_json(team_path("Олена_Ч.json"))["user"].get<std::string>();
    EXPECT_TRUE(last == "Олена Ч." || last == "Олена_Ч") << last;
}

TEST_F(Team, KnownPeopleGathersNamesFromSettingsSnapshotsAndOwners)
{
    ASSERT_TRUE(funnel::pipeline_add(team_tender("k1", "Папір")));
    ASSERT_TRUE(funnel::pipeline_add(team_tender("k2", "Картон")));
    // Only k1 gets an owner. k2 stays free, and its empty owner must not show up as a person.
    funnel::pipeline_update("k1", {{"owner", "Ярема"}});
    // The export creates the team folder itself, and this file is the only place where "Богдан"
    // occurs.
    team::export_snapshot(shared(), "Богдан", "керівник");
    storage::update_section("team", {{"user", " Андрій "}, {"folder", shared()}});
    EXPECT_EQ(team::known_people(), (std::vector<std::string>{"Андрій", "Богдан", "Ярема"}));
    // A folder that cannot be reached costs only the names from snapshots. The list is still built
    // from the settings and the row owners, without an error.
    storage::update_section("team", {{"folder", shared() + "/немає"}});
    EXPECT_EQ(team::known_people(), (std::vector<std::string>{"Андрій", "Ярема"}));
}

} // namespace
