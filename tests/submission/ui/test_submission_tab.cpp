// The submission tab over tenders faked in the store: the bid package built quietly once, its
// statuses kept, its certificates and checklist written and read back; the risk scan with ignored
// findings across a rescan and the drafts that go to the clipboard; the cash-flow page's cost and
// price, its clamped fields and what it stores; and the tab kept in step with the window's
// current tender, a draft open.
#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "ai/docs.h"
#include "app/ui/main_window.h"
#include "app/ui/workspace.h"
#include "core/prozorro.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "core/ui/tender_context.h"
#include "core/worker.h"
#include "funnel/funnel.h"
#include "pricing/smeta.h"
#include "search/profiles.h"
#include "submission/bidpack.h"
#include "submission/cashflow.h"
#include "submission/tdrisk.h"
#include "submission/ui/bidpack_page.h"
#include "submission/ui/cashflow_page.h"
#include "submission/ui/submission_pages.h"
#include "submission/ui/submission_tab.h"
#include "submission/ui/tdrisk_page.h"
#include "support/fake_services.h"
#include "support/python.h"
#include "support/url_catcher.h"
#include "support/wait.h"

namespace fs = std::filesystem;

namespace {

using submission_tab::SubmissionWidget;

const std::string KEY_A = "0123456789abcdef0123456789abcdef";
const std::string KEY_B = "fedcba9876543210fedcba9876543210";

Json tender(const std::string& key, const std::string& tid)
{
    return {{"id", key},
            {"tenderID", tid},
            {"title", "Поставка світильників"},
            {"procuringEntity", {{"name", "КП «Київсвітло»"}}},
            {"procurementMethodType", "aboveThresholdUA"},
            {"value", {{"amount", 1200000}}},
            {"tenderPeriod", {{"startDate", "2099-01-01T10:00:00Z"}, {"endDate", "2099-01-06T22:00:00Z"}}},
            {"enquiryPeriod", {{"endDate", "2099-01-03T10:00:00Z"}}},
            {"_detailed", true}};
}
const Json A = tender(KEY_A, "UA-2026-03-02-000777-a");
const Json B = tender(KEY_B, "UA-2026-03-02-000888-b");

void put_doc(const std::string& key, const std::string& title, const std::string& text)
{
    storage::execute(
        "INSERT OR REPLACE INTO docs (tender_key, doc_id, title, text, status) VALUES (?,?,?,?,?)",
        {key, title, title, text, "ok"});
}

void put_analysis(const std::string& key, const Json& analysis)
{
    storage::cache_put("doc_analysis", "tender_key", key, analysis);
}

// Everything the certificates need but the IBAN.
void save_company()
{
    profiles::save_company({{"name", "ТОВ «Світло Плюс»"},
                            {"edrpou", "12345678"},
                            {"legal_address", "м. Київ, вул. Лісова, 1"},
                            {"director", "Іваненко І. І."},
                            {"director_position", "Директор"}});
}

// A test's own data folder; boxes are answered (a text input with `text_answer`) and recorded,
// and the desktop's opening of files is caught.
class SubmissionTab : public support::FakeServicesTest
{
protected:
    std::vector<common::Prompt> prompts;
    QVariant text_answer;
    support::UrlCatcher catcher;
    common::PromptHook previous;
    std::unique_ptr<SubmissionWidget> tab;

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        previous = common::set_prompt_hook([this](const common::Prompt& p) -> QVariant {
            prompts.push_back(p);
            return p.kind == QStringLiteral("text") ? text_answer : QVariant();
        });
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        tab = std::make_unique<SubmissionWidget>();
    }
    void TearDown() override
    {
        tab.reset();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        common::set_prompt_hook(previous);
        FakeServicesTest::TearDown();
    }
    bidpack_page::BidPackWidget* pack() const { return tab->pack(); }
    tdrisk_page::TdRiskWidget* risks() const { return tab->risks(); }
    cashflow_page::CashflowWidget* cash() const { return tab->cash(); }
    // Shows a tender and waits for the bid package's build and the cash flow's guess, when they
    // started.
    void open(const Json& t)
    {
        tab->set_tender(t);
        ASSERT_TRUE(support::wait_until([&] { return !pack()->building() && !cash()->guessing(); }));
    }
    void scan()
    {
        risks()->scan_btn()->click();
        ASSERT_TRUE(support::wait_until([&] { return !risks()->scanning(); }));
    }
    void fill_cash()
    {
        cash()->fill_btn()->click();
        ASSERT_TRUE(support::wait_until([&] { return !cash()->guessing(); }));
    }
    void build()
    {
        pack()->build_btn()->click();
        ASSERT_TRUE(support::wait_until([&] { return !pack()->building(); }));
    }
    static QString text(QTableWidget* t, int row, int col)
    {
        const QTableWidgetItem* item = t->item(row, col);
        return item ? item->text() : QString();
    }
    // The analysed tender A: documentation with quotes, and an analysis naming three documents.
    static void analysed_a()
    {
        put_doc(KEY_A, "ТД.pdf",
                "Учасник подає довідку про досвід виконання аналогічного договору за формою додатка 2. "
                "Гарантійний лист учасника щодо строків поставки надається у складі пропозиції.");
        put_analysis(KEY_A, {{"required_documents",
                              {"Довідка про досвід виконання аналогічного договору", "Гарантійний лист",
                               "Статут підприємства"}}});
    }
};

