// A team sync with 10 colleagues, each snapshot holding 1,000 funnel rows and 500 partners at
// size 1 (2,000 and 1,000 at size 2, 4,000 and 2,000 at size 4). Half of each colleague's rows
// and partners are the team's shared ones (the same keys and codes, each colleague a second
// newer than the one before), half their own. BM_TeamSyncIntoEmptyStore merges everything into an
// empty local store and writes the own snapshot; BM_TeamSyncUnchanged syncs again with nothing
// new. The time per row (items_per_second) should stay the same across sizes: the cost grows
// linearly with the rows.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "common/data_dir.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/storage.h"
#include "funnel/area.h"
#include "funnel/team.h"

namespace {

// Ten snapshots of 1,000 rows make 10,000 rows read at size 1 but only 5,500 distinct keys: 500
// shared ones and 10 × 500 of the colleagues' own.
constexpr int COLLEAGUES = 10;
constexpr int ROWS = 1000;
constexpr int PARTNERS = 500;
constexpr double BASE_TS = 1765000000;

namespace fs = std::filesystem;

// Everything here is computed from `who` and `j`, so a snapshot is the same on each run. A shared
// key gets a time two seconds later with each next colleague: shared-5 is at BASE_TS + 0.005 from
// colleague 0 and BASE_TS + 18.005 from colleague 9, so the versions of one row never tie.
Json colleague_snapshot(int who, int rows, int partner_count)
{
    Json pipeline = Json::array();
    for (int j = 0; j < rows; ++j) {
        // The first half of the rows is shared: with 1,000 rows, j = 499 gives "shared-499" in
        // every snapshot, and j = 500 gives "c3-500" for colleague 3 alone.
        const bool shared = j < rows / 2;
        const std::string key =
            shared ? "shared-" + std::to_string(j) : "c" + std::to_string(who) + "-" + std::to_string(j);
        pipeline.push_back(
            {{"key", key},
             {"updated", BASE_TS + who * 2.0 + j * 0.001},
             {"tender_id", "UA-2026-12-01-" + std::to_string(100000 + j) + "-a"},
             {"title", "Постачання паперу офісного формату А4 для потреб установи №" + std::to_string(j)},
             {"direction", "Папір"},
             {"status", "рахуємо"},
             {"amount", 125000.5 + j},
             {"enquiry_end", "2026-12-20T10:00:00+02:00"},
             {"tender_end", "2026-12-28T10:00:00+02:00"},
             {"our_price", 120000},
             {"cost", 100000},
             {"margin_pct", 16.7},
             {"result_amount", nullptr},
             {"notes", "дзвонили замовнику"},
             {"url", "https://prozorro.gov.ua/tender/UA-2026-12-01-" + std::to_string(100000 + j) + "-a"},
             {"owner", "Колега " + std::to_string(who)},
             {"updated_by", "Колега " + std::to_string(who)}});
    }
    Json partners = Json::array();
    for (int j = 0; j < partner_count; ++j) {
        const bool shared = j < partner_count / 2;
        // The code ranges must not meet, or own partners would turn into shared ones. Colleague
        // 3's partner 250 gets 20300250; the step of 100,000 per colleague leaves room for far
        // more than the 2,000 partners of size 4.
        const long long code = shared ? 10000000 + j : 20000000 + who * 100000 + j;
        partners.push_back({{"name", shared ? "ТОВ «Спільний партнер " + std::to_string(j) + "»"
                                            : "ПП Фірма " + std::to_string(who) + "-" + std::to_string(j)},
                            {"code", std::to_string(code)},
                            {"work_types", {"монтаж", "електрика"}},
                            {"region", "Київ"},
                            {"phone", "+38050" + std::to_string(1000000 + j)},
                            {"email", "office" + std::to_string(j) + "@firma.ua"},
                            {"telegram", ""},
                            {"website", ""},
                            {"contact_name", "Іван"},
                            {"rating", 4},
                            {"notes", ""},
                            {"licenses", Json::array()}});
    }
    // The snapshot's own `ts` is the same for all colleagues; only the pipeline rows carry times
    // that differ.
    return Json{{"format", 1},          {"user", "Колега " + std::to_string(who)},
                {"role", "менеджер"},   {"ts", BASE_TS},
                {"pipeline", pipeline}, {"partners", partners}};
}

// A local store in a temporary data folder and a shared folder holding the colleagues' snapshots.
class TeamFolder
{
public:
    // The order matters: the data folder is chosen and the in-memory credentials installed before
    // the store is loaded, and the team settings are written last, once the store is open and the
    // snapshots are in place.
    explicit TeamFolder(int size)
    {
        bench_support::use_data_dir(m_data.path().toUtf8().constData());
        credentials::install_backend(credentials::memory_backend());
        funnel::area::declare();
        storage::load();
        const std::string folder = m_shared.path().toStdString();
        const std::string dir = team::team_dir(folder);
        // Going through std::u8string tells the filesystem library that the bytes are UTF-8,
        // whatever the platform's narrow encoding is.
        fs::create_directories(fs::path(std::u8string(dir.begin(), dir.end())));
        for (int who = 0; who < COLLEAGUES; ++who) {
            const std::string file = dir + "/" + team::snapshot_file_name("Колега " + std::to_string(who));
            // The stream closes at the end of each turn of the loop, so every snapshot is fully
            // written before a sync can read it.
            std::ofstream out(fs::path(std::u8string(file.begin(), file.end())), std::ios::binary);
            out << storage::dumps(colleague_snapshot(who, ROWS * size, PARTNERS * size));
        }
        // The local user is none of the ten colleagues, so all the snapshots written above belong
        // to others.
        storage::update_section("team", {{"enabled", true}, {"user", "Олена"}, {"folder", folder}});
    }
    // The destructor's body runs before the members are destroyed, so the store is closed before
    // its temporary folder is removed.
    ~TeamFolder() { storage::close(); }

    // Clears only the two merged tables; the team settings and the snapshot files stay, so the
    // next sync has the same input.
    static void empty_store()
    {
        storage::execute("DELETE FROM pipeline");
        storage::execute("DELETE FROM partners");
    }

private:
    QTemporaryDir m_data;
    QTemporaryDir m_shared;
};

void report(benchmark::State& state, int size)
{
    // Counts the rows and partners read, with a shared one counted once per colleague: 10 × 1,500
    // = 15,000 per iteration at size 1 and 60,000 at size 4.
    state.SetItemsProcessed(state.iterations() * COLLEAGUES * (ROWS + PARTNERS) * size);
    state.counters["rows"] = COLLEAGUES * ROWS * size;
    state.counters["partners"] = COLLEAGUES * PARTNERS * size;
}

void BM_TeamSyncIntoEmptyStore(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    TeamFolder folder(size);
    for (auto _ : state) {
        // Emptying the store is kept out of the measured time.
        state.PauseTiming();
        TeamFolder::empty_store();
        state.ResumeTiming();
        benchmark::DoNotOptimize(team::sync());
    }
    report(state, size);
}
// Wall time is measured, so waiting for the disk counts as well.
BENCHMARK(BM_TeamSyncIntoEmptyStore)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TeamSyncUnchanged(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    TeamFolder folder(size);
    // The first sync, outside the timed loop, takes in all the snapshots, so the timed ones meet a
    // store that already holds them.
    team::sync();
    for (auto _ : state)
        benchmark::DoNotOptimize(team::sync());
    report(state, size);
}
BENCHMARK(BM_TeamSyncUnchanged)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
