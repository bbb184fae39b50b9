// The settings pages "Сповіщення", "Команда" and "Моніторинг", driven offscreen: the notification
// page against a fake Bot API (the chat id found with the typed token, checks and tests that save
// first, only the latest job shown, a token the credential store refuses), the team page against
// a shared folder (members, the sync job and its errors), the monitor page against the store (what
// a save writes, the stand-ins for a stored 0, the scheduler line and its note).
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include "core/config.h"
#include "core/credentials.h"
#include "core/settings_table.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/worker.h"
#include "funnel/funnel.h"
#include "funnel/notify.h"
#include "funnel/team.h"
#include "funnel/ui/funnel_settings.h"
#include "funnel/ui/monitor_settings.h"
#include "monitor/monitor.h"
#include "monitor/scheduler.h"
#include "search/profiles.h"
#include "support/fake_services.h"
#include "support/fake_telegram.h"
#include "support/outside_text.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;

// Drives the settings pages as a user would: fields are found by object name, most buttons by
// their visible text, and results are read from the labels and from the store. A click may start a
// background job; worker() is not null until the job ends, so the tests wait for that before they
// read the outcome. NotifyPage talks to the fake API, TeamPage works on a temporary folder filled
// with snapshots, and MonitorPage needs only the settings store. Paths go through std::u8string
// because the Cyrillic names in them are UTF-8, whatever narrow encoding the platform uses.
fs::path u8(const std::string& s)
{
    return fs::path(std::u8string(s.begin(), s.end()));
}

// EXPECT is used because ASSERT works only in functions that return void. The name in the message
// tells which widget was missing.
template <typename T> T* find(QWidget* root, const char* name)
{
    T* w = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Presses the first button whose text matches exactly. The click is sent as a mouse event, so it
// takes the same path as a user's click. A text that matches no button fails the test instead of
// passing silently.
void click(QWidget* root, const char* text)
{
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->text() == QString::fromUtf8(text)) {
            QTest::mouseClick(b, Qt::LeftButton);
            return;
        }
    ADD_FAILURE() << "no button " << text;
}

QString status(QWidget* page)
{
    return find<QLabel>(page, "status")->text();
}

// Replaces the whole content of the field. setText emits textChanged but not textEdited, so only
// handlers of the former see this as typing.
void type_into(QWidget* page, const char* name, const std::string& text)
{
    find<QLineEdit>(page, name)->setText(QString::fromStdString(text));
}

// Searches for a substring in each stored value, so a secret nested inside the JSON of a settings
// section is found too.
bool kv_holds(const std::string& text)
{
    for (const auto& row : storage::query("SELECT value FROM kv"))
        if (row[0].get<std::string>().find(text) != std::string::npos)
            return true;
    return false;
}

// ---- Сповіщення --------------------------------------------------------------------------------

class NotifyPage : public support::FakeServicesTest
{
protected:
    // Only the route to the fake is prepared. No token or chat id is stored, so the pages start
    // with Telegram not set up.
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(tg.url(), {"telegram"});
    }
    // The tray callback is shared by the whole process and may hold references to a test's local
    // variables, so it must be dropped before the next test runs.
    void TearDown() override
    {
        notify::set_tray_callback(nullptr);
        FakeServicesTest::TearDown();
    }
    // The page returns a null worker once its latest job has ended, and only then is the status
    // line final. An earlier job may still be running.
    static void wait_done(const funnel_settings::NotifySettingsWidget& page)
    {
        ASSERT_TRUE(support::wait_until([&] { return page.worker() == nullptr; }, 10000));
    }

    support::FakeTelegram tg;
};

