#include "app/ui/main_window.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <exception>
#include <memory>
#include <thread>
#include <typeinfo>
#include <vector>

#include <QCloseEvent>
#include <QDialog>
#include <QFont>
#include <QFontInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "ai/pdf_module/pdf_text.h"
#include "ai/ui/ai_settings.h"
#include "ai/usage.h"
#include "ai/xai_billing.h"
#include "app/banner.h"
#include "app/ui/auto_backup.h"
#include "app/ui/first_run.h"
#include "app/ui/update_notice.h"
#include "app/ui/page_list.h"
#include "app/ui/router.h"
#include "app/ui/start_checks.h"
#include "app/ui/window_timers.h"
#include "app/ui/window_tour.h"
#include "app/ui/window_tray.h"
#include "app/ui/workspace.h"
#include "app/ui/settings.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/maintenance.h"
#include "core/storage.h"
#include "core/ui/about.h"
#include "core/modules.h"
#include "core/ui/chart_module/chart.h"
#include "core/ui/common.h"
#include "core/ui/forms.h"
#include "core/ui/plain_text.h"
#include "core/ui/routes.h"
#include "core/ui/tables.h"
#include "core/ui/tender_page.h"
#include "core/ui/tender_context.h"
#include "core/worker.h"
#include "funnel/funnel.h"
#include "monitor/monitor.h"
#include "monitor/scheduler.h"
#include "funnel/notify.h"
#include "search/cpv.h"
#include "search/profiles.h"
#include "search/ui/profiles.h"
#include "search/ui/search.h"
#include "service/ui/help.h"
#include "service/ui/tour.h"
#include "service/ui/wizard.h"
#include "service/updater.h"
#include "works/receiver.h"
#include "works/sources.h"
#include "works/ui/capture_bridge.h"
#include "app/log.h"
#include "core/journal.h"

namespace main_window {

namespace {

// First banner rule: no AI key in force. An unreadable key counts as none, since no AI call
// could use it either.
bool ai_key_missing()
{
    try {
        return !usage::get_ai_key();
    } catch (const std::exception&) {
        return true;
    }
}

const char* const PAGE_HOLDER = "korvelin_page_holder";

QWidget* inner_page(QWidget* w)
{
    auto* area = qobject_cast<QScrollArea*>(w);
    return area && area->property(PAGE_HOLDER).toBool() ? area->widget() : w;
}

// The thread reading the font configuration, started by warm_up_fonts; a start that ends before
// the window (a database it cannot use) waits for it at exit.
struct FontWarmUp
{
    std::thread thread;
    ~FontWarmUp()
    {
        if (thread.joinable())
            thread.join();
    }
};
FontWarmUp g_font_warm_up;

// Waits for the font configuration read by warm_up_fonts; Qt then finds it ready. Qt must not
// read it at the same time: fontconfig would read it twice and keep one.
void wait_for_fonts()
{
    if (g_font_warm_up.thread.joinable())
        g_font_warm_up.thread.join();
}

// A desktop without a theme of its own names the interface font by an alias ("Sans Serif"): each
// font made from it (each size and weight, for each script of a text) would be looked up in the
// font configuration's list for the alias once more. The application font takes the family the
// alias stands for, once, before the first text is measured; a font named by its family stays.
void resolve_font_family()
{
    QFont font = QApplication::font();
    const QString family = QFontInfo(font).family();
    if (family.isEmpty() || family == font.family())
        return;
    font.setFamily(family);
    QApplication::setFont(font);
    // Qt tells the widgets of a change of the application font only once the event loop runs:
    // the window and the parts made so far take it now, before any page is placed into them.
    QEvent change(QEvent::ApplicationFontChange);
    for (QWidget* w : QApplication::allWidgets())
        QCoreApplication::sendEvent(w, &change);
}

bool g_show_warnings = false;
bool g_reporting = false; // an error while the warning is shown is not reported again

std::string type_name(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

void handle_uncaught(const std::string& message, const std::string& details)
{
    const std::string entry = details.empty() ? message : details + "\n" + message;
    try {
        journal::write(lc_app(), entry);
    } catch (...) {
    }
    std::fprintf(stderr, "%s\n", maintenance::sanitize(entry).c_str());
    if (!g_show_warnings || !QCoreApplication::instance() || g_reporting)
        return;
    g_reporting = true;
    try {
        common::warn(
            QApplication::activeWindow(), QStringLiteral("Помилка"),
            util::qs("Дію не виконано через внутрішню помилку: " + message +
                     "\n\nПрограма продовжує працювати. Деталі записано в журнал помилок («Налаштування → "
                     "Сервіс» — там можна зберегти звіт про помилку)."));
    } catch (...) {
    }
    g_reporting = false;
}

} // namespace

const char* const WORKSPACE_HOST = pages::names::WORKSPACE;
const char* const PARTNERS_HOST = pages::names::PARTNERS_HUB;
const char* const SETTINGS_HOST = pages::names::SETTINGS;

bool is_host(const std::string& name)
{
    return name == WORKSPACE_HOST || name == PARTNERS_HOST || name == SETTINGS_HOST;
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    // Taken before the dispatch: a handler may delete its receiver before it throws.
    const char* receiver_class = receiver ? receiver->metaObject()->className() : nullptr;
    const int event_type = event ? static_cast<int>(event->type()) : 0;
    std::string message;
    std::string details;
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        message = e.what();
        details = type_name(typeid(e));
    } catch (...) {
        message = "невідома помилка";
        details = "невідомий тип";
    }
    details += " під час обробки події " + std::to_string(event_type);
    if (receiver_class)
        details += std::string(" для ") + receiver_class;
    // Shown after the handler has unwound, outside the catch, so the warning's own event loop
    // runs in a clean state.
    handle_uncaught(message, details);
    return false;
}

ErrorHandler install_excepthook(bool show)
{
    g_show_warnings = show;
    return &handle_uncaught;
}

Fit fit_size(std::optional<QSize> available, int want_w, int want_h)
{
    if (!available)
        return {QSize(want_w, want_h), false};
    const int w = std::max(800, std::min(want_w, available->width() - 20));
    const int h = std::max(560, std::min(want_h, available->height() - 40));
    return {QSize(w, h), available->width() < want_w || available->height() < want_h};
}

bool fit_to_screen(QWidget* window, int want_w, int want_h)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const Fit fit = fit_size(screen ? std::optional<QSize>(screen->availableGeometry().size()) : std::nullopt,
                             want_w, want_h);
    window->resize(fit.size);
    return fit.small;
}

