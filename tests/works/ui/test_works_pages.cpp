// The works tab's executors, offers and solution pages over a faked analysed tender: a search
// through a slow fake source while a page captured in the browser arrives through the receiver,
// candidates kept on their rows under sorting, requests and offers with their dialogs, and an
// assembled solution reaching the funnel row and the feasibility verdict through the page wiring.
#include "works/ui/works_tab.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include "app/ui/page_list.h"
#include "core/config.h"
#include "core/storage.h"
#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "core/ui/tables.h"
#include "core/worker.h"
#include "feasibility/ui/feasibility_tab.h"
#include "funnel/funnel.h"
#include "partners/partners.h"
#include "search/profiles.h"
#include "support/fake_server.h"
#include "support/prompts.h"
#include "support/url_catcher.h"
#include "support/wait.h"
#include "works/adapters.h"
#include "works/engine.h"
#include "works/receiver.h"
#include "works/receiver_fixture.h"
#include "works/sources.h"
#include "works/ui/executors_page.h"
#include "works/ui/offers_page.h"
#include "works/ui/quote_dialog.h"
#include "works/ui/rfq_dialog.h"
#include "works/ui/solution_page.h"
#include "works/works.h"

namespace {

// The one id under which the cached analysis, works, offers, requests, solution and funnel row are
// filed, so a test can read a store directly and compare it with what the tab shows.
const std::string KEY = "6c2e3d4f5a6b7c8d9e0f1a2b3c4d5e6f";
const char* const ROOF = "Покрівельні роботи";
const char* const VENT = "Монтаж вентиляції";
// The one source the tests tick, served by a fake adapter.
const std::string SOURCE = "licenses";

// A detailed tender whose documentation lists three items; the company does the wiring itself.
Json analysed_tender()
{
    // The works come from this cached list, so it has to be written before SetUp calls on_items().
    // The tender's own "items" holds a single entry, and the tests count three works.
    storage::cache_put(
        "doc_analysis", "tender_key", KEY,
        {{"items", Json::array({
                       {{"description", "Заміна електропроводки"}, {"quantity", 120}, {"unit", "м"}},
                       {{"description", ROOF}, {"quantity", 2.5}, {"unit", "м2"}},
                       {{"description", VENT}, {"quantity", 1}, {"unit", "компл."}},
                   })}});
    return {{"id", KEY},
            {"tenderID", "UA-2026-12-02-000789-c"},
            {"title", "Ремонт спортзалу"},
            {"_detailed", true},
            {"value", {{"amount", 1200000}, {"currency", "UAH"}, {"valueAddedTaxIncluded", true}}},
            {"procuringEntity", {{"name", "Відділ освіти"}, {"address", {{"region", "Київська область"}}}}},
            {"items", Json::array({{{"description", "Ремонт"}, {"quantity", 1}}})}};
}

// Acts on a modal dialog that the test's next click will open. Call it before the click: the click
// does not return until the dialog closes, so nothing written after it could reach the dialog. One
// call serves one dialog, and the action has to close it for the click to return.
template <class D> void on_dialog(std::function<void(D*)> act)
{
    // A zero timer fires on the next turn of an event loop, which is the dialog's own nested loop
    // once it is open. The action is moved into the lambda because on_dialog() has returned by
    // then; whatever the action captures by reference must outlive the click.
    QTimer::singleShot(0, [act = std::move(act)] {
        auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        act(d);
    });
}

// The window as the pages see it: broadcasts are recorded and handed to a listener.
class FakeShell final : public pages::Shell
{
public:
    // Kept in order of arrival, so events.back() is the latest broadcast.
    std::vector<std::string> events;
    // Empty unless a test sets it; the solution test uses it to pass broadcasts on to a second
    // page.
    std::function<void(const std::string&)> listener;
    void open_page(const std::string&) override {}
    void refresh_banner() override {}
    void select_tender(const Json&) override {}
    void broadcast(const std::string& event) override
    {
        events.push_back(event);
        if (listener)
            listener(event);
    }
    void route(const std::string&, const Json&, const Json&) override {}
};

// Each test starts with a fresh tab showing the analysed tender with its works already made and
// stored. The base class supplies prompts, the messages shown to the user, and answer_yes, the
// reply given to questions.
class WorksPages : public support::PromptedTest
{
protected:
    // Declared before the shell, so plain member destruction would remove the shell first while
    // the tab is still wired to it. TearDown() therefore resets the tab explicitly.
    std::unique_ptr<works_tab::WorksWidget> tab;
    FakeShell shell;
    Json tender;

