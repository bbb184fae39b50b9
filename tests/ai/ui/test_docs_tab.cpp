// The documents page driven offscreen against a fake document server, a fake public API and a
// fake AI service.
#include "ai/ui/docs_tab.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTemporaryDir>
#include <QTextBrowser>

#include "ai/docs.h"
#include "ai/usage.h"
#include "core/config.h"
#include "core/modules.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/worker.h"
#include "support/fake_ai.h"
#include "support/fake_server.h"
#include "support/fake_services.h"
#include "support/program_copy.h"
#include "support/url_catcher.h"
#include "support/wait.h"

namespace {

using docs_tab::DocsWidget;
using support::Reply;
using support::wait_until;

// Long enough for an analysis input, short enough to show without digit groups.
const std::string SPEC_TEXT = [] {
    // The three parts come to 70 + 71 + 71 = 212 characters; the second and third start with a
    // blank, hence one more. The status line and the characters column are checked against this
    // length, and staying under 1,000 lets the tests format it as a bare number with no separator.
    std::string text;
    for (int i = 1; i <= 3; ++i)
        text += (i > 1 ? " Розділ " : "Розділ ") + std::to_string(i) +
                ". Папір офісний А4, 80 г/м2, 500 пачок, поставка до 31 грудня.";
    return text;
}();

// One entry of a tender's document list. `of` is what the page turns into the owner column: "lot"
// shows as "лот", "item" as "позиція" and the default as "тендер". The format is the same
// text/plain even for Кошторис.xls, which the page still lists as XLS, so the shown format does
// not come from this field.
Json doc(const std::string& id, const std::string& title, const std::string& url,
         const std::string& of = "tender")
{
    return {{"id", id},   {"title", title},   {"format", "text/plain"},
            {"url", url}, {"documentOf", of}, {"dateModified", "2026-01-01T10:00:00"}};
}

// What the AI service answers to an analysis request. The pitfalls stand in the order low,
// critical, high, medium, so a report that merely kept the answer's order would fail the ordering
// check. The first item has quantity 0 and no unit, which exercises the defaults; its description
// resembles the item of tender(), while the envelopes have no counterpart there. The empty list
// and the empty strings drive the report's two ways of showing nothing.
Json analysis_answer()
{
    return {
        {"summary", "Закупівля паперу <b>А4</b> & конвертів для установи на 2027 рік, поставка партіями."},
        {"items",
         {{{"description", "Папір офісний А4 80 г/м2"},
           {"quantity", 0},
           {"unit", ""},
           {"specs", "500 арк."},
           {"source", "ТЗ"}},
          {{"description", "Конверти поштові С4"},
           {"quantity", 30},
           {"unit", "уп"},
           {"specs", ""},
           {"source", "Додаток 2"}}}},
        {"participant_requirements", {"Досвід аналогічного договору"}},
        {"qualification_criteria", Json::array()},
        {"required_documents", {"Довідка з ЄДР"}},
        {"pitfalls",
         {{{"title", "Строк"}, {"severity", "low"}, {"detail", "5 днів"}},
          {{"title", "Інше"}, {"severity", "critical"}, {"detail", "невідомо"}},
          {{"title", "Штраф"}, {"severity", "high"}, {"detail", "20% за день"}},
          {{"title", "Оплата"}, {"severity", "medium"}, {"detail", "відстрочка 90 днів"}}}},
        {"delivery_terms", "10 днів"},
        {"payment_terms", ""},
        {"bid_security", ""},
        {"warranty", "12 місяців"},
        {"penalties", ""},
    };
}

// Gives a test its own document server, AI service, prompt recorder and link catcher. Tests press
// the page's buttons, wait for its worker to end and then compare what the widgets show. Stored
// documents and analyses are found by tender id, so two pages given the same id within one test
// see the same data.
class DocsPage : public support::FakeServicesTest
{
protected:
    // Plays two parts: it holds the document files under /f/ and also stands for the procurement
    // API, so files.total() counts requests of both kinds.
    support::FakeServer files;
    support::FakeServer ai;
    support::AiRouter router;
    support::UrlCatcher catcher;
    // The message boxes the page tried to open, in order; the hook answers them at once, so no
    // test blocks on a modal dialog.
    std::vector<common::Prompt> prompts;
    // The answer given to question boxes. It stays false here, so a question is answered "No".
    bool answer_yes = false;
    common::PromptHook previous;

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        // From here on requests meant for the named service go to the local server, which has to
        // happen before a page starts a job.
        serve(files, {"prozorro_api"});
        serve(ai, {"xai"});
        // One address for each outcome of reading a document: text, an empty file, a format
        // without a reader, HTTP 404, and a text longer than the part of it that is priced.
        files.on("GET", "/f/tz.txt", Reply::text(SPEC_TEXT));
        files.on("GET", "/f/empty.txt", Reply::text(""));
        files.on("GET", "/f/table.xls", Reply::text("binary", 200, "application/vnd.ms-excel"));
        files.on("GET", "/f/missing", Reply::text("нема", 404));
        files.on("GET", "/f/long.txt", Reply::text(std::string(120000, 'x')));
        // The router recognises an analysis request by the first 40 characters of its system
        // prompt, so a change to the start of that prompt in the docs module is followed here
        // without an edit.
        router.route(docs::DOC_SYSTEM.substr(0, 40), [](const Json&) { return analysis_answer(); });
        router.install(ai);
        // The hook captures this fixture, so the one it replaces is kept and put back in TearDown;
        // left installed, it would point to a destroyed object.
        previous = common::set_prompt_hook([this](const common::Prompt& p) -> QVariant {
            prompts.push_back(p);
            return p.kind == QStringLiteral("question") ? QVariant(answer_yes) : QVariant();
        });
        // Opened links land in the catcher instead of starting a browser or a file manager on the
        // test machine.
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    }
    void TearDown() override
    {
        // Workers must be gone before the handlers, the hook and the servers are taken away,
        // because a job still running could use them. Up to 15 seconds are allowed, and running
        // out of time fails the test.
        EXPECT_TRUE(wait_until([] { return Worker::live_workers().empty(); }, 15000));
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        common::set_prompt_hook(previous);
        FakeServicesTest::TearDown();
    }

