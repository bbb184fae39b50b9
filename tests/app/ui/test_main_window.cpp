#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabBar>
#include <QTableWidget>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "ai/ui/ai_settings.h"
#include "ai/ui/docs_tab.h"
#include "ai/usage.h"
#include "ai/xai_billing.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/maintenance.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "app/ui/main_window.h"
#include "app/ui/page_list.h"
#include "app/ui/settings.h"
#include "app/ui/update_notice.h"
#include "app/ui/window_tray.h"
#include "app/ui/workspace.h"
#include "core/ui/forms.h"
#include "core/ui/pages.h"
#include "core/ui/tables.h"
#include "core/ui/tender_context.h"
#include "core/ui/tender_page.h"
#include "core/worker.h"
#include "funnel/ui/funnel_tab.h"
#include "funnel/ui/monitor_settings.h"
#include "monitor/monitor.h"
#include "search/profiles.h"
#include "search/ui/search.h"
#include "service/ui/wizard.h"
#include "service/updater.h"
#include "support/wait.h"
#include "support/fake_services.h"
#include "support/fake_server.h"

namespace {

using main_window::MainWindow;

class MainWindowTest : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(fake, {"xai_mgmt"});
    }
    // The AI key in force, so the banner's first rule is out of the way.
    static void store_ai_key() { storage::update_section("ai", {{"XAI_API_KEY", "xai-test"}}); }

    support::FakeServer fake;
};

ai_settings::AISettingsWidget* ai_page(MainWindow& w)
{
    return qobject_cast<ai_settings::AISettingsWidget*>(w.page("settings_ai"));
}

QString tab_text(QTabWidget* tabs, int i)
{
    return tabs->tabText(i);
}

const std::string KEY = "0123456789abcdef0123456789abcdef";

Json stored_tenders()
{
    return storage::query("SELECT COUNT(*) AS n FROM tenders WHERE key=?", {KEY}).at(0)["n"];
}

TEST_F(MainWindowTest, DisabledControlsAreSeenToBeDisabled)
{
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* page = qobject_cast<search::TenderSearchWidget*>(w.page("search_page"));
    ASSERT_NE(page, nullptr);
    // "Стоп" while no search runs, and the directions form while no direction is chosen.
    QPushButton* stop = page->stop_btn();
    ASSERT_FALSE(stop->isEnabled());
    QLineEdit* field = nullptr;
    for (auto* edit : w.page("settings_directions")->findChildren<QLineEdit*>())
        if (!edit->isEnabled() && !field)
            field = edit;
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("Назва"));
    for (QWidget* control : std::initializer_list<QWidget*>{stop, field}) {
        const QImage disabled = control->grab().toImage();
        control->setEnabled(true);
        const QImage enabled = control->grab().toImage();
        control->setEnabled(false);
        EXPECT_NE(disabled, enabled) << control->metaObject()->className();
        const QPalette& pal = control->palette();
        EXPECT_NE(pal.color(QPalette::Disabled, control->foregroundRole()),
                  pal.color(QPalette::Active, control->foregroundRole()))
            << control->metaObject()->className();
    }
}

// A credential store that answers other threads only once the test lets it, and counts the
// reads the GUI thread makes before that (each would hold up the window).
class HeldStore final : public credentials::Backend
{
public:
    HeldStore() : m_inner(credentials::memory_backend()), m_gui(std::this_thread::get_id()) {}

    std::optional<std::string> read(const std::string& account) override
    {
        std::unique_lock lock(m_mutex);
        if (std::this_thread::get_id() == m_gui) {
            if (!m_released)
                ++m_gui_reads;
        } else {
            m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
        }
        return m_inner->read(account);
    }
    void write(const std::string& account, const std::string& value) override
    {
        m_inner->write(account, value);
    }
    void remove(const std::string& account) override { m_inner->remove(account); }

    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_cv.notify_all();
    }
    int gui_reads()
    {
        std::lock_guard lock(m_mutex);
        return m_gui_reads;
    }

private:
    std::shared_ptr<credentials::Backend> m_inner;
    std::thread::id m_gui;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
    int m_gui_reads = 0;
};

// Releases the held store however the test ends, and waits for the start-up load to finish.
struct Release
{
    std::shared_ptr<HeldStore> store;
    ~Release()
    {
        store->release();
        support::wait_until([] { return Worker::live_workers().empty(); });
    }
};