void warm_up_fonts()
{
    // Looked up in the libraries already loaded (Qt's font support brings fontconfig in), so
    // nothing is linked for it and a platform without it simply skips this.
    using Init = int (*)();
    const auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit"));
    if (init && !g_font_warm_up.thread.joinable())
        g_font_warm_up.thread = std::thread(init);
}

int run_app(int& argc, char** argv, const std::function<void(MainWindow&)>& on_shown)
{
    about::set_windows_app_id();
    Application app(argc, argv);
    // Qt's own texts (file dialogs, standard buttons) in Ukrainian, and spin boxes and lists that
    // take the wheel only when focused, before any window.
    common::prepare_application();
    install_excepthook(true);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setApplicationName(util::qs(config::APP_TITLE));
    // The interface's texts are Ukrainian and Latin, which need no shaping pass: without it every
    // text is measured and drawn from its glyphs' own advances (no kerning), a tenth of the
    // window's start.
    QFont font = QApplication::font();
    font.setStyleStrategy(QFont::PreferNoShaping);
    QApplication::setFont(font);
    if (scheduler::scheduled_task_may_migrate())
        std::thread(scheduler::migrate_scheduled_task).detach();
    std::unique_ptr<MainWindow> window;
    try {
        window = std::make_unique<MainWindow>(MainWindow::Start::background);
    } catch (const std::exception& e) {
        wait_for_fonts();
        // Nothing to go on with: the user sees why, and the journal keeps it.
        const std::string details = type_name(typeid(e)) + " під час побудови головного вікна\n" + e.what();
        journal::write(lc_app(), details);
        std::fprintf(stderr, "%s\n", maintenance::sanitize(details).c_str());
        common::warn(nullptr, QStringLiteral("Помилка"),
                     util::qs(std::string("Не вдалося запустити програму: ") + e.what() +
                              "\n\nДеталі записано в журнал помилок."));
        return 1;
    }
    // What the first paint does not need waits for it: the classifier is read behind the shown
    // window (so the first search with codes finds it ready) and the icon's images are decoded.
    QObject::connect(
        window.get(), &MainWindow::painted, window.get(),
        [] {
            cpv::preload();
            QApplication::setWindowIcon(about::app_icon());
        },
        Qt::QueuedConnection);
    if (fit_to_screen(window.get()))
        window->showMaximized();
    else
        window->show();
    if (on_shown)
        on_shown(*window);
    QTimer::singleShot(300, window.get(), &MainWindow::maybe_run_wizard);
    return app.exec();
}

ScrollTabs::ScrollTabs(QWidget* parent) : QTabWidget(parent) {}

int ScrollTabs::addTab(QWidget* page, const QString& label)
{
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setProperty(PAGE_HOLDER, true);
    area->setWidget(page);
    return QTabWidget::addTab(area, label);
}