// Both a token and a chat id are needed, and spaces around them do not count. With both present
// the switch only adds the note that sending is off.
TEST_F(NotifyPage, StateFollowsTheTypedFields)
{
    const struct
    {
        const char* token;
        const char* chat;
        bool sending;
        const char* state;
    } cases[] = {
        {"123:abc", "", true, "Telegram не налаштовано — сповіщення лише в треї"},
        {"", "42", true, "Telegram не налаштовано — сповіщення лише в треї"},
        {" 123:abc ", " 42 ", true, "Telegram налаштовано"},
        {"123:abc", "42", false, "Telegram налаштовано (вимкнено)"},
    };
    for (const auto& c : cases) {
        // A new page for each case, so that no field keeps a value from the case before.
        funnel_settings::NotifySettingsWidget page;
        type_into(&page, "telegram_token", c.token);
        type_into(&page, "telegram_chat_id", c.chat);
        find<QCheckBox>(&page, "telegram_enabled")->setChecked(c.sending);
        EXPECT_EQ(page.state_text().toStdString(), c.state) << c.token << "/" << c.chat;
    }
    // None of the pages above was saved, so a new one finds the store empty. Their state came from
    // the typed fields alone.
    funnel_settings::NotifySettingsWidget fresh;
    EXPECT_EQ(status(&fresh).toStdString(), "Telegram не налаштовано — сповіщення лише в треї");
}

TEST_F(NotifyPage, ChatIdIsFoundWithTheTypedTokenAndBothAreSaved)
{
    funnel_settings::NotifySettingsWidget page;
    click(&page, "Отримати chat_id");
    EXPECT_EQ(status(&page).toStdString(), "Спершу вкажіть токен бота.");
    // Without a token the page stops before any request.
    EXPECT_EQ(tg.count("getUpdates"), 0);

    // The bot learns of a chat only from a message sent to it, so one must be waiting before the
    // lookup.
    tg.push_message("/start");
    type_into(&page, "telegram_token", tg.token());
    click(&page, "Отримати chat_id");
    // The interim text is read before waiting, because the result of the job will replace it.
    EXPECT_EQ(status(&page).toStdString(), "Запит getUpdates…");
    wait_done(page);
    const std::string id = std::to_string(tg.chat_id());
    EXPECT_EQ(find<QLineEdit>(&page, "telegram_chat_id")->text().toStdString(), id);
    const std::string shown = status(&page).toStdString();
    // The start and the end of the line are compared separately, which leaves out the chat's name
    // between them. The sizes count bytes, not letters, and both sides are UTF-8.
    EXPECT_EQ(shown.rfind("chat_id = " + id + " (", 0), 0u) << shown;
    EXPECT_EQ(shown.substr(shown.size() - std::string(") — збережено").size()), ") — збережено") << shown;

    const Json cfg = notify::notify_cfg();
    EXPECT_EQ(notify::token_of(cfg), tg.token());
    EXPECT_EQ(notify::chat_id_of(cfg), id);
    EXPECT_FALSE(kv_holds(tg.token())) << "the token lives in the credential store only";
}