TEST_F(MainWindowTest, MainTabsInOrderBehaveLikePlainTabsOfTheirPages)
{
    MainWindow w;
    main_window::ScrollTabs* tabs = w.tabs();
    ASSERT_EQ(tabs->count(), 5);
    const char* const labels[] = {"Тендери", "Робота з тендером", "Воронка", "Партнери", "Налаштування"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(tab_text(tabs, i), QString::fromUtf8(labels[i]));
    EXPECT_EQ(tabs->tabToolTip(0),
              QStringLiteral("Пошук за вашими напрямами, фільтри, нові з останнього входу"));
    EXPECT_EQ(
        tabs->tabToolTip(1),
        QStringLiteral("Документи → роботи і виконавці → кошторис → доцільність для вибраного тендера"));
    EXPECT_TRUE(tabs->tabToolTip(2).isEmpty());
    EXPECT_EQ(tabs->tabToolTip(3),
              QStringLiteral("База виконавців: ціни, строки, рейтинг; мої закупівельні ціни"));
    EXPECT_TRUE(tabs->tabToolTip(4).isEmpty());

    // Each page sits in its own scroll area, yet callers see the pages themselves.
    QWidget* pages[] = {w.page("search_page"), w.work_widget(), w.page("funnel_page"), w.partners_hub(),
                        w.settings_widget()};
    for (int i = 0; i < 5; ++i) {
        auto* holder = qobject_cast<QScrollArea*>(static_cast<QTabWidget*>(tabs)->widget(i));
        ASSERT_NE(holder, nullptr) << i;
        EXPECT_EQ(tabs->widget(i), pages[i]);
        EXPECT_EQ(tabs->indexOf(pages[i]), i);
        EXPECT_EQ(tabs->indexOf(holder), i);
    }
    tabs->setCurrentWidget(w.page("funnel_page"));
    EXPECT_EQ(tabs->currentIndex(), 2);
    EXPECT_EQ(tabs->currentWidget(), w.page("funnel_page"));
    QWidget stranger;
    EXPECT_EQ(tabs->indexOf(&stranger), -1);

    EXPECT_EQ(tab_text(w.partners_hub(), 0), QStringLiteral("Виконавці і постачальники"));
    EXPECT_EQ(tab_text(w.partners_hub(), 1), QStringLiteral("Мої ціни"));
    EXPECT_EQ(w.partners_hub()->widget(0), w.page("partners_page"));

    EXPECT_EQ(tabs->cornerWidget(Qt::TopRightCorner), w.help_btn());
    EXPECT_EQ(w.help_btn()->text(), QStringLiteral("?  Підказка"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Корвелін 6.1.2"));
    EXPECT_NE(w.work_widget()->findChild<QWidget*>(), nullptr);
    EXPECT_EQ(w.status_timer()->interval(), 15000);
    EXPECT_TRUE(w.status_timer()->isActive());
}

TEST_F(MainWindowTest, SettingsFrameHoldsElevenPagesInOrder)
{
    page_list::register_all();
    settings::SettingsWidget s;
    const char* const labels[] = {"AI і витрати", "Компанія",   "Напрями",     "Джерела",
                                  "Сповіщення",   "Моніторинг", "Контрагенти", "Логістика",
                                  "Мито",         "Команда",    "Сервіс"};
    ASSERT_EQ(s.count(), 11);
    const char* const names[] = {"settings_ai",           "settings_company",   "settings_directions",
                                 "settings_sources",      "settings_notify",    "settings_monitor",
                                 "settings_counterparty", "settings_logistics", "settings_customs",
                                 "settings_team",         "settings_service"};
    QWidget* pages[11];
    for (int i = 0; i < 11; ++i) {
        pages[i] = s.page(names[i]);
        ASSERT_NE(pages[i], nullptr) << names[i];
        EXPECT_EQ(pages[i]->objectName(), QString::fromUtf8(names[i]));
    }
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(s.tabText(i), QString::fromUtf8(labels[i]));
        const bool unscrolled = i == 2 || i == 7 || i == 8;
        auto* area = qobject_cast<QScrollArea*>(s.widget(i));
        EXPECT_EQ(area == nullptr, unscrolled) << i;
        EXPECT_EQ(unscrolled ? s.widget(i) : area->widget(), pages[i]) << i;
        EXPECT_EQ(s.index_of_page(pages[i]), i);
    }
    EXPECT_TRUE(s.show_page(s.page("settings_customs")));
    EXPECT_EQ(s.currentIndex(), 8);
    QWidget stranger;
    EXPECT_FALSE(s.show_page(&stranger));
}

TEST_F(MainWindowTest, BannerAsksForCompanyProfileWhileItIsNotFilled)
{
    store_ai_key();
    MainWindow w;
    w.show();
    EXPECT_FALSE(w.banner()->isHidden());
    EXPECT_EQ(w.banner_target(), MainWindow::BannerTarget::company);
    EXPECT_TRUE(w.banner_label()->text().startsWith(QStringLiteral("Заповніть профіль компанії")));
    EXPECT_EQ(w.banner_button()->text(), QStringLiteral("Відкрити налаштування"));

    QTest::mouseClick(w.banner_button(), Qt::LeftButton);
    EXPECT_EQ(w.tabs()->currentWidget(), w.settings_widget());
    EXPECT_EQ(w.settings_widget()->currentIndex(), 1);

    // Hidden by "✕", it comes back at the next refresh while the rule holds.
    QTest::mouseClick(w.banner()->findChild<QPushButton*>(QStringLiteral("banner_hide")), Qt::LeftButton);
    EXPECT_TRUE(w.banner()->isHidden());
    w.tabs()->setCurrentIndex(0);
    EXPECT_FALSE(w.banner()->isHidden());

    profiles::save_company({{"name", "ТОВ Альфа"}, {"capabilities", "Монтаж"}});
    w.tabs()->setCurrentIndex(2);
    EXPECT_TRUE(w.banner()->isHidden());
}

// A new version found after start is told in the status bar: the page under the pointer stays
// where it was, the banner keeps its own rule (the first run's hint), and once a later check
// finds the program up to date the news goes away.
TEST_F(MainWindowTest, UpdateNewsShowsInTheStatusBarWithoutMovingThePage)
{
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    update_notice::UpdateNotice* notice = w.update_notice();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isHidden());
    EXPECT_EQ(w.banner_target(), MainWindow::BannerTarget::ai);
    const int top = w.tabs()->mapTo(&w, QPoint(0, 0)).y();

    w.on_update("latest", "У вас актуальна версія 6.1.2.");
    EXPECT_TRUE(notice->isHidden());

    updater::UpdateInfo info;
    info.status = "new";
    info.message = "Доступна нова версія 6.2.0 (у вас 6.1.2).";
    updater::hold_update(info);
    w.on_update(info.status, info.message);
    ASSERT_TRUE(support::wait_until([&] { return !notice->isHidden(); }));
    EXPECT_TRUE(w.statusBar()->isAncestorOf(notice));
    EXPECT_EQ(notice->label()->text(), QStringLiteral("⬆ Доступна нова версія 6.2.0 (у вас 6.1.2)."));
    EXPECT_EQ(notice->label()->toolTip(),
              QStringLiteral("⬆ Доступна нова версія 6.2.0 (у вас 6.1.2). Подивіться, що "
                             "нового, і встановіть в один клік."));
    EXPECT_EQ(notice->button()->text(), QStringLiteral("Що нового / оновити"));
    EXPECT_EQ(w.tabs()->mapTo(&w, QPoint(0, 0)).y(), top);
    EXPECT_EQ(w.banner_target(), MainWindow::BannerTarget::ai);
    EXPECT_TRUE(w.banner_label()->text().startsWith(QStringLiteral("👋 Перший запуск")));
    w.tabs()->setCurrentIndex(2);
    EXPECT_FALSE(notice->isHidden());

    // "✕" hides it.
    QTest::mouseClick(notice->hide_button(), Qt::LeftButton);
    EXPECT_TRUE(notice->isHidden());
    w.on_update(info.status, info.message);
    EXPECT_FALSE(notice->isHidden());

    // A later check that finds a newer version still: the news tells that one.
    info.message = "Доступна нова версія 6.3.0 (у вас 6.1.2).";
    updater::hold_update(info);
    EXPECT_TRUE(
        support::wait_until([&] { return notice->label()->text().contains(QStringLiteral("6.3.0")); }));

    // A later check that finds this version the latest takes the news away.
    info.status = "latest";
    updater::hold_update(info);
    EXPECT_TRUE(support::wait_until([&] { return notice->isHidden(); }));
}

// At 1,600 px the news shows whole beside the AI and monitoring states.
TEST_F(MainWindowTest, UpdateNewsShowsWholeAt1600Px)
{
    MainWindow w;
    w.resize(1600, 900);
    w.show();
    updater::UpdateInfo info;
    info.status = "new";
    info.message = "Доступна нова версія 16.12.3 (у вас 6.1.2).";
    updater::hold_update(info);
    w.on_update(info.status, info.message);
    QLabel* text = w.update_notice()->label();
    EXPECT_TRUE(support::wait_until([&] { return text->isVisible() && text->width() > 0; }));
    QApplication::processEvents();
    EXPECT_GE(text->contentsRect().width(), text->fontMetrics().horizontalAdvance(text->text()))
        << text->width() << " of " << w.statusBar()->width();
    updater::hold_update(updater::UpdateInfo());
}

// The first rule that holds decides: AI key, then a low balance, then the company profile.
TEST_F(MainWindowTest, BannerRulesFollowTheKeyTheBalanceAndTheProfile)
{
    xai_billing::save_billing({{"last_balance_usd", 2.0}, {"low_balance_usd", 5.0}});
    MainWindow w;
    w.show();
    EXPECT_EQ(w.banner_target(), MainWindow::BannerTarget::ai);
    EXPECT_TRUE(w.banner_label()->text().startsWith(QStringLiteral("👋 Перший запуск: введіть ключ xAI")));
    EXPECT_EQ(w.banner_button()->text(), QStringLiteral("Відкрити налаштування"));

    store_ai_key();
    w.tabs()->setCurrentIndex(2);
    EXPECT_EQ(w.banner_target(), MainWindow::BannerTarget::ai);
    EXPECT_EQ(w.banner_label()->text(),
              QStringLiteral("⚠ Низький баланс xAI: $2.00 (поріг $5.00). Поповніть рахунок."));
    EXPECT_EQ(w.banner_button()->text(), QStringLiteral("💳 Поповнити"));
    QTest::mouseClick(w.banner_button(), Qt::LeftButton);
    EXPECT_EQ(w.tabs()->currentWidget(), w.settings_widget());
    EXPECT_EQ(w.settings_widget()->currentIndex(), 0);

    // A balance change reported by the AI page redraws the banner at once.
    xai_billing::save_billing({{"last_balance_usd", 40.0}});
    emit ai_page(w)->balance_changed();
    EXPECT_EQ(w.banner_target(), MainWindow::BannerTarget::company);
    EXPECT_EQ(w.banner_button()->text(), QStringLiteral("Відкрити налаштування"));
}

// Saving the key on the AI page takes the first-start banner away at once, on the same page.
TEST_F(MainWindowTest, TheFirstStartBannerGoesAsSoonAsTheKeyIsSaved)
{
    MainWindow w;
    w.show();
    w.open_page("settings_ai");
    ASSERT_TRUE(w.banner_label()->text().startsWith(QStringLiteral("👋 Перший запуск")));
    ai_page(w)->key_edit()->setText(QStringLiteral("xai-new-key"));
    ASSERT_TRUE(ai_page(w)->on_save());
    EXPECT_EQ(w.tabs()->currentWidget(), w.settings_widget()); // the page was not left
    EXPECT_FALSE(w.banner_label()->text().startsWith(QStringLiteral("👋 Перший запуск")))
        << w.banner_label()->text().toStdString();
    EXPECT_EQ(w.banner_target(), MainWindow::BannerTarget::company);
}

// The AI page built before the first-run wizard stored a key shows that key as stored, in its
// field and in its status line, without a restart.
TEST_F(MainWindowTest, TheAiPageSaysTheKeyIsStoredOnceTheWizardStoredIt)
{
    ASSERT_FALSE(usage::get_ai_key().has_value());
    MainWindow w;
    w.show();
    ai_settings::AISettingsWidget* ai = ai_page(w);
    ASSERT_NE(ai, nullptr);
    auto* status = ai->findChild<QLabel*>(QStringLiteral("status"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Статус: ключ не задано"));

    bool seen = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (auto* wiz = qobject_cast<wizard::FirstRunWizard*>(QApplication::activeModalWidget())) {
            driver.stop();
            seen = true;
            wiz->key_page()->key_edit()->setText(QStringLiteral("xai-from-the-wizard"));
            wiz->accept();
        }
    });
    driver.start(50);
    w.maybe_run_wizard(); // returns once the wizard is closed
    ASSERT_TRUE(seen);
    EXPECT_EQ(usage::get_ai_key().value_or(""), "xai-from-the-wizard");
    EXPECT_EQ(ai->key_edit()->text(), QStringLiteral("xai-from-the-wizard"));
    EXPECT_EQ(status->text(), QStringLiteral("Статус: ключ збережено"));
}

// A key tested in the wizard is stored at once; the wizard then left with «Пропустити», the AI page
// and the banner count it from then on, without a restart.
TEST_F(MainWindowTest, AKeyTestedInTheWizardCountsAfterItIsSkipped)
{
    MainWindow w;
    w.show();
    ai_settings::AISettingsWidget* ai = ai_page(w);
    ASSERT_NE(ai, nullptr);
    auto* status = ai->findChild<QLabel*>(QStringLiteral("status"));
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(w.banner_label()->text().startsWith(QStringLiteral("👋 Перший запуск")));

    bool tested = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* wiz = qobject_cast<wizard::FirstRunWizard*>(QApplication::activeModalWidget());
        if (!wiz)
            return;
        wizard::KeyPage* page = wiz->key_page();
        if (!tested) {
            tested = true;
            page->key_edit()->setText(QStringLiteral("xai-tested-in-the-wizard"));
            QTest::mouseClick(page->test_button(), Qt::LeftButton);
        } else if (page->test_button()->isEnabled()) { // the test call has ended
            driver.stop();
            wiz->reject();
        }
    });
    driver.start(20);
    w.maybe_run_wizard(); // returns once the wizard is closed
    ASSERT_TRUE(tested);
    EXPECT_EQ(usage::get_ai_key().value_or(""), "xai-tested-in-the-wizard");
    EXPECT_EQ(ai->key_edit()->text(), QStringLiteral("xai-tested-in-the-wizard"));
    EXPECT_EQ(status->text(), QStringLiteral("Статус: ключ збережено"));
    EXPECT_FALSE(w.banner_label()->text().startsWith(QStringLiteral("👋 Перший запуск")))
        << w.banner_label()->text().toStdString();
}

