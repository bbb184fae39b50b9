/*
 * Tests the help dialog, the PDF guide behind its button, and F1 in the real main window. Dialogs
 * are built straight from a tab title and read through their named labels, while the F1 test goes
 * through the window and on into the tour. The guide tests depend on the file that
 * help::guide_pdf() names, which follows config::RESOURCE_DIR, so that global is swapped and put
 * back within one test. Message boxes arrive as recorded entries in prompts, which comes from the
 * base fixture.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/ui/main_window.h"
#include "app/ui/page_list.h"
#include "core/config.h"
#include "core/ui/pages.h"
#include "service/ui/help.h"
#include "service/ui/tour.h"
#include "support/prompts.h"
#include "support/url_catcher.h"

namespace {

using main_window::MainWindow;

class HelpTest : public support::PromptedTest
{
protected:
    void SetUp() override
    {
        PromptedTest::SetUp();
        // Registered before the test body runs, because the guide test takes its expected texts
        // from pages::of.
        page_list::register_all();
    }
};

TEST_F(HelpTest, EachMainTabExplainsItselfAndAnUnknownTabOffersTheTour)
{
    const struct
    {
        const char* title;
        const char* heading;
        // Compared as a part of the help_lines text, while title and heading must match whole.
        const char* first_line;
    } cases[] = {
        {"Тендери", "Тендери — пошук за вашими напрямами",
         "Ліворуч — «Мої напрями»: відмітьте потрібні; кожен напрям шукається окремо (фрази + CPV з "
         "підкодами)."},
        {"Робота з тендером", "Робота з тендером — від документів до рішення",
         "Угорі — вибраний тендер і кроки 1–4; «▶ Аналізувати тендер» проходить усі по черзі."},
        {"Воронка", "Воронка — тендери в роботі",
         "Статуси: новий → рахуємо → подаємось → подали → виграли / програли / відмова."},
        {"Партнери", "Партнери — ваша база виконавців",
         "Виконавці і постачальники: ЄДРПОУ, контакти, ★, надійність, КП і середня ціна, кадри / "
         "критичність."},
        {"Налаштування", "Налаштування", "AI і витрати: ключ xAI, ліміти, баланс і поповнення."},
        {"Щось інше", "Корвелін", "Натисніть «Показати тур», щоб пройти по інтерфейсу."},
    };
    for (const auto& c : cases) {
        help::HelpDialog dialog(c.title);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Підказка — ") + QString::fromUtf8(c.title))
            << c.title;
        EXPECT_GE(dialog.minimumWidth(), 520);
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("help_heading"))->text(),
                  QString::fromUtf8(c.heading))
            << c.title;
        const QString lines = dialog.findChild<QLabel*>(QStringLiteral("help_lines"))->text();
        // The label holds HTML, so the expected line is escaped the same way; a line with an
        // ampersand would otherwise not be found.
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.first_line).toHtmlEscaped())) << c.title;
    }
}

TEST_F(HelpTest, GuideButtonOpensTheGuideAndIsOffWithoutIt)
{
    ASSERT_TRUE(std::filesystem::exists(help::guide_pdf())) << help::guide_pdf();
    support::UrlCatcher desktop;
    // From here QDesktopServices hands file URLs to the slot named open of desktop, so a click
    // records the URL and starts no PDF viewer.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
    {
        help::HelpDialog dialog("Тендери");
        ASSERT_TRUE(dialog.guide_button()->isEnabled());
        QTest::mouseClick(dialog.guide_button(), Qt::LeftButton);
        ASSERT_EQ(desktop.urls.size(), 1);
        EXPECT_EQ(desktop.urls.front().toLocalFile().toStdString(), help::guide_pdf());
    }

    const std::string resources = config::RESOURCE_DIR;
    QTemporaryDir empty;
    // RESOURCE_DIR is process-wide. Pointing it at an empty directory leaves guide_pdf() without a
    // file; the old value goes back at the end for later tests.
    config::RESOURCE_DIR = empty.path().toStdString();
    help::HelpDialog dialog("Тендери");
    EXPECT_FALSE(dialog.guide_button()->isEnabled());
    EXPECT_FALSE(help::open_guide());
    // One prompt for the whole test: neither the successful open nor building a dialog without a
    // guide raised one.
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].kind, QStringLiteral("info"));
    EXPECT_EQ(prompts[0].title, QStringLiteral("Посібник"));
    EXPECT_EQ(prompts[0].text, QStringLiteral("Файл посібника не знайдено у складі програми."));
    config::RESOURCE_DIR = resources;
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Still the one URL from the click above, so the failed open_guide() handed nothing to the
    // desktop.
    EXPECT_EQ(desktop.urls.size(), 1);
}

// F1 opens the help of the tab in view; its tour button closes it and starts the tour.
TEST_F(HelpTest, F1ExplainsTheCurrentTabAndItsTourButtonStartsTheTour)
{
    MainWindow w;
    w.resize(1400, 900);
    w.show();
    w.activateWindow();
    // Key focus and window shortcuts depend on the active window, so F1 is sent after activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.tabs()->setCurrentIndex(w.tabs()->indexOf(w.partners_hub()));
    QTest::keyClick(&w, Qt::Key_F1);
    // The lookup runs after keyClick has returned, so F1 must show the dialog without blocking.
    auto* dialog = w.findChild<help::HelpDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Підказка — Партнери"));
    QSignalSpy asked(dialog, &help::HelpDialog::tour_requested);
    QTest::mouseClick(dialog->tour_button(), Qt::LeftButton);
    EXPECT_EQ(asked.count(), 1);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    tour::TourOverlay* overlay = nullptr;
    // The overlay may appear in a later turn of the event loop, so it is polled for up to 2 s and
    // the lambda keeps the pointer it finds.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return (overlay = w.findChild<tour::TourOverlay*>()) != nullptr; }, 2000));
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->index(), 0);
    overlay->close_tour(false);
}

// Makes texts comparable despite the PDF's line breaks: "a\n  b" becomes "a b". Page numbers must
// be removed first, because that pattern needs the line ends this function erases.
QString squeeze(QString s)
{
    return s.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

// The guide the build writes is a real PDF that carries the program's own help texts.
TEST_F(HelpTest, GuideIsAPdfWithEveryHelpTextAndTourStep)
{
    QProcess pdftotext;
    // The final "-" sends the text to standard output, and the UTF-8 option matches the decoding
    // below.
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-enc"), QStringLiteral("UTF-8"),
                     QString::fromStdString(help::guide_pdf()), QStringLiteral("-")});
    // Also false when pdftotext could not be started.
    ASSERT_TRUE(pdftotext.waitForFinished(30000));
    ASSERT_EQ(pdftotext.exitCode(), 0) << pdftotext.readAllStandardError().toStdString();
    // The page numbers the writer prints at the foot of each page are left out.
    const QString text = squeeze(QString::fromUtf8(pdftotext.readAllStandardOutput())
                                     .remove(QRegularExpression(QStringLiteral("(?m)^\\d+\\s*$"))));

    std::vector<std::string> wanted;
    for (const pages::Page& p : pages::of(pages::Host::main)) {
        // A page without a heading has no help to look for in the guide.
        if (p.help.heading.empty())
            continue;
        wanted.push_back(p.help.heading);
        wanted.insert(wanted.end(), p.help.lines.begin(), p.help.lines.end());
    }
    // Keeps the test from passing on a nearly empty list, for instance when no pages were
    // registered.
    EXPECT_GE(wanted.size(), 20u);
    for (const auto& [page, step] : tour::all_steps()) {
        wanted.push_back(step.title);
        wanted.push_back(step.text);
    }
    for (const std::string& s : wanted)
        EXPECT_TRUE(text.contains(squeeze(QString::fromStdString(s)))) << s;
}

} // namespace
