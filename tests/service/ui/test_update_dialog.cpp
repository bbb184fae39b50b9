// The update dialog and the feedback dialog offscreen, against a fake update server, with the
// process starter and the program's quit replaced.
#include <memory>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QComboBox>
#include <QLineEdit>
#include <QTextBrowser>

#include "core/net.h"
#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "service/ui/service_pages.h"
#include "service/ui/update.h"
#include "service/updater.h"
#include "support/fake_server.h"
#include "support/prompts.h"
#include "support/wait.h"

using support::Reply;
using update_ui::FeedbackDialog;
using update_ui::UpdateDialog;

namespace {

// Fills only the status; the registry test holds this result to show that the page factory then
// yields no dialog.
updater::UpdateInfo latest_result()
{
    updater::UpdateInfo i;
    i.status = "latest";
    return i;
}

// The digest as 64 lowercase hex characters, the form in which the asset carries its expected
// checksum.
std::string sha(const std::string& data)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

class UpdateDialogTest : public support::PromptedTest
{
protected:
    void SetUp() override
    {
        PromptedTest::SetUp();
        // The setter hands back the launcher it replaces. That one is kept for TearDown, because
        // the lambda captures `this` and must not stay installed once the fixture is destroyed.
        // The quit hook follows the same rule.
        previous_launcher =
            updater::set_launcher([this](const updater::Launch& l) { launches.push_back(l); });
        previous_quit = update_ui::set_quit_hook([this] { ++quits; });
        // info() takes the size and digest from these bytes and serve_slowly() cuts them up, so
        // they must be in place before either is called.
        data = std::string(700000, 'k');
    }
    void TearDown() override
    {
        updater::set_launcher(previous_launcher);
        update_ui::set_quit_hook(previous_quit);
        PromptedTest::TearDown();
    }

    // A new version whose Windows installer the fake server holds (a key whose installation only
    // starts a process, which the test records).
    updater::UpdateInfo info(bool with_asset = true)
    {
        updater::UpdateInfo i;
        i.status = "new";
        i.latest = "6.2";
        i.current = "6.1.2";
        i.key = "windows";
        // The size and digest describe `data`, not what the server sends, so a test provokes a
        // failed check simply by serving other bytes at the same path.
        if (with_asset)
            i.asset = updater::UpdateAsset{"setup.exe", sha(data), static_cast<std::int64_t>(data.size()),
                                           server.url() + "/downloads/setup.exe"};
        return i;
    }
    // Spreads the body over time so that a test can act in mid-transfer: 700000 bytes in steps of
    // 100000 give seven chunks, and with 60 ms between them the download lasts roughly 0.4 s.
    void serve_slowly()
    {
        Reply slow;
        slow.content_type = "application/octet-stream";
        for (std::size_t at = 0; at < data.size(); at += 100000)
            slow.chunks.push_back(data.substr(at, 100000));
        slow.chunk_delay_ms = 60;
        server.on("GET", "/downloads/setup.exe", slow);
    }
    // Counts the questions asked so far, which tells a repeated question from a single one;
    // has_prompt() only says that a prompt came up at least once.
    int questions() const
    {
        int n = 0;
        for (const auto& p : prompts)
            n += p.kind == QStringLiteral("question");
        return n;
    }
    // Both the kind and the whole text must match. It looks at what is already recorded and does
    // not wait, so call it after the prompt is known to have come.
    bool has_prompt(const QString& kind, const QString& text) const
    {
        for (const auto& p : prompts)
            if (p.kind == kind && p.text == text)
                return true;
        return false;
    }

    support::FakeServer server;
    std::string data;
    std::vector<updater::Launch> launches;
    int quits = 0;
    updater::Launcher previous_launcher;
    update_ui::QuitHook previous_quit;
};

// Compared as a whole by has_prompt(), so any change to the dialog's wording, line break included,
// has to be made here too.
const QString INSTALL_QUESTION =
    QStringLiteral("Файл перевірено. Встановити зараз?\n"
                   "Програма закриється; незбережені зміни в діалогах буде втрачено.");

} // namespace

// info() sets no download_url, and page_button() is null here; the next test sets one and gets the
// button.
TEST_F(UpdateDialogTest, WithoutAnAssetOnlyLaterLeadsOn)
{
    UpdateDialog d(info(false));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Оновлення Корвелін"));
    EXPECT_FALSE(d.download_button()->isEnabled());
    EXPECT_EQ(d.page_button(), nullptr);
    EXPECT_EQ(
        d.info_label()->text(),
        QStringLiteral(
            "Для вашої системи автоматичне завантаження недоступне — відкрийте сторінку завантаження."));
    EXPECT_EQ(d.browser()->toPlainText().trimmed(), QStringLiteral("Журнал змін недоступний."));
    // isHidden() is used because this dialog is never shown: isVisible() would be false for every
    // child, whether or not the dialog had hidden it.
    EXPECT_TRUE(d.progress_bar()->isHidden());
    EXPECT_TRUE(d.cancel_button()->isHidden());
}

