#pragma once
// The windowed program and its one main window.
//
// `run_app` creates the application object (whose event dispatch catches errors that escape a
// handler, logs them and shows a warning titled "Помилка"), builds the `MainWindow`, sizes it to
// the screen and runs the event loop. The window builds the pages of the page registry
// (core/ui/pages.h) into the main tabs, the partners tab and the settings frame, owns the current
// tender (`ctx()`), and keeps the banner, the status bar and the orderly close (tray callback
// cleared, capture receiver stopped, live workers cancelled and waited for, tenders cache saved,
// tray hidden). Its other jobs are small classes beside it: the periodic work
// (window_timers.h), the checks at start (start_checks.h), the weekly backup (auto_backup.h), the
// tray icon (window_tray.h), the first-run wizard (first_run.h) and the interface tour
// (window_tour.h). It names no page: a page is found by its registered name (`page`), and pages
// reach the window through `pages::Shell`.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QTabWidget>

#include "app/banner.h"
#include "core/ui/pages.h"
#include "core/util.h"

class QFrame;
class QLabel;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class QVBoxLayout;
class Worker;

namespace auto_backup {
class AutoBackup;
}
namespace first_run {
class FirstRun;
}
namespace start_checks {
class StartChecks;
}
namespace window_timers {
class WindowTimers;
}
namespace window_tour {
class WindowTour;
}
namespace window_tray {
class WindowTray;
}

namespace settings {
class SettingsWidget;
}
namespace router {
class Router;
}
namespace workspace {
class TenderWorkspace;
}

namespace tender_context {
class TenderContext;
class TenderSelector;
} // namespace tender_context

namespace update_notice {
class UpdateNotice;
}
namespace tour {
class TourOverlay;
} // namespace tour

namespace main_window {

// The application object: its event dispatch catches an error that escapes any handler of the
// GUI thread and hands it to the installed handler, so the program goes on running.
class Application final : public QApplication
{
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Handles one uncaught error: its text goes to the error log and the standard error stream and,
// when messages are shown, into a warning titled "Помилка" (through common::warn, so tests answer it).
using ErrorHandler = std::function<void(const std::string& message, const std::string& details)>;
// Installs the process-wide handler (with or without the warning) and returns it.
ErrorHandler install_excepthook(bool show = true);

// The window size for an available screen area (none when no screen is known) and whether the
// screen counts as small (then the window is shown maximized).
struct Fit
{
    QSize size;
    bool small = false;
};
Fit fit_size(std::optional<QSize> available, int want_w = 1550, int want_h = 920);
// Sizes the window to its screen; true when the screen is smaller than wanted.
bool fit_to_screen(QWidget* window, int want_w = 1550, int want_h = 920);

class MainWindow;

// Starts reading the system's font configuration in a thread of its own (where the fonts come
// from fontconfig), so the window's first text does not wait for it: the start calls it before it
// loads the configuration and the store, and the window waits for it before its first text.
// A call while the reading runs does nothing.
void warm_up_fonts();

// Starts the window; returns the event loop's exit code. The caller has loaded the configuration
// and the store without its cached tables (storage::load_without_caches): the window shows first
// and loads the caches, the credentials and the classifier behind it. `on_shown`, when given,
// runs once the window is shown (the start-up benchmark ends its run there).
int run_app(int& argc, char** argv, const std::function<void(MainWindow&)>& on_shown = {});

// A tab widget that puts every page into its own scroll area, so a large page never forces the
// window beyond a laptop screen, while its callers keep dealing with the inner pages.
class ScrollTabs final : public QTabWidget
{
    Q_OBJECT
public:
    explicit ScrollTabs(QWidget* parent = nullptr);
    int addTab(QWidget* page, const QString& label);
    QWidget* widget(int index) const;
    QWidget* currentWidget() const;
    int indexOf(QWidget* w) const;
    void setCurrentWidget(QWidget* w);
    // Puts `page` into the scroll area of tab `index` in place of the page there (deleted).
    void replace_page(int index, QWidget* page);
};

// The "Партнери" tab: the pages registered for it (the partners page and the own purchase prices),
// each built as its tab is first shown when the window asks for that (pages::Build::when_needed).
class PartnersHub final : public QTabWidget
{
    Q_OBJECT
public:
    explicit PartnersHub(QWidget* parent = nullptr, pages::Build build = pages::Build::now);
    // The current page, built first when it is not yet, reads its data again.
    void refresh();
    const pages::Built& built() const { return m_pages->built(); }
    pages::HostPages* host_pages() const { return m_pages; }

private:
    pages::HostPages* m_pages;
};

// The window's own hosts among the main tabs, by their registered names.
extern const char* const WORKSPACE_HOST;
extern const char* const PARTNERS_HOST;
extern const char* const SETTINGS_HOST;
bool is_host(const std::string& name);

class MainWindow final : public QMainWindow, public pages::Shell
{
    Q_OBJECT
public:
    using BannerTarget = banner::Target;