QWidget* ScrollTabs::widget(int index) const
{
    return inner_page(QTabWidget::widget(index));
}

QWidget* ScrollTabs::currentWidget() const
{
    return inner_page(QTabWidget::currentWidget());
}

int ScrollTabs::indexOf(QWidget* w) const
{
    const int direct = QTabWidget::indexOf(w);
    if (direct >= 0 || !w)
        return direct;
    for (int i = 0; i < count(); ++i)
        if (widget(i) == w)
            return i;
    return direct;
}

void ScrollTabs::setCurrentWidget(QWidget* w)
{
    const int i = indexOf(w);
    if (i >= 0)
        setCurrentIndex(i);
    else
        QTabWidget::setCurrentWidget(w);
}

void ScrollTabs::replace_page(int index, QWidget* page)
{
    auto* area = qobject_cast<QScrollArea*>(QTabWidget::widget(index));
    if (!area || !area->property(PAGE_HOLDER).toBool())
        return;
    area->setWidget(page); // the previous page is deleted
    page->show();
}

PartnersHub::PartnersHub(QWidget* parent, pages::Build build)
    : QTabWidget(parent), m_pages(new pages::HostPages(pages::Host::partners, build, this))
{
    for (const pages::Page& entry : m_pages->entries())
        addTab(m_pages->placed(entry.name), QString::fromStdString(pages::tab_text(entry)));
    connect(this, &QTabWidget::currentChanged, this, [this](int i) { m_pages->page_for(widget(i)); });
}

void PartnersHub::refresh()
{
    pages::shown(m_pages->built(), m_pages->page_for(currentWidget()));
}

MainWindow::MainWindow(QWidget* parent) : MainWindow(Start::loaded, parent) {}

MainWindow::MainWindow(Start start, QWidget* parent)
    : QMainWindow(parent), m_first_run(std::make_unique<first_run::FirstRun>(*this)),
      m_tour(std::make_unique<window_tour::WindowTour>(*this)), m_background(start == Start::background)
{
    if (m_background)
        start_load();
    setWindowTitle(util::qs(config::APP_TITLE));
    page_list::register_all();
    build_pages();
    m_ctx = new tender_context::TenderContext(
        [this] {
            std::vector<Json> out;
            for (const auto& [entry, w] : built_pages())
                if (entry.tenders)
                    for (Json& t : entry.tenders(w))
                        out.push_back(std::move(t));
            return out;
        },
        [] { return funnel::pipeline_refs(); }, this);
    // The workspace (the tender selector, the step bar and the step pages with the conveyor) is
    // built the first time it is needed; its tab holds a stand-in until then.
    m_work_widget = new QWidget;
    build_router();
    // The partners tab likewise: its tab bar is measured only once it is shown.
    m_partners_widget = new QWidget;
    wire_signals();
    // The capture receiver's events reach the window through the bridge made here, in its thread.
    connect(capture_bridge::bridge(), &capture_bridge::CaptureBridge::captured, this,
            [this](const receiver::CaptureEvent& event) {
                statusBar()->showMessage(QStringLiteral("З браузера (%1): кандидатів %2")
                                             .arg(util::qs(event.host), QString::number(event.n)),
                                         8000);
            });
    if (sources::capture_autostart())
        QTimer::singleShot(1500, this, [] { capture_bridge::ensure_server(); });
    // The window's colours and the tray measure no text either, so they need not wait for the
    // fonts; the window's parts take the colours as they are made.
    apply_style();
    setup_tray();
    // The first text measured (the tabs' titles) reads the font configuration: the window's
    // parts made so far measure none, so they were made while the warm-up thread read it.
    wait_for_fonts();
    resolve_font_family();
    build_tabs();
    build_banner();
    build_status_bar();
    start_timers();
    if (!m_background)
        finish_start();
    // The page shown first is built before the first paint; every other page when it is first
    // needed, or in the idle time after the first paint (see event()).
    m_idle_build = new QTimer(this);
    connect(m_idle_build, &QTimer::timeout, this, &MainWindow::build_next_page);
    m_main_pages->page_for(m_tabs->currentWidget());
    tables::install_tables(this);
}

MainWindow::~MainWindow()
{
    // A window gone before its event loop turned lets the held load end.
    storage::release_caches_load();
}