    // Without this key a click on the analysis button only opens an information box and starts no
    // worker, as MissingKeyAndEmptyHandOverAnswerWithInformationBoxes checks.
    void set_key() { storage::update_section("ai", {{"XAI_API_KEY", "xai-test-key"}}); }

    // A full tender record with one item, 500 packs of paper, which later serves as the fallback
    // for a cleared quantity. The angle brackets in the title show whether the page escapes it,
    // and _detailed marks the record as complete, so it can be used without being fetched first.
    Json tender(const std::string& id, const Json& documents) const
    {
        return {{"id", id},
                {"tenderID", "UA-2026-05-05-" + id + "-a"},
                {"title", "Папір <офісний>"},
                {"value", {{"amount", 1250000.5}, {"currency", "UAH"}}},
                {"items",
                 {{{"description", "Папір офісний А4 (80 г/м2)"},
                   {"quantity", 500},
                   {"unit", {{"name", "пачка"}}}}}},
                {"documents", documents},
                {"_detailed", true}};
    }
    // Four documents that end in four different states, of which one yields text. Each call builds
    // the record anew but with id 000001, so a later page or a return to this tender finds what
    // was stored for it.
    Json mixed() const
    {
        const std::string b = files.url() + "/f/";
        return tender("000001", Json::array({doc("d1", "Технічна специфікація.txt", b + "tz.txt", "lot"),
                                             doc("d2", "Скан договору.txt", b + "empty.txt", "item"),
                                             doc("d3", "Кошторис.xls", b + "table.xls"),
                                             doc("d4", "Додаток 1.txt", b + "missing")}));
    }

    // Runs the event loop until the page lets go of its worker. It passes at once when there is
    // none, so callers that need a job to have started check that themselves. A failed ASSERT
    // leaves just this helper, not the calling test.
    static void finish(DocsWidget& page)
    {
        ASSERT_TRUE(wait_until([&] { return page.worker() == nullptr; }, 15000));
    }
    // A click on a disabled button does nothing, so the worker check also proves that the button
    // was enabled and its handler ran.
    static void download(DocsWidget& page)
    {
        QTest::mouseClick(page.download_btn(), Qt::LeftButton);
        ASSERT_NE(page.worker(), nullptr);
        finish(page);
    }
    // Needs a key, documents with text and no stored analysis; with a stored one the click would
    // ask a question, get "No" and leave no worker.
    static void analyse(DocsWidget& page)
    {
        QTest::mouseClick(page.ai_btn(), Qt::LeftButton);
        ASSERT_NE(page.worker(), nullptr);
        finish(page);
    }

    // Looks a row up by its title because sorting moves rows. When nothing matches it records a
    // failure and returns -1, which the caller must not use as an index.
    static int row_of(QTableWidget* table, const QString& title)
    {
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 0)->text() == title)
                return r;
        ADD_FAILURE() << title.toStdString();
        return -1;
    }
};

// QColor::name() gives the lower-case "#rrggbb" form, so expected colours have to be written that
// way.
QString hex(const QBrush& brush)
{
    return brush.color().name();
}

} // namespace

