// The AI settings page and the top-up dialog, driven offscreen against fake AI and management
// services.
#include "ai/ui/ai_settings.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include "ai/privacy.h"
#include "ai/usage.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/maintenance.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "support/wait.h"
#include "support/fake_ai.h"
#include "support/fake_services.h"
#include "support/fake_server.h"
#include "support/raw_server.h"
#include "support/url_catcher.h"

namespace {

using ai_settings::AISettingsWidget;
using ai_settings::TopUpDialog;
using support::json_reply;

template <typename T> T* find(QWidget* root, const char* name)
{
    T* w = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

QPushButton* button(QWidget* root, const QString& text)
{
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    ADD_FAILURE() << text.toStdString();
    return nullptr;
}

class AiPage : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(fake, {"xai", "xai_mgmt"});
        xai_billing::confirm_uncertain_topup();
        previous = common::set_prompt_hook([this](const common::Prompt& p) -> QVariant {
            prompts.push_back(p);
            if (p.kind == QStringLiteral("question"))
                return answer_yes;
            return {};
        });
    }
    void TearDown() override
    {
        common::set_prompt_hook(previous);
        FakeServicesTest::TearDown();
    }

    static QString status(QWidget* page) { return find<QLabel>(page, "status")->text(); }

    support::FakeServer fake;
    std::vector<common::Prompt> prompts;
    bool answer_yes = true;
    common::PromptHook previous;
};

TEST_F(AiPage, TypedKeyIsSavedToTheCredentialStoreOnlyAndShownMasked)
{
    AISettingsWidget page;
    QLineEdit* key = page.key_edit();
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    QTest::keyClicks(key, QStringLiteral("xai-secret-123"));
    find<QDoubleSpinBox>(&page, "daily_limit")->setValue(2.5);
    find<QDoubleSpinBox>(&page, "monthly_limit")->setValue(0);
    QTest::mouseClick(button(&page, QStringLiteral("Зберегти")), Qt::LeftButton);

    EXPECT_EQ(status(&page), QStringLiteral("Статус: збережено"));
    EXPECT_EQ(usage::get_ai_key().value_or(""), "xai-secret-123");
    const Json ai = usage::ai_cfg();
    EXPECT_DOUBLE_EQ(ai["daily_limit_usd"].get<double>(), 2.5);
    EXPECT_DOUBLE_EQ(ai["monthly_limit_usd"].get<double>(), 0.0);
    EXPECT_EQ(ai["FAST_MODEL"], usage::DEFAULT_FAST_MODEL);
    for (const auto& row : storage::query("SELECT value FROM kv"))
        EXPECT_EQ(row[0].get<std::string>().find("xai-secret-123"), std::string::npos);
    EXPECT_TRUE(prompts.empty());
}

TEST_F(AiPage, UnsetKeysNeedNoCredentialStoreButAClearedKeyIsNotReportedSaved)
{
    auto store = std::make_shared<credentials::MemoryBackend>();
    credentials::install_backend(store);
    store->set_unavailable(true);
    {
        // No key shown and none typed: the page saves without touching the store.
        AISettingsWidget page;
        find<QDoubleSpinBox>(&page, "daily_limit")->setValue(3);
        ASSERT_TRUE(page.on_save());
        EXPECT_EQ(status(&page), QStringLiteral("Статус: збережено (ключ не задано)"));
        EXPECT_DOUBLE_EQ(usage::ai_cfg()["daily_limit_usd"].get<double>(), 3.0);
    }

    store->set_unavailable(false);
    storage::update_section("ai", {{"XAI_API_KEY", "xai-kept"}});
    storage::update_section("ai_billing", {{"MGMT_KEY", "xai-mgmt-kept"}});
    AISettingsWidget page;
    ASSERT_EQ(page.key_edit()->text(), QStringLiteral("xai-kept"));
    store->set_unavailable(true);
    page.key_edit()->clear();
    find<QLineEdit>(&page, "mgmt_key")->clear();
    EXPECT_FALSE(page.on_save());
    // The other fields are saved; the refused clear is not reported as saved.
    EXPECT_EQ(status(&page), QStringLiteral("Статус: збережено, крім ключа"));
    store->set_unavailable(false);
    EXPECT_EQ(store->read("ai.XAI_API_KEY"), "xai-kept");
    EXPECT_EQ(store->read("ai_billing.MGMT_KEY"), "xai-mgmt-kept");
}