void MainWindow::start_load()
{
    // The load begins at the first turn of the event loop, once the window is made and shown:
    // while it is being made the two would compete for memory (a page's first use is what costs
    // most on a virtual machine) and for a shared processor. A call that needs a cache sooner
    // begins the load itself.
    storage::hold_caches_load();
    QTimer::singleShot(0, this, [] { storage::release_caches_load(); });
    // Marked before the worker starts: a page that reaches a cache first waits for this load
    // instead of reading it empty or having its entry replaced by the loaded rows.
    storage::cache_tenders().begin_load();
    storage::participants_cache().begin_load();
    m_load_worker = start_job(
        this, "start_load",
        [](const util::Job&) {
            storage::load_caches();
            // One read of every credential: the pages built afterwards find them in memory
            // instead of waiting for the credential store in the GUI thread.
            for (const auto& [section, keys] : credentials::credential_keys())
                for (const auto& key : keys)
                    credentials::get(section, key);
            return true;
        },
        JobHandlers<bool>{.on_result = [this](bool) { finish_start_after_paint(); },
                          // A failed load leaves what could be read; the window goes on with it.
                          .on_error = [this](const QString&) { finish_start_after_paint(); }});
}

void MainWindow::finish_start_after_paint()
{
    // A load that beats the first paint waits for it: the settings frame and the pages filling
    // in are not what the user needs to see first.
    if (isVisible() && !m_painted) {
        m_finish_on_paint = true;
        return;
    }
    finish_start();
}

void MainWindow::finish_start()
{
    if (m_loaded)
        return;
    m_loaded = true;
    if (m_background) {
        build_settings();
        wire_settings();
        if (m_painted)
            m_idle_build->start();
        // The pages built before the caches were loaded show what the caches hold now.
        for (const auto& [entry, w] : built_pages())
            if (entry.on_loaded)
                entry.on_loaded(w);
        if (m_workspace && m_tabs->currentWidget() == m_workspace)
            m_selector->refresh();
    }
    m_start_checks->arm_balance();
    refresh_status();
    update_banner();
    if (m_background) {
        const std::string wanted = std::exchange(m_wanted_settings, std::string());
        if (!wanted.empty() && m_tabs->currentWidget() == m_settings_widget)
            show_settings_page(wanted);
        emit start_loaded();
    }
}

void MainWindow::build_settings()
{
    m_settings_widget = new settings::SettingsWidget(nullptr, pages::Build::when_needed);
    if (m_settings_holder) {
        m_tabs->replace_page(m_tabs->indexOf(m_settings_holder), m_settings_widget);
        m_settings_holder = nullptr;
    }
}

void MainWindow::show_settings_page(const std::string& name)
{
    if (!m_settings_widget) {
        // Built once the start-up load is done; that page is shown then.
        m_tabs->setCurrentWidget(m_settings_holder);
        m_wanted_settings = name;
        return;
    }
    m_tabs->setCurrentWidget(m_settings_widget);
    m_settings_widget->show_page(m_settings_widget->page(name));
}

std::vector<pages::HostPages*> MainWindow::hosts() const
{
    std::vector<pages::HostPages*> out;
    if (m_main_pages)
        out.push_back(m_main_pages);
    if (m_workspace)
        out.push_back(m_workspace->host_pages());
    if (m_partners_hub)
        out.push_back(m_partners_hub->host_pages());
    if (m_settings_widget)
        out.push_back(m_settings_widget->host_pages());
    return out;
}

pages::Built MainWindow::built_pages() const
{
    pages::Built out;
    for (const pages::HostPages* host : hosts())
        out.insert(out.end(), host->built().begin(), host->built().end());
    return out;
}

workspace::TenderWorkspace* MainWindow::workspace()
{
    if (!m_workspace) {
        m_workspace = new workspace::TenderWorkspace(m_ctx, nullptr, pages::Build::when_needed);
        m_selector = m_workspace->selector();
        if (m_tabs)
            m_tabs->replace_page(m_tabs->indexOf(m_work_widget), m_workspace);
        m_work_widget = m_workspace;
        adopt_pages(m_workspace->host_pages());
        // A conveyor run may have written the tender's funnel row (its estimate's cost and margin).
        connect(m_workspace->pipeline(), &workspace::AnalysisPipeline::finished, this,
                [this] { broadcast(events::FUNNEL_CHANGED); });
    }
    return m_workspace;
}

PartnersHub* MainWindow::partners_hub()
{
    if (!m_partners_hub) {
        m_partners_hub = new PartnersHub(nullptr, pages::Build::when_needed);
        if (m_tabs)
            m_tabs->replace_page(m_tabs->indexOf(m_partners_widget), m_partners_hub);
        m_partners_widget = m_partners_hub;
        adopt_pages(m_partners_hub->host_pages());
    }
    return m_partners_hub;
}

QWidget* MainWindow::work_widget()
{
    return workspace();
}

tender_context::TenderSelector* MainWindow::selector()
{
    return workspace()->selector();
}