// Without its PDF module the page says that the program's own module is missing, not which system
// package to install. Runs this test program from a copy in a folder without the modules.
TEST_F(DocsPage, ReadersLabelNamesAMissingPdfModule)
{
    // This test runs twice: the parent starts a copy of the program limited to this same test with
    // the variable set, and the copy takes this branch. The return keeps the copy from starting
    // yet another one.
    if (std::getenv("KORVELIN_WITHOUT_MODULES")) {
        config::FROZEN = true; // as installed: the modules only from the program's own folder
        DocsWidget page;
        EXPECT_EQ(page.readers_lbl()->text(),
                  QStringLiteral("Не встановлено: PDF. Модуль читання PDF (korvelin_pdf) не знайдено в папці "
                                 "програми — <b>перевстановіть програму</b>, інакше ці формати лише "
                                 "завантажуються."));
        return;
    }
    QTemporaryDir tmp;
    // The copy sits in a bin folder of its own with no module beside it. Its expectations come
    // back as the exit code, and its output is attached so that a failure inside it can be read
    // from the parent's report.
    const auto child = support::run_copy(tmp.path().toStdString() + "/no-modules/bin",
                                         support::current_test(), {"KORVELIN_WITHOUT_MODULES=1"});
    EXPECT_EQ(child.exit_code, 0) << child.output;
}

// A PDF module that is there but needs a system library that is not installed: the page names the
// library and what to install, and does not call the reader available.
TEST_F(DocsPage, ReadersLabelNamesALibraryThePdfModuleLacks)
{
    // As above, the child branch: the parent below prepares the folder, and the page is checked
    // inside the copied program.
    if (std::getenv("KORVELIN_PDF_NEEDS_LIBRARY")) {
        config::FROZEN = true;
        DocsWidget page;
        EXPECT_EQ(page.readers_lbl()->text(),
                  QStringLiteral(
                      "Не встановлено: PDF. Не вдалося завантажити модуль читання PDF (korvelin_pdf): "
                      "потрібна йому бібліотека libpoppler-kor.so.0: її немає в системі — <b>встановіть "
                      "пакет, що містить libpoppler-kor.so.0</b>, інакше ці формати лише завантажуються."));
        return;
    }
    // The real built module is the starting point, so the test stops here when it has not been
    // built.
    const auto built = modules::find_module("korvelin_pdf");
    ASSERT_TRUE(built);
    QTemporaryDir tmp;
    const std::string bin = tmp.path().toStdString() + "/bin";
    std::filesystem::create_directories(bin + "/plugins");
    // The changed module asks for libpoppler-kor.so.0 instead of libpoppler-cpp.so.0, and it is
    // that name the page has to report. The stream is a temporary, so the file is closed at the
    // end of this statement, before the child tries to load it.
    std::ofstream(bin + "/plugins/korvelin_pdf.so", std::ios::binary)
        << support::module_needing(*built, "libpoppler-cpp.so.0", "libpoppler-kor.so.0");
    const auto child = support::run_copy(bin, support::current_test(), {"KORVELIN_PDF_NEEDS_LIBRARY=1"});
    EXPECT_EQ(child.exit_code, 0) << child.output;
}

