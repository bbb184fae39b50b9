// The import dialog of pasted page text: a pasted page is read whole, a firm far down a long page
// is found and kept, and a paste beyond the dialog's bound says what was left unread. A long
// paste is previewed once typing pauses, and parsed off the window's thread: OK waits for the
// text as it stands, and the result of text since replaced never shows.
#include "works/ui/executors_page.h"

#include <string>

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "core/worker.h"
#include "support/data_dir.h"
#include "support/wait.h"
#include "works/capture.h"

namespace {

using ImportDialogTest = support::DataDirTest;

// About `chars` characters of a listing's text with no firm in it.
std::string filler(std::size_t chars)
{
    const std::string line = "Опис послуг і умов співпраці без контактів\n";
    std::string text;
    for (std::size_t n = 0; n < chars; n += util::char_len(line))
        text += line;
    return text;
}

TEST_F(ImportDialogTest, AFirmFarDownALongPasteIsFoundAndKept)
{
    executors_page::ImportDialog dialog(nullptr, "Покрівельні роботи");
    const std::string text = filler(250000) + "\nТОВ «Пізня фірма»\n+380 (67) 123-45-13\n";
    dialog.text_edit()->setPlainText(QString::fromStdString(text));
    const QString found = QStringLiteral("Знайдено кандидатів: 1: ТОВ «Пізня фірма» +380671234513");
    EXPECT_TRUE(support::wait_until([&] { return dialog.preview_lbl()->text() == found; }, 10000))
        << dialog.preview_lbl()->text().toStdString();
    const Json parsed = dialog.parsed();
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0]["name"], "ТОВ «Пізня фірма»");
}

TEST_F(ImportDialogTest, APasteBeyondItsBoundSaysWhatWasLeftUnread)
{
    executors_page::ImportDialog dialog(nullptr, "Покрівельні роботи");
    const std::string text = "ТОВ «Рання фірма»\n067 111 22 33\n\n" + filler(capture::PASTE_CAP) +
                             "\nТОВ «Пізня фірма»\n067 123 45 13\n";
    dialog.text_edit()->setPlainText(QString::fromStdString(text));
    const QString found =
        QStringLiteral("Знайдено кандидатів: 1: ТОВ «Рання фірма» +380671112233\n"
                       "Сторінка завелика: розібрано лише перші 2 000 000 символів тексту.");
    EXPECT_TRUE(support::wait_until([&] { return dialog.preview_lbl()->text() == found; }, 10000))
        << dialog.preview_lbl()->text().toStdString();
}

TEST_F(ImportDialogTest, TheTextIsParsedOffTheWindowsThreadAndOkWaitsForTheTextAsItStands)
{
    executors_page::ImportDialog dialog(nullptr, "Покрівельні роботи");
    dialog.text_edit()->setPlainText(QString::fromStdString(filler(capture::PASTE_CAP - 100)));
    EXPECT_EQ(dialog.preview_lbl()->text(), QStringLiteral("Розбираю текст…"));
    // A short text is parsed at once by a job; the text the user settles on replaces it while
    // that job runs, and OK is pressed before anything was delivered.
    dialog.text_edit()->setPlainText(QStringLiteral("ТОВ «Стара фірма»\n067 111 22 33"));
    dialog.text_edit()->setPlainText(QStringLiteral("ТОВ «Нова фірма»\n067 123 45 13"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.ok_btn()->isEnabled());
    ASSERT_TRUE(support::wait_until([&] { return dialog.result() == QDialog::Accepted; }, 20000));
    EXPECT_TRUE(support::wait_until([] { return Worker::live_workers().empty(); }, 20000));
    ASSERT_EQ(dialog.parsed().size(), 1u);
    EXPECT_EQ(dialog.parsed()[0]["name"], "ТОВ «Нова фірма»");
    EXPECT_EQ(dialog.preview_lbl()->text(),
              QStringLiteral("Знайдено кандидатів: 1: ТОВ «Нова фірма» +380671234513"));
}

} // namespace