QWidget* MainWindow::page(const std::string& name)
{
    if (const pages::Page* entry = pages::find(name); entry && entry->host == pages::Host::workspace)
        workspace();
    else if (entry && entry->host == pages::Host::partners)
        partners_hub();
    for (pages::HostPages* host : hosts())
        if (QWidget* w = host->get(name))
            return w;
    return nullptr;
}

void MainWindow::adopt_pages(pages::HostPages* host)
{
    connect(host, &pages::HostPages::page_built, this, [this, host](QWidget* w) {
        if (const pages::Page* entry = host->entry_of(w))
            on_page_built(*entry, w);
    });
    for (const auto& [entry, w] : pages::Built(host->built()))
        on_page_built(entry, w);
}

void MainWindow::on_page_built(const pages::Page& entry, QWidget* page)
{
    // The page sits in its place already: its tables take their remembered widths now.
    tables::install_tables(page);
    if (entry.wire)
        entry.wire(page, *this);
    if (m_background && m_loaded && entry.on_loaded)
        entry.on_loaded(page);
    // A page built after a tender was chosen catches up with it, as the sync would have had it.
    if (!m_ctx || !m_ctx->has_current())
        return;
    if (entry.follows)
        m_router->follow(page);
    else if (auto* p = dynamic_cast<pages::TenderPage*>(page))
        p->open_tender(m_ctx->current(), false, nullptr);
}

void MainWindow::build_next_page()
{
    for (pages::HostPages* host : hosts()) {
        if (host->build_next())
            return;
        if (host == m_main_pages && !m_workspace) {
            workspace();
            return;
        }
        if (host == m_main_pages && !m_partners_hub) {
            partners_hub();
            return;
        }
    }
    // Every page is built; a background start's settings frame restarts this once it comes.
    m_idle_build->stop();
}

bool MainWindow::event(QEvent* event)
{
    if (event->type() == QEvent::Paint && !m_painted && m_idle_build) {
        m_painted = true;
        m_idle_build->start(0);
        // The icon's images are decoded once the window is up: the first paint does not need them.
        QTimer::singleShot(0, this, [this] { setWindowIcon(about::app_icon()); });
        // The modules the user meets first, the charts of the pages built next and the reader of
        // the first PDF, are mapped meanwhile off the window's thread, so neither the page nor the
        // document waits for the loader.
        modules::preload({chart_module::MODULE_NAME, pdf_module::MODULE_NAME});
        if (std::exchange(m_finish_on_paint, false))
            QTimer::singleShot(0, this, &MainWindow::finish_start);
        emit painted();
    }
    return QMainWindow::event(event);
}

void MainWindow::open_page(const std::string& name)
{
    const pages::Page* entry = pages::find(name);
    if (!entry) {
        // A page or the window asked for a page nobody registered: a fault of the program, kept in
        // the journal so that it shows in an error report.
        const std::string line = "Невідома сторінка вікна: «" + name + "»";
        qWarning("%s", line.c_str());
        journal::write(lc_app(), line, "open_page");
        return;
    }
    switch (entry->host) {
    case pages::Host::settings:
        show_settings_page(name);
        break;
    case pages::Host::partners:
        m_tabs->setCurrentWidget(partners_hub());
        if (QWidget* w = page(name))
            m_partners_hub->setCurrentWidget(w);
        break;
    case pages::Host::workspace:
        m_tabs->setCurrentWidget(m_work_widget);
        break;
    case pages::Host::main:
        if (QWidget* w = page(name))
            m_tabs->setCurrentWidget(w);
        break;
    }
}

void MainWindow::select_tender(const Json& tender)
{
    m_ctx->set(tender);
}

void MainWindow::broadcast(const std::string& event)
{
    // The monitor page asks the window itself: its timer follows the saved settings.
    if (event == events::MONITOR_SAVED && m_timers)
        setup_monitor_timer();
    else if (event == events::MONITOR_RUN)
        run_monitor();
    else if (event == events::WIZARD_REQUESTED)
        run_wizard(false);
    else if (event == events::TOUR_REQUESTED)
        start_tour();
    else if (event == events::RESTORED)
        on_restored();
    for (const auto& [entry, w] : built_pages())
        if (entry.on_event)
            entry.on_event(w, event);
}

void MainWindow::build_pages()
{
    // The main tabs' own pages, in their order; the workspace, the partners tab and the settings
    // frame are the window's hosts and hold their pages themselves.
    std::vector<pages::Page> own;
    for (const pages::Page& entry : pages::of(pages::Host::main))
        if (!is_host(entry.name))
            own.push_back(entry);
    m_main_pages = new pages::HostPages(std::move(own), pages::Build::when_needed, this);
    if (m_background) {
        // The settings pages read the credential store: they are built once it has been read.
        m_settings_holder = new QWidget;
        m_settings_holder->setObjectName(QStringLiteral("settings_loading"));
        auto* lay = new QVBoxLayout(m_settings_holder);
        lay->addWidget(new QLabel(QStringLiteral("Завантаження налаштувань…")), 0, Qt::AlignCenter);
    } else {
        build_settings();
    }
}