TEST_F(MainWindowTest, StatusLineShowsTheAiSpendAndTheSettingsTabRefreshesTheAiPage)
{
    MainWindow w;
    EXPECT_EQ(w.ai_label()->text(), QString::fromStdString(usage::usage_text()));
    auto* calls = w.page("settings_ai")->findChild<QTableWidget*>(QStringLiteral("calls_table"));
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls->rowCount(), 0);

    usage::record_usage(
        "test", "grok-4", "",
        {{"prompt_tokens", 1000}, {"completion_tokens", 100}, {"cost_in_usd_ticks", 2000000000}}, false);
    w.tabs()->setCurrentWidget(w.settings_widget());
    EXPECT_EQ(calls->rowCount(), 1);
    EXPECT_EQ(w.ai_label()->text(), QString::fromStdString(usage::usage_text()));
    EXPECT_TRUE(w.ai_label()->text().contains(QStringLiteral("$0.20"))) << w.ai_label()->text().toStdString();
}

// An interface font named by an alias (Qt's "Sans Serif" on a desktop without its own theme)
// becomes the family it stands for, in the application and in the window's parts made before it.
TEST_F(MainWindowTest, TheInterfaceFontTakesTheFamilyItsAliasStandsFor)
{
    QFont alias = QApplication::font();
    alias.setFamily(QStringLiteral("Sans Serif"));
    QApplication::setFont(alias);
    const QString family = QFontInfo(alias).family();
    ASSERT_FALSE(family.isEmpty());
    MainWindow w;
    EXPECT_EQ(QApplication::font().family(), family);
    EXPECT_EQ(w.font().family(), family);
    EXPECT_EQ(w.tabs()->font().family(), family);
    EXPECT_EQ(QApplication::font().pointSizeF(), alias.pointSizeF());
}