TEST_F(AiPage, KeyOfAnotherFormIsRefusedWhileThePrivateGroupIsSaved)
{
    storage::update_section("ai", {{"XAI_API_KEY", "xai-old"}});
    AISettingsWidget page;
    page.key_edit()->setText(QStringLiteral("sk-wrong"));
    find<QLineEdit>(&page, "mgmt_key")->setText(QStringLiteral("xai-mgmt"));
    find<QCheckBox>(&page, "private_on")->setChecked(true);
    find<QDoubleSpinBox>(&page, "daily_limit")->setValue(9);

    EXPECT_FALSE(page.on_save());
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts[0].title, QStringLiteral("AI"));
    EXPECT_EQ(prompts[0].text, QStringLiteral("Ключ має починатися з 'xai-'."));
    EXPECT_EQ(usage::get_ai_key().value_or(""), "xai-old");
    EXPECT_DOUBLE_EQ(usage::ai_cfg()["daily_limit_usd"].get<double>(), 5.0);
    EXPECT_EQ(xai_billing::billing_cfg()["MGMT_KEY"].get<std::string>(), "");
    EXPECT_EQ(storage::get_section("ai_private")["enabled"], true);
    EXPECT_EQ(fake.total(), 0);
}

// A credential store that cannot be reached (no Secret Service, a locked keyring).
class UnreachableStore final : public credentials::Backend
{
public:
    std::optional<std::string> read(const std::string&) override { throw credentials::StoreUnavailable(); }
    void write(const std::string&, const std::string&) override { throw credentials::StoreUnavailable(); }
    void remove(const std::string&) override { throw credentials::StoreUnavailable(); }
};

TEST_F(AiPage, UnreachableCredentialStoreSavesTheOtherFieldsAndSaysWhyBesideTheKeys)
{
    credentials::install_backend(std::make_shared<UnreachableStore>());
    AISettingsWidget page;
    auto* key_note = find<QLabel>(&page, "ai_key_note");
    auto* mgmt_note = find<QLabel>(&page, "mgmt_key_note");
    page.show();
    EXPECT_FALSE(key_note->isVisible());
    EXPECT_FALSE(mgmt_note->isVisible());

    page.key_edit()->setText(QStringLiteral("xai-typed"));
    find<QLineEdit>(&page, "mgmt_key")->setText(QStringLiteral("xai-mgmt"));
    find<QDoubleSpinBox>(&page, "daily_limit")->setValue(12);
    find<QDoubleSpinBox>(&page, "monthly_limit")->setValue(80);
    find<QLineEdit>(&page, "team_id")->setText(QStringLiteral("team-7"));
    for (auto* spin : page.findChildren<QDoubleSpinBox*>())
        if (spin->toolTip().startsWith(QStringLiteral("Максимальна сума")))
            spin->setValue(65);
    // Clicked as a user would: an error escaping the handler would reach the window's catch-all.
    QTest::mouseClick(button(&page, QStringLiteral("Зберегти")), Qt::LeftButton);

    const QString reason = QString::fromUtf8(credentials::StoreUnavailable().what());
    EXPECT_TRUE(key_note->isVisible());
    EXPECT_EQ(key_note->text(), reason);
    EXPECT_TRUE(mgmt_note->isVisible());
    EXPECT_EQ(mgmt_note->text(), reason);
    EXPECT_EQ(status(&page), QStringLiteral("Статус: збережено, крім ключа"));
    EXPECT_TRUE(prompts.empty()); // no error box
    EXPECT_EQ(maintenance::read_error_log(), "");

    const Json ai = storage::get_section("ai");
    EXPECT_DOUBLE_EQ(ai["daily_limit_usd"].get<double>(), 12.0);
    EXPECT_DOUBLE_EQ(ai["monthly_limit_usd"].get<double>(), 80.0);
    EXPECT_EQ(ai["MODEL"], config::DEFAULT_GROK_MODEL);
    const Json billing = storage::get_section("ai_billing");
    EXPECT_DOUBLE_EQ(billing["topup_max_usd"].get<double>(), 65.0);
    EXPECT_EQ(billing["TEAM_ID"], "team-7");
    for (const auto& row : storage::query("SELECT value FROM kv")) {
        EXPECT_EQ(row[0].get<std::string>().find("xai-typed"), std::string::npos);
        EXPECT_EQ(row[0].get<std::string>().find("xai-mgmt"), std::string::npos);
    }

    // Once the store is back, the next save stores the keys and the notes go.
    credentials::install_backend(credentials::memory_backend());
    EXPECT_TRUE(page.on_save());
    EXPECT_FALSE(key_note->isVisible());
    EXPECT_FALSE(mgmt_note->isVisible());
    EXPECT_EQ(status(&page), QStringLiteral("Статус: збережено"));
    EXPECT_EQ(usage::get_ai_key().value_or(""), "xai-typed");
}