void MainWindow::wire_signals()
{
    connect(m_ctx, &tender_context::TenderContext::changed, this, &MainWindow::on_tender_changed);
    adopt_pages(m_main_pages);
    if (m_settings_widget)
        wire_settings();
}

void MainWindow::wire_settings()
{
    adopt_pages(m_settings_widget->host_pages());
}

void MainWindow::build_tabs()
{
    m_tabs = new ScrollTabs;
    for (const pages::Page& entry : pages::of(pages::Host::main)) {
        QWidget* w = nullptr;
        if (entry.name == WORKSPACE_HOST)
            w = m_work_widget;
        else if (entry.name == PARTNERS_HOST)
            w = m_partners_widget;
        else if (entry.name == SETTINGS_HOST)
            w = m_settings_widget ? static_cast<QWidget*>(m_settings_widget) : m_settings_holder;
        else
            w = m_main_pages->placed(entry.name);
        const int i = m_tabs->addTab(w, QString::fromStdString(pages::tab_text(entry)));
        if (!entry.tip.empty())
            m_tabs->setTabToolTip(i, QString::fromStdString(entry.tip));
    }
    connect(m_tabs, &QTabWidget::currentChanged, this, &MainWindow::on_tab_changed);

    m_help_btn = new QPushButton(QStringLiteral("?  Підказка"));
    m_help_btn->setToolTip(QStringLiteral("Пояснення поточної вкладки, тур по інтерфейсу і посібник (F1)"));
    m_help_btn->setStyleSheet(QStringLiteral(
        "QPushButton { color:#0b5ed7; font-weight:bold; background:#f0f6ff; border:1px solid #9ec5fe; "
        "border-radius:10px; padding:3px 10px; } QPushButton:hover { background:#e7f1ff; }"));
    connect(m_help_btn, &QPushButton::clicked, this, &MainWindow::show_help);
    // No taller than the tabs beside it: a taller corner widget would push every page down.
    m_help_btn->setMaximumHeight(m_tabs->tabBar()->sizeHint().height() - 2);
    m_tabs->setCornerWidget(m_help_btn, Qt::TopRightCorner);
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, this, &MainWindow::show_help);
}

void MainWindow::build_banner()
{
    // Most starts show no banner before the store has loaded: it is made when first shown.
    auto* central = new QWidget;
    m_central = new QVBoxLayout(central);
    m_central->addWidget(m_tabs, 1);
    setCentralWidget(central);
}

QFrame* MainWindow::ensure_banner()
{
    if (m_banner)
        return m_banner;
    m_banner = new QFrame;
    m_banner->setObjectName(QStringLiteral("banner"));
    m_banner->setStyleSheet(QStringLiteral("QFrame#banner { background:#fff3cd; border-radius:6px; }"));
    auto* lay = new QHBoxLayout(m_banner);
    lay->setContentsMargins(8, 4, 8, 4);
    m_banner_text = plain_text::label(new QLabel);
    m_banner_text->setWordWrap(true);
    lay->addWidget(m_banner_text, 1);
    m_banner_btn = new QPushButton(QStringLiteral("Відкрити налаштування"));
    m_banner_btn->setMinimumWidth(m_banner_btn->fontMetrics().horizontalAdvance(m_banner_btn->text()) + 28);
    connect(m_banner_btn, &QPushButton::clicked, this, &MainWindow::open_banner_target);
    lay->addWidget(m_banner_btn);
    auto* hide_btn = new QPushButton(QStringLiteral("✕"));
    hide_btn->setObjectName(QStringLiteral("banner_hide"));
    hide_btn->setFixedWidth(28);
    hide_btn->setToolTip(QStringLiteral("Сховати"));
    connect(hide_btn, &QPushButton::clicked, m_banner, &QWidget::hide);
    lay->addWidget(hide_btn);
    m_banner->hide();
    m_central->insertWidget(0, m_banner);
    return m_banner;
}