TEST_F(NotifyPage, CheckAndTestSaveWhatIsTypedFirstAndTheTestIgnoresTheSendingSwitch)
{
    funnel_settings::NotifySettingsWidget page;
    type_into(&page, "telegram_token", tg.token());
    type_into(&page, "telegram_chat_id", std::to_string(tg.chat_id()));
    // Sending is switched off for the whole test. The check and the test message must work all the
    // same, and the page must store the switch as off.
    find<QCheckBox>(&page, "telegram_enabled")->setChecked(false);

    click(&page, "Перевірити (без надсилання)");
    EXPECT_EQ(status(&page).toStdString(), "Перевіряю токен і чат…");
    wait_done(page);
    EXPECT_EQ(status(&page).toStdString().rfind("✓ Усе гаразд: бот @", 0), 0u) << status(&page).toStdString();
    // The check may ask about the bot and the chat but must not post anything to the chat.
    EXPECT_EQ(tg.count("sendMessage"), 0);
    EXPECT_EQ(notify::token_of(notify::notify_cfg()), tg.token());
    EXPECT_FALSE(settings_table::get(notify::notify_cfg(), notify::keys::TELEGRAM_ENABLED));

    click(&page, "Тест Telegram");
    EXPECT_EQ(status(&page).toStdString(), "Надсилаю…");
    wait_done(page);
    // The message goes out although the stored switch is off: the test button is an explicit
    // request.
    EXPECT_EQ(status(&page).toStdString(), "Telegram: надіслано ✓");
    ASSERT_EQ(tg.sent().size(), 1u);
    EXPECT_EQ(tg.sent()[0]["text"],
              "✅ Корвелін " + config::APP_VERSION + ": тестове сповіщення. Налаштування працюють.");

    // A failure is shown as the call's message; a typed but unsaved wrong token is what is used.
    tg.fail_next("sendMessage", support::FakeTelegram::error(400, "Bad Request: chat not found"));
    click(&page, "Тест Telegram");
    wait_done(page);
    EXPECT_NE(status(&page).toStdString().find("chat not found"), std::string::npos)
        << status(&page).toStdString();
    // The save button is never pressed here. The check saves the typed token first, which is why
    // the wrong one is both used by the call and found in the settings afterwards.
    type_into(&page, "telegram_token", "999:wrong");
    click(&page, "Перевірити (без надсилання)");
    wait_done(page);
    EXPECT_EQ(status(&page).toStdString().rfind("✗ Токен не прийнято Telegram", 0), 0u)
        << status(&page).toStdString();
    EXPECT_EQ(notify::token_of(notify::notify_cfg()), "999:wrong");
}

// Starts a slow lookup, then a quick check, and expects the late result of the lookup not to
// overwrite the status of the check.
TEST_F(NotifyPage, OnlyTheLatestJobIsShown)
{
    funnel_settings::NotifySettingsWidget page;
    type_into(&page, "telegram_token", tg.token());
    type_into(&page, "telegram_chat_id", std::to_string(tg.chat_id()));
    // A valid reply with no updates in it. If the page showed its outcome, the status would not
    // begin with the check mark expected at the end.
    support::Reply slow = support::Reply::json(R"({"ok":true,"result":[]})");
    // The delay lets the check finish while the lookup is still waiting for its reply.
    slow.delay_ms = 700;
    tg.fail_next("getUpdates", slow);
    click(&page, "Отримати chat_id");
    Worker* lookup = page.worker();
    ASSERT_NE(lookup, nullptr);
    // QPointer turns null when the worker is deleted, which makes the end of the first job visible
    // after the page has moved on to the second.
    QPointer<Worker> first = lookup;
    click(&page, "Перевірити (без надсилання)");
    // worker() now stands for the check, so this wait says nothing about the lookup; that one
    // needs a wait of its own.
    wait_done(page);
    // The first job's handlers have all run once its worker is gone.
    ASSERT_TRUE(support::wait_until([&] { return first.isNull(); }, 10000));
    EXPECT_EQ(status(&page).toStdString().rfind("✓ ", 0), 0u) << status(&page).toStdString();
}

TEST_F(NotifyPage, ARefusedTokenIsShownAndNoCallIsMadeWithAnOldOne)
{
    // The test keeps its own pointer to the backend, so it can make the store refuse writes after
    // the page is built and filled in.
    auto store = std::make_shared<credentials::MemoryBackend>();
    credentials::install_backend(store);
    funnel_settings::NotifySettingsWidget page;
    type_into(&page, "telegram_token", tg.token());
    type_into(&page, "telegram_chat_id", "42");
    store->set_unavailable(true);
    // save() returns false when the token is refused, yet the other fields are stored, as the chat
    // id below shows.
    EXPECT_FALSE(page.save());
    // A token not kept sends nothing: the page does not call Telegram set up.
    EXPECT_EQ(status(&page).toStdString(),
              "Збережено, крім токена • Telegram не налаштовано — сповіщення лише в треї");
    auto* note = page.findChild<QLabel*>(QStringLiteral("credential_note"));
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(notify::chat_id_of(notify::notify_cfg()), "42");

    click(&page, "Тест Telegram");
    // The test button saves first and stops when that fails, so the status repeats the note about
    // the credential store.
    EXPECT_EQ(status(&page), note->text());
    EXPECT_EQ(page.worker(), nullptr);
    // No request at all: a call made now could only use a token other than the one on the screen.
    EXPECT_EQ(tg.requests().size(), 0u);
}