// The status bar's about button: flat, reading the mark and the data sources.
TEST_F(MainWindowTest, TheAboutButtonReadsTheDataSources)
{
    MainWindow w;
    const QString note = QString::fromStdString(config::DATA_SOURCES_NOTE);
    QPushButton* about = nullptr;
    for (QPushButton* b : w.statusBar()->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("ⓘ ") + note)
            about = b;
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isFlat());
    EXPECT_EQ(about->toolTip(), QStringLiteral("Про програму"));
}

TEST_F(MainWindowTest, BalanceRefreshAtStartNeedsAManagementKeyAndRedrawsTheBanner)
{
    store_ai_key();
    {
        MainWindow w;
        EXPECT_FALSE(w.balance_timer()->isActive());
    }
    xai_billing::save_billing({{"MGMT_KEY", "xai-mgmt"}, {"TEAM_ID", "t1"}, {"low_balance_usd", 5.0}});
    fake.on("GET", "/v1/billing/teams/t1/prepaid/balance",
            support::Reply::json(R"({"total":{"val":"-250"}})"));
    fake.on("GET", "/v1/billing/teams/t1/postpaid/invoice/preview", support::Reply::json("{}"));
    MainWindow w;
    w.show();
    EXPECT_TRUE(w.balance_timer()->isActive());
    EXPECT_TRUE(w.balance_timer()->isSingleShot());
    EXPECT_EQ(w.balance_timer()->interval(), 8000);
    EXPECT_EQ(w.banner_target(), MainWindow::BannerTarget::company);

    w.refresh_balance_on_start();
    QTRY_COMPARE_WITH_TIMEOUT(w.banner_label()->text(),
                              QStringLiteral("⚠ Низький баланс xAI: $2.50 (поріг $5.00). Поповніть рахунок."),
                              5000);
    EXPECT_EQ(fake.count("GET", "/v1/billing/teams/t1/prepaid/balance"), 1);
    const QString text = w.page("settings_ai")->findChild<QLabel*>(QStringLiteral("balance_text"))->text();
    EXPECT_TRUE(text.contains(QStringLiteral("Баланс xAI: <b>$2.50</b>"))) << text.toStdString();
}