void MainWindow::build_status_bar()
{
    m_ai_label = plain_text::label(new QLabel);
    statusBar()->addWidget(m_ai_label);
    m_monitor_label = plain_text::label(new QLabel);
    statusBar()->addPermanentWidget(m_monitor_label);
    m_about_btn = new QPushButton(QStringLiteral("ⓘ ") + util::qs(config::DATA_SOURCES_NOTE));
    m_about_btn->setFlat(true);
    common::set_text_colour(m_about_btn, QColor(0x55, 0x55, 0x55));
    m_about_btn->setToolTip(QStringLiteral("Про програму"));
    connect(m_about_btn, &QPushButton::clicked, this, &MainWindow::show_about);
    statusBar()->addPermanentWidget(m_about_btn);
    m_update_notice = new update_notice::UpdateNotice;
    connect(m_update_notice, &update_notice::UpdateNotice::open_requested, this, [this] {
        if (const std::unique_ptr<QDialog> dialog{pages::make_dialog(dialogs::UPDATE, this)})
            dialog->exec();
    });
    // Before the monitoring state and the about button (after the one plain widget, the AI label).
    statusBar()->insertPermanentWidget(1, m_update_notice);
}

void MainWindow::apply_style()
{
    setPalette(common::window_palette(palette()));
}

void MainWindow::setup_tray()
{
    m_tray = new window_tray::WindowTray(this);
    connect(m_tray, &window_tray::WindowTray::monitor_requested, this, &MainWindow::run_monitor);
    connect(m_tray, &window_tray::WindowTray::message_clicked, this,
            [this] { open_page(pages::names::FUNNEL); });
}

QSystemTrayIcon* MainWindow::tray() const
{
    return m_tray ? m_tray->icon() : nullptr;
}

void MainWindow::start_timers()
{
    m_timers = new window_timers::WindowTimers(m_monitor_label, this);
    connect(m_timers, &window_timers::WindowTimers::status_due, this, &MainWindow::refresh_status);
    connect(m_timers, &window_timers::WindowTimers::funnel_changed, this,
            [this] { broadcast(events::FUNNEL_CHANGED); });
    connect(m_timers, &window_timers::WindowTimers::monitor_done, this,
            [this] { broadcast(events::MONITOR_DONE); });

    m_start_checks = new start_checks::StartChecks(this);
    connect(m_start_checks, &start_checks::StartChecks::balance_read, this, [this] {
        broadcast(events::BALANCE_READ); // the start-up balance refresh stored what it read
        update_banner();
    });
    connect(m_start_checks, &start_checks::StartChecks::update_found, this, &MainWindow::on_update);

    m_backup = new auto_backup::AutoBackup(this);
    connect(m_backup, &auto_backup::AutoBackup::made, this, [this](const QString& path) {
        statusBar()->showMessage(QStringLiteral("Щотижнева резервна копія: ") + path, 8000);
        broadcast(events::BACKUP_MADE);
    });
}

QTimer* MainWindow::status_timer() const
{
    return m_timers->status_timer();
}

QTimer* MainWindow::monitor_timer() const
{
    return m_timers->monitor_timer();
}

QTimer* MainWindow::balance_timer() const
{
    return m_start_checks->balance_timer();
}

void MainWindow::setup_monitor_timer()
{
    m_timers->setup_monitor_timer();
}

void MainWindow::refresh_status()
{
    try {
        m_ai_label->setText(util::qs(usage::usage_text()));
    } catch (const std::exception& e) {
        m_ai_label->setText(util::qs(std::string("AI: ") + e.what()));
    }
}

void MainWindow::update_banner()
{
    banner::Facts facts;
    facts.update_shown = m_banner_target == BannerTarget::update && m_banner && !m_banner->isHidden();
    if (facts.update_shown)
        return; // nothing else is read while the update banner is on show
    try {
        facts.low_balance_warning = xai_billing::low_balance_warning();
    } catch (...) {
        facts.low_balance_warning.clear();
    }
    try {
        facts.company_filled = profiles::company_filled();
    } catch (const std::exception&) {
        facts.company_filled = true; // an unreadable profile asks nothing of the user
    }
    facts.ai_key_missing = ai_key_missing();
    show_banner(banner::choose(facts));
}

void MainWindow::show_banner(const banner::Banner& b)
{
    if (b.kind == banner::Kind::keep)
        return;
    if (!b.shown() && !m_banner)
        return; // nothing to hide
    ensure_banner();
    const QString open_text = util::qs(banner::OPEN_SETTINGS);
    m_banner_btn->setText(open_text);
    m_banner_btn->setMinimumWidth(m_banner_btn->fontMetrics().horizontalAdvance(open_text) + 28);
    if (!b.shown()) {
        m_banner->hide();
        return;
    }
    m_banner_target = b.target;
    m_banner_text->setText(util::qs(b.text));
    m_banner_btn->setText(util::qs(b.button));
    m_banner->show();
}

void MainWindow::on_update(const std::string& status, const std::string& message)
{
    if (status != "new")
        return;
    m_update_notice->show_update(message);
}