// The lookup works with the typed token, so it succeeds even though the store will not keep it.
// The chat id is saved, and the status has to tell both things at once.
TEST_F(NotifyPage, AChatFoundWithARefusedTokenIsNamedAndTheTokenSaidToBeMissing)
{
    auto store = std::make_shared<credentials::MemoryBackend>();
    credentials::install_backend(store);
    funnel_settings::NotifySettingsWidget page;
    type_into(&page, "telegram_token", tg.token());
    store->set_unavailable(true);
    tg.push_message("/start");
    click(&page, "Отримати chat_id");
    wait_done(page);
    const std::string id = std::to_string(tg.chat_id());
    // The expected name is the username and, when the chat has none, the first name.
    const std::string name = tg.chat().value("username", tg.chat().value("first_name", ""));
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(status(&page).toStdString(), "chat_id = " + id + " (" + name +
                                               ") — збережено, крім токена • Telegram не налаштовано — "
                                               "сповіщення лише в треї");
    EXPECT_EQ(notify::chat_id_of(notify::notify_cfg()), id);
    EXPECT_FALSE(page.findChild<QLabel*>(QStringLiteral("credential_note"))->isHidden());
}

TEST_F(NotifyPage, TrayTestFollowsTheSavedSwitch)
{
    // Collects what the tray would show, as pairs of title and text.
    std::vector<std::pair<std::string, std::string>> shown;
    notify::set_tray_callback(
        [&](const std::string& title, const std::string& text) { shown.emplace_back(title, text); });
    funnel_settings::NotifySettingsWidget page;
    // The box is unticked but not saved yet, so the first test still shows a message. After the
    // save the same button reports that the tray is not available.
    find<QCheckBox>(&page, "tray_enabled")->setChecked(false);
    click(&page, "Тест трею");
    EXPECT_EQ(status(&page).toStdString(), "Трей: показано ✓");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::make_pair(config::APP_TITLE, std::string("Тестове сповіщення в треї")));

    click(&page, "Зберегти");
    click(&page, "Тест трею");
    EXPECT_EQ(status(&page).toStdString(), "Трей недоступний (вимкнено або система не підтримує)");
    // The count stays at one, so the refused test did not reach the callback.
    EXPECT_EQ(shown.size(), 1u);
}

// ---- Команда -----------------------------------------------------------------------------------

class TeamPage : public support::DataDirTest
{
protected:
    std::string shared() const { return m_shared.path().toStdString(); }
    // A colleague's snapshot with one funnel row.
    void colleague(const std::string& user, const std::string& role, double ts)
    {
        // Creating a folder that already exists is no error, so several colleagues can be added
        // one after another.
        fs::create_directories(u8(team::team_dir(shared())));
        // The inner braces make the pipeline an array with one object. Its key is built from the
        // user name, which lets a test look the row up after a sync.
        const Json snap{
            {"user", user},
            {"role", role},
            {"ts", ts},
            {"pipeline", {{{"key", "k-" + user}, {"updated", ts}, {"title", "Папір"}, {"status", "новий"}}}},
            {"partners", Json::array()}};
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before a page reads it.
        std::ofstream(u8(team::team_dir(shared())) / u8(team::snapshot_file_name(user))) << snap.dump();
    }
    static void wait_done(const funnel_settings::TeamSettingsWidget& page)
    {
        ASSERT_TRUE(support::wait_until([&] { return page.worker() == nullptr; }, 10000));
    }

    // Plays the part of the team's shared folder. It is deleted together with the fixture, once
    // the test is over.
    QTemporaryDir m_shared;
};

