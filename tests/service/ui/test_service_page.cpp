// The settings page "Сервіс": the update address and the check against a fake update server,
// backups made and restored through the page's jobs, the journal shown masked, the error report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zip.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include "core/maintenance.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "service/ui/service_page.h"
#include "service/ui/update.h"
#include "service/updater.h"
#include "support/fake_server.h"
#include "support/fake_services.h"
#include "support/outside_text.h"
#include "support/wait.h"

using service_page::ServiceWidget;
using support::Reply;

namespace {

// Path without a host: it follows server.url() in a stored address, and it is the key for the fake
// server's replies and request counts.
const char* const MANIFEST = "/downloads/manifest.json";

// Matches the whole text, so "Оновити" does not find "⬆ Оновити…". With no match it records a
// non-fatal failure naming the text and returns null.
QPushButton* button(QWidget* root, const QString& text)
{
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    ADD_FAILURE() << text.toStdString();
    return nullptr;
}

// Fixture that answers the page's prompts from its own fields and records them in order, so a test
// can check what was asked as well as what happened.
class ServicePage : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(server, {"update"});
        // Answers on the spot, so no dialog waits for a user. answer_yes and path_answer are read
        // when the prompt comes, so a test may change them between two calls.
        previous = common::set_prompt_hook([this](const common::Prompt& p) -> QVariant {
            prompts.push_back(p);
            if (p.kind == QStringLiteral("question"))
                return answer_yes;
            // An empty path_answer gives an invalid QVariant, not a valid one holding an empty
            // string, so no path is handed back.
            if (p.kind == QStringLiteral("open_path") || p.kind == QStringLiteral("save_path"))
                return path_answer.isEmpty() ? QVariant() : QVariant(path_answer);
            return {};
        });
    }
    void TearDown() override
    {
        // The hook captures this, so it has to be replaced before the fixture is destroyed.
        common::set_prompt_hook(previous);
        // The held update outlives a page; a default UpdateInfo clears it so that the next test's
        // page starts with an empty status.
        updater::hold_update(updater::UpdateInfo());
        FakeServicesTest::TearDown();
    }

    // The kinds and titles of the prompts so far, as "kind:title".
    std::vector<std::string> asked() const
    {
        // Comparing the whole list checks the order of the prompts and also that no further one
        // was shown.
        std::vector<std::string> out;
        for (const auto& p : prompts)
            out.push_back(util::ss(p.kind + QStringLiteral(":") + p.title));
        return out;
    }
    // Waits up to 15 s for the page's job to end and returns false on a timeout. It is true at
    // once when no job is running, so call it after the action that starts one.
    static bool idle(const ServiceWidget& page)
    {
        return support::wait_until([&] { return !page.busy(); }, 15000);
    }

    support::FakeServer server;
    std::vector<common::Prompt> prompts;
    bool answer_yes = true;
    QString path_answer;
    common::PromptHook previous;
};