TEST_F(MainWindowTest, MonitorRunShowsThePassSummary)
{
    MainWindow w;
    w.run_monitor();
    QTRY_VERIFY_WITH_TIMEOUT(
        !w.monitor_label()->text().startsWith(QStringLiteral("Моніторинг: виконується")) &&
            !w.monitor_label()->text().contains(QLatin1Char('%')),
        5000);
    const QString label = w.monitor_label()->text();
    EXPECT_TRUE(label.startsWith(QStringLiteral("Моніторинг: "))) << label.toStdString();
    EXPECT_TRUE(label.contains(QStringLiteral(": напрямів 0, знайдено 0"))) << label.toStdString();
    // The tooltip holds the whole line and then the warnings, one a line.
    EXPECT_EQ(w.monitor_label()->toolTip(),
              label.mid(12) + QStringLiteral("\nНемає увімкнених напрямів (Налаштування → Напрями)."));
    EXPECT_EQ(storage::get_setting(monitor::LAST_KEY)["directions"], 0);
}

TEST_F(MainWindowTest, MonitorTimerFollowsTheMonitorSettings)
{
    MainWindow w;
    EXPECT_FALSE(w.monitor_timer()->isActive());
    EXPECT_EQ(w.monitor_label()->text(), QStringLiteral("Моніторинг: вимкнено"));
    const struct
    {
        Json section;
        int minutes; // 0: no timer
    } cases[] = {
        {{{"enabled", true}, {"interval_min", 1}}, 5},
        {{{"enabled", true}, {"interval_min", 0}}, 60},
        {{{"enabled", true}, {"interval_min", 15}}, 15},
        {{{"enabled", false}, {"interval_min", 15}}, 0},
    };
    for (const auto& c : cases) {
        storage::update_section("monitor", c.section);
        w.setup_monitor_timer();
        if (c.minutes == 0) {
            EXPECT_FALSE(w.monitor_timer()->isActive());
            EXPECT_EQ(w.monitor_label()->text(), QStringLiteral("Моніторинг: вимкнено"));
        } else {
            EXPECT_TRUE(w.monitor_timer()->isActive()) << c.section.dump();
            EXPECT_EQ(w.monitor_timer()->interval(), c.minutes * 60 * 1000) << c.section.dump();
            EXPECT_EQ(w.monitor_label()->text(), QStringLiteral("Моніторинг: кожні %1 хв").arg(c.minutes));
        }
    }
}