TEST_F(TeamPage, SaveStoresTheTrimmedFieldsAndTheMembersFollowTheFolder)
{
    const double ts = 1780000000;
    colleague("Петро", "кошторисник", ts);
    funnel_settings::TeamSettingsWidget page;
    EXPECT_EQ(find<QComboBox>(&page, "team_role")->currentText().toStdString(), "менеджер");
    // The colleague's snapshot is already on disk, but no folder is set yet, so the page has
    // nowhere to look.
    EXPECT_EQ(find<QLabel>(&page, "members")->text().toStdString(), "Учасники в папці: ще немає");

    find<QCheckBox>(&page, "team_enabled")->setChecked(true);
    type_into(&page, "team_user", "  Олена ");
    find<QComboBox>(&page, "team_role")->setCurrentText(QStringLiteral("керівник"));
    // The spaces around the name and the path must not reach the settings; a path with a trailing
    // space would name a different folder.
    type_into(&page, "team_folder", " " + shared() + " ");
    click(&page, "Зберегти");
    EXPECT_EQ(status(&page).toStdString(), "Збережено.");
    const Json cfg = team::team_cfg();
    EXPECT_EQ(cfg["enabled"], true);
    EXPECT_EQ(cfg["user"], "Олена");
    EXPECT_EQ(cfg["role"], "керівник");
    EXPECT_EQ(cfg["folder"], shared());
    // Formatted in the local zone, so the expected text holds in whatever zone the test runs.
    const std::string when = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(ts))
                                 .toString(QStringLiteral("dd.MM HH:mm"))
                                 .toStdString();
    EXPECT_EQ(find<QLabel>(&page, "members")->text().toStdString(),
              "Учасники в папці: Петро (кошторисник, тендерів 1, " + when + ")");

    // A folder that is not there has nobody in it.
    type_into(&page, "team_folder", shared() + "/немає");
    // The members line follows the typed folder even before it is saved.
    page.show_members();
    EXPECT_EQ(find<QLabel>(&page, "members")->text().toStdString(), "Учасники в папці: ще немає");
}

// Names and roles come from colleagues' snapshots: the members line shows them as written as soon
// as the page is built and drawn, and loads no image.
TEST_F(TeamPage, MembersFromSnapshotsReadAsWritten)
{
    // Declared before the page, so it is still in force when the page is destroyed.
    support::MemoryCap cap;
    const std::vector<std::string>& texts = support::HOSTILE_TEXTS;
    // Each text serves once as a name and once as a role. The index wraps around, so the last name
    // is paired with the first text as its role.
    for (std::size_t i = 0; i < texts.size(); ++i)
        colleague(texts[i], texts[(i + 1) % texts.size()], 1780000000 + static_cast<double>(i));
    // The folder is stored before the page is built, so the members are there from its first
    // drawing, with no click needed.
    storage::update_section(team::TEAM_SETTINGS.name(), {{team::keys::FOLDER.name, shared()}});
    funnel_settings::TeamSettingsWidget page;
    page.resize(900, 600);
    page.show();
    const std::string members = support::shown(find<QLabel>(&page, "members")).toStdString();
    // Compares what is drawn with the text that was set. They would differ if the label took a
    // name for markup.
    EXPECT_EQ(members, find<QLabel>(&page, "members")->text().toStdString());
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_NE(members.find(texts[i] + " (" + texts[(i + 1) % texts.size()] + ", тендерів 1, "),
                  std::string::npos)
            << members;
}