    // How the window starts. `loaded`: the caller has loaded the whole store, and the window
    // reads the credential store and the caches while it is built. `background`: the window is
    // built without them and is ready to show at once; a worker loads the cached tables and
    // reads the credential store, and then the settings tab, the banner, the status line and
    // the balance refresh fill in (`start_loaded()` is emitted). Until then the settings tab
    // shows a loading note and every use of a cached table waits for its load.
    enum class Start { loaded, background };

    explicit MainWindow(QWidget* parent = nullptr);
    explicit MainWindow(Start start, QWidget* parent = nullptr);
    ~MainWindow() override;

    // True once the start-up load is done (at once for Start::loaded).
    bool is_loaded() const { return m_loaded; }

    tender_context::TenderContext* ctx() const { return m_ctx; }
    ScrollTabs* tabs() const { return m_tabs; }
    // The workspace tab, built now when it is not yet: the window builds it the first time it
    // is needed (shown, a route, a page of it asked for).
    QWidget* work_widget();
    workspace::TenderWorkspace* workspace();
    // The partners tab, built the first time it is needed.
    PartnersHub* partners_hub();
    // The settings frame; nullptr while a background start is still loading.
    settings::SettingsWidget* settings_widget() const { return m_settings_widget; }
    // The settings tab's page until the settings frame is built, else nullptr.
    QWidget* settings_holder() const { return m_settings_holder; }
    QPushButton* help_btn() const { return m_help_btn; }
    tender_context::TenderSelector* selector();
    // The page of that registered name (in any host), built now when it is not yet; nullptr for
    // a name no host has (the settings pages, until a background start has loaded).
    QWidget* page(const std::string& name);
    // A registered page, or one of the window's hosts, by name.
    QWidget* host_or_page(const std::string& name);

    // pages::Shell
    void open_page(const std::string& name) override;
    void refresh_banner() override { update_banner(); }
    void select_tender(const Json& tender) override;
    void broadcast(const std::string& event) override;
    void route(const std::string& name, const Json& tender, const Json& extra) override;
    router::Router* router() const { return m_router; }

    // The banner above the tabs, made the first time it is shown or asked for.
    QFrame* banner() { return ensure_banner(); }
    QLabel* banner_label() { return ensure_banner(), m_banner_text; }
    QPushButton* banner_button() { return ensure_banner(), m_banner_btn; }
    BannerTarget banner_target() const { return m_banner_target; }
    // The news of a new version, in the status bar.
    update_notice::UpdateNotice* update_notice() const { return m_update_notice; }
    QLabel* ai_label() const { return m_ai_label; }
    QLabel* monitor_label() const { return m_monitor_label; }
    QTimer* monitor_timer() const;
    QTimer* status_timer() const;
    // The one-shot balance refresh 8 s after start; armed only with a stored management key.
    QTimer* balance_timer() const;
    QSystemTrayIcon* tray() const;

    void maybe_run_wizard();
    void run_wizard(bool auto_start = false);
    // Starts the interface tour at step `start`, closing a running one first.
    tour::TourOverlay* start_tour(int start = 0);
    // The help of the current main tab, in a window-modal dialog that can start the tour.
    void show_help();
    void show_about();
    void run_monitor();