TEST_F(SubmissionTab, StartsEmptyWithTheButtonsOffAndTheDraftButtonsOn)
{
    for (QPushButton* b :
         {pack()->build_btn(), pack()->add_btn(), pack()->fill_btn(), pack()->folder_btn(), pack()->ask_btn(),
          risks()->scan_btn(), risks()->ignore_btn(), cash()->fill_btn(), cash()->calc_btn()})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    for (QPushButton* b :
         {risks()->question_btn(), risks()->complaint_btn(), risks()->copy_btn(), risks()->prozorro_btn()})
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    ASSERT_EQ(tab->tabs()->count(), 3);
    EXPECT_EQ(tab->tabs()->tabText(0), QStringLiteral("Пакет подання"));
    EXPECT_EQ(tab->tabs()->tabText(1), QStringLiteral("Ризики ТД і питання"));
    EXPECT_EQ(tab->tabs()->tabText(2), QStringLiteral("Касовий розрив"));
    EXPECT_EQ(tab->running_job(), nullptr);
    risks()->on_draft("question");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, QStringLiteral("Виберіть ризик у таблиці."));
}

TEST_F(SubmissionTab, ThePackageIsBuiltOnceQuietlyKeepsItsStatusesAndWritesItsFiles)
{
    analysed_a();
    save_company();
    open(A);
    EXPECT_TRUE(prompts.empty());
    QTableWidget* t = pack()->table();
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_EQ(bidpack::load_pack(KEY_A).items.size(), 3u); // saved, since it has lines
    EXPECT_EQ(text(t, 0, 2), QStringLiteral("Довідка про досвід виконання аналогічного договору"));
    EXPECT_EQ(text(t, 0, 3),
              QStringLiteral("«Учасник подає довідку про досвід виконання аналогічного договору за "
                             "формою додатка 2.» — ТД.pdf"));
    EXPECT_EQ(text(t, 0, 4),
              QStringLiteral("Довідка про досвід виконання аналогічного (аналогічних) договору (договорів)"));
    EXPECT_EQ(text(t, 2, 3), QStringLiteral("цитату не знайдено"));
    EXPECT_EQ(t->item(2, 3)->foreground().color(), QColor(QStringLiteral("#adb5bd")));
    EXPECT_EQ(t->item(0, 1)->background().color(), QColor(QStringLiteral("#fff3cd")));
    EXPECT_EQ(pack()->progress_lbl()->text(), QStringLiteral("Готово 0 з 3 (0%) · чернеток 0 · треба 3"));
    EXPECT_EQ(pack()->note_lbl()->text(),
              QStringLiteral("Для довідок заповніть у «Налаштування → Компанія»: IBAN"));

    // A status chosen in a row is stored at once.
    auto* status = t->cellWidget(2, 0)->findChild<QComboBox*>();
    ASSERT_NE(status, nullptr);
    // In a row made tall by a long quote, the box keeps its own height.
    t->setRowHeight(2, 100);
    QCoreApplication::processEvents();
    EXPECT_LE(status->height(), status->sizeHint().height());
    EXPECT_EQ(status->count(), 4);
    status->setCurrentIndex(2); // ✓ готово
    EXPECT_EQ(bidpack::load_pack(KEY_A).items[2].status, "ready");
    EXPECT_EQ(t->item(2, 1)->background().color(), QColor(QStringLiteral("#d1e7dd")));

    // The certificates: one per template, the others' statuses untouched.
    pack()->fill_btn()->click();
    const std::string folder = docs::tender_folder(A) + "/" + bidpack::PACK_FOLDER;
    EXPECT_EQ(pack()->folder(), folder);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, QStringLiteral("Пакет подання"));
    EXPECT_EQ(prompts[0].text, QStringLiteral("Створено файлів: 3 у папці\n") +
                                   QString::fromStdString(folder) +
                                   QStringLiteral("\n\nНе заповнено в «Налаштування → Компанія»: IBAN — у "
                                                  "довідках стоять прочерки."));
    const bidpack::BidPack stored = bidpack::load_pack(KEY_A);
    EXPECT_EQ(stored.items[0].status, "draft");
    EXPECT_EQ(stored.items[1].status, "draft");
    EXPECT_EQ(stored.items[2].status, "ready");
    EXPECT_EQ(pack()->progress_lbl()->text(), QStringLiteral("Готово 1 з 3 (33%) · чернеток 2 · треба 0"));
    const std::string experience = stored.items[0].file;
    ASSERT_TRUE(fs::exists(experience)) << experience;
    ASSERT_TRUE(fs::exists(folder + "/" + bidpack::CHECKLIST_FILE));

    if (support::run_python("import docx, openpyxl")) {
        const auto docx = support::run_python(R"PY(
import docx, json, sys
print(json.dumps([p.text for p in docx.Document(sys.argv[1]).paragraphs], ensure_ascii=False))
)PY",
                                              {experience});
        ASSERT_TRUE(docx);
        const Json paras = Json::parse(*docx);
        EXPECT_EQ(paras[0], "Замовнику: КП «Київсвітло»");
        EXPECT_EQ(paras[1], "Закупівля: UA-2026-03-02-000777-a — Поставка світильників");
        EXPECT_EQ(paras[3].get<std::string>().rfind("ТОВ «Світло Плюс» (код ЄДРПОУ 12345678)", 0), 0u);
        const auto xlsx = support::run_python(R"PY(
import openpyxl, json, sys
ws = openpyxl.load_workbook(sys.argv[1]).active
print(json.dumps([[c.value for c in r][:3] for r in ws.iter_rows(min_row=3)], ensure_ascii=False))
)PY",
                                              {folder + "/" + bidpack::CHECKLIST_FILE});
        ASSERT_TRUE(xlsx);
        EXPECT_EQ(
            Json::parse(*xlsx),
            Json::parse(R"([["✎ чернетка", "Документи", "Довідка про досвід виконання аналогічного договору"],
                                  ["✎ чернетка", "Документи", "Гарантійний лист"],
                                  ["✓ готово", "Документи", "Статут підприємства"]])"));
    } else {
        ADD_FAILURE() << "python3 with python-docx and openpyxl is not available";
    }

    // "Відкрити папку" hands the folder to the desktop.
    pack()->folder_btn()->click();
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0].toLocalFile(), QString::fromStdString(folder));

    // A stored pack is shown as stored: gone sources do not rebuild it on a return.
    put_analysis(KEY_A, Json::object());
    open(B);
    EXPECT_EQ(t->rowCount(), 0);
    open(A);
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_EQ(t->cellWidget(2, 0)->findChild<QComboBox*>()->currentData().toString(),
              QStringLiteral("ready"));
}