// The first sync has a folder but no name and ends in an error. The second has both, brings in the
// colleague's row and writes the user's own snapshot.
TEST_F(TeamPage, SyncRunsAsAJobAndShowsItsCountsOrItsError)
{
    funnel_settings::TeamSettingsWidget page;
    type_into(&page, "team_folder", shared());
    click(&page, "Синхронізувати зараз");
    wait_done(page);
    EXPECT_EQ(status(&page).toStdString(),
              "Помилка: Вкажіть спільну папку і своє ім'я («Налаштування → Команда»).");

    colleague("Петро", "менеджер", 1780000000);
    type_into(&page, "team_user", "Олена");
    click(&page, "Синхронізувати зараз");
    // Checked before waiting: a sync run inside the click would have ended already and left no
    // worker.
    EXPECT_NE(page.worker(), nullptr) << "the sync runs off the window's thread";
    wait_done(page);
    // The one new row is Петро's. The list of partners in the snapshot is empty, so that count is
    // 0.
    EXPECT_EQ(status(&page).toStdString(), "Синхронізовано: нових 1, оновлено 0, партнерів 0.");
    EXPECT_TRUE(funnel::pipeline_get("k-Петро").has_value());
    const std::string members = find<QLabel>(&page, "members")->text().toStdString();
    // The user is listed as well, because the sync has put a snapshot for that name into the
    // folder.
    EXPECT_NE(members.find("Олена ("), std::string::npos) << members;
    EXPECT_NE(members.find("Петро (менеджер, тендерів 1, "), std::string::npos) << members;
}

TEST_F(TeamPage, TheFolderChooserOpensAtTheTypedFolder)
{
    std::vector<common::Prompt> asked;
    // The hook answers in place of the folder dialog, which would otherwise wait for a user. It
    // records the question, so the test can check what the dialog was asked to show.
    const common::PromptHook previous = common::set_prompt_hook([&](const common::Prompt& p) -> QVariant {
        asked.push_back(p);
        return QString::fromStdString(shared());
    });
    funnel_settings::TeamSettingsWidget page;
    type_into(&page, "team_folder", "/srv/tenders");
    QTest::mouseClick(find<QPushButton>(&page, "choose_folder"), Qt::LeftButton);
    // Restored right after the click, because the hook refers to local variables of this test.
    common::set_prompt_hook(previous);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, QStringLiteral("folder_path"));
    EXPECT_EQ(asked[0].title, QStringLiteral("Спільна папка команди"));
    // The dialog starts from the typed path, which was never saved.
    EXPECT_EQ(asked[0].initial, QStringLiteral("/srv/tenders"));
    // The chosen folder goes into the field in place of the typed one.
    EXPECT_EQ(find<QLineEdit>(&page, "team_folder")->text().toStdString(), shared());
}

// ---- Моніторинг --------------------------------------------------------------------------------

class MonitorPage : public support::DataDirTest
{
protected:
    // Reads the store anew on each call, so it shows what the last save wrote, not what the page
    // holds.
    static Json section() { return storage::get_section("monitor"); }
};

// The company profile is only a fallback: it fills the field when the monitor has no code of its
// own and never replaces one that is stored.
TEST_F(MonitorPage, OurCodeComesFromTheCompanyProfileWhenNoneIsStored)
{
    profiles::save_company({{"name", "ТОВ «Перший»"}, {"edrpou", "12345678"}});
    {
        // Nothing stored: the profile's code shows, and a save stores it.
        monitor_settings::MonitorSettingsWidget page;
        EXPECT_EQ(find<QLineEdit>(&page, "our_edrpou")->text().toStdString(), "12345678");
        // The save turns the borrowed code into a stored one.
        click(&page, "Зберегти");
        EXPECT_EQ(section()["our_edrpou"], "12345678");
    }
    // A stored code stays as stored.
    storage::update_section("monitor", {{"our_edrpou", "87654321, 1234567890"}});
    monitor_settings::MonitorSettingsWidget page;
    EXPECT_EQ(find<QLineEdit>(&page, "our_edrpou")->text().toStdString(), "87654321, 1234567890");

    // A page built before the profile had a code takes it when shown again.
    storage::update_section("monitor", {{"our_edrpou", ""}});
    // Both sources are empty now, so the new page has nothing to show and the first
    // take_profile_code leaves the field blank.
    profiles::save_company({{"edrpou", ""}});
    monitor_settings::MonitorSettingsWidget early;
    type_into(&early, "our_edrpou", "");
    early.take_profile_code();
    EXPECT_EQ(find<QLineEdit>(&early, "our_edrpou")->text().toStdString(), "");
    profiles::save_company({{"edrpou", "22223333"}});
    // Called directly, in place of showing the page again.
    early.take_profile_code();
    EXPECT_EQ(find<QLineEdit>(&early, "our_edrpou")->text().toStdString(), "22223333");
}