    void refresh_status();
    void update_banner();
    // Draws a banner the rules chose: hidden, kept or shown with its text, button and target.
    void show_banner(const banner::Banner& b);
    // The start-up update check's result; only status "new" shows the update news (in the status
    // bar, so that nothing moves under the pointer and the banner keeps its rules).
    void on_update(const std::string& status, const std::string& message);
    void open_banner_target();
    void setup_monitor_timer();
    // Fetches the provider balance in a worker; then the AI page and the banner are redrawn.
    void refresh_balance_on_start();
    // After a database restore: the window closes shortly without saving the tenders cache.
    void on_restored();

signals:
    // The start-up load of Start::background is done and the pages have filled in.
    void start_loaded();
    // The window has painted for the first time (once).
    void painted();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void start_load();
    void finish_start();
    // finish_start, once the window has been painted when it is shown and not painted yet.
    void finish_start_after_paint();
    void build_settings();
    void wire_settings();
    void show_settings_page(const std::string& name);
    // Every built page with its entry: the main tabs, the workspace, the partners tab and the
    // settings frame.
    pages::Built built_pages() const;
    // The hosts of the pages, in that order (the settings frame once it is built).
    std::vector<pages::HostPages*> hosts() const;
    // A host's page built after the window: its tables, its wiring, the start-up load and the
    // current tender.
    void adopt_pages(pages::HostPages* host);
    void on_page_built(const pages::Page& entry, QWidget* page);
    // One page not built yet, in the idle time after the first paint.
    void build_next_page();
    void build_pages();
    void build_tabs();
    void build_banner();
    QFrame* ensure_banner();
    void build_status_bar();
    void wire_signals();
    void apply_style();
    void setup_tray();
    // The periodic work, the checks at start and the weekly backup.
    void start_timers();
    void on_tab_changed(int index);
    void build_router();
    void on_tender_changed(const Json& tender);

    // The main tabs' own pages (hosts aside), in tab order.
    pages::HostPages* m_main_pages = nullptr;
    // Builds the pages not built yet, one per turn of the event loop, once the window has painted.
    QTimer* m_idle_build = nullptr;
    bool m_painted = false;
    bool m_finish_on_paint = false; // the start-up load came in before the first paint
    settings::SettingsWidget* m_settings_widget = nullptr;

    tender_context::TenderContext* m_ctx = nullptr;
    tender_context::TenderSelector* m_selector = nullptr;
    QWidget* m_work_widget = nullptr; // what the workspace tab holds: a stand-in until it is built
    workspace::TenderWorkspace* m_workspace = nullptr;
    router::Router* m_router = nullptr;
    PartnersHub* m_partners_hub = nullptr;
    QWidget* m_partners_widget = nullptr; // what the partners tab holds: a stand-in until it is built
    ScrollTabs* m_tabs = nullptr;
    QPushButton* m_help_btn = nullptr;

    QVBoxLayout* m_central = nullptr; // the banner (once made) above the tabs
    QFrame* m_banner = nullptr;
    QLabel* m_banner_text = nullptr;
    QPushButton* m_banner_btn = nullptr;
    BannerTarget m_banner_target = BannerTarget::ai;
    update_notice::UpdateNotice* m_update_notice = nullptr;

    QLabel* m_ai_label = nullptr;
    QLabel* m_monitor_label = nullptr;
    QPushButton* m_about_btn = nullptr;

    window_timers::WindowTimers* m_timers = nullptr;
    start_checks::StartChecks* m_start_checks = nullptr;
    auto_backup::AutoBackup* m_backup = nullptr;
    window_tray::WindowTray* m_tray = nullptr;
    std::unique_ptr<first_run::FirstRun> m_first_run;
    std::unique_ptr<window_tour::WindowTour> m_tour;

    QPointer<Worker> m_load_worker;

    bool m_restored = false;
    bool m_closed = false;

    bool m_background = false;
    bool m_loaded = false;
    // The settings tab's page until the settings pages are built, and the page asked for meanwhile.
    QWidget* m_settings_holder = nullptr;
    std::string m_wanted_settings;
};

} // namespace main_window
