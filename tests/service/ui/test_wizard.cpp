// The first-run wizard: when it is needed, the key page's checks and its test
// against a fake AI service, what "Завершити" stores (and what it leaves
// alone), the directions tree with its filter, the summary, and a first start
// that goes through the wizard into the main window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

#include "ai/usage.h"
#include "app/ui/main_window.h"
#include "core/credentials.h"
#include "core/storage.h"
#include "search/directions.h"
#include "search/presets_catalog.h"
#include "search/profiles.h"
#include "search/ui/search.h"
#include "service/ui/wizard.h"
#include "support/fake_ai.h"
#include "support/fake_server.h"
#include "support/fake_services.h"
#include "support/wait.h"

using wizard::FirstRunWizard;

namespace {

// Lets tests pick templates by position, so that renaming one does not break them. The summary
// test goes up to index 6 and so needs at least seven templates; at() throws past the end.
const std::string& template_name(std::size_t i)
{
    return presets_catalog::TEMPLATES->at(i).name;
}

// A failed ASSERT leaves only this helper, not the calling test, but it does keep the null item
// from being used. Setting the state makes the tree signal a change, as a user's tick does.
void tick(FirstRunWizard& w, const std::string& name, bool on = true)
{
    QTreeWidgetItem* item = w.dir_page()->item_of(name);
    ASSERT_NE(item, nullptr) << name;
    item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
}

// The environment's AI key for the length of a test.
class EnvKey
{
public:
    // The last argument makes setenv replace a value that is already there. The destructor removes
    // the variable, so the key ends with the object's scope.
    explicit EnvKey(const char* value) { ::setenv("XAI_API_KEY", value, 1); }
    ~EnvKey() { ::unsetenv("XAI_API_KEY"); }
};

// Looks for the text inside every value of the settings table, so a key is also found when it sits
// within a larger stored section. The values are read as strings.
bool kv_mentions(const std::string& text)
{
    for (const auto& row : storage::query("SELECT value FROM kv"))
        if (row[0].get<std::string>().find(text) != std::string::npos)
            return true;
    return false;
}

class Wizard : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        // Points the "xai" service at `fake`, so the key page's test request lands there and its
        // count and body can be read.
        serve(fake, {"xai"});
    }
    support::FakeServer fake;
};

// Switches one condition at a time and returns to "needed" in between, so each is shown to be
// enough alone: a key in the environment, a stored key, a stored direction and the mark left by a
// skip.
TEST_F(Wizard, IsNeededOnlyWithoutKeyAndDirectionsUntilDone)
{
    EXPECT_TRUE(wizard::wizard_needed());
    {
        EnvKey env("xai-from-environment");
        EXPECT_FALSE(wizard::wizard_needed());
    }
    storage::update_section("ai", {{"XAI_API_KEY", "xai-stored"}});
    EXPECT_FALSE(wizard::wizard_needed());
    // A key stored as an empty string counts as no key.
    storage::update_section("ai", {{"XAI_API_KEY", ""}});
    EXPECT_TRUE(wizard::wizard_needed());
    directions::save({directions::preset(template_name(0))});
    EXPECT_FALSE(wizard::wizard_needed());
    directions::save({});
    EXPECT_TRUE(wizard::wizard_needed());
    wizard::mark_skipped();
    EXPECT_EQ(storage::get_setting(wizard::WIZARD_KEY), true);
    EXPECT_FALSE(wizard::wizard_needed());
}

// Leaving the page and testing the key refuse the same text with different messages, and the test
// sends no request. An empty field passes, because the key is optional.
TEST_F(Wizard, AKeyWithoutThePrefixKeepsTheUserOnTheKeyPage)
{
    FirstRunWizard w;
    w.key_page()->key_edit()->setText(QStringLiteral("  sk-wrong  "));
    EXPECT_FALSE(w.key_page()->validatePage());
    EXPECT_EQ(w.key_page()->status_label()->text(),
              QStringLiteral("Ключ має починатися з «xai-». Виправте або залиште поле порожнім."));
    EXPECT_TRUE(w.key_page()->status_label()->styleSheet().contains(QStringLiteral("#dc3545")));
    w.key_page()->on_test();
    EXPECT_EQ(w.key_page()->status_label()->text(), QStringLiteral("Введіть ключ, що починається з «xai-»."));
    EXPECT_EQ(fake.count("POST", "/v1/chat/completions"), 0);
    w.key_page()->key_edit()->clear();
    EXPECT_TRUE(w.key_page()->validatePage());
    EXPECT_EQ(w.key_page()->key_edit()->echoMode(), QLineEdit::Password);
}

