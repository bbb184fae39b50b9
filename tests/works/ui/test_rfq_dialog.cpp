// The request dialog: the works it lists and ticks, the letter rebuilt on every change, the
// channels with the clipboard and the links handed to the desktop, and the company name asked
// for when the profile has none.
#include "works/ui/rfq_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QDesktopServices>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "search/profiles.h"
#include "support/prompts.h"
#include "support/url_catcher.h"
#include "works/rfq.h"

namespace {

// Builds an RfqDialog from a tender, three works and one candidate kept in the fixture, works its
// widgets as a user would, and reads back the letter, subject, channel and result. Handlers for
// mailto and https put each opened link into the catcher, where links add up over a whole test.
// The stored company name decides whether the dialog has a company box, so it has to be saved
// before the dialog is built.
works::WorkItem work(const std::string& id, const std::string& name, const std::string& who)
{
    works::WorkItem w;
    w.id = id;
    w.name = name;
    w.who = who;
    w.unit = "м2";
    return w;
}

class RfqDialogTest : public support::PromptedTest
{
protected:
    // The title's ampersand has to reach the subject as it is, not as an entity.
    Json tender = {{"id", "0123456789abcdef0123456789abcdef"},
                   {"tenderID", "UA-2026-12-01-000123-a"},
                   {"title", "Ремонт даху & фасаду"},
                   {"value", {{"amount", 500000}}}};
    std::vector<works::WorkItem> works = {work("w1", "Покрівля", "executor"),
                                          work("w2", "Фарбування", "self"), work("w3", "Фасад", "executor")};
    // The doubled "@" checks that the handle is cleaned: the link opened for it must end in
    // "/dah_ko".
    Json cand = {{"name", "ТОВ «Дах і Ко»"},
                 {"contact", {{"name", "Іване"}, {"email", "dah@example.ua"}, {"telegram", "@@dah_ko"}}}};
    support::UrlCatcher catcher;

