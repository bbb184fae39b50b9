// One keystroke in the filter of the partners tab with 500 partners (each with requests, offers
// and a staffing statement), against refilling the same 500 rows of texts into a bare table of
// 17 columns, on the offscreen platform. The goal: a keystroke within 3× of the bare refill.
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>

#include "common/data_dir.h"
#include "core/credentials.h"
#include "core/storage.h"
#include "partners/area.h"
#include "partners/partners.h"
#include "partners/staffing.h"
#include "works/area.h"
#include "works/ui/partners_tab.h"

namespace {

constexpr int PARTNERS = 500;

// Holds the open store for one benchmark run. Declare it before any widget that reads the store:
// locals are destroyed in reverse order, so the widget goes first and the store closes after it.
class FilledPartners
{
public:
    FilledPartners()
    {
        // The data folder is chosen before storage::load(), so the store opens in the temporary
        // folder.
        bench_support::use_data_dir(m_dir.path().toUtf8().constData());
        credentials::install_backend(credentials::memory_backend());
        partners::area::declare();
        works::area::declare();
        storage::load();
        // One transaction spans all the inserts and is committed once after the loop, rather than
        // one write per record.
        storage::Transaction tx;
        partners::PartnerMerger merger;
        for (int i = 0; i < PARTNERS; ++i) {
            // Name, code and phone all contain i, so no two records share any of them.
            const std::int64_t id = merger.upsert({{"name", "Фірма " + std::to_string(i)},
                                                   {"code", std::to_string(30000000 + i)},
                                                   {"region", i % 2 ? "Київ" : "Львів"},
                                                   {"phone", "+38050" + std::to_string(1000000 + i)},
                                                   {"work_types", Json::array({"монтаж", "електрика"})},
                                                   {"rating", i % 6}});
            // Partners share 40 tenders: i = 0, 40, 80 and so on go to "k0", which gives k0 to k19
            // thirteen partners each and k20 to k39 twelve.
            const std::string tender = "k" + std::to_string(i % 40);
            partners::add_rfq(tender, "UA-" + tender, "w1", id, "Запит КП", "", "", "", "sent");
            partners::add_quote(tender, "UA-" + tender, "w1", id, 10000 + i * 37, i % 2 == 0, 10);
            if (i % 5 == 0)
                staffing::set_staffing(id, 20, 10, "medium");
        }
        tx.commit();
    }
    // The body runs before m_dir is destroyed, so the store is closed while its folder still
    // exists.
    ~FilledPartners() { storage::close(); }

private:
    QTemporaryDir m_dir;
};

// Both filters let all 500 partners through, so every keystroke refills every row.
const QString TYPED[] = {QStringLiteral("Фірм"), QStringLiteral("Фірма")};

void BM_PartnersFilterKeystroke(benchmark::State& state)
{
    FilledPartners store;
    partners_tab::PartnersWidget tab;
    tab.resize(1400, 800);
    tab.show();
    // Handles the events of the first show here, so that they are not counted in the first
    // keystroke.
    QApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        // QLineEdit signals a change only when the text differs, so the two filters alternate:
        // even passes set the first, odd ones the second.
        tab.filter_edit()->setText(TYPED[i++ % 2]);
        // Inside the timed loop, so that layout and repaint events posted by the refill count too.
        QApplication::processEvents();
    }
    state.counters["rows"] = tab.table()->rowCount();
}
BENCHMARK(BM_PartnersFilterKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareTableRefill(benchmark::State& state)
{
    FilledPartners store;
    partners_tab::PartnersWidget tab; // the texts its table shows
    std::vector<QStringList> texts;
    for (int r = 0; r < tab.table()->rowCount(); ++r) {
        QStringList row;
        // A cell without an item gives an empty string, which keeps the later texts in their own
        // columns.
        for (int c = 0; c < tab.table()->columnCount(); ++c)
            row << (tab.table()->item(r, c) ? tab.table()->item(r, c)->text() : QString());
        texts.push_back(row);
    }
    QTableWidget bare(0, static_cast<int>(partners_tab::P_HEADERS.size()));
    bare.setHorizontalHeaderLabels(partners_tab::P_HEADERS);
    bare.resize(1400, 800);
    bare.show();
    QApplication::processEvents();
    for (auto _ : state) {
        // Deletes the old items but keeps the rows, so only the first pass has rows to add.
        bare.clearContents();
        bare.setRowCount(static_cast<int>(texts.size()));
        // The table takes ownership of each new item, and the next clearContents() frees it.
        for (int r = 0; r < static_cast<int>(texts.size()); ++r)
            for (int c = 0; c < texts[static_cast<std::size_t>(r)].size(); ++c)
                bare.setItem(r, c, new QTableWidgetItem(texts[static_cast<std::size_t>(r)][c]));
        QApplication::processEvents();
    }
    state.counters["rows"] = bare.rowCount();
}
BENCHMARK(BM_BareTableRefill)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