// The monitor page asks the window: a save sets the timer again, the run button starts a pass,
// and the page's last-run line shows the pass once it has ended.
TEST_F(MainWindowTest, TheMonitorPageSetsTheTimerAndRunsAPass)
{
    MainWindow w;
    auto* page = qobject_cast<monitor_settings::MonitorSettingsWidget*>(w.page("settings_monitor"));
    ASSERT_NE(page, nullptr);
    page->findChild<QCheckBox*>(QStringLiteral("enabled"))->setChecked(true);
    page->findChild<QSpinBox*>(QStringLiteral("interval_min"))->setValue(15);
    page->save();
    EXPECT_TRUE(w.monitor_timer()->isActive());
    EXPECT_EQ(w.monitor_timer()->interval(), 15 * 60 * 1000);
    EXPECT_EQ(w.monitor_label()->text(), QStringLiteral("Моніторинг: кожні 15 хв"));

    auto* last = page->findChild<QLabel*>(QStringLiteral("last_run"));
    EXPECT_EQ(last->text(), QStringLiteral("Останній запуск: ще не запускався"));
    for (auto* b : page->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("▶ Запустити зараз"))
            QTest::mouseClick(b, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(last->text().contains(QStringLiteral("напрямів 0, знайдено 0")), 5000);
    EXPECT_EQ(last->text().toStdString(),
              "Останній запуск: " + monitor::summary_text(storage::get_setting(monitor::LAST_KEY)));
}

TEST(MainWindowFit, WindowSizeFollowsTheAvailableScreen)
{
    const struct
    {
        std::optional<QSize> available;
        QSize size;
        bool small;
    } cases[] = {
        {QSize(1366, 768), QSize(1346, 728), true}, {QSize(1920, 1080), QSize(1550, 920), false},
        {QSize(700, 500), QSize(800, 560), true},   {QSize(1550, 900), QSize(1530, 860), true},
        {std::nullopt, QSize(1550, 920), false},
    };
    for (const auto& c : cases) {
        const auto fit = main_window::fit_size(c.available);
        EXPECT_EQ(fit.size, c.size);
        EXPECT_EQ(fit.small, c.small);
    }
}

// A handler that throws: the error is logged and shown in a warning, and the program goes on.
TEST_F(MainWindowTest, ErrorEscapingAHandlerIsShownAndTheProgramGoesOn)
{
    std::vector<std::pair<QString, QString>> shown;
    main_window::install_excepthook(true);
    const auto previous = common::set_prompt_hook([&](const common::Prompt& p) {
        if (p.kind == QStringLiteral("warning"))
            shown.emplace_back(p.title, p.text);
        return QVariant();
    });

    QPushButton failing(QStringLiteral("Збій"));
    QObject::connect(&failing, &QPushButton::clicked, [] { throw util::Error("Не вдалося прочитати файл"); });
    int ok_clicks = 0;
    QPushButton working(QStringLiteral("Гаразд"));
    QObject::connect(&working, &QPushButton::clicked, [&] { ++ok_clicks; });
    failing.show();
    working.show();

    QTest::mouseClick(&failing, Qt::LeftButton);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, QStringLiteral("Помилка"));
    EXPECT_EQ(shown[0].second,
              QStringLiteral("Дію не виконано через внутрішню помилку: Не вдалося прочитати файл\n\n"
                             "Програма продовжує працювати. Деталі записано в журнал помилок "
                             "(«Налаштування → Сервіс» — там можна зберегти звіт про помилку)."));

    // A queued call that throws is caught the same way.
    QMetaObject::invokeMethod(
        &working, [] { throw std::out_of_range("індекс поза межами"); }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[1].second.contains(QStringLiteral("індекс поза межами")));

    QTest::mouseClick(&working, Qt::LeftButton);
    EXPECT_EQ(ok_clicks, 1);
    const std::string log = maintenance::read_error_log();
    EXPECT_NE(log.find("Не вдалося прочитати файл"), std::string::npos);
    EXPECT_NE(log.find("std::out_of_range"), std::string::npos);

    common::set_prompt_hook(previous);
    main_window::install_excepthook(false);
}

TEST_F(MainWindowTest, CloseCancelsRunningWorkersAndWaitsForThem)
{
    auto* w = new MainWindow;
    w->show();
    std::atomic<bool> saw_cancel{false};
    QPointer<Worker> job = new Worker(
        [&](const util::Job& j) {
            while (!j.is_cancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            saw_cancel = true;
            return QVariant();
        },
        "feasibility");
    job->start();
    ASSERT_TRUE(support::wait_until([&] { return job->isRunning(); }));
    storage::cache_tenders().set(KEY, Json{{"id", KEY}, {"margin_pct", 12.5}});

    const auto t0 = std::chrono::steady_clock::now();
    w->close();
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(saw_cancel);
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->isFinished());
    EXPECT_LT(waited, std::chrono::seconds(3));
    EXPECT_EQ(stored_tenders(), 1);
    delete w;
    ASSERT_TRUE(
        support::wait_until([&] { return !job; })); // the worker removes itself once its end is handled
}