TEST_F(AiPage, AKeyKnownOnlyFromTheEnvironmentIsNeverStored)
{
    auto store = std::make_shared<credentials::MemoryBackend>();
    credentials::install_backend(store);
    ::setenv("XAI_API_KEY", "xai-from-env", 1);
    {
        AISettingsWidget page;
        ASSERT_EQ(page.key_edit()->text(), QStringLiteral("xai-from-env"));
        ASSERT_TRUE(page.on_save());
        EXPECT_FALSE(store->read("ai.XAI_API_KEY").has_value());
        // A key typed over it is the user's own and is stored.
        page.key_edit()->setText(QStringLiteral("xai-typed"));
        ASSERT_TRUE(page.on_save());
    }
    ::unsetenv("XAI_API_KEY");
    EXPECT_EQ(store->read("ai.XAI_API_KEY"), "xai-typed");
}

TEST_F(AiPage, EmptyKeyIsSavedAndTheTestRunsWithTheEnvironmentKey)
{
    fake.on("POST", "/v1/chat/completions",
            json_reply(support::chat_answer(
                " працює ",
                {{"prompt_tokens", 120}, {"completion_tokens", 3}, {"cost_in_usd_ticks", 25000000}})));
    ::setenv("XAI_API_KEY", "xai-from-env", 1);
    AISettingsWidget page;
    EXPECT_EQ(page.key_edit()->text(), QStringLiteral("xai-from-env"));
    page.key_edit()->clear();
    ASSERT_TRUE(page.on_save());
    EXPECT_EQ(status(&page), QStringLiteral("Статус: збережено (ключ не задано)"));

    QPushButton* test = button(&page, QStringLiteral("Тест з'єднання"));
    QTest::mouseClick(test, Qt::LeftButton);
    EXPECT_FALSE(test->isEnabled());
    ASSERT_TRUE(support::wait_until([&] { return test->isEnabled(); }, 5000));
    ::unsetenv("XAI_API_KEY");

    EXPECT_EQ(status(&page),
              QStringLiteral("OK (grok-4.20-0309-non-reasoning): працює • 120+3 токенів, $0.00250"));
    const auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].headers.find("Authorization")->second, "Bearer xai-from-env");
    const Json body = Json::parse(reqs[0].body);
    EXPECT_EQ(body["max_tokens"], 20);
    EXPECT_EQ(body["messages"][1]["content"], "Скажи «працює».");

    auto* calls = find<QTableWidget>(&page, "calls_table");
    ASSERT_EQ(calls->rowCount(), 1);
    EXPECT_EQ(calls->item(0, 1)->text(), QStringLiteral("Перевірка ключа"));
    EXPECT_EQ(calls->item(0, 7)->text(), QStringLiteral("0.0025"));
    auto* kinds = find<QTableWidget>(&page, "kinds_table");
    ASSERT_EQ(kinds->rowCount(), 1);
    EXPECT_EQ(kinds->item(0, 2)->text(), QStringLiteral("120"));
}