TEST_F(SubmissionTab, ABuildStillRunningForTheLastTenderIsDropped)
{
    analysed_a();
    tab->set_tender(A); // the build runs; its result can only arrive once the event loop turns
    ASSERT_TRUE(pack()->building());
    EXPECT_FALSE(pack()->build_btn()->isEnabled());
    open(B);
    EXPECT_FALSE(pack()->building());
    EXPECT_TRUE(pack()->build_btn()->isEnabled());
    ASSERT_TRUE(support::wait_until([] { return Worker::live_workers().empty(); }));
    EXPECT_EQ(pack()->table()->rowCount(), 0);
    EXPECT_TRUE(storage::query("SELECT 1 FROM bidpack").empty());
}

TEST_F(SubmissionTab, WithoutSourcesNothingIsStoredAndTheButtonsSayWhatIsMissing)
{
    open(B);
    EXPECT_TRUE(prompts.empty()); // the quiet build says nothing
    EXPECT_EQ(pack()->table()->rowCount(), 0);
    EXPECT_TRUE(storage::query("SELECT 1 FROM bidpack").empty());
    EXPECT_EQ(pack()->progress_lbl()->text(), QString());

    build();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, QStringLiteral("Немає вимог: спершу «Документи → Завантажити → AI-аналіз»."));
    EXPECT_TRUE(storage::query("SELECT 1 FROM bidpack").empty());

    pack()->ask_btn()->click();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1].text, QStringLiteral("Виберіть рядок чек-листа."));
    pack()->fill_btn()->click(); // no lines, no files
    EXPECT_EQ(prompts.size(), 2u);

    // A blank line is no line; a line added by hand is stored and survives a rebuild.
    text_answer = QStringLiteral("   ");
    pack()->add_btn()->click();
    EXPECT_EQ(pack()->table()->rowCount(), 0);
    text_answer = QStringLiteral("  Довідка з банку  ");
    pack()->add_btn()->click();
    ASSERT_EQ(pack()->table()->rowCount(), 1);
    EXPECT_EQ(text(pack()->table(), 0, 2), QStringLiteral("Довідка з банку"));
    build();
    ASSERT_EQ(bidpack::load_pack(KEY_B).items.size(), 1u);
    EXPECT_TRUE(bidpack::load_pack(KEY_B).items[0].manual);
}

