// The review dialog: the stored reviews in the table (labels, colours, money, signed differences,
// the rejections' tooltip), the codes line, the suggestions with ticks applied in list order and
// kept, the reset, a run whose error entries are shown and never stored, and a run that goes on
// storing after the dialog is closed.
#include <atomic>

#include <gtest/gtest.h>

#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include "core/prozorro.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "core/worker.h"
#include "feasibility/postmortem.h"
#include "feasibility/ui/feasibility_pages.h"
#include "feasibility/ui/review.h"
#include "funnel/funnel.h"
#include "support/prompts.h"
#include "support/wait.h"

namespace {

using postmortem::Review;

// Sets just the fields the table and the suggestions are tested on; the rest keep the defaults of
// Review. The key is built from tid, so reviews with different ids are separate records.
Review decided(const std::string& tid, const std::string& outcome, std::optional<double> delta, int n_bids,
               const std::string& reason = "причина")
{
    Review r;
    r.key = "id-" + tid;
    r.tenderID = tid;
    r.outcome = outcome;
    r.delta_pct = delta;
    r.n_bids = n_bids;
    r.reason = reason;
    return r;
}

// The message boxes of the dialog end up in prompts, which comes from the base class. A test can
// therefore check that applying reported something, or that it stayed silent.
class ReviewDialogTest : public support::PromptedTest
{
protected:
    // The cell must have been filled, since QTableWidget::item gives null for one that was not.
    // Checking the row and column counts first keeps that true.
    static std::string text(QTableWidget* t, int row, int col) { return util::ss(t->item(row, col)->text()); }
    static std::vector<std::string> items(QListWidget* list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < list->count(); ++i)
            out.push_back(util::ss(list->item(i)->text()));
        return out;
    }
    // Finds the label by its Qt object name, not by its text, so the wording can be compared
    // afterwards. A label of that name has to exist because the result is dereferenced at once.
    // The extra template keyword is needed since W is a dependent type.
    template <class W> std::string label_of(const W& dialog, const char* name)
    {
        return util::ss(dialog.template findChild<QLabel*>(QString::fromLatin1(name))->text());
    }
    // Searching backwards from position 0 can match at the very start and nowhere else, which
    // makes this a prefix test.
    static bool starts(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }
};