TEST_F(UpdateDialogTest, ChangeLogMarkupIsShownAsText)
{
    auto i = info();
    // If the line were inserted as HTML, toPlainText() would return it without its tags. Finding
    // the tags in the plain text proves that they were escaped.
    i.changelog = {{"6.2", "2026-12-01", {"<b>жирно</b> & <script>x</script>"}}};
    i.download_url = "https://upd.example/#download";
    UpdateDialog d(i);
    const QString text = d.browser()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("<b>жирно</b> & <script>x</script>"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Версія 6.2 2026-12-01")));
    // 700000 bytes round to 0.7 whether a megabyte is taken as 1000000 or 1048576 bytes, so this
    // does not pin down the divisor.
    EXPECT_EQ(d.info_label()->text(), QStringLiteral("Файл: setup.exe · 0.7 МБ · перевірка SHA-256"));
    ASSERT_NE(d.page_button(), nullptr);
    EXPECT_EQ(d.page_button()->text(), QStringLiteral("Сторінка завантаження"));
}

TEST_F(UpdateDialogTest, NoThenInstallAsksAgainForTheSameFileThenInstallsAndQuits)
{
    server.on("GET", "/downloads/setup.exe", Reply::text(data, 200, "application/octet-stream"));
    // Must be set before the download starts, since the question comes by itself when the file has
    // been checked.
    answer_yes = false;
    UpdateDialog d(info());
    d.show();
    d.download_button()->click();
    EXPECT_FALSE(d.download_button()->isEnabled());
    EXPECT_FALSE(d.progress_bar()->isHidden());
    // The click only starts the download. The question arrives later through the event loop, so
    // the test has to wait for it.
    ASSERT_TRUE(support::wait_until([&] { return questions() == 1; }));
    EXPECT_TRUE(has_prompt(QStringLiteral("question"), INSTALL_QUESTION));
    EXPECT_EQ(d.info_label()->text(), QStringLiteral("✓ Завантажено, SHA-256 збігається."));
    EXPECT_EQ(d.download_button()->text(), QStringLiteral("Встановити"));
    EXPECT_TRUE(d.download_button()->isEnabled());
    EXPECT_TRUE(launches.empty());

    answer_yes = true;
    d.download_button()->click();
    // No wait is needed this time: the file is already checked, so the click asks, launches and
    // quits before it returns. The request count below stays at 1, which shows that the held file
    // was used again.
    EXPECT_EQ(questions(), 2);
    EXPECT_EQ(server.count("GET", "/downloads/setup.exe"), 1);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].args, (std::vector<std::string>{"/SP-", "/CLOSEAPPLICATIONS"}));
    EXPECT_TRUE(has_prompt(
        QStringLiteral("info"),
        QStringLiteral("Запущено інсталятор нової версії. Програма закриється — дані збережуться.")));
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(quits, 1);
}

TEST_F(UpdateDialogTest, AFailedDownloadIsShownAndCanBeTriedAgain)
{
    // This body is 12 bytes long against the 700000 announced. Its digest is wrong as well, but
    // the size mismatch is the one reported.
    server.on("GET", "/downloads/setup.exe", Reply::text("not the file", 200, "application/octet-stream"));
    UpdateDialog d(info());
    d.show();
    d.download_button()->click();
    ASSERT_TRUE(support::wait_until([&] { return d.info_label()->text().startsWith(QStringLiteral("⚠ ")); }));
    EXPECT_EQ(d.info_label()->text(),
              QStringLiteral("⚠ Розмір не збігається (12 ≠ 700000 байт) — файл пошкоджено."));
    EXPECT_TRUE(d.download_button()->isEnabled());
    EXPECT_TRUE(d.cancel_button()->isHidden());
    EXPECT_FALSE(d.progress_bar()->isHidden());
    EXPECT_EQ(questions(), 0);
}

// Cancelling gives two messages in turn: the plain one as soon as the button is clicked, then the
// one with the warning sign once the download itself has ended.
TEST_F(UpdateDialogTest, CancelEndsWithTheCancelMessage)
{
    serve_slowly();
    UpdateDialog d(info());
    d.show();
    d.download_button()->click();
    // A bar above zero means that data is arriving, so the cancel hits a running transfer and not
    // one that has yet to begin.
    ASSERT_TRUE(support::wait_until([&] { return d.progress_bar()->value() > 0; }));
    d.cancel_button()->click();
    EXPECT_EQ(d.info_label()->text(), QStringLiteral("Завантаження скасовано."));
    EXPECT_TRUE(d.download_button()->isEnabled());
    ASSERT_TRUE(support::wait_until(
        [&] { return d.info_label()->text() == QStringLiteral("⚠ Завантаження скасовано."); }));
    EXPECT_EQ(questions(), 0);
}