TEST_F(SubmissionTab, AnIgnoredFindingHidesCountsNoMoreAndStaysIgnoredAfterARescan)
{
    put_doc(KEY_A, "ТД.docx", "Товар повинен бути марки Bosch. Штраф у розмірі 25% від вартості.");
    put_analysis(
        KEY_A,
        {{"pitfalls", {{{"title", "Аванс не передбачено"}, {"severity", "low"}, {"detail", "Без авансу"}}}}});
    open(A);
    EXPECT_EQ(risks()->summary_lbl()->text(), QStringLiteral("Натисніть «Сканувати ТД»"));
    scan();
    EXPECT_TRUE(prompts.empty());
    QTableWidget* t = risks()->table();
    // The rule findings by severity, then kind (the brand before the short period of an open
    // procedure), then the AI pitfall.
    ASSERT_EQ(t->rowCount(), 4);
    EXPECT_EQ(text(t, 0, 0), QStringLiteral("🔴 високий"));
    EXPECT_EQ(text(t, 0, 1), QStringLiteral("Торгова марка / модель «bosch» без «або еквівалент»"));
    EXPECT_EQ(text(t, 0, 4), QStringLiteral("питання замовнику"));
    EXPECT_EQ(text(t, 1, 1), QStringLiteral("Строк подання 5.5 дн. (менше 7)"));
    EXPECT_EQ(text(t, 2, 4), QStringLiteral("врахувати в грошах"));
    EXPECT_EQ(text(t, 3, 0), QStringLiteral("🟢 низький (AI)"));
    EXPECT_EQ(text(t, 3, 4), QStringLiteral("питання замовнику"));
    EXPECT_EQ(t->item(0, 2)->background().color(), QColor(QStringLiteral("#f8d7da")));
    EXPECT_EQ(t->item(2, 2)->background().color(), QColor(QStringLiteral("#fff3cd")));
    EXPECT_TRUE(t->item(0, 2)->toolTip().startsWith(QStringLiteral("ч. 4 ст. 23 Закону")));
    EXPECT_TRUE(t->item(0, 2)->toolTip().contains(QStringLiteral("\nЕквівалент може бути відхилено")));
    EXPECT_TRUE(t->item(3, 2)->toolTip().isEmpty()); // an AI finding has no basis
    EXPECT_EQ(risks()->summary_lbl()->text(), QStringLiteral("Ризиків: 4, з них високих: 2"));

    // Selecting shows the basis; ignoring hides the brand finding and takes it out of the counts.
    t->selectRow(0);
    EXPECT_TRUE(risks()->channel_lbl()->text().startsWith(QStringLiteral("Підстава: ч. 4 ст. 23")));
    const std::string brand = risks()->visible()[0].id;
    risks()->ignore_btn()->click();
    EXPECT_EQ(t->rowCount(), 3);
    EXPECT_EQ(risks()->summary_lbl()->text(), QStringLiteral("Ризиків: 3, з них високих: 1"));
    EXPECT_EQ(tdrisk::load_record(KEY_A).dismissed, std::vector<std::string>{brand});

    // A rescan keeps it ignored; unticking shows it grey and marked.
    scan();
    EXPECT_EQ(t->rowCount(), 3);
    EXPECT_EQ(risks()->summary_lbl()->text(), QStringLiteral("Ризиків: 3, з них високих: 1"));
    risks()->hide_chk()->setChecked(false);
    ASSERT_EQ(t->rowCount(), 4);
    EXPECT_EQ(text(t, 0, 1),
              QStringLiteral("Торгова марка / модель «bosch» без «або еквівалент» — проігноровано"));
    EXPECT_EQ(t->item(0, 0)->background().color(), QColor(QStringLiteral("#f1f3f5")));
    EXPECT_EQ(risks()->summary_lbl()->text(), QStringLiteral("Ризиків: 3, з них високих: 1"));

    // The button again on it brings it back.
    t->selectRow(0);
    risks()->ignore_btn()->click();
    EXPECT_TRUE(tdrisk::load_record(KEY_A).dismissed.empty());
    EXPECT_EQ(risks()->summary_lbl()->text(), QStringLiteral("Ризиків: 4, з них високих: 2"));
}