    void SetUp() override
    {
        PromptedTest::SetUp();
        // The handlers are process-wide and call the catcher's "open" slot by name.
        for (const char* scheme : {"mailto", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    }
    void TearDown() override
    {
        // Taken away before the catcher is destroyed with the fixture, so no later link is sent to
        // it.
        for (const char* scheme : {"mailto", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        PromptedTest::TearDown();
    }
};

TEST_F(RfqDialogTest, ListsTheWorksForAnExecutorAndRebuildsTheLetterOnEveryChoice)
{
    profiles::save_company({{"name", "ТОВ «Будмайстер»"}});
    rfq_dialog::RfqDialog dlg(nullptr, tender, works, works[0], cand);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Запит КП — ТОВ «Дах і Ко»"));
    EXPECT_EQ(dlg.company_box(), nullptr);
    ASSERT_EQ(dlg.works_list()->count(), 2); // the company's own work is left out
    EXPECT_EQ(dlg.works_list()->item(1)->text(), QStringLiteral("Фасад"));
    EXPECT_EQ(dlg.email_edit()->text(), QStringLiteral("dah@example.ua"));
    EXPECT_EQ(dlg.reply(), rfq::default_reply_by(tender));
    // With one work ticked the subject names that work; with two, as below, it takes the tender's
    // title instead.
    EXPECT_EQ(dlg.subject(), "Запит КП: Покрівля (UA-2026-12-01-000123-a)");
    // rfind() from position 0 finds the text only at the very start, so this means "begins with".
    EXPECT_EQ(dlg.text().rfind("Добрий день, Іване!", 0), 0u);

    dlg.works_list()->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(dlg.subject(), "Запит КП: Ремонт даху & фасаду (UA-2026-12-01-000123-a)");
    EXPECT_EQ(dlg.selected_works().size(), 2u);
    dlg.budget_box()->setChecked(true);
    // The amount comes from the tender's value and is written only while the budget box is ticked.
    EXPECT_NE(dlg.text().find("Очікувана вартість закупівлі: 500 000.00 грн"), std::string::npos);
    dlg.reply_edit()->setDate(QDate(2026, 12, 30));
    EXPECT_NE(dlg.text().find("Просимо відповісти до 2026-12-30."), std::string::npos);

    // Unticking goes one work at a time. After the first step only "Фасад" is ticked and a letter
    // is built for it; after the second there is no letter to build, so the subject keeps that
    // name.
    for (int i = 0; i < 2; ++i)
        dlg.works_list()->item(i)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(dlg.letter_edit()->toPlainText(), QStringLiteral("Виберіть хоча б одну роботу"));
    EXPECT_EQ(dlg.subject(), "Запит КП: Фасад (UA-2026-12-01-000123-a)"); // as the last letter left it
}

TEST_F(RfqDialogTest, EachWayToSendIsItsChannel)
{
    profiles::save_company({{"name", "ТОВ «Будмайстер»"}});
    {
        // Each way to send gets its own dialog, because sending closes the dialog and leaves its
        // result and channel set.
        rfq_dialog::RfqDialog dlg(nullptr, tender, works, works[0], cand);
        dlg.copy_btn()->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.channel(), "копія");
        EXPECT_EQ(QApplication::clipboard()->text(), util::qs(dlg.subject() + "\n\n" + dlg.text()));
    }
    {
        rfq_dialog::RfqDialog dlg(nullptr, tender, works, works[0], cand);
        dlg.email_btn()->click();
        EXPECT_EQ(dlg.channel(), "email");
        // Copying opened no link, so the mail link is the first one caught, and the Telegram link
        // below is the second.
        ASSERT_EQ(catcher.urls.size(), 1);
        EXPECT_EQ(catcher.urls[0].scheme(), QStringLiteral("mailto"));
        EXPECT_EQ(catcher.urls[0].toString(QUrl::FullyEncoded).toStdString(),
                  rfq::mailto_url("dah@example.ua", dlg.subject(), dlg.text()));
    }
    {
        rfq_dialog::RfqDialog dlg(nullptr, tender, works, works[0], cand);
        dlg.tg_btn()->click();
        EXPECT_EQ(dlg.channel(), "telegram");
        ASSERT_EQ(catcher.urls.size(), 2);
        EXPECT_EQ(catcher.urls[1].toString(), QStringLiteral("https://t.me/dah_ko"));
        // The Telegram link carries no letter, so the letter waits on the clipboard to be pasted.
        EXPECT_EQ(QApplication::clipboard()->text(), util::qs(dlg.subject() + "\n\n" + dlg.text()));
    }
    {
        rfq_dialog::RfqDialog dlg(nullptr, tender, works, works[0], cand);
        dlg.draft_btn()->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        // A draft is accepted like the others, but its empty channel tells the caller that nothing
        // was sent.
        EXPECT_EQ(dlg.channel(), "");
    }
    // The company name was stored, so none of the four ways had to ask about it.
    EXPECT_TRUE(prompts.empty());
}

TEST_F(RfqDialogTest, WithoutACompanyNameTheDialogAsksForItAndStoresIt)
{
    rfq_dialog::RfqDialog dlg(nullptr, tender, works, works[0], cand);
    ASSERT_NE(dlg.company_box(), nullptr);
    // A bracketed placeholder stands in the letter until a name is typed.
    EXPECT_NE(dlg.text().find("[назва вашої компанії] готує пропозицію"), std::string::npos);

    // Sent without a name: asked first, and a No keeps the dialog open.
    answer_yes = false;
    dlg.manual_btn()->click();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, QStringLiteral("Запит КП"));
    EXPECT_EQ(prompts[0].text,
              QStringLiteral("У листі не вказано назву вашої компанії. Все одно позначити як надісланий?"));
    EXPECT_NE(dlg.result(), QDialog::Accepted);

    dlg.company_name_edit()->setText(QStringLiteral("ТОВ «Нова»"));
    EXPECT_NE(dlg.text().find("ТОВ «Нова» готує пропозицію"), std::string::npos);
    dlg.company_phone_edit()->setText(QStringLiteral("+380501112233"));
    dlg.manual_btn()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.channel(), "вручну");
    // Still the one earlier question: with a name typed, sending no longer asks.
    EXPECT_EQ(prompts.size(), 1u);
    // Name and phone typed in the dialog are in the profile once it is accepted, so the next
    // dialog can use them.
    EXPECT_EQ(profiles::get_company().name, "ТОВ «Нова»");
    EXPECT_EQ(profiles::get_company().phone, "+380501112233");
}

} // namespace