TEST_F(AiPage, FailedTestShowsTheErrorWithoutTheKey)
{
    fake.on("POST", "/v1/chat/completions", json_reply(R"({"error":{"message":"Incorrect API key"}})", 401));
    AISettingsWidget page;
    page.key_edit()->setText(QStringLiteral("xai-bad-key"));
    QPushButton* test = button(&page, QStringLiteral("Тест з'єднання"));
    QTest::mouseClick(test, Qt::LeftButton);
    ASSERT_TRUE(support::wait_until([&] { return test->isEnabled(); }, 5000));
    EXPECT_EQ(status(&page), QStringLiteral("Помилка: AI помилка (HTTP 401): Incorrect API key"));
    EXPECT_EQ(find<QTableWidget>(&page, "calls_table")->rowCount(), 0);
}

TEST_F(AiPage, BrokenOffCallsAreRedInTheCallsTable)
{
    usage::record_usage("requirements", "grok-4.7", "UA-1",
                        {{"prompt_tokens", 1234567}, {"completion_tokens", 10}}, false, false);
    usage::record_usage("docs", "grok-4.7", "UA-1", {{"prompt_tokens", 10}, {"completion_tokens", 10}}, true,
                        true);
    AISettingsWidget page;
    auto* calls = find<QTableWidget>(&page, "calls_table");
    ASSERT_EQ(calls->rowCount(), 2);
    // Newest first: the web docs call, then the broken-off stream.
    EXPECT_EQ(calls->item(0, 6)->text(), QStringLiteral("так"));
    EXPECT_NE(calls->item(0, 0)->foreground().color(), QColor(QStringLiteral("#dc3545")));
    EXPECT_EQ(calls->item(1, 4)->text(), QStringLiteral("1 234 567"));
    for (int c = 0; c < calls->columnCount(); ++c)
        EXPECT_EQ(calls->item(1, c)->foreground().color(), QColor(QStringLiteral("#dc3545"))) << c;
    EXPECT_EQ(calls->item(1, 1)->text(), QStringLiteral("Вимоги до позицій"));
}

// The ledger keeps a tender's internal key; the table shows the number the user knows.
TEST_F(AiPage, CallsShowTheTendersPublicNumber)
{
    const std::string key = "0123456789abcdef0123456789abcdef";
    storage::cache_tenders().set(key, {{"tenderID", "UA-2026-12-01-000123-a"}});
    usage::record_usage("compliance", "grok-4.7", key, {{"prompt_tokens", 1}, {"completion_tokens", 1}},
                        false, true);
    usage::record_usage("docs", "grok-4.7", "fedcba9876543210fedcba9876543210",
                        {{"prompt_tokens", 1}, {"completion_tokens", 1}}, false, true);
    AISettingsWidget page;
    auto* calls = find<QTableWidget>(&page, "calls_table");
    ASSERT_EQ(calls->rowCount(), 2);
    EXPECT_EQ(calls->item(1, 1)->text(), QStringLiteral("Перевірка пропозицій"));
    EXPECT_EQ(calls->item(1, 3)->text(), QStringLiteral("UA-2026-12-01-000123-a"));
    // A tender nothing knows keeps its key, so the row still says which one it was.
    EXPECT_EQ(calls->item(0, 3)->text(), QStringLiteral("fedcba9876543210fedcba9876543210"));
}