// A stored 0 makes no sense for the interval and the two limits, so the page shows working values
// and the save writes them. For the largest amount 0 is a real value and means no limit.
TEST_F(MonitorPage, StoredZerosShowTheirStandInsAndASaveWritesEveryKey)
{
    storage::update_section("monitor", {{"interval_min", 0},
                                        {"max_results", 0},
                                        {"max_notify", 0},
                                        {"max_amount", 0},
                                        {"cpv_prefixes", Json::array({"3023", "3213"})},
                                        {"max_details", 40}});
    monitor_settings::MonitorSettingsWidget page;
    EXPECT_EQ(find<QSpinBox>(&page, "interval_min")->value(), 60);
    EXPECT_EQ(find<QSpinBox>(&page, "max_results")->value(), 100);
    EXPECT_EQ(find<QSpinBox>(&page, "max_notify")->value(), 15);
    // The text is compared, not the value, because the box puts words in place of 0.
    EXPECT_EQ(find<QDoubleSpinBox>(&page, "max_amount")->text().toStdString(), "без обмеження");
    // The codes were stored as an array and are joined into one line for editing.
    EXPECT_EQ(find<QLineEdit>(&page, "cpv_prefixes")->text().toStdString(), "3023, 3213");
    EXPECT_EQ(find<QLabel>(&page, "last_run")->text().toStdString(), "Останній запуск: ще не запускався");

    find<QCheckBox>(&page, "enquiries")->setChecked(false);
    find<QCheckBox>(&page, "tendering")->setChecked(false);
    find<QDoubleSpinBox>(&page, "min_amount")->setValue(120000);
    find<QDoubleSpinBox>(&page, "min_days_left")->setValue(2.5);
    find<QDoubleSpinBox>(&page, "min_margin_pct")->setValue(-5);
    type_into(&page, "cpv_prefixes", " 3023; 3213 ");
    type_into(&page, "our_edrpou", " 12345678 ");
    find<QCheckBox>(&page, "enabled")->setChecked(true);
    // The spy is created after the edits, so it counts only what the save itself emits.
    QSignalSpy changed(&page, &monitor_settings::MonitorSettingsWidget::changed);
    click(&page, "Зберегти");
    EXPECT_EQ(changed.count(), 1);

    const Json s = section();
    // Both status boxes were unticked. An empty choice falls back to the tendering status, so the
    // monitor still has something to look for.
    EXPECT_EQ(s["statuses"], Json::array({"active.tendering"}));
    EXPECT_EQ(s["max_results"], 100);
    EXPECT_EQ(s["max_notify"], 15);
    EXPECT_EQ(s["interval_min"], 60);
    EXPECT_EQ(s["enabled"], true);
    EXPECT_DOUBLE_EQ(s["min_amount"].get<double>(), 120000);
    // Still 0, unlike the three numbers above that were replaced.
    EXPECT_DOUBLE_EQ(s["max_amount"].get<double>(), 0);
    EXPECT_DOUBLE_EQ(s["min_days_left"].get<double>(), 2.5);
    // A negative minimum margin is accepted and kept as typed.
    EXPECT_DOUBLE_EQ(s["min_margin_pct"].get<double>(), -5);
    // The save stores the typed line, trimmed at the ends, in place of the former array.
    // split_codes accepts the semicolon, so the codes read back the same.
    EXPECT_EQ(s["cpv_prefixes"], "3023; 3213");
    EXPECT_EQ(monitor::split_codes(s["cpv_prefixes"]), (std::vector<std::string>{"3023", "3213"}));
    EXPECT_EQ(s["our_edrpou"], "12345678");
    EXPECT_EQ(s["max_details"], 40) << "a key without a control is kept";
    // These switches were not touched in the test, yet the save writes them as booleans.
    for (const char* key : {"ai_prefilter", "auto_pipeline", "reminders", "detect_results"})
        EXPECT_TRUE(s[key].is_boolean()) << key;
}