void MainWindow::open_banner_target()
{
    if (m_banner_target == BannerTarget::update) {
        // The update dialog for the new version the start-up check found.
        const std::unique_ptr<QDialog> dialog(pages::make_dialog(dialogs::UPDATE, this));
        if (dialog)
            dialog->exec();
        return;
    }
    show_settings_page(m_banner_target == BannerTarget::company ? pages::names::SETTINGS_COMPANY
                                                                : pages::names::SETTINGS_AI);
}

void MainWindow::on_tab_changed(int index)
{
    QWidget* page = m_tabs->widget(index);
    if (page == m_work_widget) {
        workspace()->build_shown();
        m_selector->refresh();
    } else if (page == m_partners_widget) {
        partners_hub()->refresh();
    } else if (m_settings_widget && page == m_settings_widget) {
        m_settings_widget->refresh();
    } else {
        pages::shown(m_main_pages->built(), m_main_pages->page_for(page));
    }
    // Both read the credential store: before the start-up load is done they would wait for it
    // in the GUI thread; the load's end refreshes them.
    if (!m_loaded)
        return;
    update_banner();
    refresh_status();
}

void MainWindow::build_router()
{
    router::Host host;
    host.window = this;
    host.ctx = m_ctx;
    host.workspace = [this] { return workspace(); };
    host.page = [this](const std::string& name) { return page(name); };
    host.built = [this](const std::string& name) { return pages::find_built(built_pages(), name); };
    host.show_workspace = [this] { m_tabs->setCurrentWidget(workspace()); };
    host.status = [this](const QString& text, int ms) { statusBar()->showMessage(text, ms); };
    // "Added" when a row was created, "already there" when its dates and amount were renewed.
    // A tender from the search goes in under the directions that found it.
    host.add_to_funnel = [this](const Json& t) {
        std::vector<std::string> directions;
        for (const Json& d : util::list(t, "_directions"))
            if (const std::string name = util::text_of(d); !name.empty())
                directions.push_back(name);
        const bool added = funnel::pipeline_add(t, util::join(directions, ", "));
        broadcast(events::FUNNEL_CHANGED);
        return !added;
    };
    m_router = new router::Router(std::move(host), this);
}

void MainWindow::route(const std::string& name, const Json& tender, const Json& extra)
{
    m_router->route(name, tender, extra);
}

void MainWindow::on_tender_changed(const Json& tender)
{
    // The per-tender pages follow the router's rules; any other page is told plainly.
    m_router->sync(tender);
    for (const auto& [entry, w] : built_pages())
        if (auto* p = dynamic_cast<pages::TenderPage*>(w); p && !entry.follows)
            p->open_tender(tender, false, nullptr);
}

void MainWindow::run_monitor()
{
    m_timers->run_monitor();
}

void MainWindow::refresh_balance_on_start()
{
    m_start_checks->refresh_balance();
}

void MainWindow::maybe_run_wizard()
{
    m_first_run->maybe_run();
}

void MainWindow::run_wizard(bool auto_start)
{
    m_first_run->run(auto_start);
}

QWidget* MainWindow::host_or_page(const std::string& name)
{
    if (name == WORKSPACE_HOST)
        return work_widget();
    if (name == PARTNERS_HOST)
        return partners_hub();
    if (name == SETTINGS_HOST)
        return m_settings_widget;
    return page(name);
}

tour::TourOverlay* MainWindow::start_tour(int start)
{
    return m_tour->start(start);
}

void MainWindow::show_help()
{
    const std::vector<pages::Page> main = pages::of(pages::Host::main);
    const int i = m_tabs->currentIndex();
    const std::string title = i >= 0 && i < static_cast<int>(main.size()) ? main[static_cast<size_t>(i)].label
                                                                          : util::ss(m_tabs->tabText(i));
    auto* dialog = new help::HelpDialog(title, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &help::HelpDialog::tour_requested, this,
            [this] { QTimer::singleShot(100, this, [this] { start_tour(); }); });
    dialog->open();
}

void MainWindow::show_about()
{
    about::AboutDialog dialog(this);
    dialog.exec();
}

void MainWindow::on_restored()
{
    m_restored = true;
    QTimer::singleShot(100, this, &QWidget::close);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!m_closed) {
        m_closed = true;
        m_idle_build->stop();
        m_tray->release();
        receiver::stop_server();
        storage::release_caches_load(); // a load still held ends instead of being waited for
        Worker::stop_all(3000);
        if (!m_restored) {
            try {
                storage::cache_tenders().save();
            } catch (const std::exception& e) {
                journal::write(lc_app(), e.what(), "[закриття вікна]");
            }
        }
        if (m_tray)
            m_tray->hide();
    }
    QMainWindow::closeEvent(event);
}

} // namespace main_window