TEST_F(AiPage, NewManagementKeyClearsTheTeamAndTheBalanceCheckResolvesIt)
{
    xai_billing::save_billing({{"MGMT_KEY", "xai-mgmt-old"}, {"TEAM_ID", "team-old"}});
    fake.on("GET", "/auth/management-keys/validation",
            json_reply(R"({"scope":"SCOPE_TEAM","scopeId":"team-new","teamId":"other"})"));
    fake.on("GET", "/v1/billing/teams/team-new/prepaid/balance", json_reply(R"({"total":{"val":"-1250"}})"));
    fake.on(
        "GET", "/v1/billing/teams/team-new/postpaid/invoice/preview",
        json_reply(R"({"coreInvoice":{"prepaidCreditsUsed":{"val":"300"},"totalWithCorr":{"val":"20"}}})"));
    AISettingsWidget page;
    QSignalSpy changed(&page, &AISettingsWidget::balance_changed);
    auto* team = find<QLineEdit>(&page, "team_id");
    EXPECT_EQ(team->text(), QStringLiteral("team-old"));
    find<QLineEdit>(&page, "mgmt_key")->setText(QStringLiteral("xai-mgmt-new"));

    QPushButton* check = button(&page, QStringLiteral("Перевірити баланс"));
    QTest::mouseClick(check, Qt::LeftButton);
    support::wait_until([&] { return (changed.count()) == (1); }, 5000);
    ASSERT_EQ(changed.count(), 1);
    ASSERT_TRUE(support::wait_until([&] { return check->isEnabled(); }));
    EXPECT_EQ(team->text(), QStringLiteral("team-new"));
    const QString text = find<QLabel>(&page, "balance_text")->text();
    EXPECT_TRUE(text.contains(QStringLiteral("Баланс xAI: <b>$12.50</b>"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("xAI: витрачено цього місяця $3.20"))) << text.toStdString();
    EXPECT_EQ(xai_billing::billing_cfg()["MGMT_KEY"].get<std::string>(), "xai-mgmt-new");
}

TEST_F(AiPage, BalanceCheckWithoutManagementKeySendsNothing)
{
    AISettingsWidget page;
    const QString before = find<QLabel>(&page, "balance_text")->text();
    EXPECT_TRUE(before.contains(QStringLiteral("Реальний баланс xAI — після додавання ключа керування.")));
    QTest::mouseClick(button(&page, QStringLiteral("Перевірити баланс")), Qt::LeftButton);
    const QString text = find<QLabel>(&page, "balance_text")->text();
    EXPECT_TRUE(text.contains(QStringLiteral("Додайте ключ керування xAI, щоб бачити реальний баланс.")));
    EXPECT_EQ(fake.total(), 0);
}

TEST_F(AiPage, TopUpDialogAmountFollowsTheLimit)
{
    fake.on("GET", "/auth/management-keys/validation", json_reply(R"({"teamId":"t1"})"));
    fake.on("GET", "/v1/billing/teams/t1/payment-method",
            json_reply(R"({"paymentMethods":[{"cardDetails":{"brand":"visa","last4":"4242"}}]})"));
    xai_billing::save_billing({{"MGMT_KEY", "xai-mgmt"}});
    struct Case
    {
        double max;
        double lo, hi, start;
    };
    for (const Case& c : {Case{15, 5, 15, 15}, Case{100, 5, 100, 20}}) {
        TopUpDialog dialog(nullptr, c.max);
        auto* amount = find<QDoubleSpinBox>(&dialog, "amount");
        EXPECT_DOUBLE_EQ(amount->minimum(), c.lo);
        EXPECT_DOUBLE_EQ(amount->maximum(), c.hi);
        EXPECT_DOUBLE_EQ(amount->value(), c.start);
        support::wait_until(
            [&] { return (find<QLabel>(&dialog, "cards")->text()) == (QStringLiteral("VISA •••• 4242")); },
            5000);
        ASSERT_EQ(find<QLabel>(&dialog, "cards")->text(), QStringLiteral("VISA •••• 4242"));
    }
}

TEST_F(AiPage, TopUpIsSentOnlyAfterConfirmation)
{
    xai_billing::save_billing({{"MGMT_KEY", "xai-mgmt"}, {"TEAM_ID", "t1"}});
    fake.on("GET", "/v1/billing/teams/t1/payment-method", json_reply(R"({"paymentMethods":[]})"));
    fake.on(
        "POST", "/v1/billing/teams/t1/prepaid/top-up",
        json_reply(
            R"({"change":{"topupStatus":"SUCCEEDED","amount":{"val":"-2000"},"invoiceNumber":"INV-7"}})"));
    TopUpDialog dialog(nullptr, 100);
    dialog.show();
    support::wait_until(
        [&] {
            return (find<QLabel>(&dialog, "cards")->text()) ==
                   (QStringLiteral("немає — додайте картку в консолі xAI"));
        },
        5000);
    ASSERT_EQ(find<QLabel>(&dialog, "cards")->text(), QStringLiteral("немає — додайте картку в консолі xAI"));
    QPushButton* pay = button(&dialog, QStringLiteral("Оплатити"));

    answer_yes = false;
    QTest::mouseClick(pay, Qt::LeftButton);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, QStringLiteral("Підтвердження оплати"));
    EXPECT_EQ(prompts[0].text,
              QStringLiteral("Списати $20 з картки, збереженої в xAI, і зарахувати на баланс API?"));
    EXPECT_EQ(fake.count("POST", "/v1/billing/teams/t1/prepaid/top-up"), 0);
    EXPECT_TRUE(dialog.isVisible());

    answer_yes = true;
    QTest::mouseClick(pay, Qt::LeftButton);
    ASSERT_TRUE(support::wait_until([&] { return !dialog.isVisible(); }, 5000));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(dialog.result_info());
    EXPECT_EQ(dialog.result_info()->invoice, "INV-7");
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts[2].text, QStringLiteral("Запит на $20.00 прийнято: оплачено. Рахунок INV-7."));
    const auto reqs = fake.requests();
    const Json body = Json::parse(reqs.back().body);
    EXPECT_EQ(body["amount"]["val"], "2000");
}