// The window of the program's start shows before the credential store has answered and reads
// nothing from it in the GUI thread; a user who goes to the settings meanwhile sees a loading
// note and then the page asked for; once the store answers, the pages fill in and are wired.
TEST_F(MainWindowTest, BackgroundStartShowsTheWindowFirstAndFillsInWhenTheStoreAnswers)
{
    storage::cache_tenders().set(KEY, Json{{"id", KEY}, {"margin_pct", 12.5}});
    storage::cache_tenders().save();
    auto store = std::make_shared<HeldStore>();
    store->write("ai.XAI_API_KEY", "xai-test");
    credentials::install_backend(store);
    Release release{store};

    MainWindow w(MainWindow::Start::background);
    // The cached tables are read once the window is made, at the event loop's first turn: nothing
    // the window made before needed them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(storage::cache_tenders().loading());
    w.show();
    EXPECT_FALSE(w.is_loaded());
    EXPECT_EQ(w.settings_widget(), nullptr);
    EXPECT_TRUE(w.banner()->isHidden());
    EXPECT_FALSE(w.balance_timer()->isActive());

    // The user asks for the directions (the Tenders page's link) and switches tabs meanwhile.
    QPushButton* edit_dirs = nullptr;
    for (auto* b : w.page("search_page")->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Редагувати в Налаштуваннях →"))
            edit_dirs = b;
    ASSERT_NE(edit_dirs, nullptr);
    edit_dirs->click();
    EXPECT_EQ(w.tabs()->currentIndex(), 4);
    auto* note = w.tabs()->currentWidget()->findChild<QLabel*>();
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("Завантаження налаштувань…"));
    w.tabs()->setCurrentIndex(1);
    w.tabs()->setCurrentIndex(4);
    EXPECT_FALSE(w.is_loaded());
    EXPECT_EQ(store->gui_reads(), 0);

    store->release();
    QTRY_VERIFY_WITH_TIMEOUT(w.is_loaded(), 5000);
    ASSERT_NE(w.settings_widget(), nullptr);
    EXPECT_EQ(w.tabs()->widget(4), w.settings_widget());
    EXPECT_EQ(w.tabs()->currentWidget(), w.settings_widget());
    EXPECT_EQ(w.settings_widget()->currentIndex(),
              w.settings_widget()->index_of_page(w.page("settings_directions")));
    EXPECT_EQ(ai_page(w)->key_edit()->text(), QStringLiteral("xai-test"));
    EXPECT_EQ(w.banner_target(), MainWindow::BannerTarget::company);
    EXPECT_FALSE(w.banner()->isHidden());
    EXPECT_EQ(w.ai_label()->text(), QString::fromStdString(usage::usage_text()));
    EXPECT_EQ(storage::cache_tenders().get(KEY).value_or(Json()).value("margin_pct", 0.0), 12.5);

    // The settings pages built late are wired like the others.
    xai_billing::save_billing({{"last_balance_usd", 2.0}, {"low_balance_usd", 5.0}});
    emit ai_page(w)->balance_changed();
    EXPECT_EQ(w.banner_button()->text(), QStringLiteral("💳 Поповнити"));
}

// Closing while the credential store still has not answered ends in bounded time and still
// saves the tenders cache, which was loaded first.
TEST_F(MainWindowTest, CloseDuringTheStartLoadStillSavesTheTendersCache)
{
    auto store = std::make_shared<HeldStore>();
    credentials::install_backend(store);
    Release release{store};
    auto w = std::make_unique<MainWindow>(MainWindow::Start::background);
    w->show();
    storage::cache_tenders().set(KEY, Json{{"id", KEY}, {"margin_pct", 12.5}});
    const auto t0 = std::chrono::steady_clock::now();
    w->close();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    EXPECT_EQ(stored_tenders(), 1);
}

// A background start's window gone before its event loop first turned (no cache asked for)
// still lets its held load run and end.
TEST_F(MainWindowTest, WindowGoneBeforeItsFirstTurnLetsTheHeldLoadEnd)
{
    auto w = std::make_unique<MainWindow>(MainWindow::Start::background);
    w.reset();
    EXPECT_TRUE(support::wait_until([] { return Worker::live_workers().empty(); }));
    EXPECT_FALSE(storage::cache_tenders().loading());
}

// Every host's pages, how many the host has built and how many it holds.
std::pair<std::size_t, std::size_t> built_of_all(MainWindow& w)
{
    std::size_t built = 0, all = 0;
    for (pages::HostPages* host :
         {w.workspace()->host_pages(), w.partners_hub()->host_pages(), w.settings_widget()->host_pages()}) {
        built += host->built().size();
        all += host->entries().size();
    }
    return {built, all};
}