// Follows one tender through download, display, reopening, sorting, preview and opening of files.
// The order matters: the reopened page relies on the rows stored by the first download, and the
// later row numbers hold only after the sort.
TEST_F(DocsPage, DownloadListsOwnersStatusesAndCharactersAndReopensTheSame)
{
    DocsWidget page;
    EXPECT_EQ(page.tender_lbl()->text(), QStringLiteral("Тендер не вибрано"));
    for (QPushButton* b :
         {page.download_btn(), page.reload_btn(), page.ai_btn(), page.est_btn(), page.folder_btn()})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_EQ(page.readers_lbl()->text(),
              QStringLiteral("Витяг тексту: PDF, DOCX, XLSX, DOC, RTF, ZIP — доступно."));

    page.set_tender(mixed());
    EXPECT_EQ(
        page.tender_lbl()->text(),
        QStringLiteral(
            "<b>UA-2026-05-05-000001-a</b> — Папір &lt;офісний&gt;<br>Бюджет: 1\u00a0250\u00a0000.50 грн"));
    EXPECT_EQ(files.total(), 0); // a plain change of tender downloads nothing
    download(page);

    // Counts characters, not bytes: Cyrillic letters take two bytes in UTF-8, so SPEC_TEXT.size()
    // would give a larger number than the page shows.
    const auto spec_chars = util::char_len(SPEC_TEXT);
    EXPECT_EQ(
        page.status_lbl()->text(),
        QStringLiteral("Документів: 4, з текстом: 1, символів: %1 • без тексту/помилки: 3 (скани PDF без "
                       "текстового шару не читаються)")
            .arg(spec_chars));
    EXPECT_TRUE(page.download_btn()->isEnabled());
    EXPECT_TRUE(page.reload_btn()->isEnabled());

    // One expected table row: title, format, owner and status are columns 0, 1, 2 and 4, followed
    // by the colour and tooltip of the status cell. Column 3, the characters, is checked
    // separately after the sort.
    struct Row
    {
        QString title, fmt, owner, status, color, tip;
    };
    const std::vector<Row> expected = {
        {QStringLiteral("Технічна специфікація.txt"), QStringLiteral("TXT"), QStringLiteral("лот"),
         QStringLiteral("✓ текст"), QStringLiteral("#198754"), QStringLiteral("ok")},
        {QStringLiteral("Скан договору.txt"), QStringLiteral("TXT"), QStringLiteral("позиція"),
         QStringLiteral("без тексту (скан?)"), QStringLiteral("#dc3545"),
         QStringLiteral("empty (скан або порожній файл)")},
        {QStringLiteral("Кошторис.xls"), QStringLiteral("XLS"), QStringLiteral("тендер"),
         QStringLiteral("формат не підтримується"), QStringLiteral("#dc3545"),
         QStringLiteral("unsupported: .xls")},
        {QStringLiteral("Додаток 1.txt"), QStringLiteral("TXT"), QStringLiteral("тендер"),
         QStringLiteral("error: HTTP 404"), QStringLiteral("#dc3545"), QStringLiteral("error: HTTP 404")},
    };
    // Right after the download and after the page is opened again on the stored rows.
    DocsWidget reopened;
    // There is no click on download here, so whatever this page lists comes from storage,
    // including the failed documents with their reasons.
    reopened.set_tender(mixed());
    for (DocsWidget* p : {&page, &reopened}) {
        QTableWidget* table = p->docs_table();
        ASSERT_EQ(table->rowCount(), 4);
        for (int r = 0; r < 4; ++r) // in the order of the listing
            EXPECT_EQ(table->item(r, 0)->text().toStdString(), p->docs()[static_cast<std::size_t>(r)].title);
        for (const Row& e : expected) {
            // The row is found by title, so this part does not depend on the order that the loop
            // above has already checked.
            const int r = row_of(table, e.title);
            ASSERT_GE(r, 0);
            EXPECT_EQ(table->item(r, 1)->text(), e.fmt);
            EXPECT_EQ(table->item(r, 2)->text(), e.owner) << e.title.toStdString();
            EXPECT_EQ(table->item(r, 4)->text(), e.status);
            EXPECT_EQ(hex(table->item(r, 4)->foreground()), e.color) << e.title.toStdString();
            EXPECT_EQ(table->item(r, 4)->toolTip(), e.tip);
            EXPECT_TRUE(table->item(r, 0)->toolTip().startsWith(QString::fromStdString(files.url() + "/f/")));
        }
    }

    // Characters sort by value, not by text; the row still finds its own document.
    QTableWidget* table = page.docs_table();
    table->sortItems(3, Qt::DescendingOrder);
    // The specification is the one document with text, so a descending sort by characters has to
    // bring it to the top.
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Технічна специфікація.txt"));
    EXPECT_EQ(table->item(0, 3)->text(), QString::number(spec_chars));
    // After the sort, row 0 of the table need not be entry 0 of docs(); the preview must still
    // belong to the document shown in the row.
    table->selectRow(0);
    EXPECT_EQ(page.preview()->toPlainText(), QString::fromStdString(SPEC_TEXT));
    // Looked up after the sort, since the row number from before it may no longer be right. The
    // same number is used for the double click below.
    const int missing = row_of(table, QStringLiteral("Додаток 1.txt"));
    table->selectRow(missing);
    EXPECT_EQ(page.preview()->toPlainText(), QStringLiteral("[error: HTTP 404] — тексту немає"));

    // A saved file opens as a local file; a document without one opens its address.
    emit table->cellDoubleClicked(0, 0);
    // The signal is emitted directly, so the page needs neither to be shown nor to have real cell
    // positions for a mouse.
    emit table->cellDoubleClicked(missing, 0);
    QTest::mouseClick(page.folder_btn(), Qt::LeftButton);
    // Three openings in the order made: the saved specification, the address of the document that
    // answered 404, and the tender's folder.
    ASSERT_EQ(catcher.urls.size(), 3);
    EXPECT_TRUE(catcher.urls[0].isLocalFile());
    // The title's blank has become an underscore in the name of the saved file.
    EXPECT_TRUE(catcher.urls[0].toLocalFile().endsWith(QStringLiteral("Технічна_специфікація.txt")));
    EXPECT_EQ(catcher.urls[1].toString(), QString::fromStdString(files.url() + "/f/missing"));
    EXPECT_EQ(catcher.urls[2].toLocalFile(), QString::fromStdString(docs::tender_folder(mixed())));
}