TEST_F(ReviewDialogTest, ShowsTheStoredReviewsAndTheCodes)
{
    Review won = decided("UA-W", "won", -3.24, 3);
    won.our_price = 100000;
    won.our_rank = 1;
    won.winner = postmortem::Winner{"ТОВ Наше", "12345678", 100000};
    // The ts values 2, 1 and 0 settle the expected row order: won, lost, other.
    won.ts = 2;
    Review lost = decided("UA-L", "lost", 5, 0, "ціна");
    // A price of 0 is expected as a dash, the same as a price that was not set, and so is a bid
    // count of 0.
    lost.our_price = 0;
    lost.rejected = {{"ТОВ Перше", "1", false, 90000, "немає ліцензії", {}},
                     {"ТОВ Друге", "2", false, 95000, "пізно", {}}};
    lost.ts = 1;
    // An outcome outside the known labels is shown as it is stored, on white, and a missing
    // difference becomes a dash instead of +0.0.
    Review other = decided("UA-X", "unknown", std::nullopt, 0);
    other.ts = 0;
    for (const auto& r : {other, lost, won})
        postmortem::save_review(r);

    // The reviews are saved before this line because the constructor already fills the table;
    // later changes need a call of load().
    review::ReviewDialog dialog;
    EXPECT_EQ(util::ss(dialog.windowTitle()), "Розбір після підсумків");
    EXPECT_EQ(label_of(dialog, "codes"), "Наш ЄДРПОУ: не вказано — результат за ціною з воронки");

    auto* t = dialog.findChild<QTableWidget*>();
    ASSERT_EQ(t->rowCount(), 3);
    ASSERT_EQ(t->columnCount(), 9);
    // Newest first; each row as the user reads it.
    const std::vector<std::vector<std::string>> rows = {
        {"UA-W", "виграли", "100 000.00", "1 з 3", "ТОВ Наше", "100 000.00", "-3.2", "3", "причина"},
        {"UA-L", "програли", "—", "—", "—", "—", "+5.0", "—", "ціна"},
        {"UA-X", "unknown", "—", "—", "—", "—", "—", "—", "причина"},
    };
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 9; ++col)
            EXPECT_EQ(text(t, row, col), rows[static_cast<std::size_t>(row)][col]) << row << "," << col;
    EXPECT_EQ(t->item(0, 1)->background().color(), QColor(QStringLiteral("#d1e7dd")));
    EXPECT_EQ(t->item(1, 1)->background().color(), QColor(QStringLiteral("#f8d7da")));
    EXPECT_EQ(t->item(2, 1)->background().color(), QColor(QStringLiteral("#ffffff")));
    // The tooltip has one line per rejected bidder, made of the name and the reason. Their prices
    // do not appear in it.
    EXPECT_EQ(util::ss(t->item(1, 8)->toolTip()), "ТОВ Перше: немає ліцензії\nТОВ Друге: пізно");
    EXPECT_TRUE(t->item(0, 8)->toolTip().isEmpty());
    EXPECT_FALSE(t->item(0, 0)->flags() & Qt::ItemIsEditable);

    // The codes are kept as one comma-separated string. The label shows them sorted, so 90000001
    // moves behind 12345678, and load() is needed because the open dialog has already read the old
    // setting.
    storage::update_section("monitor", {{"our_edrpou", "90000001, 12345678"}});
    dialog.load();
    EXPECT_EQ(label_of(dialog, "codes"), "Наш ЄДРПОУ: 12345678, 90000001");
}

TEST_F(ReviewDialogTest, SignedDifferences)
{
    // The sign follows the rounded value: -0.04 rounds to zero and reads +0.0, not -0.0. 12.35
    // gives +12.3 because the nearest double lies slightly below it.
    const std::vector<std::pair<double, std::string>> cases = {
        {5, "+5.0"}, {-3.24, "-3.2"}, {0, "+0.0"}, {-0.04, "+0.0"}, {12.35, "+12.3"}, {-100, "-100.0"}};
    for (const auto& [v, want] : cases)
        EXPECT_EQ(review::signed_pct(v), want) << v;
}