// The window builds only the page it shows first; every other page is built the first time it is
// needed (its tab shown, a route to it), in its place, wired, with its tables managed and brought
// to the tender chosen meanwhile; once the window has painted, the rest follow in idle time.
TEST_F(MainWindowTest, PagesAreBuiltWhenFirstNeededAndCatchUpWithTheCurrentTender)
{
    MainWindow w;
    pages::HostPages* steps = w.workspace()->host_pages();
    EXPECT_EQ(w.tabs()->widget(0)->objectName(), QStringLiteral("search_page"));
    EXPECT_EQ(built_of_all(w).first, 0u);

    const Json t = {{"id", KEY}, {"tenderID", "UA-2026-01-02-000003-a"}, {"title", "Ремонт покрівлі"}};
    w.ctx()->set(t);
    EXPECT_EQ(steps->built_page("documents_page"), nullptr); // the sync builds nothing

    w.tabs()->setCurrentWidget(w.work_widget());
    QWidget* docs = steps->built_page("documents_page");
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(w.workspace()->tabs()->widget(0), docs);
    EXPECT_EQ(dynamic_cast<pages::TenderPage*>(docs)->page_tender().value("id", ""), KEY);
    for (auto* table : docs->findChildren<QTableWidget*>())
        EXPECT_NE(tables::settings_of(table), nullptr);
    EXPECT_EQ(steps->built_page("estimate_page"), nullptr);

    // A route to a page not built yet builds it first; the cost step's pages come together, the
    // commercial estimate's VAT switch governing the item prices' one.
    emit qobject_cast<docs_tab::DocsWidget*>(docs)->go_estimate(
        QVariant::fromValue(t), QVariant::fromValue(Json::array({{{"name", "Мембрана"}}})));
    QWidget* prices = steps->built_page("estimate_page");
    QWidget* smeta = steps->built_page("commercial_estimate_page");
    ASSERT_TRUE(prices && smeta);
    EXPECT_EQ(w.workspace()->cost_tabs()->currentWidget(), prices);
    EXPECT_EQ(dynamic_cast<pages::TenderPage*>(prices)->page_tender().value("id", ""), KEY);
    EXPECT_TRUE(prices->findChild<QCheckBox*>(QStringLiteral("vat_chk"))->isHidden());
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QStringLiteral("У кошторис передано позицій: 1. Перевірте і натисніть «Розрахувати»."));

    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(built_of_all(w).first == built_of_all(w).second, 10000);
}

// Clicking through every tab, down to the sub-tabs of the hosts, shows each registered page: a
// built one, never an empty stand-in (pages not part of the program yet are empty by design).
TEST_F(MainWindowTest, EveryTabShowsItsPageWhenClicked)
{
    MainWindow w;
    w.resize(1550, 920);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    std::set<std::string> shown;
    std::function<void(QTabWidget*)> visit = [&](QTabWidget* tabs) {
        for (int i = 0; i < tabs->count(); ++i) {
            QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
            ASSERT_EQ(tabs->currentIndex(), i) << tabs->tabText(i).toStdString();
            QWidget* page = tabs->currentWidget();
            if (auto* area = qobject_cast<QScrollArea*>(page))
                page = area->widget();
            if (auto* ws = qobject_cast<workspace::TenderWorkspace*>(page)) {
                visit(ws->tabs());
                continue;
            }
            if (auto* inner = qobject_cast<QTabWidget*>(page)) {
                visit(inner);
                continue;
            }
            const std::string name = page->objectName().toStdString();
            const pages::Page* entry = pages::find(name);
            ASSERT_NE(entry, nullptr) << "tab «" << tabs->tabText(i).toStdString() << "» shows no page";
            if (entry->make) {
                EXPECT_FALSE(page->findChildren<QWidget*>().isEmpty()) << name;
            }
            shown.insert(name);
        }
    };
    visit(w.tabs());
    std::set<std::string> registered;
    for (auto host :
         {pages::Host::main, pages::Host::workspace, pages::Host::partners, pages::Host::settings})
        for (const pages::Page& p : pages::of(host))
            if (p.name != "workspace" && p.name != "partners_hub" && p.name != "settings")
                registered.insert(p.name);
    EXPECT_EQ(shown, registered);
}

// A click on a tray message shows the Funnel tab; a page asked for by a name nobody registered
// changes nothing and leaves a line naming it in the journal.
TEST_F(MainWindowTest, TrayMessageOpensTheFunnelAndAnUnknownPageIsJournalled)
{
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* tray = w.findChild<window_tray::WindowTray*>();
    ASSERT_NE(tray, nullptr);
    ASSERT_EQ(qobject_cast<funnel_tab::FunnelWidget*>(w.tabs()->currentWidget()), nullptr);
    emit tray->message_clicked();
    EXPECT_NE(qobject_cast<funnel_tab::FunnelWidget*>(w.tabs()->currentWidget()), nullptr);

    w.tabs()->setCurrentIndex(0);
    QWidget* shown = w.tabs()->currentWidget();
    w.open_page("funnel_pag");
    EXPECT_EQ(w.tabs()->currentWidget(), shown);
    EXPECT_NE(maintenance::read_error_log().find("funnel_pag"), std::string::npos);
}

// After a restore the window closes without writing the in-memory tenders cache over the
// restored database.
TEST_F(MainWindowTest, CloseAfterRestoreSavesNothing)
{
    MainWindow w;
    w.show();
    storage::cache_tenders().set(KEY, Json{{"id", KEY}, {"margin_pct", 12.5}});
    w.on_restored();
    EXPECT_TRUE(w.isVisible());
    ASSERT_TRUE(support::wait_until([&] { return !w.isVisible(); }));
    EXPECT_EQ(stored_tenders(), 0);
}

} // namespace