TEST_F(ServicePage, SavingTheUpdateAddressFollowsItsRules)
{
    struct Case
    {
        const char* name;
        std::string typed;
        // Empty in two cases: the built-in address and an emptied field are both stored as "".
        // opt_out is what tells them apart, false for the first and true for the second.
        std::string stored_url;
        bool opt_out;
        std::string status;
    };
    const std::string fallback = updater::default_update_url();
    const Case cases[] = {
        {"built-in", fallback, "", false, "Збережено."},
        {"emptied", "  ", "", true, "Збережено. Перевірку оновлень вимкнено."},
        {"capital scheme", "HTTPS://mirror.example/m.json", "HTTPS://mirror.example/m.json", false,
         "Збережено."},
        {"outside http", "http://mirror.example/m.json", "http://mirror.example/m.json", false, "Збережено."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an old address with the opt-out off, so a save that wrote nothing,
        // or a value left by the case before, shows up as a mismatch.
        storage::update_section("maintenance",
                                {{"update_url", "https://old.example/m.json"}, {"update_opt_out", false}});
        ServiceWidget page;
        page.url_edit()->setText(util::qs(c.typed));
        page.check_on_start_box()->setChecked(false);
        EXPECT_TRUE(page.save_update());
        const Json cfg = maintenance::maint_cfg();
        EXPECT_EQ(cfg["update_url"], c.stored_url);
        EXPECT_EQ(cfg["update_opt_out"], c.opt_out);
        EXPECT_EQ(cfg["update_check_on_start"], false);
        EXPECT_EQ(page.update_status()->text(), util::qs(c.status));
        // The next start shows what is in force: the built-in address, or nothing after an opt-out.
        ServiceWidget again;
        EXPECT_EQ(again.url_edit()->text(), util::qs(c.opt_out              ? ""
                                                     : c.stored_url.empty() ? fallback
                                                                            : c.stored_url));
    }
    // Accepted addresses and the opt-out are reported in the status line alone, with no prompt.
    EXPECT_TRUE(prompts.empty());
}

TEST_F(ServicePage, ARefusedAddressStoresNothingAndTheCheckUsesTheOneStoredBefore)
{
    // 6.1.2 is the version the program reports as its own in these tests, so this manifest offers
    // nothing to download.
    server.on("GET", MANIFEST, Reply::json(R"({"version": "6.1.2"})"));
    storage::update_section("maintenance", {{"update_url", server.url() + MANIFEST}});
    ServiceWidget page;
    page.url_edit()->setText(QStringLiteral("ftp://files.example/m.json"));
    // check_now() first tries to save what is typed. The ftp address is refused with one warning,
    // and the check then goes on with the stored address.
    page.check_now();
    EXPECT_EQ(asked(), std::vector<std::string>{"warning:Оновлення"});
    EXPECT_EQ(prompts[0].text, QStringLiteral("Адреса має починатися з https://"));
    EXPECT_EQ(maintenance::maint_cfg()["update_url"], server.url() + MANIFEST);
    // The one request proves which address was used, since the fake server is reachable through
    // the stored one and not through the typed one.
    ASSERT_TRUE(support::wait_until([&] { return server.count("GET", MANIFEST) == 1; }));
    // The server counts a request before the page has handled the reply, so a second wait lets
    // "Перевіряю…" give way to the result.
    ASSERT_TRUE(
        support::wait_until([&] { return page.update_status()->text() != QStringLiteral("Перевіряю…"); }));
    EXPECT_FALSE(page.update_status()->text().isEmpty());
    EXPECT_TRUE(page.download_button()->isHidden());
}

// The change log under the result shows its first 600 characters, an emoji counting as one.
TEST_F(ServicePage, TheChangeLogShownIsCutAtSixHundredCharactersEachEmojiCountingOnce)
{
    ServiceWidget page;
    updater::UpdateInfo info;
    info.status = "new";
    info.message = "Доступна нова версія 6.3 (у вас 6.1.2).";
    std::string log, shown;
    // The rocket is one character but two UTF-16 units in a QString and four bytes in UTF-8. The
    // expected 600 are 1200 units or 2400 bytes, so a cut at 600 units would leave 300 rockets and
    // one at 600 bytes would leave 150.
    for (int i = 0; i < 700; ++i) {
        log += "🚀";
        if (i < 600)
            shown += "🚀";
    }
    info.changelog_text = log;
    page.show_update(info);
    EXPECT_EQ(page.update_status()->text(), QString::fromStdString(info.message + "\n" + shown));
    updater::hold_update({}); // the page held the result
}

// A new version the start-up check found, before or after the page was built, shows in the
// page's status line beside "⬆ Оновити…", as if checked here.
TEST_F(ServicePage, ANewVersionFoundAtStartShowsInTheStatusLine)
{
    updater::UpdateInfo info;
    info.status = "new";
    info.message = "Доступна нова версія 6.3 (у вас 6.1.2).";
    info.notes = "Швидше";
    const QString text = QString::fromStdString(info.message + "\nШвидше");
    // First order of events: the result is already held when the page is built, so the constructor
    // has to pick it up.
    updater::hold_update(info);
    {
        ServiceWidget before;
        EXPECT_EQ(before.update_status()->text(), text);
        EXPECT_FALSE(before.download_button()->isHidden());
    }
    // Second order: with nothing held, the new page starts with an empty status and the result
    // reaches it later. That may take a turn of the event loop, hence the wait.
    updater::hold_update({});
    ServiceWidget page;
    EXPECT_TRUE(page.update_status()->text().isEmpty());
    updater::hold_update(info);
    EXPECT_TRUE(support::wait_until([&] { return page.update_status()->text() == text; }));
    EXPECT_FALSE(page.download_button()->isHidden());
    updater::hold_update({});
}

TEST_F(ServicePage, AnOptOutStopsTheCheckBeforeItAsks)
{
    ServiceWidget page;
    // An empty field means an opt-out once check_now() saves it, so the call ends there.
    page.url_edit()->clear();
    page.check_now();
    // The text is still the one from saving and not "Перевіряю…", which shows that no check was
    // begun; the request count alone could be read too early.
    EXPECT_EQ(page.update_status()->text(), QStringLiteral("Збережено. Перевірку оновлень вимкнено."));
    EXPECT_EQ(server.count("GET", MANIFEST), 0);
}

TEST_F(ServicePage, ANewVersionOpensTheDialogAndALaterLatestHidesTheUpdateButton)
{
    server.on("GET", MANIFEST, Reply::json(R"({"version": "6.3", "notes": "Швидше"})"));
    ServiceWidget page;
    QString shown;
    QTimer closer;
    // The update dialog is modal and would hold up the wait below. The timer keeps firing inside
    // the dialog's own event loop, so it can read the notes and close the dialog.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // The cast gives null when no modal window is open or it is of another type, and that tick
        // does nothing.
        if (auto* d = qobject_cast<update_ui::UpdateDialog*>(QApplication::activeModalWidget())) {
            shown = d->browser()->toPlainText().trimmed();
            d->reject();
        }
    });
    closer.start(50);
    page.check_now();
    ASSERT_TRUE(support::wait_until([&] { return !shown.isEmpty(); }, 15000));
    closer.stop();
    EXPECT_EQ(shown, QStringLiteral("Швидше"));
    EXPECT_TRUE(page.update_status()->text().endsWith(QStringLiteral("\nШвидше")));
    EXPECT_FALSE(page.download_button()->isHidden());

    // The new reply replaces the earlier one for the same path. With the program's own version the
    // page must withdraw the offer: the button hides and the held update is dropped.
    server.on("GET", MANIFEST, Reply::json(R"({"version": "6.1.2"})"));
    page.check_now();
    ASSERT_TRUE(support::wait_until([&] { return page.download_button()->isHidden(); }, 15000));
    EXPECT_FALSE(updater::held_update().has_value());
}