TEST_F(DocsPage, AutostartLoadsTheFullTenderFirstAndOnlyWhenNothingIsStored)
{
    Json full = mixed();
    // A record from the API has no _detailed mark, so the mark found on the page later must have
    // been added when the full record was loaded.
    full.erase("_detailed");
    files.on("GET", "/api/2.5/tenders/000001", Reply::json(Json{{"data", full}}.dump()));
    // What a search result might hold: no documents and no mark. The page cannot know what to
    // download until it has fetched the full record.
    const Json stub = {{"id", "000001"}, {"tenderID", "UA-2026-05-05-000001-a"}, {"title", "Папір"}};

    DocsWidget page;
    // The second argument turns autostart on; without it set_tender downloads nothing, as the
    // previous test checks.
    page.set_tender(stub, true);
    ASSERT_NE(page.worker(), nullptr);
    EXPECT_FALSE(page.download_btn()->isEnabled());
    EXPECT_FALSE(page.reload_btn()->isEnabled());
    finish(page);
    EXPECT_EQ(files.count("GET", "/api/2.5/tenders/000001"), 1);
    ASSERT_TRUE(page.tender().has_value());
    EXPECT_TRUE(util::truthy((*page.tender())["_detailed"])); // the full record is now shown
    EXPECT_EQ(page.docs().size(), 4u);
    // Covers the tender record as well as its files, so the comparison below shows that the second
    // page requested neither.
    const int fetched = files.total();

    // Stored documents: autostart does not download again.
    DocsWidget again;
    again.set_tender(stub, true);
    EXPECT_EQ(again.worker(), nullptr);
    EXPECT_EQ(again.docs().size(), 4u);
    EXPECT_EQ(files.total(), fetched);

    // A tender without any document says so.
    DocsWidget bare;
    // This record is marked complete and has no documents, so there is nothing to fetch, yet the
    // status still has to end with a summary.
    bare.set_tender(tender("000009", Json::array()), true);
    finish(bare);
    EXPECT_EQ(bare.status_lbl()->text(),
              QStringLiteral(
                  "Документів: 0, з текстом: 0, символів: 0 • у тендері немає документів (крім підписів)"));
}

TEST_F(DocsPage, AiButtonIsPricedFromTheShownCharactersAndOffForScans)
{
    const std::string b = files.url() + "/f/";
    struct Case
    {
        // Names the case in failure messages, since both cases run through the same checks.
        const char* what;
        Json documents;
        bool enabled;
        QString text;
    };
    const std::vector<Case> cases = {
        {"scans only",
         Json::array({doc("s1", "Скан 1.txt", b + "empty.txt"), doc("s2", "Скан 2.txt", b + "empty.txt")}),
         false, QStringLiteral("🤖 AI-аналіз")},
        // 90,000 of the 120,000 characters: 30,000 tokens × 2.0 / 1e6 + 4,000 × 6.0 / 1e6 = 0.084.
        {"120,000 characters", Json::array({doc("l1", "Технічне завдання.txt", b + "long.txt")}), true,
         QStringLiteral("🤖 AI-аналіз (≈0.08 $)")},
    };
    // The price in the expected button text was worked out from this rate. If the default model or
    // its price changes, the test stops here rather than at a puzzling difference in the label.
    ASSERT_DOUBLE_EQ(usage::model_price(usage::get_ai_model()).input, 2.0);
    int n = 0;
    for (const Case& c : cases) {
        DocsWidget page;
        // The ids become 000100 and 000101, so nothing stored for the first case can show up in
        // the second.
        page.set_tender(tender("00010" + std::to_string(n++), c.documents));
        download(page);
        // No key is set in this test: the button depends on there being text to analyse, and the
        // key is checked on the click.
        EXPECT_EQ(page.ai_btn()->isEnabled(), c.enabled) << c.what;
        EXPECT_EQ(page.ai_btn()->text(), c.text) << c.what;
    }
}