TEST_F(Wizard, TheKeyTestStoresTheKeyFirstAndItStaysAfterASkip)
{
    fake.on("POST", "/v1/chat/completions", support::json_reply(support::chat_answer("працює")));
    {
        FirstRunWizard w;
        w.key_page()->key_edit()->setText(QStringLiteral("xai-tested-key-1"));
        w.key_page()->on_test();
        // The button is disabled while the request runs, so its being enabled again serves as the
        // sign that the answer has been handled.
        EXPECT_FALSE(w.key_page()->test_button()->isEnabled());
        ASSERT_TRUE(support::wait_until([&] { return w.key_page()->test_button()->isEnabled(); }, 15000));
        EXPECT_EQ(w.key_page()->status_label()->text(), QStringLiteral("✓ Ключ працює"));
        // The test request is kept small: the cheap model and an answer of at most 20 tokens.
        const Json body = Json::parse(fake.requests().at(0).body);
        EXPECT_EQ(body["max_tokens"], 20);
        EXPECT_EQ(body["model"], usage::get_cheap_model());
        w.reject();
    }
    EXPECT_EQ(usage::get_ai_key().value_or(""), "xai-tested-key-1");
    // The key can be read back through usage::get_ai_key() yet appears nowhere in the settings
    // table, so it must be kept outside it.
    EXPECT_FALSE(kv_mentions("xai-tested-key-1"));
    // Rejecting the wizard object does not itself record the skip. The last test shows the mark
    // being present after a rejected run started by the main window.
    EXPECT_FALSE(storage::get_setting(wizard::WIZARD_KEY).is_boolean());

    // Replaces the earlier reply for this path, so the same stored key, which the new wizard fills
    // in by itself, is now turned down.
    fake.on("POST", "/v1/chat/completions",
            support::json_reply(R"({"error":{"message":"Incorrect API key"}})", 401));
    FirstRunWizard again;
    EXPECT_EQ(again.key_page()->key_edit()->text(), QStringLiteral("xai-tested-key-1"));
    again.key_page()->on_test();
    ASSERT_TRUE(support::wait_until([&] { return again.key_page()->test_button()->isEnabled(); }, 15000));
    EXPECT_TRUE(again.key_page()->status_label()->text().startsWith(QStringLiteral("✗ ")));
}

TEST_F(Wizard, AKeyKnownOnlyFromTheEnvironmentIsShownButNeverStored)
{
    auto store = std::make_shared<credentials::MemoryBackend>();
    // A backend the test holds itself, so that it can look straight into the store afterwards. It
    // has to be installed before the wizard is built and could write to it.
    credentials::install_backend(store);
    EnvKey env("xai-environment-only-key");
    fake.on("POST", "/v1/chat/completions", support::json_reply(support::chat_answer("працює")));
    FirstRunWizard w;
    EXPECT_EQ(w.key_page()->key_edit()->text(), QStringLiteral("xai-environment-only-key"));
    EXPECT_EQ(w.key_page()->key_edit()->echoMode(), QLineEdit::Password);
    w.key_page()->on_test();
    ASSERT_TRUE(support::wait_until([&] { return w.key_page()->test_button()->isEnabled(); }, 15000));
    EXPECT_EQ(w.key_page()->status_label()->text(), QStringLiteral("✓ Ключ працює"));
    const wizard::WizardOutcome out = w.apply();
    // This flag says that a key is available, not that one was written: the next two checks find
    // it neither in the credential store nor in the settings table.
    EXPECT_TRUE(out.key);
    EXPECT_FALSE(store->read(credentials::account("ai", "XAI_API_KEY")).has_value());
    EXPECT_FALSE(kv_mentions("xai-environment-only-key"));
}

// An empty field means "leave as it is", not "erase". Clearing the name and phone therefore stores
// nothing, and the outcome reports no company change.
TEST_F(Wizard, OnlyFilledCompanyFieldsAreMerged)
{
    profiles::save_company({{"name", "ТОВ «Старе»"}, {"phone", "+380441112233"}, {"director", "Іваненко"}});
    {
        FirstRunWizard w;
        EXPECT_EQ(w.company_page()->name_edit()->text(), QStringLiteral("ТОВ «Старе»"));
        w.company_page()->name_edit()->clear();
        w.company_page()->phone_edit()->clear();
        const wizard::WizardOutcome out = w.apply();
        EXPECT_FALSE(out.company);
    }
    profiles::CompanyProfile p = profiles::get_company();
    EXPECT_EQ(p.name, "ТОВ «Старе»");
    EXPECT_EQ(p.phone, "+380441112233");

    FirstRunWizard w;
    w.company_page()->name_edit()->setText(QStringLiteral("  ТОВ «Нове»  "));
    w.company_page()->region_box()->setCurrentText(QStringLiteral("Київ"));
    // One capability per line: each is trimmed and blank lines are dropped, so this text yields
    // two entries.
    w.company_page()->capabilities_edit()->setPlainText(QStringLiteral(" Монтаж СКС \n\n  Електромонтаж\n"));
    EXPECT_TRUE(w.apply().company);
    p = profiles::get_company();
    EXPECT_EQ(p.name, "ТОВ «Нове»");
    EXPECT_EQ(p.region, "Київ");
    EXPECT_EQ(p.capabilities, (std::vector<std::string>{"Монтаж СКС", "Електромонтаж"}));
    EXPECT_EQ(p.phone, "+380441112233");
    EXPECT_EQ(p.director, "Іваненко");
}