// The command is built from the stored interval, not from the one in the box. When the scheduler
// cannot keep that interval, a note states the one it will use instead.
TEST_F(MonitorPage, TheCommandFollowsTheSavedIntervalAndSaysWhenTheSchedulerRounds)
{
    monitor_settings::MonitorSettingsWidget page;
    auto* note = find<QLabel>(&page, "command_note");
    const QString at_60 = page.command();
    EXPECT_TRUE(note->isHidden());

    // On the platforms the scheduler knows by name any interval is kept exactly. Elsewhere the
    // command is a cron line, which cannot express each number of minutes.
    const bool exact_everywhere = scheduler::current_platform() != scheduler::Platform::other;
    // 90 minutes is no whole number of hours, so a single cron line cannot repeat it evenly. The
    // command uses 2 hours and the note has to say so.
    find<QSpinBox>(&page, "interval_min")->setValue(90);
    EXPECT_EQ(page.command(), at_60) << "the line changes only with a save";
    click(&page, "Зберегти");
    EXPECT_NE(page.command(), at_60);
    if (exact_everywhere) {
        EXPECT_TRUE(note->isHidden());
    } else {
        EXPECT_NE(page.command().toStdString().find("0 */2 * * *"), std::string::npos);
        EXPECT_FALSE(note->isHidden());
        EXPECT_EQ(
            note->text().toStdString(),
            "Планувальник не вміє запускати рівно кожні 90 хв; команда запускатиме моніторинг кожні 2 год "
            "(найближчий можливий інтервал).");
    }
    // 1440 minutes is one day. The note must disappear again, so an earlier warning does not stay
    // beside a command that is exact.
    find<QSpinBox>(&page, "interval_min")->setValue(1440);
    click(&page, "Зберегти");
    EXPECT_TRUE(note->isHidden()) << "a day is kept by every scheduler";

    click(&page, "Копіювати команду");
    EXPECT_EQ(QApplication::clipboard()->text(), page.command());
}

TEST_F(MonitorPage, RunNowSavesFirstAndTheLastRunLineReadsTheStoredSummary)
{
    monitor_settings::MonitorSettingsWidget page;
    QSignalSpy run(&page, &monitor_settings::MonitorSettingsWidget::run_now);
    QSignalSpy changed(&page, &monitor_settings::MonitorSettingsWidget::changed);
    find<QSpinBox>(&page, "interval_min")->setValue(30);
    click(&page, "▶ Запустити зараз");
    // The page announces the run with a signal, and the test counts it. The new interval must be
    // in the store by then, or the run would use the old settings.
    EXPECT_EQ(run.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(section()["interval_min"], 30);

    // The expected line is built with the same summary function, so the test checks that the
    // stored summary is shown, not how it is worded.
    const Json last{{"ts", "2026-12-16T10:00:00"}, {"directions", 2}, {"found", 40}, {"notified", 3}};
    storage::set_setting(monitor::LAST_KEY, last);
    page.show_last();
    EXPECT_EQ(find<QLabel>(&page, "last_run")->text().toStdString(),
              "Останній запуск: " + monitor::summary_text(last));
    // A summary without a time does not count as a run, even though it has a number of tenders
    // found.
    storage::set_setting(monitor::LAST_KEY, Json{{"found", 1}});
    page.show_last();
    EXPECT_EQ(find<QLabel>(&page, "last_run")->text().toStdString(), "Останній запуск: ще не запускався");
}

} // namespace
