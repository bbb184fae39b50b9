/*
 * Checks how the current tender is chosen, loaded and listed, with a fake server answering for the
 * portal and the public API. The context holds the current record and signals a change of it; the
 * selector turns typed text, a pasted link or a completer pick into a choice or a load on that
 * context. A load by public number takes two requests: the portal summary gives the internal id,
 * then the API gives the full record. Loads finish through the event loop, so the tests check what
 * a click does at once first and then wait for the rest.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "core/config.h"
#include "core/ui/tender_context.h"
#include "support/wait.h"
#include "support/fake_services.h"
#include "support/fake_server.h"

namespace {

using tender_context::TenderContext;
using tender_context::TenderSelector;

// Internal ids are 32 characters and public numbers follow the UA-date-number-letter form, the two
// kinds of input that the selector's hint text asks for.
const std::string ID_A = "0123456789abcdef0123456789abcdef";
const std::string TID_A = "UA-2026-10-22-004400-a";
const std::string ID_B = "fedcba9876543210fedcba9876543210";
const std::string TID_B = "UA-2026-10-23-000111-b";

// A record as a search would list it: it has no `_detailed` mark, so the context takes it as a
// light copy that a full record may still replace.
Json light(const std::string& id, const std::string& tid, const std::string& title)
{
    return {{"id", id}, {"tenderID", tid}, {"title", title}, {"value", {{"amount", 120000}}}};
}

// The full record sits under `data`, as the API answers it. It carries no `_detailed` mark either,
// so a test that finds the mark after a load proves that the loading code added it.
std::string api_record(const std::string& id, const std::string& tid, const std::string& title)
{
    const Json data = {{"id", id},
                       {"tenderID", tid},
                       {"title", title},
                       {"status", "active.tendering"},
                       {"value", {{"amount", 120000}, {"currency", "UAH"}}},
                       {"items", Json::array({{{"description", "Ноутбук"}, {"quantity", 10}}})}};
    return Json{{"data", data}}.dump();
}

class TenderContextTest : public support::FakeServicesTest
{
protected:
    // Only tender A gets a summary route here; B can be fetched by its internal id alone. A test
    // that needs another answer registers the same route again after this setup.
    void SetUp() override
    {
        support::FakeServicesTest::SetUp();
        serve(m_fake, {"portal", "prozorro_api"});
        m_fake.on("GET", "/api/tenders/" + TID_A + "/summary",
                  support::Reply::json(Json{{"id", ID_A}}.dump()));
        m_fake.on("GET", "/api/2.5/tenders/" + ID_A,
                  support::Reply::json(api_record(ID_A, TID_A, "Ноутбуки для шкіл")));
        m_fake.on("GET", "/api/2.5/tenders/" + ID_B,
                  support::Reply::json(api_record(ID_B, TID_B, "Ноутбуки для лікарень")));
    }

    // Types the text into the selector and presses its load button.
    static void type_and_load(TenderSelector& sel, const QString& text)
    {
        // `setText` does not count as typing for Qt, so the completer stays closed and the click
        // goes straight to the button. The test of the open completer sends key events instead.
        sel.combo()->lineEdit()->setText(text);
        QTest::mouseClick(sel.load_button(), Qt::LeftButton);
    }

    // A member of the fixture, so it outlives the context and selector that each test body creates
    // and may leave with a request still running.
    support::FakeServer m_fake;
};

TEST_F(TenderContextTest, SetEmitsOnlyForANewTenderOrAMoreDetailedCopy)
{
    TenderContext ctx;
    QSignalSpy changed(&ctx, &TenderContext::changed);
    const Json a = light(ID_A, TID_A, "Ноутбуки");
    Json a_full = a;
    a_full["_detailed"] = true;

    // A record with neither an internal nor a public id identifies no tender, so it is ignored
    // without a signal.
    ctx.set(Json{{"title", "без номера"}});
    EXPECT_EQ(changed.count(), 0);
    ctx.set(a);
    ctx.set(a);
    EXPECT_EQ(changed.count(), 1);
    ctx.set(a_full);
    EXPECT_EQ(changed.count(), 2);
    ctx.set(a); // a light copy never replaces a detailed one
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(ctx.current().value("_detailed", false));

    // The same public id under another internal id is another tender.
    ctx.set(light(ID_B, TID_A, "Інший"));
    EXPECT_EQ(changed.count(), 3);
    // Without internal ids, equal public ids are the same tender.
    ctx.set(Json{{"tenderID", TID_B}});
    // The title differs but the public id is the same, so this call adds no signal: the count went
    // from 3 to 4 on the line before and stays there.
    ctx.set(Json{{"tenderID", TID_B}, {"title", "ще раз"}});
    EXPECT_EQ(changed.count(), 4);
    // Setting a tender also records it among the recent ones, the newest first.
    EXPECT_EQ(tender_select::load_recent().front().tenderID, TID_B);
}

TEST_F(TenderContextTest, SelectorLoadsAPastedLinkFromThePortal)
{
    TenderContext ctx;
    TenderSelector sel(&ctx);
    sel.show();
    QSignalSpy changed(&ctx, &TenderContext::changed);
    // The link has the prefix in lower case and the last letter in upper case. The number must be
    // cut out and brought to its usual form, since the label and the requested path below both use
    // that form.
    type_and_load(sel, QStringLiteral("https://prozorro.gov.ua/tender/ua-2026-10-22-004400-A"));
    // Read before any waiting, so the progress text has to be set within the click itself.
    EXPECT_EQ(sel.state_label()->text(), QStringLiteral("Завантажую UA-2026-10-22-004400-a з Prozorro…"));

    // The result of the wait is not used: if it times out, the assertion after it fails and prints
    // the count actually reached.
    support::wait_until([&] { return (changed.count()) == (1); });
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(ctx.current()["id"], ID_A);
    EXPECT_EQ(ctx.current()["title"], "Ноутбуки для шкіл");
    EXPECT_TRUE(ctx.current().value("_detailed", false));
    EXPECT_EQ(m_fake.count("GET", "/api/tenders/" + TID_A + "/summary"), 1);
    EXPECT_TRUE(sel.state_label()->text().isEmpty());
    // The list now offers the current tender, selected.
    ASSERT_GE(sel.combo()->count(), 1);
    EXPECT_EQ(sel.combo()->currentIndex(), 0);
    EXPECT_TRUE(sel.combo()->currentText().startsWith(QString::fromStdString(TID_A)));

    // Confirming the current, already detailed tender loads nothing again.
    type_and_load(sel, QString::fromStdString(TID_A));
    // No load has started right after the click, and the summary count below stays at 1 from the
    // first load.
    EXPECT_FALSE(ctx.loading());
    EXPECT_EQ(m_fake.count("GET", "/api/tenders/" + TID_A + "/summary"), 1);
}

TEST_F(TenderContextTest, UnknownNumberAndFailedFetchAreReportedInTheStateLabelOnly)
{
    m_fake.on("GET", "/api/tenders/UA-2026-01-01-000001-a/summary", support::Reply::json("{}", 404));
    // Takes the place of the successful answer for B from the setup, so the load by internal id
    // fails at the record request.
    m_fake.on("GET", "/api/2.5/tenders/" + ID_B, support::Reply::json("{\"errors\":[]}", 404));
    TenderContext ctx;
    TenderSelector sel(&ctx);
    sel.show();

    type_and_load(sel, QStringLiteral("UA-2026-01-01-000001-a"));
    support::wait_until([&] {
        return (sel.state_label()->text()) ==
               (QStringLiteral("Тендер UA-2026-01-01-000001-a не знайдено в Prozorro"));
    });
    ASSERT_EQ(sel.state_label()->text(),
              QStringLiteral("Тендер UA-2026-01-01-000001-a не знайдено в Prozorro"));
    EXPECT_FALSE(ctx.has_current());

    // An internal id is reported in other words than an unknown number: the label names the id and
    // then gives the error. The current tender stays unset in both cases.
    type_and_load(sel, QString::fromStdString(ID_B));
    ASSERT_TRUE(support::wait_until([&] {
        return sel.state_label()->text().startsWith(
            QString::fromStdString("Помилка завантаження " + ID_B + ": "));
    }));
    EXPECT_FALSE(ctx.has_current());
}

TEST_F(TenderContextTest, OneLoadAtATime)
{
    support::Reply slow = support::Reply::json(Json{{"id", ID_A}}.dump());
    // Holds the first load open long enough for the second click to arrive while it is still
    // running.
    slow.delay_ms = 300;
    m_fake.on("GET", "/api/tenders/" + TID_A + "/summary", slow);
    TenderContext ctx;
    TenderSelector sel(&ctx);
    sel.show();
    QSignalSpy changed(&ctx, &TenderContext::changed);

    type_and_load(sel, QString::fromStdString(TID_A));
    EXPECT_TRUE(ctx.loading());
    type_and_load(sel, QString::fromStdString(TID_B));
    support::wait_until([&] { return (changed.count()) == (1); });
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(ctx.current()["tenderID"], TID_A);
    // The click for B was dropped, not run beside the first load: by the time A has arrived, no
    // request for B's number has been sent.
    EXPECT_EQ(m_fake.count("GET", "/api/tenders/" + TID_B + "/summary"), 0);
}

TEST_F(TenderContextTest, TypedPartOfATitleChoosesItsOnlyEntry)
{
    const std::vector<Json> found = {light(ID_A, TID_A, "Ноутбуки для шкіл"),
                                     light(ID_B, TID_B, "Ноутбуки для лікарень")};
    // The source captures `found` by reference and is called again when the list is refreshed, so
    // the vector is declared before the context and outlives it.
    TenderContext ctx([&] { return found; });
    TenderSelector sel(&ctx);
    sel.show();
    QSignalSpy changed(&ctx, &TenderContext::changed);

    // Both titles contain this word when case is ignored, so the text is ambiguous: nothing is
    // chosen and the hint appears. The next text fits only B's title.
    type_and_load(sel, QStringLiteral("ноутбуки"));
    EXPECT_EQ(sel.state_label()->text(),
              QStringLiteral("Введіть номер UA-РРРР-ММ-ДД-NNNNNN-x або 32-символьний id"));
    EXPECT_EQ(changed.count(), 0);

    // A light entry is shown at once, then replaced by its full record.
    type_and_load(sel, QStringLiteral("ЛІКАРЕНЬ"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(ctx.current()["id"], ID_B);
    support::wait_until([&] { return (changed.count()) == (2); });
    ASSERT_EQ(changed.count(), 2);
    EXPECT_TRUE(ctx.current().value("_detailed", false));
}

// A chosen tender's label, longer than the box, shows from its start: the number and the title.
TEST_F(TenderContextTest, AChosenLongLabelShowsItsStart)
{
    const std::vector<Json> found = {
        light(ID_A, TID_A, "Реконструкція нежитлової будівлі " + std::string(40, 'x'))};
    TenderContext ctx([&] { return found; });
    TenderSelector sel(&ctx);
    // The label starts with a 22-character number and the title alone has 73 characters, so it
    // cannot fit in a box this wide.
    sel.resize(300, sel.sizeHint().height());
    sel.show();
    ctx.choose(found[0]);
    ASSERT_TRUE(sel.combo()->currentText().startsWith(QString::fromStdString(TID_A)));
    // A line edit scrolls to keep its cursor in view; with the cursor at the end, the box would
    // show the tail of the title instead of the number.
    EXPECT_EQ(sel.combo()->lineEdit()->cursorPosition(), 0);
}

TEST_F(TenderContextTest, ATenderInSearchAndFunnelIsListedOnceAndAFailingFunnelIsSkipped)
{
    const std::vector<Json> found = {light(ID_A, TID_A, "Ноутбуки для шкіл")};
    // Funnel rows name their ids `key` and `tender_id`, unlike search rows, yet both must be
    // recognised as the same tender for the two sources to share one entry.
    const std::vector<Json> funnel = {
        {{"key", ID_A}, {"tender_id", TID_A}, {"title", "Ноутбуки"}, {"amount", 120000}}};
    bool funnel_fails = false;
    TenderContext ctx([&] { return found; },
                      [&]() -> std::vector<Json> {
                          if (funnel_fails)
                              throw std::runtime_error("database is locked");
                          return funnel;
                      });
    TenderSelector sel(&ctx);
    // The list is already filled by the selector's constructor, with no call to `refresh`.
    ASSERT_EQ(sel.combo()->count(), 1);
    EXPECT_TRUE(sel.combo()->itemText(0).endsWith(QStringLiteral("  [пошук, воронка]")));

    funnel_fails = true;
    // The exception from the funnel must not leave `refresh`. The search entry stays, and only the
    // funnel's mark disappears from its label.
    sel.refresh();
    ASSERT_EQ(sel.combo()->count(), 1);
    EXPECT_TRUE(sel.combo()->itemText(0).endsWith(QStringLiteral("  [пошук]")));
}

// Opening the list again with nothing changed keeps the list as it was built; a new search
// result or another current tender builds it again.
TEST_F(TenderContextTest, TheListIsBuiltAgainOnlyWhenItsInputsChange)
{
    std::vector<Json> found = {light(ID_A, TID_A, "Ноутбуки для шкіл")};
    TenderContext ctx([&] { return found; });
    TenderSelector sel(&ctx);
    // Taken after the selector has built its first list, so later differences count rebuilds
    // alone.
    const auto built = ctx.list_revision();
    sel.refresh();
    sel.refresh();
    EXPECT_EQ(ctx.list_revision(), built);
    ASSERT_EQ(sel.combo()->count(), 1);

    found.push_back(light(ID_B, TID_B, "Ноутбуки для лікарень"));
    sel.refresh();
    EXPECT_EQ(ctx.list_revision(), built + 1);
    ASSERT_EQ(sel.combo()->count(), 2);

    // No `refresh` follows: the change of the current tender is enough to rebuild the list. B was
    // second in the search result, and being current moves it to row 0.
    ctx.set(found[1]);
    EXPECT_EQ(ctx.list_revision(), built + 2);
    EXPECT_EQ(sel.combo()->currentIndex(), 0);
    EXPECT_TRUE(sel.combo()->itemText(0).endsWith(QStringLiteral("  [поточний, пошук, недавні]")));
}

// A load that ends after the user picked another tender does not take the choice back.
TEST_F(TenderContextTest, LateLoadDoesNotReplaceALaterChoice)
{
    support::Reply slow = support::Reply::json(Json{{"id", ID_A}}.dump());
    slow.delay_ms = 300;
    m_fake.on("GET", "/api/tenders/" + TID_A + "/summary", slow);
    TenderContext ctx;
    QSignalSpy busy(&ctx, &TenderContext::busy);
    // This load of A waits on the slow summary while B is set below, so A's record arrives when
    // the choice is already another one.
    ctx.load(Json{{"tenderID", TID_A}});
    Json b = light(ID_B, TID_B, "Ноутбуки для лікарень");
    b["_detailed"] = true;
    ctx.set(b);
    ASSERT_TRUE(support::wait_until([&] { return !ctx.loading(); }));
    // Makes sure the late load really went on to request A's full record; otherwise B would stay
    // current simply because nothing came to replace it.
    support::wait_until([&] { return (m_fake.count("GET", "/api/2.5/tenders/" + ID_A)) == (1); });
    ASSERT_EQ(m_fake.count("GET", "/api/2.5/tenders/" + ID_A), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(ctx.current()["id"], ID_B);
    EXPECT_TRUE(busy.last().at(0).toString().isEmpty());
}

// An id typed by hand opens the completer over the listed tenders; the first click on
// «Завантажити» closes it and loads that id, as a user's click reaches the window with the popup open.
TEST_F(TenderContextTest, TheFirstClickOnLoadWithTheCompleterOpenLoadsTheTypedId)
{
    const std::vector<Json> found = {light(ID_A, TID_A, "Ноутбуки для шкіл"),
                                     light(ID_B, TID_B, "Ноутбуки для лікарень")};
    TenderContext ctx([&] { return found; });
    ctx.choose(found[1]);
    // Without this wait, B's load could still be running when the button is clicked, and a click
    // during a load is ignored.
    ASSERT_TRUE(support::wait_until([&] { return !ctx.loading(); })); // B's full record is in
    TenderSelector sel(&ctx);
    sel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sel));
    QLineEdit* edit = sel.combo()->lineEdit();
    edit->setFocus();
    // The box shows B's label at this point; it must be emptied so that the typed number is the
    // whole text.
    edit->clear();
    QTest::keyClicks(edit, QString::fromStdString(TID_A));
    QWidget* popup = sel.combo()->completer()->popup();
    ASSERT_TRUE(support::wait_until([&] { return popup->isVisible(); }));

    QWidget* button = sel.load_button();
    // Sent to the window rather than to the button, so that Qt's handling of open popups sees the
    // click first. The button's centre is therefore converted to window coordinates.
    QTest::mouseClick(sel.windowHandle(), Qt::LeftButton, {}, button->mapTo(&sel, button->rect().center()));
    EXPECT_FALSE(popup->isVisible());
    ASSERT_TRUE(support::wait_until([&] { return ctx.current().value("id", "") == ID_A; }))
        << sel.state_label()->text().toStdString();
}

TEST_F(TenderContextTest, PickingFromTheCompleterChoosesThatEntry)
{
    const std::vector<Json> found = {light(ID_A, TID_A, "Ноутбуки для шкіл"),
                                     light(ID_B, TID_B, "Ноутбуки для лікарень")};
    TenderContext ctx([&] { return found; });
    TenderSelector sel(&ctx);
    sel.show();
    QCompleter* completer = sel.combo()->completer();
    ASSERT_NE(completer, nullptr);
    // The fragment stands inside B's title and in another case, so one match shows that completion
    // searches within labels and ignores case.
    completer->setCompletionPrefix(QStringLiteral("ЛІКАР"));
    ASSERT_EQ(completer->completionCount(), 1);
    // Row 0 here counts the filtered matches, not the full list, where B comes second. The
    // selector has to map the index back, or it would choose A.
    emit completer->activated(completer->completionModel()->index(0, 0));
    ASSERT_TRUE(ctx.has_current());
    EXPECT_EQ(ctx.current()["id"], ID_B);
}

} // namespace