// One long pass over a single analysis: report, items table, editing, hand-over, repeat question
// and change of tender. Each part starts from the state the previous one left, so moving a block
// changes what the later ones see.
TEST_F(DocsPage, AnalysisReportItemsEditsAndHandOver)
{
    set_key();
    DocsWidget page;
    page.set_tender(mixed());
    download(page);
    analyse(page);
    ASSERT_TRUE(page.analysis().has_value());
    // A reference into the page's own data, used for the status line right below and not after the
    // tender is changed further down.
    const Json& da = *page.analysis();
    EXPECT_EQ(page.status_lbl()->text(),
              QStringLiteral(
                  "AI-аналіз готовий: позицій 2, ризиків 4 • 1\u00a0000 вхідних + %1 вихідних токенів, %2 $")
                  .arg(da["tokens_out"].get<long long>())
                  .arg(QString::number(da["cost_usd"].get<double>(), 'f', 4)));
    // A maximum of 100 means the bar has left the busy state, in which the maximum is 0.
    EXPECT_EQ(page.progress_bar()->maximum(), 100);
    EXPECT_TRUE(page.ai_btn()->isEnabled());
    EXPECT_TRUE(page.est_btn()->isEnabled());
    EXPECT_EQ(page.tabs()->currentIndex(), 0);

    // The report: escaped texts, pitfalls high, medium, low, then others; empty lists as "—".
    const QString html = page.report()->toHtml();
    // The plain text shows the tags of the summary literally only if they were escaped in the
    // HTML; unescaped, they would turn into bold type and vanish from this text.
    const QString plain = page.report()->toPlainText();
    EXPECT_TRUE(plain.contains(QStringLiteral("Закупівля паперу <b>А4</b> & конвертів")));
    const qsizetype high = plain.indexOf(QStringLiteral("🔴 високий"));
    const qsizetype medium = plain.indexOf(QStringLiteral("🟠 середній"));
    const qsizetype low = plain.indexOf(QStringLiteral("🟢 низький"));
    // A severity the page does not know is shown by its raw word and placed after the known ones
    // instead of being dropped.
    const qsizetype other = plain.indexOf(QStringLiteral("critical"));
    EXPECT_TRUE(high >= 0 && high < medium && medium < low && low < other) << plain.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("#dc3545")));
    EXPECT_TRUE(plain.contains(QStringLiteral("Кваліфікаційні критерії\n—")));
    EXPECT_TRUE(plain.contains(QStringLiteral("Поставка / строки: 10 днів")));
    EXPECT_TRUE(plain.contains(QStringLiteral("Гарантія: 12 місяців")));
    // An empty term loses its whole line, unlike an empty list, which keeps its heading and a
    // dash. The colon matters, because one of the pitfalls is itself titled "Оплата".
    EXPECT_FALSE(plain.contains(QStringLiteral("Оплата:")));
    // One of the four documents had text, so one is counted as analysed.
    EXPECT_TRUE(plain.contains(QStringLiteral("Проаналізовано: 1 док., ")));

    // The items: a missing quantity shows 1 and a missing unit "шт".
    QTableWidget* items = page.items_table();
    EXPECT_EQ(page.tabs()->tabText(1), QStringLiteral("Позиції (2)"));
    ASSERT_EQ(items->rowCount(), 2);
    EXPECT_EQ(items->item(0, 1)->text(), QStringLiteral("1"));
    EXPECT_EQ(items->item(0, 2)->text(), QStringLiteral("шт"));
    EXPECT_EQ(items->item(1, 1)->text(), QStringLiteral("30"));

    // The shown 1 is handed over as the documents' quantity, not filled from the tender.
    const auto shown = page.current_items();
    ASSERT_EQ(shown.size(), 2u);
    // The tender has 500 packs for this item, so a 1 here proves that the value shown in the table
    // wins over the fallback.
    EXPECT_DOUBLE_EQ(shown[0]["quantity"].get<double>(), 1);
    EXPECT_EQ(shown[0]["qty_source"], "docs");

    // A quantity typed with a blank and a decimal comma is handed over as a number.
    page.tabs()->setCurrentIndex(1);
    page.show();
    items->setCurrentCell(0, 1);
    items->setFocus();
    QTest::keyClick(items, Qt::Key_F2);
    // The open cell editor is a child of the table's viewport, not of the table itself.
    auto* editor = items->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    // Selected first, so that the typing replaces the 1 already in the cell instead of adding to
    // it.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("1 500,5"));
    QTest::keyClick(editor, Qt::Key_Return); // commits on the next turn of the event loop
    ASSERT_TRUE(wait_until([&] { return items->item(0, 1)->text() == QStringLiteral("1 500,5"); }));

    // Created before the click, because a spy records only signals emitted while it exists.
    QSignalSpy spy(&page, &DocsWidget::go_estimate);
    QTest::mouseClick(page.est_btn(), Qt::LeftButton);
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy[0][0].value<Json>()["id"], "000001");
    Json handed = spy[0][1].value<Json>();
    ASSERT_EQ(handed.size(), 2u);
    // "1 500,5" loses its blank and its comma becomes a decimal point, which gives 1500.5.
    EXPECT_DOUBLE_EQ(handed[0]["quantity"].get<double>(), 1500.5);
    EXPECT_EQ(handed[0]["qty_source"], "docs");
    EXPECT_EQ(handed[0]["unit"], "шт");

    // A cleared quantity is taken from the tender's matching item, else it becomes 1.
    items->item(0, 1)->setText(QString());
    items->item(1, 1)->setText(QStringLiteral("abc"));
    const auto current = page.current_items();
    ASSERT_EQ(current.size(), 2u);
    EXPECT_DOUBLE_EQ(current[0]["quantity"].get<double>(), 500);
    EXPECT_EQ(current[0]["qty_source"], "prozorro");
    EXPECT_DOUBLE_EQ(current[1]["quantity"].get<double>(), 1);
    EXPECT_EQ(current[1]["qty_source"], "default");

    // A repeated analysis asks first; "No" sends nothing.
    const int calls = ai.total();
    QTest::mouseClick(page.ai_btn(), Qt::LeftButton);
    // The single prompt is the repeat question, so nothing earlier in this test opened a box.
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, QStringLiteral("AI"));
    EXPECT_EQ(prompts[0].text,
              QStringLiteral("Аналіз уже є (збережений). Виконати повторно (новий платний запит)?"));
    EXPECT_EQ(page.worker(), nullptr);
    EXPECT_EQ(ai.total(), calls);

    // Another tender without analysis empties the items; coming back shows the stored one.
    page.set_tender(tender("000002", Json::array()));
    EXPECT_EQ(page.tabs()->tabText(1), QStringLiteral("Позиції"));
    EXPECT_EQ(items->rowCount(), 0);
    EXPECT_FALSE(page.est_btn()->isEnabled());
    EXPECT_EQ(page.report()->toPlainText(), QStringLiteral("AI-аналізу ще немає. Завантажте документи і "
                                                           "натисніть «🤖 AI-аналіз»."));
    // The same id as before: documents and analysis come back from storage with no new download or
    // request.
    page.set_tender(mixed());
    EXPECT_EQ(page.tabs()->tabText(1), QStringLiteral("Позиції (2)"));
    EXPECT_EQ(page.docs().size(), 4u);
}