// The scan reads the whole documentation in a job: the window's thread only starts it, the
// buttons wait for it, and a scan for a tender no longer shown stores its findings under that
// tender but does not show them under the next one.
TEST_F(SubmissionTab, TheScanRunsAsAJobAndATendersChangeDropsItsResult)
{
    std::string documentation;
    while (documentation.size() < 200000)
        documentation +=
            "Товар повинен бути марки Bosch. Оплата здійснюється протягом 90\nкалендарних днів. ";
    put_doc(KEY_A, "ТД.pdf", documentation);
    open(A);
    risks()->scan_btn()->click();
    EXPECT_TRUE(risks()->scanning());
    EXPECT_NE(risks()->worker(), nullptr);
    EXPECT_FALSE(risks()->scan_btn()->isEnabled());
    EXPECT_FALSE(risks()->ignore_btn()->isEnabled());
    EXPECT_EQ(risks()->table()->rowCount(), 0);
    ASSERT_TRUE(support::wait_until([&] { return !risks()->scanning(); }));
    EXPECT_TRUE(risks()->scan_btn()->isEnabled());
    // The wrapped payment clause is read whole.
    ASSERT_EQ(risks()->table()->rowCount(), 3);
    EXPECT_EQ(text(risks()->table(), 2, 1), QStringLiteral("Відстрочка оплати 90 дн."));
    EXPECT_EQ(text(risks()->table(), 2, 2),
              QStringLiteral("Оплата здійснюється протягом 90 календарних днів."));

    storage::execute("DELETE FROM td_risks", {});
    risks()->scan_btn()->click();
    open(B);
    EXPECT_FALSE(risks()->scanning());
    EXPECT_TRUE(risks()->scan_btn()->isEnabled());
    ASSERT_TRUE(support::wait_until([&] { return Worker::live_workers().empty(); }));
    QApplication::processEvents();
    EXPECT_EQ(risks()->table()->rowCount(), 0);
    EXPECT_EQ(risks()->summary_lbl()->text(), QStringLiteral("Натисніть «Сканувати ТД»"));
    EXPECT_EQ(tdrisk::load_record(KEY_A).findings.size(), 3u);
}

TEST_F(SubmissionTab, AScanWithoutDocumentTextSaysSoAndStillShowsThePeriodAndThePitfalls)
{
    put_analysis(KEY_B, {{"pitfalls", {{{"title", "Штрафи"}, {"detail", "Пеня 1% за день"}}}}});
    open(B);
    scan();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, QStringLiteral("Ризики ТД"));
    EXPECT_EQ(prompts[0].text, QStringLiteral("Немає тексту документів — спершу «Документи → Завантажити»."));
    ASSERT_EQ(risks()->table()->rowCount(), 2);
    EXPECT_EQ(text(risks()->table(), 0, 1), QStringLiteral("Строк подання 5.5 дн. (менше 7)"));
    EXPECT_EQ(text(risks()->table(), 1, 0), QStringLiteral("🟠 середній (AI)"));
}