    void SetUp() override
    {
        // The order matters from here on: the pages must be registered before pages::find() can
        // return one, and the company profile and the cached analysis must be stored before
        // on_items() turns the items into works.
        PromptedTest::SetUp();
        page_list::register_all();
        // The profile matches the wiring item, which makes that work the company's own. Searches
        // for all works and the count of uncovered works depend on it.
        profiles::save_company({{"name", "ТОВ «Світло»"},
                                {"capabilities", {"електромонтажні роботи"}},
                                {"licenses", {"електропроводка"}}});
        tender = analysed_tender();
        tab = std::make_unique<works_tab::WorksWidget>();
        // Wired as the window wires the page once it is built.
        pages::find("works_page")->wire(tab.get(), shell);
        // set_tender() gives the tab its tender and on_items() then builds the works and saves
        // them; the helpers below dereference load_works() and rely on that saved record.
        tab->set_tender(tender);
        tab->on_items();
    }
    void TearDown() override
    {
        // A test that failed half way can leave a search running. It is cancelled and waited for
        // before the tab goes; the slow fake sources look at is_cancelled() every 10 ms, so they
        // leave long before the 10 seconds are up.
        if (Worker* w = tab->worker()) {
            w->cancel();
            support::wait_until([&] { return !tab->worker(); }, 10000);
        }
        tab.reset();
        adapters::register_all(); // the real adapter again in place of the test's own
        // The server and its target belong to the receiver, not to the tab, and would outlast it.
        // Stopping one and clearing the other keeps a later test from receiving captures meant for
        // this one.
        receiver::stop_server();
        receiver::set_target("", "");
        PromptedTest::TearDown();
    }
    executors_page::ExecutorsPage* exec() const { return tab->executors_view(); }
    // Points into the tab's own list, so the result holds only until the tab reloads its works;
    // the tests look it up again at each use. An unknown name gives null, which the callers
    // dereference, so pass a name the tender has.
    const works::WorkItem* work(const std::string& name) const
    {
        for (const works::WorkItem& w : tab->works())
            if (w.name == name)
                return &w;
        return nullptr;
    }
    // Shows the executors page on a work.
    void pick(const std::string& name)
    {
        // Rows are matched by their whole label, the mark included. If none matches, the former
        // row stays current and the closing assertion reports it; that assertion leaves only this
        // helper, not the test that called it.
        tab->inner_tabs()->setCurrentIndex(1);
        QListWidget* list = exec()->works_list();
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text() == QString::fromStdString("● " + name))
                list->setCurrentRow(i);
        ASSERT_EQ(exec()->current_work()->name, name);
    }
    // Unticks the other sources as well, so that the default ones do not run beside the fake and
    // change the counts.
    void tick_only(const std::string& id)
    {
        for (QCheckBox* box : exec()->source_boxes())
            box->setChecked(box == exec()->source_box(id));
    }
    // The table row showing a candidate of that name.
    int row_of(const std::string& name) const
    {
        // Column 1 holds the name. Rows move when the table is sorted, so the tests ask by name
        // instead of remembering an index; -1 also serves to prove that a candidate is gone.
        QTableWidget* t = exec()->table();
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, 1)->text() == QString::fromStdString(name))
                return r;
        return -1;
    }
    // Stores candidates in a work and shows the tender again, as when it is opened anew.
    void store_candidates(const std::string& work_name, const Json& candidates)
    {
        // Goes through storage and not the tab's copy: the whole candidate list of the work is
        // replaced, saved, and read back by set_tender(). A later search then finds these as the
        // results of an earlier one.
        works::WorksRecord rec = *works::load_works(KEY);
        for (works::WorkItem& w : rec.works)
            if (w.name == work_name)
                w.candidates = candidates;
        works::save_works(KEY, rec);
        tab->set_tender(tender);
    }
    // The tab's worker() turns null when the search is over. False means 10 seconds passed without
    // that, so callers assert the result before reading what the search stored.
    bool search_ended() const
    {
        return support::wait_until([&] { return !tab->worker(); }, 10000);
    }
    // Reads the names from storage, in stored order, so a test sees what was really saved and not
    // just what the tab holds in memory.
    std::vector<std::string> stored_names(const std::string& work_name) const
    {
        std::vector<std::string> out;
        // Kept in a named copy because, before C++23, a range-for over a member of the
        // dereferenced temporary would outlive the optional it came from.
        const works::WorksRecord stored = *works::load_works(KEY);
        for (const works::WorkItem& w : stored.works)
            if (w.name == work_name)
                for (const Json& c : w.candidates)
                    out.push_back(c["name"].get<std::string>());
        return out;
    }
};

TEST_F(WorksPages, TheFrameHoldsFourPagesWithTheirButtonsEnabledByTheTender)
{
    ASSERT_EQ(tab->inner_tabs()->count(), 4);
    EXPECT_EQ(tab->inner_tabs()->tabText(1), QStringLiteral("2. Виконавці"));
    EXPECT_EQ(tab->inner_tabs()->tabText(3), QStringLiteral("4. Рішення"));
    // A second tab without a tender, to compare with the fixture's one: the same three buttons
    // must be off here and on there.
    works_tab::WorksWidget empty;
    for (QPushButton* b : {empty.find_btn(), empty.find_all_btn(), empty.asm_btn()})
        EXPECT_FALSE(b->isEnabled());
    for (QPushButton* b : {tab->find_btn(), tab->find_all_btn(), tab->asm_btn()})
        EXPECT_TRUE(b->isEnabled());
    // No direction: the default sources are ticked, the AI search is unusable without a key.
    EXPECT_TRUE(exec()->source_box("partners")->isChecked());
    EXPECT_FALSE(exec()->source_box("odb_kved")->isChecked());
    EXPECT_FALSE(exec()->source_box("ai_web")->isEnabled());
    // Three rows, one for each analysed item: the list includes the wiring that the company does
    // itself.
    EXPECT_EQ(exec()->works_list()->count(), 3);
}