TEST_F(DocsPage, MissingKeyAndEmptyHandOverAnswerWithInformationBoxes)
{
    DocsWidget page;
    page.set_tender(mixed());
    download(page);
    // The button is enabled because there is text; the missing key is found only in the click
    // handler, before a worker is made.
    QTest::mouseClick(page.ai_btn(), Qt::LeftButton);
    EXPECT_EQ(page.worker(), nullptr);
    QSignalSpy spy(&page, &DocsWidget::go_estimate);
    // Called directly because the button is disabled while there are no items, so a click would
    // not reach this check.
    page.on_to_estimate();
    EXPECT_EQ(spy.size(), 0);
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0].kind, QStringLiteral("info"));
    EXPECT_EQ(prompts[0].title, QStringLiteral("AI"));
    EXPECT_EQ(prompts[0].text, QStringLiteral("Потрібен ключ xAI («Налаштування → AI»)."));
    EXPECT_EQ(prompts[1].kind, QStringLiteral("info"));
    EXPECT_EQ(prompts[1].title, QStringLiteral("Автосмета"));
    EXPECT_EQ(prompts[1].text, QStringLiteral("Немає позицій. Спершу виконайте AI-аналіз."));
    EXPECT_EQ(ai.total(), 0);
}

TEST_F(DocsPage, ActionsWaitForTheRunningJobAndACancelledJobDeliversNothing)
{
    set_key();
    // Holds the AI answer back for 600 ms, so the analysis is still running while the other
    // buttons are clicked.
    router.delay(600);
    DocsWidget page;
    page.set_tender(mixed());
    download(page);
    const int fetched = files.total();

    QTest::mouseClick(page.ai_btn(), Qt::LeftButton);
    ASSERT_NE(page.worker(), nullptr);
    EXPECT_FALSE(page.ai_btn()->isEnabled());
    EXPECT_EQ(page.progress_bar()->maximum(), 0); // busy indicator
    EXPECT_EQ(page.status_lbl()->text(), QStringLiteral("AI аналізує документацію (зазвичай 30–120 с)…"));
    // Compared by address below: a second job started by either click would put another worker
    // here.
    Worker* running = page.worker();
    QTest::mouseClick(page.download_btn(), Qt::LeftButton);
    QTest::mouseClick(page.reload_btn(), Qt::LeftButton);
    EXPECT_EQ(page.worker(), running);
    finish(page);
    EXPECT_EQ(files.total(), fetched);
    EXPECT_EQ(ai.total(), 1);
    EXPECT_TRUE(page.analysis().has_value());

    // A download cancelled on the way leaves the page as it was.
    files.on("GET", "/f/tz.txt", [](const support::Recorded&) {
        Reply r = Reply::text(SPEC_TEXT);
        r.delay_ms = 400;
        return r;
    });
    // Reload requests the files again even though they are stored, so the slowed handler above is
    // reached and the job is still under way when it is cancelled.
    QTest::mouseClick(page.reload_btn(), Qt::LeftButton);
    ASSERT_NE(page.worker(), nullptr);
    page.worker()->cancel();
    finish(page);
    EXPECT_EQ(page.docs().size(), 4u);
    EXPECT_EQ(page.docs_table()->rowCount(), 4);
    // The status must be neither the summary of a finished download nor an error: a cancelled job
    // reports no result at all.
    EXPECT_FALSE(page.status_lbl()->text().startsWith(QStringLiteral("Документів:")));
    EXPECT_FALSE(page.status_lbl()->text().startsWith(QStringLiteral("Помилка")));
}