TEST_F(SubmissionTab, DraftsAreForTheSelectedFindingOrChecklistLineAndGoToTheClipboard)
{
    analysed_a();
    put_doc(KEY_A, "Проєкт договору.docx",
            "Оплата здійснюється протягом 90 календарних днів після поставки.");
    profiles::save_company({{"name", "ТОВ «Світло Плюс»"}, {"edrpou", "12345678"}});
    open(A);
    EXPECT_EQ(risks()->enquiry_lbl()->text(), QStringLiteral("період уточнень відкрито ✓"));
    scan();
    QTableWidget* t = risks()->table();
    ASSERT_EQ(t->rowCount(), 2); // the period, the payment delay

    // Nothing selected after a rescan: no draft of a finding no longer in view.
    risks()->complaint_btn()->click();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, QStringLiteral("Звернення"));
    EXPECT_TRUE(risks()->subject_edit()->text().isEmpty());

    t->selectRow(1);
    risks()->question_btn()->click();
    EXPECT_EQ(risks()->subject_edit()->text(),
              QStringLiteral("Запит на роз'яснення тендерної документації (UA-2026-03-02-000777-a)"));
    const QString body = risks()->body_edit()->toPlainText();
    EXPECT_TRUE(body.contains(QStringLiteral("У документі «Проєкт договору.docx» встановлено:")));
    EXPECT_TRUE(
        body.contains(QStringLiteral("Просимо визначити конкретний строк оплати в календарних днях.")));
    EXPECT_TRUE(body.endsWith(QStringLiteral("ТОВ «Світло Плюс» (ЄДРПОУ 12345678)")));
    EXPECT_TRUE(risks()->channel_lbl()->text().startsWith(QStringLiteral("Питання подається")));

    // The user's edit is what is copied.
    risks()->subject_edit()->setText(QStringLiteral("  Моя тема"));
    risks()->copy_btn()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Моя тема\n\n") + body);
    EXPECT_EQ(risks()->channel_lbl()->text(),
              QStringLiteral("Скопійовано в буфер обміну. Вставте у розділ «Питання» / «Вимоги» на своєму "
                             "майданчику."));

    // A checklist line's question shows on the risk page, brought forward.
    tab->tabs()->setCurrentIndex(0);
    pack()->table()->selectRow(0);
    pack()->ask_btn()->click();
    EXPECT_EQ(tab->tabs()->currentWidget(), risks());
    EXPECT_TRUE(risks()->body_edit()->toPlainText().contains(QStringLiteral(
        "«Учасник подає довідку про досвід виконання аналогічного договору за формою додатка 2.»")));

    // Another tender clears the draft; copying an empty one leaves the clipboard alone.
    open(B);
    EXPECT_TRUE(risks()->subject_edit()->text().isEmpty());
    EXPECT_TRUE(risks()->body_edit()->toPlainText().isEmpty());
    EXPECT_TRUE(risks()->channel_lbl()->text().isEmpty());
    QApplication::clipboard()->setText(QStringLiteral("було"));
    risks()->copy_btn()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("було"));

    // The clarification label: empty without an end, closed once it has passed.
    Json past = B;
    past["enquiryPeriod"]["endDate"] = "2020-01-01T00:00:00Z";
    open(past);
    EXPECT_EQ(risks()->enquiry_lbl()->text(), QStringLiteral("період уточнень завершено"));
    Json none = B;
    none.erase("enquiryPeriod");
    open(none);
    EXPECT_EQ(risks()->enquiry_lbl()->text(), QString());
}

TEST_F(SubmissionTab, TheCashFlowTakesTheEstimatesCostAndTheFunnelsPriceAndStoresOnlyOnCalculate)
{
    smeta::Smeta sm = smeta::empty_smeta(A);
    smeta::add_line(sm, smeta::new_line("equipment", "Світильник", "шт", 1, 700000));
    smeta::save_smeta(KEY_A, sm);
    const smeta::SmetaTotals totals = smeta::compute(sm);
    funnel::pipeline_add(A);
    funnel::pipeline_update(KEY_A, {{"our_price", 1150000}});

    open(A);
    EXPECT_EQ(cash()->field("cost")->value(), std::round(totals.cost));
    EXPECT_EQ(cash()->field("price")->value(), 1150000);
    EXPECT_TRUE(
        cash()->found_lbl()->text().startsWith(QStringLiteral("Знайдено: собівартість — з кошторису")));
    EXPECT_FALSE(cashflow::load_params(KEY_A)); // opening stores nothing

    ASSERT_TRUE(cash()->result());
    const cashflow::CashflowResult expected = cashflow::compute(cash()->params());
    // The summary as written, with its amounts kept whole on the label's wrapped lines.
    EXPECT_EQ(cash()->summary_lbl()->text(),
              common::keep_numbers_whole(QString::fromStdString(cashflow::summary_text(expected))));
    EXPECT_TRUE(cash()->summary_lbl()->text().contains(QChar::Nbsp));
    EXPECT_TRUE(cash()->summary_lbl()->styleSheet().contains(QStringLiteral("#198754")));
    QTableWidget* t = cash()->table();
    ASSERT_EQ(t->rowCount(), static_cast<int>(expected.events.size()));
    EXPECT_EQ(text(t, 0, 0), QStringLiteral("30"));
    EXPECT_EQ(text(t, 0, 1), QStringLiteral("Оплата постачальникам / субпідрядникам (100%)"));
    EXPECT_EQ(text(t, 0, 2), QString::fromStdString("-" + util::fmt_grouped(std::round(totals.cost), 0)));
    EXPECT_EQ(t->item(0, 3)->foreground().color(), QColor(QStringLiteral("#dc3545")));
    EXPECT_EQ(text(t, 1, 2), QStringLiteral("+1 150 000"));

    // An edit not calculated is lost on a tender change; a calculated one is stored with `found`.
    cash()->field("cost")->setValue(1100000);
    open(B);
    open(A);
    EXPECT_EQ(cash()->field("cost")->value(), std::round(totals.cost));
    cash()->field("cost")->setValue(1100000);
    cash()->calc_btn()->click();
    EXPECT_TRUE(cash()->summary_lbl()->styleSheet().contains(QStringLiteral("#dc3545"))); // below 5 %
    const std::optional<cashflow::CashflowParams> stored = cashflow::load_params(KEY_A);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->cost, 1100000);
    EXPECT_FALSE(stored->found.empty());
    open(B);
    open(A);
    EXPECT_EQ(cash()->field("cost")->value(), 1100000);

    // "Заповнити з тендера" guesses again over the stored values, and stores nothing.
    fill_cash();
    EXPECT_EQ(cash()->field("cost")->value(), std::round(totals.cost));
    EXPECT_EQ(cashflow::load_params(KEY_A)->cost, 1100000);
}