// The manifest's version and notes are the update server's texts: the status line shows them as
// written and loads no image.
TEST_F(ServicePage, TheUpdateStatusShowsTheServersTextsAsWritten)
{
    support::MemoryCap cap;
    ServiceWidget page;
    page.resize(900, 700);
    page.show();
    // The text goes into the message and the notes, so it is expected twice: at the end of the
    // first line and again below it.
    for (const std::string& text : support::HOSTILE_TEXTS) {
        updater::UpdateInfo info;
        info.status = "new";
        info.latest = text;
        info.message = "Доступна версія " + text;
        info.notes = text;
        page.show_update(info);
        // A label that took the text for rich text would swallow its markup and break this
        // equality.
        EXPECT_EQ(support::shown(page.update_status()).toStdString(), info.message + "\n" + text);
    }
}

// A 600-character note without blanks wraps within the page: the backup table and the buttons
// stay in a 900 px window instead of being pushed off it.
TEST_F(ServicePage, ALongUpdateNoteWithoutBlanksWrapsWithinThePage)
{
    ServiceWidget page;
    page.resize(900, 700);
    page.show();
    // The page may need more than 900 px even without a note. The limit is then the larger value:
    // 850 before gives 900, while 940 before gives 940.
    const int before = page.minimumSizeHint().width();
    updater::UpdateInfo info;
    info.status = "new";
    info.message = "Доступна версія 6.2.0";
    info.notes = std::string(600, 'x');
    page.show_update(info);
    EXPECT_LE(page.minimumSizeHint().width(), std::max(before, 900));
    // The label may carry zero-width spaces (U+200B) as places to break the line. They are removed
    // here so that the 600 letters compare equal.
    EXPECT_EQ(support::shown(page.update_status()).remove(QChar(0x200B)).toStdString(),
              info.message + "\n" + info.notes);
}