// The AI client's messages carry their own "AI" head: the status line shows it once.
TEST_F(DocsPage, AFailedAnalysisShowsTheAiHeadOnce)
{
    set_key();
    support::FakeServer dead;
    // The address is taken while the server is up and the server is then stopped, which leaves a
    // port where nobody answers.
    const std::string dead_url = dead.url();
    dead.stop();
    // Each case pairs a label, which also picks the expected text, with the step that sets it up.
    // The order matters: the first leaves its 500 on the AI server, and the second moves the
    // service to the dead address.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"HTTP 500",
         [this] { ai.on("POST", "/v1/chat/completions", Reply::json(R"({"error":"збій"})", 500)); }},
        {"no connection", [this, dead_url] { serve(dead_url, {"xai"}); }},
    };
    for (const auto& [what, arrange] : cases) {
        arrange();
        // A new page for each case, so a status from the first cannot satisfy the second. As a
        // failed analysis is not stored, the click in analyse() meets no repeat question.
        DocsWidget page;
        page.set_tender(mixed());
        download(page);
        analyse(page);
        const QString status = page.status_lbl()->text();
        // A server that keeps answering 500 is named with its status; a dead one as the network.
        EXPECT_TRUE(status.startsWith(std::string(what) == "HTTP 500"
                                          ? QStringLiteral("AI: сервер ")
                                          : QStringLiteral("AI: помилка мережі: ")))
            << what << ": " << status.toStdString();
        if (std::string(what) == "HTTP 500") {
            EXPECT_TRUE(status.contains(QStringLiteral("(HTTP 500)"))) << status.toStdString();
        }
        EXPECT_FALSE(status.contains(QStringLiteral("AI: AI"))) << what << ": " << status.toStdString();
        EXPECT_FALSE(page.analysis().has_value()) << what;
        EXPECT_EQ(page.progress_bar()->value(), 100) << what; // the documents are still read
    }
}

namespace {

// Drives the page the way an outer sequence of steps would: start_step begins a named step and
// returns its worker, or null with a reason left in take_note; holds tells whether the result of a
// step is there.
TEST_F(DocsPage, TheConveyorDrivesTheDownloadAndTheAnalysis)
{
    set_key();
    DocsWidget page;
    page.strip_chrome();
    EXPECT_EQ(page.est_btn()->text(), QStringLiteral("→ У кошторис"));
    page.set_tender(tender("000009", Json::array()));
    EXPECT_FALSE(page.holds("documents"));
    // Nothing to analyse: the step starts nothing and says why.
    EXPECT_EQ(page.start_step("analysis", Json::object(), nullptr), nullptr);
    EXPECT_EQ(page.take_note(), "документів немає — AI-аналіз за описом пропущено");
    // Reading the note also clears it, so one reason is not reported twice.
    EXPECT_EQ(page.take_note(), "");

    page.set_tender(mixed());
    Worker* job = page.start_step("download", Json::object(), nullptr);
    ASSERT_NE(job, nullptr);
    finish(page);
    EXPECT_TRUE(page.holds("documents"));
    // The two results are separate: a finished download does not count as an analysis.
    EXPECT_FALSE(page.holds("analysis"));
    ASSERT_NE(page.start_step("analysis", Json::object(), nullptr), nullptr);
    finish(page);
    EXPECT_TRUE(page.holds("analysis"));
}

} // namespace