TEST_F(ReviewDialogTest, TicksApplyInOrderAndStay)
{
    // Nothing decided: one remark, nothing to tick, applying says nothing.
    postmortem::save_review(decided("UA-P", "pending", std::nullopt, 2));
    {
        review::ReviewDialog dialog;
        auto* list = dialog.findChild<QListWidget*>();
        ASSERT_EQ(list->count(), 1);
        EXPECT_TRUE(starts(util::ss(list->item(0)->text()), "• Ще немає завершених тендерів"));
        // A remark carries no change to apply, so it must not offer a tick.
        EXPECT_FALSE(list->item(0)->flags() & Qt::ItemIsUserCheckable);
        dialog.apply_selected();
        EXPECT_TRUE(prompts.empty());
        EXPECT_EQ(label_of(dialog, "tuning"), "Вердикт: стандартні ваги");
    }

    // Two disqualifications and two crowded losses: two changes, each with a tick.
    postmortem::save_review(decided("UA-D1", "disqualified", std::nullopt, 2, "відхилено: ліцензія"));
    postmortem::save_review(decided("UA-D2", "disqualified", std::nullopt, 2));
    postmortem::save_review(decided("UA-L1", "lost", std::nullopt, 4));
    // With 4 and 6 bids both losses reach the limit of four. UA-P is still stored, yet the summary
    // below says 0 of 4, so a pending review is left out of the total.
    postmortem::save_review(decided("UA-L2", "lost", std::nullopt, 6));
    review::ReviewDialog dialog;
    auto* list = dialog.findChild<QListWidget*>();
    const auto texts = items(list);
    ASSERT_EQ(texts.size(), 3);
    EXPECT_TRUE(starts(texts[0], "• Підсумок: виграно 0 з 4")) << texts[0];
    EXPECT_TRUE(starts(texts[1], "⚙ Відхилено 2 раз(и)")) << texts[1];
    EXPECT_TRUE(starts(texts[2], "⚙ У 2 програних було 4+ учасники")) << texts[2];
    // Starts at 1 because row 0 is the summary remark. Suggestions begin unticked, so a change of
    // weights takes a deliberate choice.
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(list->item(i)->flags() & Qt::ItemIsUserCheckable);
        EXPECT_EQ(list->item(i)->checkState(), Qt::Unchecked);
    }

    // Nothing ticked: no message, the line only read again.
    dialog.apply_selected();
    EXPECT_TRUE(prompts.empty());

    // Ticked from the bottom up on purpose: if the changes were applied in the order of ticking,
    // the check of their order below would fail.
    list->item(2)->setCheckState(Qt::Checked);
    list->item(1)->setCheckState(Qt::Checked);
    dialog.apply_selected();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(util::ss(prompts[0].kind), "info");
    EXPECT_EQ(util::ss(prompts[0].title), "Розбір");
    EXPECT_EQ(util::ss(prompts[0].text), "Застосовано: 2. Нові ваги діють у вкладці «Доцільність».");
    // Applied in list order, whatever order they were ticked in.
    const Json applied = postmortem::tuning_cfg()["applied"];
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_TRUE(applied[0]["change"]["weights"].contains("Ризики (AI)"));
    EXPECT_TRUE(applied[1]["change"]["weights"].contains("Конкуренція"));
    // The line names the combined result of both changes, so it also lists a weight that the two
    // checks above do not look at.
    EXPECT_EQ(label_of(dialog, "tuning"), "Вердикт: Ризики (AI) ×2.5, Покриття робіт ×3, Конкуренція ×2.5");
    // The ticks stay.
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(list->item(2)->checkState(), Qt::Checked);

    // The reset button is picked by its visible text, as the dialog has several buttons. The
    // iterator is checked before it is used, so a renamed button fails the test instead of
    // crashing it.
    auto buttons = dialog.findChildren<QPushButton*>();
    auto reset = std::find_if(buttons.begin(), buttons.end(), [](QPushButton* b) {
        return util::ss(b->text()) == "Скинути налаштування вердикту";
    });
    ASSERT_NE(reset, buttons.end());
    (*reset)->click();
    EXPECT_EQ(label_of(dialog, "tuning"), "Вердикт: стандартні ваги");
    // Resetting brings back the standard weights but keeps the list of changes applied before,
    // still two entries.
    EXPECT_EQ(postmortem::tuning_cfg()["applied"].size(), 2u);
}

// A run over the funnel with a loader that waits for the test: the dialog can be closed while it
// waits, and the run still stores its reviews.
struct GatedFetch
{
    // Shared and atomic because the loader reads it on the worker's thread while the test sets it.
    // A copy held by the loader stays valid even if the GatedFetch object is gone.
    std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);
    // Counts finished waits, including the load that then throws, so a test can tell how many
    // tenders were asked for.
    std::shared_ptr<std::atomic<int>> loads = std::make_shared<std::atomic<int>>(0);

    postmortem::Fetch fetch() const
    {
        // Captures copies of the two pointers rather than this, so the returned function does not
        // depend on the lifetime of the struct.
        return [open = open, loads = loads](const Json& lookup) -> Json {
            // Holds the worker until the test opens the gate. Were it called on the test's own
            // thread, the line that opens the gate would not be reached.
            while (!*open)
                QThread::msleep(5);
            ++*loads;
            const std::string tid = util::text_field(lookup, "tenderID");
            // One fixed id plays the tender that cannot be loaded. The exception has to become an
            // error row of the run and must not stop the other tender.
            if (tid == "UA-GONE")
                throw util::Error("Тендер UA-GONE не знайдено на Prozorro");
            // A cancelled tender without bids or awards is enough for a definite outcome, shown as
            // "скасовано", so this review can be stored.
            return prozorro::normalize_tender({{"id", "id-" + tid},
                                               {"tenderID", tid},
                                               {"title", "Закупівля " + tid},
                                               {"status", "cancelled"},
                                               {"bids", Json::array()},
                                               {"awards", Json::array()}});
        };
    }
};