TEST_F(AiPage, FailedTopUpKeepsTheDialogOpen)
{
    xai_billing::save_billing({{"MGMT_KEY", "xai-mgmt"}, {"TEAM_ID", "t1"}});
    fake.on("GET", "/v1/billing/teams/t1/payment-method", json_reply(R"({"paymentMethods":[]})"));
    fake.on("POST", "/v1/billing/teams/t1/prepaid/top-up", json_reply(R"({"message":"card declined"})", 400));
    TopUpDialog dialog(nullptr, 100);
    dialog.show();
    QPushButton* pay = button(&dialog, QStringLiteral("Оплатити"));
    QTest::mouseClick(pay, Qt::LeftButton);
    ASSERT_TRUE(support::wait_until([&] { return pay->isEnabled(); }, 5000));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.result_info());
    EXPECT_EQ(find<QLabel>(&dialog, "state")->text(),
              QStringLiteral("Помилка: xAI Management API: HTTP 400: card declined"));
    EXPECT_EQ(fake.count("POST", "/v1/billing/teams/t1/prepaid/top-up"), 1);
}

TEST_F(AiPage, TopUpAfterAnUncertainOneAsksWhetherTheBalanceShowsIt)
{
    // The provider reads each top-up request and closes the connection without an answer.
    support::RawServer raw([](const support::RawRequest& r) -> std::optional<std::string> {
        if (r.method == "POST")
            return std::nullopt;
        if (r.path == "/auth/management-keys/validation")
            return support::RawServer::answer(200, R"({"teamId":"t1"})");
        if (r.path == "/v1/billing/teams/t1/payment-method")
            return support::RawServer::answer(200, R"({"paymentMethods":[]})");
        if (r.path == "/v1/billing/teams/t1/prepaid/balance")
            return support::RawServer::answer(200, R"({"total":{"val":"-1250"}})");
        return support::RawServer::answer(404, R"({"message":"no"})");
    });
    config::set_base_url("xai_mgmt", raw.url());
    xai_billing::save_billing({{"MGMT_KEY", "xai-mgmt"}});
    TopUpDialog dialog(nullptr, 100);
    dialog.show();
    QPushButton* pay = button(&dialog, QStringLiteral("Оплатити"));
    auto* state = find<QLabel>(&dialog, "state");

    QTest::mouseClick(pay, Qt::LeftButton);
    ASSERT_TRUE(support::wait_until([&] { return pay->isEnabled(); }, 5000));
    EXPECT_TRUE(state->text().contains(QStringLiteral("невідомо, чи пройшла оплата")))
        << state->text().toStdString();
    EXPECT_EQ(raw.count("POST"), 1);
    ASSERT_EQ(prompts.size(), 1u);

    // The next payment first asks whether the balance read since shows the earlier one.
    answer_yes = false;
    QTest::mouseClick(pay, Qt::LeftButton);
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1].kind, QStringLiteral("question"));
    EXPECT_EQ(prompts[1].title, QStringLiteral("Попереднє поповнення не підтверджено"));
    EXPECT_TRUE(prompts[1].text.contains(QStringLiteral("попереднє поповнення на $20.00")))
        << prompts[1].text.toStdString();
    EXPECT_TRUE(prompts[1].text.contains(QStringLiteral("Баланс, перевірений після нього: $12.50")))
        << prompts[1].text.toStdString();
    EXPECT_TRUE(pay->isEnabled());
    EXPECT_EQ(raw.count("POST"), 1);
    EXPECT_TRUE(xai_billing::uncertain_topup());

    // Confirmed, and the amount confirmed: exactly one more request.
    answer_yes = true;
    QTest::mouseClick(pay, Qt::LeftButton);
    ASSERT_EQ(prompts.size(), 4u);
    EXPECT_EQ(prompts[2].title, QStringLiteral("Попереднє поповнення не підтверджено"));
    EXPECT_EQ(prompts[3].title, QStringLiteral("Підтвердження оплати"));
    ASSERT_TRUE(support::wait_until([&] { return pay->isEnabled(); }, 5000));
    EXPECT_EQ(raw.count("POST"), 2);
    EXPECT_FALSE(dialog.result_info());
}