TEST_F(ServicePage, TheWeeklySwitchIsStoredAtOnce)
{
    ServiceWidget page;
    EXPECT_TRUE(page.auto_backup_box()->isChecked());
    // No save call follows: the switch itself writes the setting, and a page built afterwards
    // reads it back.
    page.auto_backup_box()->setChecked(false);
    EXPECT_EQ(maintenance::maint_cfg()["auto_backup"], false);
    EXPECT_FALSE(ServiceWidget().auto_backup_box()->isChecked());
}

TEST_F(ServicePage, BackupAndRestoreRoundTrip)
{
    ServiceWidget page;
    EXPECT_EQ(page.backup_table()->rowCount(), 0);
    EXPECT_EQ(page.backup_status()->text(), QStringLiteral("Копій: 0. Остання: ще не створювалась"));
    // Without a selected row the page shows an info prompt and asks no question.
    page.restore_selected();
    ASSERT_EQ(asked(), std::vector<std::string>{"info:Відновлення"});
    EXPECT_EQ(prompts[0].text, QStringLiteral("Виберіть копію в таблиці."));
    prompts.clear();

    // A marker for the state of the data: the copy is made while it says "before", it is then
    // changed to "after", and a restore must bring "before" back.
    storage::set_setting("round_trip", "before");
    QTest::mouseClick(button(&page, QStringLiteral("Створити копію зараз")), Qt::LeftButton);
    // Read straight after the click, while the backup still counts as running; a restore must not
    // be startable during that time.
    EXPECT_TRUE(page.busy());
    EXPECT_FALSE(button(&page, QStringLiteral("Відновити з вибраної"))->isEnabled());
    ASSERT_TRUE(idle(page));
    ASSERT_EQ(page.backup_table()->rowCount(), 1);
    EXPECT_EQ(page.backup_table()->item(0, 1)->text(), QStringLiteral("вручну"));
    EXPECT_TRUE(page.backup_table()->item(0, 2)->text().endsWith(QStringLiteral(" МБ")));
    // The first column shows a readable text and keeps the copy's full path under Qt::UserRole.
    const QString copy = page.backup_table()->item(0, 0)->data(Qt::UserRole).toString();
    EXPECT_EQ(page.backup_status()->text(), QStringLiteral("Копію створено: ") + copy);
    EXPECT_TRUE(button(&page, QStringLiteral("Відновити з вибраної"))->isEnabled());
    EXPECT_TRUE(prompts.empty());

    storage::set_setting("round_trip", "after");
    QSignalSpy restored(&page, &ServiceWidget::restored);
    page.backup_table()->setCurrentCell(0, 1);
    // The first attempt is declined: the question appears once and the marker keeps the value
    // "after".
    answer_yes = false;
    page.restore_selected();
    ASSERT_TRUE(idle(page));
    ASSERT_EQ(asked(), std::vector<std::string>{"question:Відновлення"});
    EXPECT_TRUE(prompts[0].text.contains(QFileInfo(copy).fileName() + QStringLiteral("?")));
    EXPECT_EQ(storage::get_setting("round_trip"), "after");
    prompts.clear();

    answer_yes = true;
    page.restore_selected();
    // Waits for the signal and not for idle(), because the signal stands for a restore that went
    // through.
    ASSERT_TRUE(support::wait_until([&] { return restored.count() == 1; }, 15000));
    EXPECT_EQ(asked(), (std::vector<std::string>{"question:Відновлення", "info:Відновлення"}));
    // The path of the safety copy follows this text and differs between runs, so just the
    // beginning is compared.
    EXPECT_TRUE(prompts[1].text.startsWith(QStringLiteral("Дані відновлено. Попередній стан збережено:\n")));
    EXPECT_EQ(storage::get_setting("round_trip"), "before");
    // The safety copy holds the state the restore replaced.
    ASSERT_EQ(page.backup_table()->rowCount(), 2);
    // The kinds are gathered from both rows because the test does not rely on how the table sorts
    // them.
    QStringList kinds;
    for (int r = 0; r < 2; ++r)
        kinds << page.backup_table()->item(r, 1)->text();
    EXPECT_TRUE(kinds.contains(QStringLiteral("перед відновленням")));
}