TEST_F(ReviewDialogTest, ARunShowsItsErrorsWithoutStoringThem)
{
    funnel::pipeline_add({{"tenderID", "UA-C"}}, "", "подали");
    funnel::pipeline_add({{"tenderID", "UA-GONE"}}, "", "програли");
    GatedFetch gate;
    review::ReviewDialog dialog(nullptr, gate.fetch());
    auto* button = dialog.findChildren<QPushButton*>().front();
    ASSERT_EQ(util::ss(button->text()), "🔄 Розібрати з Prozorro");
    button->click();
    // The gate is still closed here, so the run cannot have ended and these two checks do not
    // depend on timing.
    EXPECT_TRUE(dialog.running());
    EXPECT_FALSE(button->isEnabled());
    dialog.run(); // a second run while one goes on does nothing
    *gate.open = true;
    ASSERT_TRUE(support::wait_until([&] { return !dialog.running(); }));
    // Two tenders give two loads. If the second run() had started as well, there would be four.
    EXPECT_EQ(*gate.loads, 2);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(dialog.findChild<QProgressBar*>()->value(), 100);

    auto* t = dialog.findChild<QTableWidget*>();
    // After a run the table holds the results of that run, errors included, which is why it has
    // two rows while the storage below has one.
    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_EQ(text(t, 0, 0), "UA-GONE");
    EXPECT_EQ(text(t, 0, 1), "помилка");
    EXPECT_EQ(t->item(0, 1)->background().color(), QColor(QStringLiteral("#e9ecef")));
    EXPECT_EQ(text(t, 1, 1), "скасовано");
    const auto stored = postmortem::list_reviews();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].tenderID, "UA-C");
    EXPECT_TRUE(prompts.empty());
}

TEST_F(ReviewDialogTest, ClosingLeavesTheRunGoing)
{
    funnel::pipeline_add({{"tenderID", "UA-C1"}}, "", "подали");
    funnel::pipeline_add({{"tenderID", "UA-C2"}}, "", "виграли");
    GatedFetch gate;
    {
        // Made with new so that it can be destroyed in the middle of the test, while the loader is
        // still waiting at the gate. Nothing has been stored at that moment.
        auto* dialog = new review::ReviewDialog(nullptr, gate.fetch());
        dialog->show();
        dialog->run();
        dialog->close();
        delete dialog;
    }
    *gate.open = true;
    // Both reviews can only be written after the dialog is gone, so reaching two shows that the
    // run does not rely on the dialog.
    ASSERT_TRUE(support::wait_until([] { return postmortem::list_reviews().size() == 2; }));
    // The last save may come before the worker has finished. Waiting for it keeps a thread from
    // running on into the teardown of the test.
    ASSERT_TRUE(support::wait_until([] { return Worker::live_workers().empty(); }));
}

TEST_F(ReviewDialogTest, TheFunnelOpensItByName)
{
    // The registry is shared by the process, so it is emptied first; otherwise the null expected
    // next would depend on which tests ran before.
    pages::clear();
    EXPECT_EQ(pages::make_dialog(dialogs::REVIEW, nullptr), nullptr);
    feasibility_pages::register_pages();
    std::unique_ptr<QDialog> dialog(pages::make_dialog(dialogs::REVIEW, nullptr));
    // Checks the real type, because make_dialog returns a plain QDialog and any other dialog under
    // that name would also be non-null.
    ASSERT_NE(qobject_cast<review::ReviewDialog*>(dialog.get()), nullptr);
    pages::clear();
}

} // namespace
