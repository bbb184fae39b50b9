// The settings page "Контрагенти", driven offscreen against fake registries: the key states (a key
// is never shown), key tests that save first and show the registry's answer escaped, the cache days
// stored as typed, and the company check that asks the registries afresh.
#include "feasibility/ui/cp_settings.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>

#include "core/credentials.h"
#include "core/storage.h"
#include "core/worker.h"
#include "feasibility/counterparty.h"
#include "support/fake_services.h"
#include "support/wait.h"

namespace {

using cp_settings::CounterpartySettingsWidget;
using support::Reply;

const std::string ODB_KEY = "odb-secret-key-4242";
const std::string YC_KEY = "yc-secret-key-9191";
const std::string TEST_CARD = "/api/v3/full-company/" + counterparty::TEST_CODE;
const std::string YC_TEST_CARD = "/v1/usr/" + counterparty::TEST_CODE;

// Searches the whole widget tree by type and object name. A missing widget is recorded as a
// failure under its name and null is returned, so the names used here must match the page's.
template <typename T> T* find(QWidget* root, const std::string& name)
{
    T* w = root->findChild<T*>(QString::fromStdString(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// One server answers for both registries, so total() counts requests to either. GoogleTest builds
// a new fixture for each test, so the count starts at zero.
class CpPage : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(registry, {"opendatabot", "youscore"});
    }
    static std::string state(CounterpartySettingsWidget& page, const std::string& provider)
    {
        return find<QLabel>(&page, "state_" + provider)->text().toStdString();
    }
    // The field is cleared first because the cases reuse one page, and a second key would
    // otherwise be appended to the first.
    static void type_key(CounterpartySettingsWidget& page, const char* name, const std::string& key)
    {
        auto* edit = find<QLineEdit>(&page, name);
        edit->clear();
        QTest::keyClicks(edit, QString::fromStdString(key));
    }
    // The click starts the key test and a null key_worker() marks its end, so the label is read
    // only after this returns. A failed ASSERT leaves this helper, not the calling test.
    static void test_key(CounterpartySettingsWidget& page, const std::string& provider)
    {
        QTest::mouseClick(find<QPushButton>(&page, "test_" + provider), Qt::LeftButton);
        ASSERT_TRUE(support::wait_until([&] { return page.key_worker() == nullptr; }, 10000));
    }
    // Searches inside each stored value, so a key nested in a section's JSON would be found too.
    static bool stored_anywhere(const std::string& text)
    {
        for (const auto& row : storage::query("SELECT value FROM kv"))
            if (row[0].get<std::string>().find(text) != std::string::npos)
                return true;
        return false;
    }

    support::FakeServer registry;
};

TEST_F(CpPage, KeyStatesNeverShowAKey)
{
    // Stored before the page is built, because the state label is checked with no further action
    // on the page.
    storage::update_section("counterparty", {{"opendatabot_key", ODB_KEY}});
    CounterpartySettingsWidget page;
    EXPECT_EQ(state(page, "opendatabot"), "<span style='color:#198754'>ключ задано</span>");
    EXPECT_EQ(state(page, "youcontrol"),
              "<span style='color:#6c757d'>не задано — працює без нього. <a href='" +
                  cp_settings::key_link("youcontrol") + "'>Отримати ключ</a></span>");
    auto* edit = find<QLineEdit>(&page, "opendatabot_key");
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    for (auto* label : page.findChildren<QLabel*>())
        EXPECT_EQ(label->text().toStdString().find(ODB_KEY), std::string::npos);
    EXPECT_EQ(find<QSpinBox>(&page, "cache_days")->value(), 7);
}

TEST_F(CpPage, KeyTestsSaveFirstAndShowTheRegistrysAnswerEscaped)
{
    CounterpartySettingsWidget page;
    // An empty field: stored empty, the "not set" state, no query.
    test_key(page, "opendatabot");
    EXPECT_EQ(state(page, "opendatabot"),
              "<span style='color:#6c757d'>Ключ не задано — працює без нього. <a href='" +
                  cp_settings::key_link("opendatabot") + "'>Отримати ключ</a></span>");
    EXPECT_EQ(registry.total(), 0);

    // The cases run in order on one page and one server. The first three share a path, so each
    // sets its reply just before its test. A 404 shows green because the registry took the key and
    // merely lacks the code, while a 403 shows red. Names and bodies from the registry land in a
    // label that holds HTML, so their angle brackets must arrive as entities.
    const struct
    {
        const char* what;
        const char* provider;
        const char* field;
        std::string key, path;
        Reply reply;
        std::string state;
    } cases[] = {
        {"a working key, the firm's name escaped", "opendatabot", "opendatabot_key", ODB_KEY, TEST_CARD,
         Reply::json(R"({"data":{"registry":{"fullName":"ТОВ <Тест>","status":"зареєстровано"}}})"),
         "<span style='color:#198754'>Ключ працює ✓ (" + counterparty::TEST_CODE +
             ": ТОВ &lt;Тест&gt;)</span>"},
        {"the test code not found still proves the key", "opendatabot", "opendatabot_key", ODB_KEY, TEST_CARD,
         Reply::json("{}", 404),
         "<span style='color:#198754'>Ключ працює ✓ (" + counterparty::TEST_CODE +
             ": не знайдено в ЄДР)</span>"},
        {"a refused key in red", "opendatabot", "opendatabot_key", ODB_KEY, TEST_CARD, Reply::json("{}", 403),
         "<span style='color:#dc3545'>Opendatabot: доступ заборонено (HTTP 403) — перевірте "
         "ключ/тариф</span>"},
        {"a registry's body escaped", "youcontrol", "youcontrol_key", YC_KEY, YC_TEST_CARD,
         Reply::json("<b>no</b>", 403),
         "<span style='color:#dc3545'>YouControl HTTP 403: &lt;b&gt;no&lt;/b&gt; (IP має бути в білому "
         "списку "
         "YouScore)</span>"},
    };
    for (const auto& c : cases) {
        registry.on("GET", c.path, c.reply);
        type_key(page, c.field, c.key);
        test_key(page, c.provider);
        EXPECT_EQ(state(page, c.provider), c.state) << c.what;
    }
    // Typed and tested, never saved with "Зберегти": stored anyway, in the credential store alone.
    const Json cfg = counterparty::cp_cfg();
    EXPECT_EQ(cfg["opendatabot_key"], ODB_KEY);
    EXPECT_EQ(cfg["youcontrol_key"], YC_KEY);
    EXPECT_FALSE(stored_anywhere(ODB_KEY));
    EXPECT_FALSE(stored_anywhere(YC_KEY));
}

TEST_F(CpPage, CacheDaysAreStoredAsTypedAndAStoredZeroShowsSeven)
{
    {
        // The inner block destroys this page, so the next one can take its value only from
        // storage.
        CounterpartySettingsWidget page;
        find<QSpinBox>(&page, "cache_days")->setValue(0);
        page.on_save();
        EXPECT_EQ(storage::get_section("counterparty")["cache_days"], 0);
    }
    CounterpartySettingsWidget again;
    // Zero stays in storage as typed, yet a new page shows 7, the same as when no number of days
    // is stored.
    EXPECT_EQ(find<QSpinBox>(&again, "cache_days")->value(), 7);
    find<QSpinBox>(&again, "cache_days")->setValue(30);
    again.on_save();
    EXPECT_EQ(storage::get_section("counterparty")["cache_days"], 30);
}

TEST_F(CpPage, CompanyCheckAsksTheRegistriesAfreshAndShowsTheCard)
{
    const std::string code = "12345678";
    registry.on("GET", "/api/v3/public/company/" + code,
                Reply::json(R"({"data":{"name":"ТОВ «Ліс»","active":true}})"));
    // Brings the request count to 1, so the page's own check must raise it to 2; an answer from
    // the store would leave it at 1.
    counterparty::check_counterparty(code); // a fresh stored result
    ASSERT_EQ(registry.total(), 1);

    CounterpartySettingsWidget page;
    auto* output = find<QTextBrowser>(&page, "output");
    auto* field = find<QLineEdit>(&page, "code");
    // The spaces and the dash must be dropped, since the reply is registered only for the path
    // ending in 12345678.
    QTest::keyClicks(field, QStringLiteral(" 1234-5678 "));
    QTest::keyClick(field, Qt::Key_Return);
    // The key press sets this waiting text at once; the card replaces it when the worker is done.
    EXPECT_EQ(output->toPlainText().toStdString(), "Перевірка…");
    ASSERT_TRUE(support::wait_until([&] { return page.worker() == nullptr; }, 10000));
    EXPECT_EQ(registry.total(), 2) << "the stored result is not served";
    EXPECT_NE(output->toPlainText().toStdString().find("ТОВ «Ліс»"), std::string::npos)
        << output->toPlainText().toStdString();

    // A code of the wrong length asks nobody and shows the card's fallback.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("123"));
    // The button is found by its caption. The cast gives both returns the type QPushButton*, which
    // the lambda's deduced return type requires.
    QTest::mouseClick(
        [&] {
            for (auto* b : page.findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("Перевірити компанію"))
                    return b;
            return static_cast<QPushButton*>(nullptr);
        }(),
        Qt::LeftButton);
    ASSERT_TRUE(support::wait_until([&] { return page.worker() == nullptr; }, 10000));
    // Still 2: three digits are turned down before a request is made, but the worker finishes and
    // the output gives the reason.
    EXPECT_EQ(registry.total(), 2);
    EXPECT_NE(output->toPlainText().toStdString().find("некоректний код ЄДРПОУ/ІПН"), std::string::npos)
        << output->toPlainText().toStdString();

    // An empty code ends at the save.
    field->clear();
    // Called directly and checked without waiting: the worker is null right away, so an empty code
    // leaves no check running.
    page.on_test();
    EXPECT_EQ(page.worker(), nullptr);
}

} // namespace