// Templates 2 and 4 are stored at the start. Unticking 4 and ticking 3, then 1, leaves three
// ticks, but saving only adds: the new ones follow in catalog order, giving 2, 4, 1, 3.
TEST_F(Wizard, DirectionsAreOnlyAppendedInCatalogOrder)
{
    directions::Direction own = directions::preset(template_name(2));
    own.phrases = {"своя фраза"};
    directions::save({own, directions::preset(template_name(4))});
    FirstRunWizard w;
    EXPECT_EQ(w.dir_page()->item_of(template_name(2))->checkState(0), Qt::Checked);
    EXPECT_EQ(w.dir_page()->item_of(template_name(1))->checkState(0), Qt::Unchecked);
    tick(w, template_name(4), false); // unticked: the stored direction stays
    tick(w, template_name(3));
    tick(w, template_name(1));
    EXPECT_EQ(w.dir_page()->count_label()->text(), QStringLiteral("Вибрано напрямів: 3"));
    const wizard::WizardOutcome out = w.apply();
    EXPECT_EQ(out.added, (std::vector<std::string>{template_name(1), template_name(3)}));
    std::vector<std::string> names;
    for (const auto& d : directions::load())
        names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string>{template_name(2), template_name(4), template_name(1),
                                               template_name(3)}));
    // Template 2 stayed ticked, yet its stored version with the user's own phrase was not
    // overwritten by the preset.
    EXPECT_EQ(directions::load()[0].phrases, std::vector<std::string>{"своя фраза"});
    EXPECT_EQ(storage::get_setting(wizard::WIZARD_KEY), true);
}

TEST_F(Wizard, TheFilterHidesTemplatesButTheirTicksStillCount)
{
    FirstRunWizard w;
    EXPECT_EQ(w.dir_page()->count_label()->text(),
              QStringLiteral("Вибрано напрямів: 0 — можна пропустити і додати пізніше"));
    std::size_t hidden_pick = 0;
    // Both words must occur somewhere in the name or phrases, in any order and regardless of case.
    // The loop works out the same rule for itself and compares it with each row.
    w.dir_page()->filter_edit()->setText(QStringLiteral("Відео камер"));
    int shown = 0;
    for (std::size_t i = 0; i < presets_catalog::TEMPLATES.size(); ++i) {
        const auto& t = presets_catalog::TEMPLATES[i];
        const std::string hay = util::lower(t.name + " " + util::join(t.phrases, " "));
        const bool both = hay.find("відео") != std::string::npos && hay.find("камер") != std::string::npos;
        EXPECT_EQ(!w.dir_page()->item_of(t.name)->isHidden(), both) << t.name;
        shown += both;
        if (!both)
            hidden_pick = i;
    }
    // Guards against an empty pass: were no template to match, the loop above would also accept a
    // tree with every row hidden.
    EXPECT_GT(shown, 0);
    // The pick is the last template that did not match, so its row is hidden while it is ticked.
    // It must still be counted and returned by selected().
    tick(w, template_name(hidden_pick));
    EXPECT_EQ(w.dir_page()->count_label()->text(), QStringLiteral("Вибрано напрямів: 1"));
    EXPECT_EQ(w.dir_page()->selected(), std::vector<std::string>{template_name(hidden_pick)});
    w.dir_page()->filter_edit()->clear();
    for (int c = 0; c < w.dir_page()->tree()->topLevelItemCount(); ++c)
        EXPECT_FALSE(w.dir_page()->tree()->topLevelItem(c)->isHidden());
}