TEST_F(WorksPages, ACaptureArrivingDuringASearchSurvivesTheSearchResult)
{
    // Atomic because the fake source runs on the search's thread while the test thread waits for
    // one flag and sets the other.
    std::atomic<bool> started{false}, release{false};
    executors::set_source_func(SOURCE, [&started, &release](const Json&, const works::WorkItem&,
                                                            const std::vector<std::string>&,
                                                            const util::Job& job) {
        started = true;
        // Holds the search open until the test releases it. The 1000 rounds of 10 ms cap the wait
        // at about 10 seconds, so a test that fails early does not leave the source hanging.
        for (int i = 0; i < 1000 && !release && !job.is_cancelled(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        executors::SourceRows out;
        // Two firms and one link-only row, so that the counts below tell them apart: the link row
        // is shown in the table but is neither stored nor counted as a candidate.
        out.rows = {
            executors::_cand("ТОВ «Покрівля Плюс»", "Ліцензії", {{"code", "11112222"}, {"score", 40}}),
            executors::_cand("ТОВ «Ремдах»", "Ліцензії", {{"code", "33334444"}, {"score", 30}}),
            executors::_cand("Реєстр ліцензій", "Ліцензії",
                             {{"url", "https://example.org/reg"}, {"link_only", true}})};
        return out;
    });
    // What a former search left is replaced by this one; what is captured meanwhile stays.
    store_candidates(ROOF,
                     Json::array({executors_page::slim({{"name", "ТОВ «Старий дах»"}, {"score", 90}})}));
    pick(ROOF);
    tick_only(SOURCE);
    tab->find_btn()->click();
    ASSERT_NE(tab->worker(), nullptr);
    // While a search runs, a second one cannot be started and the stop button is live; both are
    // checked the other way round after the end.
    EXPECT_FALSE(tab->find_btn()->isEnabled());
    EXPECT_TRUE(exec()->stop_btn()->isEnabled());
    EXPECT_EQ(tab->running_job(), tab->worker());
    ASSERT_TRUE(support::wait_until([&] { return started.load(); }));

    // The bookmarklet's page for the selected work arrives through the receiver while it runs.
    const int port = support::free_port();
    // The token given to the server is the one the payload carries. The work is not named in the
    // payload: the capture goes to the work selected on the page.
    receiver::start_server(port, "token-1");
    httplib::Client client("127.0.0.1", port);
    const Json payload{{"token", "token-1"},
                       {"url", "https://www.prom.ua/firms"},
                       {"text", "ТОВ «Дахбуд»\nтел. 067 765 43 21"}};
    const auto answer = client.Post("/capture", payload.dump(), "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // Two names mean the candidate of the former search and the captured one, saved while the
    // source is still held. It is polled because the tab may take the capture in after the HTTP
    // answer has been sent.
    ASSERT_TRUE(support::wait_until([&] { return stored_names(ROOF).size() == 2; }));
    EXPECT_TRUE(tab->status_lbl()->text().startsWith(QStringLiteral("Додано з prom.ua: 1 кандидатів → «")))
        << tab->status_lbl()->text().toStdString();

    release = true;
    ASSERT_TRUE(support::wait_until([&] { return !tab->worker(); }, 10000));
    // The search replaces the old candidate but keeps the captured one, placed after its own
    // firms: 2 found + 1 captured = 3, with «Старий дах» gone.
    const std::vector<std::string> names = stored_names(ROOF);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "ТОВ «Покрівля Плюс»");
    EXPECT_EQ(names[1], "ТОВ «Ремдах»");
    // rfind() with position 0 is a test for a prefix: the name is parsed out of free text, so only
    // its start is compared.
    EXPECT_EQ(names[2].rfind("ТОВ «Дахбуд", 0), 0u) << names[2];
    // A searched and a captured candidate are kept in the same shape of 12 fields, so code that
    // reads a stored row need not ask where it came from.
    for (const Json& c : work(ROOF)->candidates)
        EXPECT_EQ(c.size(), 12u) << c.dump();
    // Counts the firms this search found: neither the link row nor the captured firm is among the
    // 2.
    EXPECT_EQ(tab->status_lbl()->text(), QStringLiteral("Пошук виконавців: 1 робіт, кандидатів 2"));
    EXPECT_TRUE(tab->find_btn()->isEnabled());
    EXPECT_FALSE(exec()->stop_btn()->isEnabled());
    // Shown: the firms with the captured one and the link row; the link row is not a partner.
    EXPECT_EQ(exec()->table()->rowCount(), 4);
    EXPECT_TRUE(exec()->notes_lbl()->text().startsWith(QStringLiteral("Знайдено 4 • Реєстри ліцензій: 2")))
        << exec()->notes_lbl()->text().toStdString();
    // Selecting a link-only row and asking to save it must end in the prompt, with the partner
    // list still empty.
    exec()->table()->selectRow(row_of("Реєстр ліцензій"));
    exec()->partner_btn()->click();
    EXPECT_EQ(prompts.back().text, QStringLiteral("Виберіть кандидата (не посилання на реєстр / сайт)"));
    EXPECT_TRUE(partners::list_partners().empty());
}

TEST_F(WorksPages, ASearchStoresItsFirstFirmsInPlaceOfTheOldOnesAndShowsEveryRow)
{
    executors::set_source_func(SOURCE, [](const Json&, const works::WorkItem&,
                                          const std::vector<std::string>&, const util::Job&) {
        executors::SourceRows out;
        // Scores fall from 80 to 41 with the index, so the expected order of the firms is the
        // order of their numbers.
        for (int i = 0; i < 40; ++i)
            out.rows.push_back(executors::_cand("ТОВ «Фірма " + std::to_string(i) + "»", "Ліцензії",
                                                {{"code", std::to_string(10000000 + i)}, {"score", 80 - i}}));
        for (int i = 0; i < 6; ++i)
            out.rows.push_back(executors::_cand(
                "Реєстр " + std::to_string(i), "Ліцензії",
                {{"url", "https://example.org/reg/" + std::to_string(i)}, {"link_only", true}}));
        return out;
    });
    // Its score of 95 is above the 80 of the best new firm. It must vanish all the same, which
    // shows that old results are replaced and not merged by score.
    store_candidates(ROOF,
                     Json::array({executors_page::slim({{"name", "ТОВ «Старий дах»"}, {"score", 95}})}));
    pick(ROOF);
    tick_only(SOURCE);
    tab->find_btn()->click();
    ASSERT_TRUE(search_ended());
    // The status counts all 40 firms found, not the 25 that are stored and not the 6 link rows.
    EXPECT_EQ(tab->status_lbl()->text(), QStringLiteral("Пошук виконавців: 1 робіт, кандидатів 40"));
    const std::vector<std::string> names = stored_names(ROOF);
    // Only the 25 best are stored, «Фірма 0» to «Фірма 24», scores 80 to 56. The table still shows
    // the full result of this search: 40 firms + 6 links = 46 rows.
    ASSERT_EQ(names.size(), 25u);
    EXPECT_EQ(names.front(), "ТОВ «Фірма 0»");
    EXPECT_EQ(names.back(), "ТОВ «Фірма 24»");
    EXPECT_EQ(exec()->table()->rowCount(), 46);
    EXPECT_TRUE(exec()->notes_lbl()->text().startsWith(QStringLiteral("Знайдено 46 • ")))
        << exec()->notes_lbl()->text().toStdString();

    // Opening the tender again leaves only what was stored, so the table drops from 46 rows to 25
    // and the note says that these are saved candidates.
    tab->set_tender(tender);
    pick(ROOF);
    EXPECT_EQ(exec()->table()->rowCount(), 25);
    EXPECT_EQ(row_of("ТОВ «Старий дах»"), -1);
    EXPECT_EQ(exec()->notes_lbl()->text(), QStringLiteral("Збережені кандидати з попереднього пошуку"));
}

TEST_F(WorksPages, AStoppedSearchSaysSoAndLeavesTheWorksAsTheyWere)
{
    std::atomic<bool> started{false};
    executors::set_source_func(SOURCE, [&started](const Json&, const works::WorkItem&,
                                                  const std::vector<std::string>&, const util::Job& job) {
        started = true;
        // Waits for the stop itself; without one the loop gives up after about 10 seconds.
        for (int i = 0; i < 1000 && !job.is_cancelled(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The one source returns what it has: the stop comes after the work's last source.
        executors::SourceRows out;
        // A row handed over after the cancel. It must be neither stored nor shown, even though the
        // source finished normally.
        out.rows = {executors::_cand("ТОВ «Новий дах»", "Ліцензії", {{"code", "55556666"}, {"score", 40}})};
        return out;
    });
    store_candidates(ROOF,
                     Json::array({executors_page::slim({{"name", "ТОВ «Старий дах»"}, {"score", 20}})}));
    pick(ROOF);
    tick_only(SOURCE);
    tab->find_btn()->click();
    ASSERT_TRUE(support::wait_until([&] { return started.load(); }));
    exec()->stop_btn()->click();
    ASSERT_TRUE(search_ended());
    EXPECT_EQ(tab->status_lbl()->text(), QStringLiteral("Пошук виконавців: Скасовано"));
    // The earlier candidate is still the only one in storage and in the table: a stopped search
    // does not clear the list it was about to replace.
    EXPECT_EQ(stored_names(ROOF), std::vector<std::string>{"ТОВ «Старий дах»"});
    EXPECT_EQ(exec()->table()->rowCount(), 1);
    EXPECT_EQ(exec()->notes_lbl()->text(), QStringLiteral("Збережені кандидати з попереднього пошуку"));
    EXPECT_TRUE(tab->find_btn()->isEnabled());
    EXPECT_TRUE(tab->find_all_btn()->isEnabled());
    EXPECT_FALSE(exec()->stop_btn()->isEnabled());
}

TEST_F(WorksPages, FindForAllSearchesOnlyWorksStillWithoutAnExecutorAndNeverByAi)
{
    // Guards the list of searched names, which the source fills on the search's thread. The test
    // reads it without the lock only after search_ended(), when nothing writes to it any more.
    std::mutex mutex;
    std::vector<std::string> searched;
    std::atomic<bool> ai_ran{false};
    executors::set_source_func(SOURCE, [&](const Json&, const works::WorkItem& w,
                                           const std::vector<std::string>&, const util::Job&) {
        const std::lock_guard lock(mutex);
        searched.push_back(w.name);
        executors::SourceRows out;
        out.rows = {executors::_cand("ТОВ «Вентбуд»", "Ліцензії", {{"code", "77778888"}, {"score", 40}})};
        return out;
    });
    // Takes the place of the real AI source and only notes that it was called, so the test can
    // tell a skipped source from one that found nothing.
    executors::set_source_func("ai_web", [&](const Json&, const works::WorkItem&,
                                             const std::vector<std::string>&, const util::Job&) {
        ai_ran = true;
        return executors::SourceRows{};
    });
    // With a candidate on the roof and the wiring done by the company, ventilation is the one work
    // left to search.
    store_candidates(ROOF, Json::array({executors_page::slim({{"name", "ТОВ «Дах»"}, {"score", 20}})}));
    tab->inner_tabs()->setCurrentIndex(1);

    // With no source ticked the button only prompts: worker() is null straight after the click, so
    // no search was started.
    for (QCheckBox* box : exec()->source_boxes())
        box->setChecked(false);
    tab->find_all_btn()->click();
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(prompts.back().text, QStringLiteral("Увімкніть хоча б одне джерело"));
    EXPECT_EQ(tab->worker(), nullptr);

    // The AI source is asked for together with the fake one, so ai_ran staying false shows that
    // the search for all works leaves it out.
    exec()->set_sources({SOURCE, "ai_web"}, true);
    tab->find_all_btn()->click();
    ASSERT_TRUE(search_ended());
    EXPECT_EQ(searched, std::vector<std::string>{VENT}); // the wiring is the company's own, the roof has one
    EXPECT_FALSE(ai_ran.load());
    EXPECT_EQ(tab->status_lbl()->text(), QStringLiteral("Пошук виконавців: 1 робіт, кандидатів 1"));

    // The search just made gave ventilation its candidate, so no work qualifies now. The second
    // click sets the status at once and starts no worker.
    tab->find_all_btn()->click();
    EXPECT_EQ(tab->status_lbl()->text(),
              QStringLiteral("Усі роботи вже мають кандидатів або виконуються самостійно"));
    EXPECT_EQ(tab->worker(), nullptr);
}

TEST_F(WorksPages, TheBusyBannerStaysWhileEitherJobStillHoldsThePage)
{
    // The AI breakdown against a fake service that answers once told to, with a refusal.
    support::FakeServer ai;
    // Puts the service address back when the test ends, also when an assertion returns early. It
    // reads the old address on construction, so it must stand before set_base_url(), and it is
    // declared after the server so that it is destroyed first.
    struct BaseUrl
    {
        std::string was = config::base_url("xai");
        ~BaseUrl() { config::set_base_url("xai", was); }
    } restore;
    config::set_base_url("xai", ai.url());
    storage::update_section(
        "ai", {{"XAI_API_KEY", "xai-test-key"}, {"daily_limit_usd", 0}, {"monthly_limit_usd", 0}});
    std::atomic<bool> ai_go{false}, search_go{false};
    // Keeps the breakdown running until ai_go is set, for about 10 seconds at most. The refusal
    // ends the job without a breakdown that would change the works, so the next round starts from
    // the same ones.
    ai.on("POST", "/v1/chat/completions", [&](const support::Recorded&) {
        for (int i = 0; i < 1000 && !ai_go; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return support::Reply::json(R"({"error":"forbidden"})", 403);
    });
    executors::set_source_func(SOURCE, [&](const Json&, const works::WorkItem&,
                                           const std::vector<std::string>&, const util::Job& job) {
        for (int i = 0; i < 1000 && !search_go && !job.is_cancelled(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return executors::SourceRows{};
    });
    auto* banner = tab->findChild<QLabel*>(QStringLiteral("busy_note"));
    ASSERT_NE(banner, nullptr);
    // The tender the user has moved on to, while both jobs still belong to the first one.
    const Json other{{"id", "ffffeeeeddddccccbbbbaaaa99998888"}, {"tenderID", "UA-2026-12-03-000111-a"}};

    // Both orders of ending are tried, since the banner must name whichever job is left. Ending
    // the search first, for example, must leave a banner that speaks of «AI-розбивка».
    const struct
    {
        const char* what;
        bool search_first;
        const char* still; // the banner's words for the job that still runs
    } cases[] = {
        {"the search ends first", true, "AI-розбивка"},
        {"the AI breakdown ends first", false, "пошук виконавців"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both flags are lowered before the jobs of a round start; left raised from the round
        // before, they would let the jobs end at once and nothing would overlap.
        ai_go = false;
        search_go = false;
        tab->set_tender(tender);
        answer_yes = true;
        tab->ai_btn()->click();
        ASSERT_NE(tab->ai_worker(), nullptr);
        pick(ROOF);
        tick_only(SOURCE);
        tab->find_btn()->click();
        ASSERT_NE(tab->worker(), nullptr);

        // Shows the other tender as waiting while both jobs run. The banner names that tender's
        // number, and it must keep doing so after the first job ends.
        tab->busy_for(other);
        EXPECT_FALSE(banner->isHidden());
        (c.search_first ? search_go : ai_go) = true;
        // Lets go of one job only and waits for its own worker to disappear; the other is still
        // held by its flag, so the checks that follow see exactly one job running.
        ASSERT_TRUE(support::wait_until(
            [&] { return (c.search_first ? tab->worker() : tab->ai_worker()) == nullptr; }, 10000));
        EXPECT_FALSE(banner->isHidden());
        EXPECT_TRUE(banner->text().contains(QString::fromUtf8(c.still))) << banner->text().toStdString();
        EXPECT_TRUE(banner->text().contains(QStringLiteral("UA-2026-12-03-000111-a")));

        (c.search_first ? ai_go : search_go) = true;
        // The second job is released too, and only with both workers gone may the banner hide.
        ASSERT_TRUE(support::wait_until([&] { return !tab->worker() && !tab->ai_worker(); }, 10000));
        EXPECT_TRUE(banner->isHidden());
    }
}

TEST_F(WorksPages, TheBrowserMenuShowsAnAmpersandOfTheQueryAsItIs)
{
    sources::save({{"capture_port", support::free_port()}});
    works::WorksRecord rec = *works::load_works(KEY);
    for (works::WorkItem& w : rec.works)
        if (w.name == ROOF)
            w.keywords = "дах & покрівля";
    works::save_works(KEY, rec);
    tab->set_tender(tender);
    pick(ROOF);
    QStringList texts;
    // The menu blocks the click that opens it, so its entries are read from a timer set
    // beforehand. Closing the menu is what lets the click return.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (const QAction* a : menu->actions())
            texts << a->text();
        menu->close();
    });
    exec()->browser_btn()->click();
    ASSERT_FALSE(texts.isEmpty());
    // In the text of a QAction a single ampersand marks the shortcut letter and is not drawn; a
    // doubled one is drawn as one. The query «дах & покрівля» therefore has to reach the menu as
    // «дах && покрівля».
    for (const QString& t : texts)
        EXPECT_TRUE(t.endsWith(QStringLiteral(": «дах && покрівля»"))) << t.toStdString();
}

TEST_F(WorksPages, ACaptureForAnotherTenderOnlyTellsOfIt)
{
    // The event is built by hand and given straight to the tab, without a server.
    receiver::CaptureEvent event;
    event.n = 1;
    event.host = "olx.ua";
    // The work id is a real one of the shown tender and only the key is foreign, so the test
    // proves that the key is compared: matching by work id alone would store the candidate on the
    // roof.
    event.target = {"another-key", work(ROOF)->id, "x"};
    event.parsed = Json::array({{{"name", "ТОВ «Чужий»"}, {"phone", "+380671234567"}}});
    tab->on_captured(event);
    EXPECT_EQ(tab->status_lbl()->text(),
              QStringLiteral("Отримано з olx.ua: 1 кандидатів (інший тендер / без роботи)"));
    EXPECT_TRUE(stored_names(ROOF).empty());
}

TEST_F(WorksPages, PastedTextWithoutAnAddressIsStoredAndLabelledAsPasted)
{
    pick(VENT);
    on_dialog<executors_page::ImportDialog>([](executors_page::ImportDialog* d) {
        d->text_edit()->setPlainText(QStringLiteral("ТОВ «Вентмонтаж»\nтел. 067 111 22 33"));
        // The preview follows the text with a delay, so the dialog is accepted only once the
        // preview reports the one candidate.
        EXPECT_TRUE(support::wait_until([&] {
            return d->preview_lbl()->text().startsWith(QStringLiteral("Знайдено кандидатів: 1: "));
        })) << d->preview_lbl()->text().toStdString();
        d->accept();
    });
    exec()->import_btn()->click();
    EXPECT_TRUE(tab->status_lbl()->text().startsWith(QStringLiteral("Додано з вставка: 1 кандидатів → «")))
        << tab->status_lbl()->text().toStdString();
    ASSERT_EQ(work(VENT)->candidates.size(), 1u);
    // With no address there is no host to name, and the word for a paste stands in its place, here
    // and in the status line.
    EXPECT_EQ(work(VENT)->candidates[0]["source"], "Браузер: вставка");
    // Pasted text is also filed as a capture under its work, in the same list that the receiver
    // keeps.
    EXPECT_EQ(receiver::list_captures(KEY, work(VENT)->id).size(), 1u);
}

TEST_F(WorksPages, SortingKeepsEachRowOnItsCandidate)
{
    works::WorksRecord rec = *works::load_works(KEY);
    for (works::WorkItem& w : rec.works)
        if (w.name == ROOF)
            w.candidates = Json::array(
                {executors_page::slim({{"name", "ТОВ «Бета»"},
                                       {"score", 50},
                                       {"url", "javascript:alert(1)"},
                                       {"contact", {{"url", "https://beta.example.ua/"}}}}),
                 executors_page::slim(
                     {{"name", "ТОВ «Альфа»"}, {"score", 10}, {"url", "https://alfa.example.ua/"}}),
                 executors_page::slim({{"name", "ТОВ «Гамма»"}, {"score", 30}})});
    works::save_works(KEY, rec);
    tab->set_tender(tender);
    pick(ROOF);
    EXPECT_EQ(exec()->notes_lbl()->text(), QStringLiteral("Збережені кандидати з попереднього пошуку"));
    QTableWidget* t = exec()->table();
    t->sortByColumn(1, Qt::AscendingOrder);
    ASSERT_EQ(t->item(0, 1)->text(), QStringLiteral("ТОВ «Альфа»"));
    t->selectRow(0);
    exec()->partner_btn()->click();
    EXPECT_EQ(tab->status_lbl()->text(), QStringLiteral("Додано в партнери: ТОВ «Альфа»"));
    const auto partner = partners::find_partner("", "ТОВ «Альфа»");
    ASSERT_TRUE(partner.has_value());
    EXPECT_EQ(partners::list_partners().size(), 1u);
    const works::WorksRecord stored = *works::load_works(KEY);
    for (const works::WorkItem& w : stored.works) {
        if (w.name != ROOF)
            continue;
        // Compares two truths: the partner's id must be on «Альфа» and must be absent from the
        // other two. Setting it on the wrong row fails for both rows concerned.
        for (const Json& c : w.candidates)
            EXPECT_EQ(c["partner_id"] == Json(partner->id), c["name"] == "ТОВ «Альфа»") << c.dump();
    }
    // Only a web address is opened: a page that is not one gives way to the contact's.
    support::UrlCatcher catcher;
    // Both schemes are caught, so a script address that was opened would be recorded and counted
    // instead of going to the desktop.
    for (const char* scheme : {"https", "javascript"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    for (const char* name : {"ТОВ «Бета»", "ТОВ «Альфа»"}) {
        t->selectRow(row_of(name));
        exec()->open_btn()->click();
    }
    // QDesktopServices keeps a pointer to the catcher, so the handlers are removed before it goes
    // out of scope. The assertions wait until after this, because an early return would skip it.
    for (const char* scheme : {"https", "javascript"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    ASSERT_EQ(catcher.urls.size(), 2);
    // Бета's own address is a script, so the contact's page was opened; Альфа's own address is a
    // web one and was used as it is.
    EXPECT_EQ(catcher.urls[0].toString(), QStringLiteral("https://beta.example.ua/"));
    EXPECT_EQ(catcher.urls[1].toString(), QStringLiteral("https://alfa.example.ua/"));

    // Saved again: known, nothing new written.
    t->selectRow(row_of("ТОВ «Альфа»"));
    // The second save finds the partner by its name: the status speaks of an update and the count
    // stays at one.
    exec()->partner_btn()->click();
    EXPECT_EQ(tab->status_lbl()->text(), QStringLiteral("Оновлено партнера: ТОВ «Альфа»"));
    EXPECT_EQ(partners::list_partners().size(), 1u);
    EXPECT_EQ(shell.events.back(), events::WORKS_CHANGED);
}

// At a 1,280 px window the candidates are read by their names: the name column gets its room
// before the contacts widen, codes and phone numbers stay whole, with no sideways scroll, and a
// long work name in the list on the
// left ends in "…" within the list instead of running past its edge.
TEST_F(WorksPages, CandidateNamesAndWorkNamesReadWithinTheirColumns)
{
    const std::string long_work =
        "Влаштування покрівлі з металочерепиці з утепленням мінераловатними плитами і водостоками";
    works::WorksRecord rec = *works::load_works(KEY);
    Json candidates = Json::array();
    // Each field that has a column is filled, and the names are long, so the columns really
    // compete for the width.
    for (int i = 0; i < 8; ++i)
        candidates.push_back(executors_page::slim(
            {{"name", "ТОВ «Будівельна компанія Альфа-Буд Захід " + std::to_string(i) + "»"},
             {"code", "4476310" + std::to_string(i)},
             {"region", "Хмельницька область"},
             {"score", 30 + i},
             {"source", "prozorro"},
             {"note", "переможець 3 закупівель, останній договір 2025 року"},
             {"contact",
              {{"name", "Світлана Петрівна"},
               {"telephone", "+380632235878"},
               {"email", "office.alfa-bud@example.com.ua"}}}}));
    for (works::WorkItem& w : rec.works)
        if (w.name == ROOF) {
            w.name = long_work;
            w.candidates = candidates;
        }
    works::save_works(KEY, rec);
    tab->set_tender(tender);
    // Column widths depend on a laid-out window, so the tab is sized, shown and waited for before
    // anything is measured.
    tab->resize(1240, 560);
    tab->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
    tables::install_tables(tab.get());
    pick(long_work);
    QTableWidget* t = exec()->table();
    ASSERT_EQ(t->rowCount(), 8);
    QHeaderView* h = t->horizontalHeader();
    // QTableView makes sizeHintForColumn() protected, while its base class has it public. Calling
    // through the base reference gets past the access check, and the virtual call still measures
    // the table's own column.
    const auto contents = [&](int c) {
        return static_cast<const QAbstractItemView*>(t)->sizeHintForColumn(c);
    };
    const int names = contents(1);
    // The codes (ЄДРПОУ) and the phone numbers are whole too.
    const auto fitted = [&] {
        // The name column needs its full content or 30% of the visible width, whichever is less:
        // at 900 px, a 400 px name has to get only 270. Code and phone must fit whole, and the sum
        // of the columns may not exceed the viewport, which would bring a sideways scroll.
        return h->sectionSize(1) >= std::min(names, t->viewport()->width() * 30 / 100) &&
               h->sectionSize(2) >= contents(2) && h->sectionSize(5) >= contents(5) &&
               h->length() <= t->viewport()->width();
    };
    // Polled, since the widths may settle only after further events; on failure the message gives
    // the measured widths.
    EXPECT_TRUE(support::wait_until(fitted))
        << "names " << h->sectionSize(1) << " of " << names << ", code " << h->sectionSize(2) << " of "
        << contents(2) << ", phone " << h->sectionSize(5) << " of " << contents(5) << ", columns "
        << h->length() << " in " << t->viewport()->width();

    QListWidget* list = exec()->works_list();
    const QRect item = list->visualItemRect(list->currentItem());
    // An item wider than the viewport would run past the edge before any "…" could show, so its
    // rectangle is checked together with the absent scroll bar and the elide mode.
    EXPECT_LE(item.right(), list->viewport()->width()) << item.width() << " in " << list->viewport()->width();
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    EXPECT_EQ(list->textElideMode(), Qt::ElideRight);
}

TEST_F(WorksPages, ARequestForTwoTickedWorksRecordsTwoRequestsThatTakeNoStatus)
{
    works::WorksRecord rec = *works::load_works(KEY);
    for (works::WorkItem& w : rec.works)
        if (w.name == ROOF)
            w.candidates = Json::array({executors_page::slim({{"name", "ТОВ «Дах»"}, {"score", 20}})});
    works::save_works(KEY, rec);
    tab->set_tender(tender);
    pick(ROOF);

    // No candidate selected: refused.
    exec()->rfq_btn()->click();
    EXPECT_EQ(prompts.back().text, QStringLiteral("Виберіть роботу і кандидата"));

    exec()->table()->selectRow(0);
    on_dialog<rfq_dialog::RfqDialog>([](rfq_dialog::RfqDialog* d) {
        // Ticks whatever works the dialog offers. Two requests result, so the list holds two of
        // the tender's three works.
        for (int i = 0; i < d->works_list()->count(); ++i)
            d->works_list()->item(i)->setCheckState(Qt::Checked);
        d->email_edit()->setText(QStringLiteral("dah@example.ua"));
        d->draft_btn()->click();
    });
    exec()->rfq_btn()->click();
    const std::vector<partners::Rfq> rfqs = partners::list_rfqs(KEY);
    // One letter for two works is recorded as two requests with the same subject, each under its
    // own work id.
    ASSERT_EQ(rfqs.size(), 2u);
    EXPECT_EQ(rfqs[0].subject, rfqs[1].subject);
    EXPECT_EQ(rfqs[0].status, "draft");
    EXPECT_NE(rfqs[0].work_id, rfqs[1].work_id);
    // Saving the draft also turned the candidate into a partner, with the e-mail typed in the
    // dialog, and the request refers to that partner.
    const auto partner = partners::find_partner("", "ТОВ «Дах»");
    ASSERT_TRUE(partner.has_value());
    EXPECT_EQ(partner->email, "dah@example.ua");
    EXPECT_EQ(rfqs[0].partner_id, partner->id);
    EXPECT_TRUE(tab->status_lbl()->text().startsWith(
        QStringLiteral("Запит КП збережено як чернетку • ТОВ «Дах» • робіт: 2.")));

    tab->inner_tabs()->setCurrentIndex(2);
    auto* offers = tab->offers_view();
    ASSERT_EQ(offers->table()->rowCount(), 2);
    EXPECT_EQ(offers->table()->item(0, 0)->text(), QStringLiteral("Запит"));
    EXPECT_EQ(offers->table()->item(0, 7)->text(), QStringLiteral("чернетка"));
    // A request is not an offer, so each status button must refuse it with a prompt. The row is
    // selected again before each click so that the refusal cannot come from a missing selection.
    for (QPushButton* b : offers->status_btns()) {
        offers->table()->selectRow(0);
        b->click();
        EXPECT_EQ(prompts.back().text, QStringLiteral("Виберіть рядок КП (не запит)"));
    }
    EXPECT_EQ(offers->status_btns()[0]->text(), QStringLiteral("Прийнято"));
    // Copies the request of the row the loop left selected: subject, an empty line, then the text.
    offers->copy_btn()->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), rfqs[0].subject + "\n\n" + rfqs[0].text);
}

TEST_F(WorksPages, AQuoteFromTheExecutorsPageMakesThePartnerFirstAndATermOfZeroShowsEmpty)
{
    works::WorksRecord rec = *works::load_works(KEY);
    for (works::WorkItem& w : rec.works)
        if (w.name == VENT)
            w.candidates = Json::array({executors_page::slim({{"name", "ТОВ «Вент»"}, {"score", 20}})});
    works::save_works(KEY, rec);
    tab->set_tender(tender);
    pick(VENT);
    exec()->table()->selectRow(0);

    // Cancelled: the partner stays, no offer is recorded.
    on_dialog<quote_dialog::QuoteDialog>([](quote_dialog::QuoteDialog* d) { d->reject(); });
    exec()->quote_btn()->click();
    // The partner is made before the dialog opens, because an offer needs a partner id; cancelling
    // drops the offer but not the partner.
    const auto partner = partners::find_partner("", "ТОВ «Вент»");
    ASSERT_TRUE(partner.has_value());
    EXPECT_TRUE(partners::list_quotes(KEY).empty());

    // Copied as a string, since the pointer from work() may not survive the changes that saving an
    // offer brings to the tab.
    const std::string vent_id = work(VENT)->id;
    on_dialog<quote_dialog::QuoteDialog>([&](quote_dialog::QuoteDialog* d) {
        EXPECT_EQ(d->partner_id(), partner->id);
        EXPECT_EQ(d->work_id(), vent_id);
        EXPECT_EQ(d->term_spin()->text(), QStringLiteral("не вказано"));
        // The price is still 0, so this first save only prompts and the dialog stays open; the
        // second save, at 60000, records the offer and closes it.
        d->save_button()->click(); // a price of 0
        EXPECT_TRUE(d->isVisible());
        d->price_spin()->setValue(60000);
        EXPECT_EQ(d->price_spin()->text(), QStringLiteral("60 000.00 грн")); // under every locale
        d->purchase_box()->setChecked(false);
        d->save_button()->click();
    });
    exec()->quote_btn()->click();
    // The last prompt is still the one about the price, so the save that succeeded raised none.
    EXPECT_EQ(prompts.back().text, QStringLiteral("Ціна має бути > 0"));
    const std::vector<partners::Quote> quotes = partners::list_quotes(KEY);
    ASSERT_EQ(quotes.size(), 1u);
    // The untouched term is stored as no value at all instead of 0 days, and the offers table
    // shows an empty cell for it.
    EXPECT_FALSE(quotes[0].term_days.has_value());
    EXPECT_EQ(quotes[0].work_id, vent_id);
    EXPECT_EQ(tab->status_lbl()->text(),
              QStringLiteral("КП внесено: ТОВ «Вент» — 60\u00a0000.00 грн. Далі — «4. Рішення»."));

    tab->inner_tabs()->setCurrentIndex(2);
    QTableWidget* t = tab->offers_view()->table();
    ASSERT_EQ(t->rowCount(), 1);
    EXPECT_EQ(t->item(0, 0)->text(), QStringLiteral("КП"));
    EXPECT_EQ(t->item(0, 4)->text(), QStringLiteral("60 000.00"));
    EXPECT_EQ(t->item(0, 6)->text(), QString());
    t->selectRow(0);
    // The first button is the one that accepts. Both the stored status and the cell on screen must
    // follow it.
    tab->offers_view()->status_btns()[0]->click();
    EXPECT_EQ(partners::list_quotes(KEY)[0].status, "accepted");
    EXPECT_EQ(t->item(0, 7)->text(), QStringLiteral("прийнято"));

    // Agrees to the question asked before deleting; the row is selected again because the status
    // change may have refreshed the table.
    answer_yes = true;
    t->selectRow(0);
    tab->offers_view()->delete_btn()->click();
    EXPECT_TRUE(partners::list_quotes(KEY).empty());
    EXPECT_EQ(t->rowCount(), 0);
}

TEST_F(WorksPages, AnAssembledSolutionReachesTheFunnelRowAndTheVerdict)
{
    // The tender has to be in the funnel beforehand: the assembly is checked for updating this
    // row.
    ASSERT_TRUE(funnel::pipeline_add(tender));
    feasibility_tab::FeasibilityWidget feasibility;
    feasibility.set_tender(tender);
    const pages::Page* feas_entry = pages::find("feasibility_page");
    ASSERT_NE(feas_entry, nullptr);
    // The two pages hold no reference to each other. The works tab broadcasts through the shell,
    // the listener hands the event to the feasibility page's entry, and that page reads the stores
    // again.
    shell.listener = [&](const std::string& event) { feas_entry->on_event(&feasibility, event); };
    // Finds a factor by the name in column 0 and returns column 3. A missing row gives an empty
    // string and a missing cell "?", so a failure tells the two apart.
    const auto factor = [&](const char* name) {
        QTableWidget* f = feasibility.factor_table();
        for (int r = 0; r < f->rowCount(); ++r)
            if (f->item(r, 0)->text() == QString::fromUtf8(name))
                return f->item(r, 3) ? f->item(r, 3)->text() : QStringLiteral("?");
        return QString();
    };
    EXPECT_TRUE(factor("Маржа за бюджетом").isEmpty());

    // Nothing priced yet: the funnel row stays as it was.
    tab->inner_tabs()->setCurrentIndex(3);
    tab->asm_btn()->click();
    ASSERT_TRUE(tab->solution().has_value());
    // A solution exists even without offers, but at a cost of 0 it must not move the funnel row
    // out of its first status.
    EXPECT_EQ(tab->solution()->total_cost_net, 0);
    EXPECT_EQ(funnel::pipeline_get(KEY)->status, "новий");
    EXPECT_TRUE(
        tab->solution_view()->summary_lbl()->text().startsWith(QStringLiteral("Собівартість не визначена")));

    // Two offers for the roof: the better one is chosen; the other stays in the drop-down.
    const std::int64_t a = partners::upsert_partner({{"name", "ТОВ «Дах»"}});
    const std::int64_t b = partners::upsert_partner({{"name", "ТОВ «Покрівля»"}});
    const std::string roof = work(ROOF)->id;
    // Both offers have the same flag and the same 20 days, so only the price, 240000 against
    // 480000, can decide between them.
    const std::int64_t cheap = partners::add_quote(KEY, "UA-2026-12-02-000789-c", roof, a, 240000, true, 20);
    partners::add_quote(KEY, "UA-2026-12-02-000789-c", roof, b, 480000, true, 20);
    tab->asm_btn()->click();
    const assembly::Solution s = *tab->solution();
    ASSERT_GT(s.total_cost_net, 0);
    // Rows follow the order of the analysed items: 0 is the wiring, 1 the roof, 2 the ventilation.
    EXPECT_EQ(s.rows[1].choice->quote_id, cheap);
    const auto row = funnel::pipeline_get(KEY);
    EXPECT_EQ(row->status, "рахуємо");
    EXPECT_NEAR(row->cost.value_or(0), s.total_cost_net, 0.01);
    // The two fallbacks differ on purpose: if neither side had a margin, 0 against -1 would be 1
    // apart and fail, so the check cannot pass on missing values.
    EXPECT_NEAR(row->margin_pct.value_or(0), s.margin_pct.value_or(-1), 0.01);
    EXPECT_TRUE(assembly::get_solution(KEY).has_value());
    // The verdict read the stored solution's cost and the works' coverage again.
    EXPECT_TRUE(factor("Маржа за бюджетом").contains(QStringLiteral("рішення")))
        << factor("Маржа за бюджетом").toStdString();
    // The three works are the wiring done by the company, ventilation with neither candidate nor
    // offer, and the roof with two offers of which none has been accepted.
    EXPECT_EQ(factor("Покриття робіт"), QStringLiteral("3 робіт: без виконавця 1, не обрано 1"));

    // Choosing the other offer forces it; "Зібрати рішення" drops the forced choice again.
    auto* combo = qobject_cast<QComboBox*>(tab->solution_view()->table()->cellWidget(1, 1));
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 2);
    // setCurrentIndex() in code does not send activated(), which Qt keeps for a choice made by the
    // user, so the signal is emitted by hand.
    combo->setCurrentIndex(1);
    emit combo->activated(1);
    ASSERT_TRUE(support::wait_until([&] { return tab->solution()->forced.has_value(); }));
    EXPECT_NE(tab->solution()->rows[1].choice->quote_id, cheap);
    // The forced choice is saved as well, so it would still be there when the tender is opened
    // again.
    EXPECT_TRUE(assembly::get_solution(KEY)->forced.has_value());
    tab->asm_btn()->click();
    EXPECT_FALSE(tab->solution()->forced.has_value());
    EXPECT_EQ(tab->solution()->rows[1].choice->quote_id, cheap);

    std::vector<Json> to_feasibility;
    QObject::connect(tab.get(), &works_tab::WorksWidget::go_feasibility, tab.get(),
                     [&](const Json& t) { to_feasibility.push_back(t); });
    // One click must send one signal, carrying the tender that is shown.
    tab->feas_btn()->click();
    ASSERT_EQ(to_feasibility.size(), 1u);
    EXPECT_EQ(to_feasibility[0]["id"], KEY);
}

} // namespace