// The estimate of a company that pays no VAT holds no VAT in its price: the page takes that price
// as the price without VAT, says so, and its margin is the estimate's.
TEST_F(SubmissionTab, TheCashFlowOfACompanyThatPaysNoVatTakesThePriceAsItIs)
{
    smeta::Smeta sm = smeta::empty_smeta(A);
    sm.vat_payer = false;
    smeta::add_line(sm, smeta::new_line("equipment", "Світильник", "шт", 1, 300000));
    smeta::save_smeta(KEY_A, sm);
    const smeta::SmetaTotals totals = smeta::compute(sm);
    ASSERT_GT(totals.total, totals.cost);

    open(A);
    EXPECT_EQ(cash()->field("price")->value(), std::round(totals.total));
    ASSERT_TRUE(cash()->result() && cash()->result()->margin_pct);
    const double expected =
        (std::round(totals.total) - std::round(totals.cost)) / std::round(totals.total) * 100;
    EXPECT_NEAR(*cash()->result()->margin_pct, expected, 0.01);
    EXPECT_TRUE(cash()->summary_lbl()->text().contains(
        QString::fromStdString(" Маржа " + util::fmt_fixed(expected, 1) + "%")))
        << cash()->summary_lbl()->text().toStdString();
    EXPECT_TRUE(cash()->found_lbl()->text().contains(QStringLiteral("не платник ПДВ — ціна без ПДВ")));
    auto* price_label =
        qobject_cast<QLabel*>(cash()->findChild<QGridLayout*>()->itemAtPosition(0, 0)->widget());
    ASSERT_NE(price_label, nullptr);
    EXPECT_EQ(price_label->text(), QStringLiteral("Наша ціна (без ПДВ):"));

    cash()->calc_btn()->click();
    ASSERT_TRUE(cashflow::load_params(KEY_A));
    EXPECT_FALSE(cashflow::load_params(KEY_A)->vat_payer);
    open(B); // a payer's tender without an estimate: the price holds VAT again
    EXPECT_EQ(price_label->text(), QStringLiteral("Наша ціна (з ПДВ):"));
}

TEST_F(SubmissionTab, TheCashFlowFallsBackToTheCacheThenToAShareOfThePrice)
{
    open(B); // no estimate, no cache entry, no funnel row
    EXPECT_EQ(cash()->field("price")->value(), 1200000);
    EXPECT_EQ(cash()->field("cost")->value(), 850000);
    EXPECT_TRUE(cash()->found_lbl()->text().contains(
        QStringLiteral("собівартість — оцінка 85% ціни без ПДВ (немає кошторису)")));

    storage::cache_tenders().update(
        KEY_A, [](Json& e) { e["cost_basis"] = 900000; }, Json{{"id", KEY_A}});
    open(A);
    EXPECT_EQ(cash()->field("cost")->value(), 900000);
    EXPECT_TRUE(cash()->found_lbl()->text().contains(QStringLiteral("собівартість — з кошторису")));
}