TEST_F(AiPage, TopUpWithoutManagementKeyOpensTheConsole)
{
    support::UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    AISettingsWidget page;
    QTest::mouseClick(button(&page, QStringLiteral("💳 Поповнити…")), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, QStringLiteral("Поповнення xAI"));
    EXPECT_TRUE(prompts[0].text.contains(QStringLiteral("(console.x.ai → Settings → Management Keys)")));
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0].toString(), QStringLiteral("https://console.x.ai/team/default/billing"));
    EXPECT_EQ(fake.total(), 0);
}

TEST_F(AiPage, ConsoleWithoutBrowserOffersTheAddressToCopy)
{
    // No URL handler and the offscreen platform starts no browser.
    AISettingsWidget page;
    find<QLineEdit>(&page, "team_id")->setText(QStringLiteral("t9"));
    QTest::mouseClick(button(&page, QStringLiteral("Консоль xAI (оплата)")), Qt::LeftButton);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].kind, QStringLiteral("address"));
    EXPECT_EQ(prompts[0].initial, QStringLiteral("https://console.x.ai/team/t9/billing"));
    EXPECT_TRUE(prompts[0].text.startsWith(QStringLiteral("Не вдалося запустити браузер")));
}

TEST_F(AiPage, LocalServerCheckSavesTheGroupAndShowsTheLine)
{
    fake.on("GET", "/v1/models", json_reply(R"({"data":[{"id":"qwen2.5:14b"},{"id":"llama3"}]})"));
    AISettingsWidget page;
    auto* url = page.findChildren<QLineEdit*>().at(0);
    for (auto* edit : page.findChildren<QLineEdit*>())
        if (edit->text() == QString::fromStdString(privacy::DEFAULT_LOCAL_URL))
            url = edit;
    url->setText(QString::fromStdString(fake.url() + "/v1"));
    QTest::mouseClick(button(&page, QStringLiteral("Перевірити локальну модель")), Qt::LeftButton);
    EXPECT_EQ(storage::get_section("ai_private")["local_url"], fake.url() + "/v1");
    bool shown = false;
    for (auto* label : page.findChildren<QLabel*>())
        shown = shown || label->text().startsWith(QStringLiteral("✅ ") + QString::fromStdString(fake.url()));
    EXPECT_TRUE(shown);
}

} // namespace