// The download outlives the dialog that started it. The answer is left at the fixture's default,
// which has to be yes for the launch and quit expected below.
TEST_F(UpdateDialogTest, ClosedMidDownloadTheInstallQuestionIsStillAsked)
{
    serve_slowly();
    auto dialog = std::make_unique<UpdateDialog>(info());
    dialog->show();
    dialog->download_button()->click();
    ASSERT_TRUE(support::wait_until([&] { return dialog->progress_bar()->value() > 0; }));
    dialog->reject();
    dialog.reset(); // the caller's dialog is gone; the download is not

    // A dialog opened again follows the running download rather than starting another.
    {
        // This second dialog is destroyed at the end of the block, so no update dialog exists when
        // the question is asked.
        UpdateDialog again(info());
        EXPECT_FALSE(again.download_button()->isEnabled());
        EXPECT_FALSE(again.cancel_button()->isHidden());
    }
    // Quitting is the step waited for; the question and the launch are then checked without
    // waiting again.
    ASSERT_TRUE(support::wait_until([&] { return quits == 1; }, 15000));
    EXPECT_TRUE(has_prompt(QStringLiteral("question"), INSTALL_QUESTION));
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_TRUE(launches[0].program.ends_with("/updates/setup.exe"));
    EXPECT_EQ(server.count("GET", "/downloads/setup.exe"), 1);
}

TEST_F(UpdateDialogTest, RegistryOpensTheHeldNewVersionAndTheFeedbackForm)
{
    service_pages::register_pages();
    // The held update is shared by the whole process and decides what the factory returns: nothing
    // for "latest", a dialog for "new". The last line of the test puts "latest" back so that later
    // tests do not find a new version.
    updater::hold_update(latest_result());
    EXPECT_EQ(pages::make_dialog(dialogs::UPDATE, nullptr), nullptr);
    updater::hold_update(info());
    std::unique_ptr<QDialog> update(pages::make_dialog(dialogs::UPDATE, nullptr));
    ASSERT_NE(qobject_cast<UpdateDialog*>(update.get()), nullptr);
    std::unique_ptr<QDialog> feedback(pages::make_dialog(dialogs::FEEDBACK, nullptr));
    ASSERT_NE(qobject_cast<FeedbackDialog*>(feedback.get()), nullptr);
    updater::hold_update(latest_result());
}

TEST_F(UpdateDialogTest, FeedbackShowsRefusalsAndClosesOnceSent)
{
    server.on("POST", "/api/feedback", Reply::json("{}"));
    FeedbackDialog d(server.url() + "/api/feedback");
    d.show();
    ASSERT_EQ(d.kind_box()->count(), 4);
    EXPECT_EQ(d.kind_box()->itemText(0), QStringLiteral("Ідея / побажання"));
    d.kind_box()->setCurrentIndex(1);
    // Without its spaces this text has only two characters and is refused. The refusal arrives
    // after the click returns, with the button enabled again, and the typed text is kept as it
    // was, spaces included.
    d.message_edit()->setPlainText(QStringLiteral(" ok "));
    d.send_button()->click();
    EXPECT_FALSE(d.send_button()->isEnabled());
    ASSERT_TRUE(support::wait_until([&] { return d.send_button()->isEnabled(); }));
    EXPECT_EQ(d.status_label()->text(), QStringLiteral("⚠ Напишіть, будь ласка, хоча б кілька слів."));
    EXPECT_EQ(d.message_edit()->toPlainText(), QStringLiteral(" ok "));

    d.message_edit()->setPlainText(QStringLiteral("Кнопка експорту не працює"));
    d.email_edit()->setText(QStringLiteral("me@example.com"));
    d.send_button()->click();
    ASSERT_TRUE(support::wait_until([&] { return d.result() == QDialog::Accepted; }));
    EXPECT_TRUE(has_prompt(QStringLiteral("info"), QStringLiteral("Дякуємо! Відгук надіслано.")));
    // The address was typed only after the refusal, so finding it in the first request proves that
    // the refused message never reached the server.
    const Json body = Json::parse(server.requests().at(0).body);
    // The form sends a fixed code for the chosen kind, here index 1, and not the text shown in the
    // box.
    EXPECT_EQ(body["kind"], "bug");
    EXPECT_EQ(body["email"], "me@example.com");
}