// A guess on screen follows the tender's new estimate (the window tells of it, or the page is
// shown again) until the user edits a field or stores the values.
TEST_F(SubmissionTab, TheCashFlowsGuessFollowsANewEstimateUntilTheUserSetsTheValues)
{
    submission_pages::register_pages();
    const pages::Page* entry = pages::find("submission_page");
    ASSERT_TRUE(entry && entry->on_event);
    const auto estimate_of = [](double price) {
        smeta::Smeta sm = smeta::empty_smeta(A);
        smeta::add_line(sm, smeta::new_line("equipment", "Світильник", "шт", 1, price));
        smeta::save_smeta(KEY_A, sm);
        return std::round(smeta::compute(sm).cost);
    };
    const auto tell = [&](const char* event) {
        entry->on_event(tab.get(), event);
        ASSERT_TRUE(support::wait_until([&] { return !cash()->guessing(); }));
    };

    open(A); // no estimate yet: the price's share
    EXPECT_EQ(cash()->field("cost")->value(), 850000);
    EXPECT_TRUE(cash()->found_lbl()->text().contains(QStringLiteral("оцінка 85% ціни")));

    // The conveyor's estimate lands: the guess takes its cost, stores nothing.
    const double first = estimate_of(700000);
    tell(events::ESTIMATE_DONE);
    EXPECT_EQ(cash()->field("cost")->value(), first);
    EXPECT_TRUE(
        cash()->found_lbl()->text().startsWith(QStringLiteral("Знайдено: собівартість — з кошторису")));
    EXPECT_EQ(cash()->summary_lbl()->text(),
              common::keep_numbers_whole(
                  QString::fromStdString(cashflow::summary_text(cashflow::compute(cash()->params())))));
    EXPECT_FALSE(cashflow::load_params(KEY_A));

    // The estimate edited on its own page: showing the cash flow again takes it.
    const double second = estimate_of(500000);
    tab->show();
    tab->tabs()->setCurrentWidget(cash());
    ASSERT_TRUE(support::wait_until([&] { return cash()->field("cost")->value() == second; }));

    // A field the user set stays, and so do values stored with "💰 Розрахувати".
    cash()->field("rate_pct")->setValue(15);
    estimate_of(400000);
    tell(events::FUNNEL_CHANGED);
    EXPECT_EQ(cash()->field("cost")->value(), second);
    EXPECT_EQ(cash()->field("rate_pct")->value(), 15);
    open(A); // a new visit guesses afresh
    const double third = cash()->field("cost")->value();
    EXPECT_NE(third, second);
    cash()->calc_btn()->click();
    estimate_of(300000);
    tell(events::WORKS_CHANGED);
    EXPECT_EQ(cash()->field("cost")->value(), third);
}

TEST_F(SubmissionTab, StoredCashFlowParametersShowAsStoredWithinTheFieldsRanges)
{
    cashflow::CashflowParams p;
    p.price = 600000.4;
    p.cost = 400000;
    p.perf_security_pct = 40; // above the field's 30
    p.perf_security_mode = "cash";
    p.bid_security_mode = "щось інше";
    p.found = {"збережене пояснення", "оплата: Оплата протягом 90\nкалендарних днів"};
    cashflow::save_params(KEY_A, p);

    open(A);
    EXPECT_EQ(cash()->field("price")->value(), 600000); // not the tender's amount: no guess
    EXPECT_EQ(cash()->field("perf_security_pct")->value(), 30);
    EXPECT_EQ(cash()->bid_mode()->currentIndex(), 0);
    EXPECT_EQ(cash()->perf_mode()->currentData().toString(), QStringLiteral("cash"));
    EXPECT_EQ(cash()->found_lbl()->text(),
              QStringLiteral("Знайдено: збережене пояснення; оплата: Оплата протягом 90 календарних днів"));
    ASSERT_TRUE(cash()->result());
    EXPECT_DOUBLE_EQ(cash()->result()->perf_amount, 180000.0);
    EXPECT_EQ(cash()->field("price")->text(), QStringLiteral("600 000 грн"));
}

// The window's tab, kept in step with the current tender: a draft open for one tender is gone
// once another becomes current.
class SubmissionInWindow : public support::FakeServicesTest
{
};

TEST_F(SubmissionInWindow, FollowsTheCurrentTenderAndDropsTheDraftOfTheLastOne)
{
    put_doc(KEY_A, "ТД.pdf", "Учасник подає довідку про досвід виконання аналогічного договору.");
    put_analysis(KEY_A, {{"required_documents", {"Довідка про досвід виконання аналогічного договору"}}});
    main_window::MainWindow w;
    auto* tab = qobject_cast<SubmissionWidget*>(w.page("submission_page"));
    ASSERT_NE(tab, nullptr);
    const int index = w.workspace()->tabs()->indexOf(tab);
    ASSERT_GE(index, 0);
    EXPECT_EQ(w.workspace()->tabs()->tabText(index), QStringLiteral("Подання"));

    w.ctx()->set(A);
    EXPECT_EQ(prozorro::tender_key(tab->page_tender()), KEY_A);
    ASSERT_TRUE(support::wait_until([&] { return tab->pack()->table()->rowCount() == 1; }));
    tab->pack()->table()->selectRow(0);
    tab->pack()->ask_btn()->click();
    EXPECT_FALSE(tab->risks()->body_edit()->toPlainText().isEmpty());

    w.ctx()->set(B);
    EXPECT_EQ(prozorro::tender_key(tab->page_tender()), KEY_B);
    ASSERT_TRUE(support::wait_until([&] { return !tab->pack()->building() && !tab->cash()->guessing(); }));
    EXPECT_TRUE(tab->risks()->body_edit()->toPlainText().isEmpty());
    EXPECT_EQ(tab->pack()->table()->rowCount(), 0);
    EXPECT_EQ(tab->cash()->field("price")->value(), 1200000);
}

} // namespace