TEST_F(Wizard, TheSummaryNamesFiveDirectionsAndTheSearchNeedsOne)
{
    FirstRunWizard w;
    // Called by hand because the test does not walk through the pages; the summary and the state
    // of the search box are worked out here from the choices made so far.
    w.done_page()->initializePage();
    EXPECT_FALSE(w.done_page()->search_box()->isEnabled());
    EXPECT_FALSE(w.done_page()->search_box()->isChecked());
    EXPECT_TRUE(w.done_page()->summary_label()->text().contains(QStringLiteral("<b>Напрями:</b> 0<br>")));
    EXPECT_FALSE(w.apply().run_search);

    FirstRunWizard seven;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < 7; ++i) {
        tick(seven, template_name(i));
        names.push_back(template_name(i));
    }
    seven.company_page()->name_edit()->setText(QStringLiteral("ТОВ <Мрія>"));
    seven.done_page()->initializePage();
    const QString text = seven.done_page()->summary_label()->text();
    // With seven chosen, the summary gives the full count but names only the first five and ends
    // the list with an ellipsis.
    const std::vector<std::string> first(names.begin(), names.begin() + 5);
    EXPECT_TRUE(
        text.contains(util::qs("<b>Напрями:</b> 7 (" + util::html_escape(util::join(first, ", ")) + "…)")))
        << text.toStdString();
    // The summary is rich text, so the angle brackets of the typed name must be escaped or they
    // would be read as a tag.
    EXPECT_TRUE(text.contains(QStringLiteral("<b>Компанія:</b> ТОВ &lt;Мрія&gt;")));
    EXPECT_TRUE(text.contains(QStringLiteral("<b>Ключ AI:</b> не вказано")));
    EXPECT_TRUE(seven.done_page()->search_box()->isChecked());
    EXPECT_TRUE(seven.apply().run_search);
}

// Drives the modal wizard the window opens: each call of `step` acts on the
// wizard shown.
class WizardDriver
{
public:
    // The call that opens the wizard blocks until it is closed, so the steps have to run from a
    // timer inside its event loop. Create the driver before that call; it looks for the wizard
    // every 50 ms.
    explicit WizardDriver(std::function<void(FirstRunWizard&)> act) : m_act(std::move(act))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* w = qobject_cast<FirstRunWizard*>(QApplication::activeModalWidget())) {
                // Stopped before acting, because the action may itself run the event loop and a
                // further tick would then start the steps a second time.
                m_timer.stop();
                m_seen = true;
                m_act(*w);
            }
        });
        m_timer.start(50);
    }
    // Tests must assert this, since checks inside the action prove nothing if the wizard never
    // opened and the action never ran.
    bool seen() const { return m_seen; }

private:
    std::function<void(FirstRunWizard&)> m_act;
    QTimer m_timer;
    bool m_seen = false;
};

TEST_F(Wizard, AFirstStartGoesThroughTheWizardIntoTheWindow)
{
    ASSERT_TRUE(wizard::wizard_needed());
    main_window::MainWindow w;
    w.show();
    // Pages built before the wizard ran show what it stored.
    QWidget* company = w.page("settings_company");
    auto* tenders = qobject_cast<search::TenderSearchWidget*>(w.page("search_page"));
    ASSERT_NE(company, nullptr);
    ASSERT_NE(tenders, nullptr);
    EXPECT_TRUE(tenders->checked_directions().empty());
    WizardDriver driver([](FirstRunWizard& wiz) {
        wiz.next(); // the opening page
        wiz.next(); // no key
        wiz.company_page()->name_edit()->setText(QStringLiteral("ТОВ «Перший»"));
        wiz.company_page()->capabilities_edit()->setPlainText(QStringLiteral("Монтаж відеоспостереження"));
        wiz.next();
        tick(wiz, template_name(0));
        tick(wiz, template_name(1));
        wiz.next();
        EXPECT_TRUE(wiz.done_page()->search_box()->isChecked());
        // Unticked so that finishing the wizard does not go on to start a search.
        wiz.done_page()->search_box()->setChecked(false);
        wiz.button(QWizard::FinishButton)->click();
    });
    w.maybe_run_wizard(); // returns once the wizard is closed
    ASSERT_TRUE(driver.seen());
    EXPECT_FALSE(wizard::wizard_needed());
    EXPECT_EQ(profiles::get_company().name, "ТОВ «Перший»");
    ASSERT_EQ(directions::load().size(), 2u);
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Додано напрямів: 2"));
    // The page was built before the wizard ran, so finding the new name in one of its fields shows
    // that it was refreshed.
    bool shown = false;
    for (auto* edit : company->findChildren<QLineEdit*>())
        shown = shown || edit->text() == QStringLiteral("ТОВ «Перший»");
    EXPECT_TRUE(shown);
    // Nothing was checked on this page before; now both directions the wizard added are, without
    // the page being built anew.
    EXPECT_EQ(tenders->checked_directions().size(), 2u);
}

// With neither a key nor a direction stored, only the recorded skip can make wizard_needed()
// return false here.
TEST_F(Wizard, ASkippedAutomaticRunNeverOpensByItselfAgain)
{
    main_window::MainWindow w;
    w.show();
    WizardDriver driver([](FirstRunWizard& wiz) { wiz.reject(); });
    w.maybe_run_wizard();
    ASSERT_TRUE(driver.seen());
    EXPECT_FALSE(wizard::wizard_needed());
    EXPECT_TRUE(directions::load().empty());
}

} // namespace