TEST_F(ServicePage, AFileThatIsNoBackupIsRefusedBeforeAnyQuestion)
{
    const std::string junk = path("not_a_backup.db");
    // The temporary stream is destroyed at the end of this statement, so the text is written out
    // and the file closed before the page opens it.
    std::ofstream(junk) << "not a database at all, just some text to refuse";
    path_answer = util::qs(junk);
    storage::set_setting("kept", "yes");
    ServiceWidget page;
    QSignalSpy restored(&page, &ServiceWidget::restored);
    page.restore_from_file();
    ASSERT_TRUE(idle(page));
    // No "question" in the list: the file is examined before the user is asked to confirm, so a
    // bad file cannot reach the restore.
    EXPECT_EQ(asked(), (std::vector<std::string>{"open_path:Файл резервної копії", "warning:Відновлення"}));
    EXPECT_EQ(prompts[0].filters, QStringLiteral("База (*.db)"));
    EXPECT_EQ(restored.count(), 0);
    EXPECT_EQ(storage::get_setting("kept"), "yes");
    EXPECT_EQ(page.backup_table()->rowCount(), 0); // no safety copy either
}

TEST_F(ServicePage, TheJournalIsShownMaskedAndItsReportIsAZip)
{
    ServiceWidget page;
    EXPECT_EQ(page.journal_view()->toPlainText(), QStringLiteral("Помилок не зафіксовано 👍"));

    maintenance::log_error("ключ xai-abcdefghijklmnop1234 відхилено", "[тест]");
    // The page was built before the entry was logged, so the journal is read again through its
    // button.
    QTest::mouseClick(button(&page, QStringLiteral("Оновити")), Qt::LeftButton);
    const QString text = page.journal_view()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("відхилено")));
    // The key's body must be gone while "відхилено" stays, so masking alters the secret and keeps
    // the rest of the message.
    EXPECT_FALSE(text.contains(QStringLiteral("abcdefghijklmnop")));

    const std::string zip_path = path("report.zip");
    path_answer = util::qs(zip_path);
    page.save_report();
    ASSERT_TRUE(idle(page));
    ASSERT_EQ(asked(), (std::vector<std::string>{"save_path:Зберегти звіт про помилку", "info:Звіт"}));
    // For a save prompt, text holds the suggested file name; its middle part varies, so the two
    // ends are checked.
    EXPECT_TRUE(prompts[0].text.startsWith(QStringLiteral("prozorro_bugreport_")));
    EXPECT_TRUE(prompts[0].text.endsWith(QStringLiteral(".zip")));
    EXPECT_TRUE(prompts[1].text.startsWith(util::qs("Звіт збережено:\n" + zip_path)));
    int err = 0;
    zip_t* zip = zip_open(zip_path.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(zip, nullptr);
    // zip_name_locate returns an index from 0, or -1 when the name is absent, so 0 counts as
    // found.
    EXPECT_GE(zip_name_locate(zip, "error.log", 0), 0);
    EXPECT_GE(zip_name_locate(zip, "system.txt", 0), 0);
    zip_close(zip);
    prompts.clear();

    // answer_yes is still true, so the question is confirmed, the log file is removed and the view
    // returns to its empty text.
    page.clear_journal();
    EXPECT_EQ(asked(), std::vector<std::string>{"question:Журнал"});
    EXPECT_EQ(page.journal_view()->toPlainText(), QStringLiteral("Помилок не зафіксовано 👍"));
    EXPECT_FALSE(std::filesystem::exists(maintenance::error_log_path()));
}

} // namespace
