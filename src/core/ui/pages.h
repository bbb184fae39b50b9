#pragma once
// The registry of the program's pages. Each area offers its pages here (a name, which is also the
// page widget's object name, the tab text, the host that shows it and its place there, a factory
// and the hooks the window calls); the main window, the workspace, the partners tab and the
// settings frame build what is registered, in order.
//
// A page also names what the onboarding aids tell of it: its steps of the interface tour (each
// with its place in the whole tour and the widgets of the page it highlights) and, for a main
// tab, the few lines its help (F1) shows.
//
// A page talks to the window only through `Shell`: it asks for another page to be shown, for
// the banner to be redrawn, for a tender to become the current one, or tells every built page of
// an event (`broadcast`, answered by each entry's `on_event`).
//
// The tender workspace shows its pages by step: each workspace page names the step it belongs to
// (a step id its area declares with tender_steps, or a tab of its own such as the submission), and
// each step's tab is registered once (`add_tab`). A step with one page shows that page as its tab;
// a step with several shows them as sub-tabs in their order.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <QObject>
#include <QPointer>

class QDialog;
class QWidget;

using Json = nlohmann::ordered_json;

namespace pages {

// The names of the pages, each page's registry entry and widget object name: a page is registered,
// opened and looked up by one of these, so a name typed wrong does not compile instead of opening
// nothing.
namespace names {
inline constexpr char SEARCH[] = "search_page";
inline constexpr char FUNNEL[] = "funnel_page";
inline constexpr char WORKSPACE[] = "workspace";
inline constexpr char PARTNERS_HUB[] = "partners_hub";
inline constexpr char SETTINGS[] = "settings";
inline constexpr char DOCUMENTS[] = "documents_page";
inline constexpr char FEASIBILITY[] = "feasibility_page";
inline constexpr char ESTIMATE[] = "estimate_page";
inline constexpr char COMMERCIAL_ESTIMATE[] = "commercial_estimate_page";
inline constexpr char WORKS[] = "works_page";
inline constexpr char SIMILAR_WORK[] = "similar_work_page";
inline constexpr char SUBMISSION[] = "submission_page";
inline constexpr char PARTNERS[] = "partners_page";
inline constexpr char WINPRICES[] = "winprices_page";
inline constexpr char CATALOG[] = "catalog_page";
inline constexpr char PURCHASES[] = "purchases_page";
inline constexpr char SETTINGS_COMPANY[] = "settings_company";
inline constexpr char SETTINGS_DIRECTIONS[] = "settings_directions";
inline constexpr char SETTINGS_AI[] = "settings_ai";
inline constexpr char SETTINGS_COUNTERPARTY[] = "settings_counterparty";
inline constexpr char SETTINGS_LOGISTICS[] = "settings_logistics";
inline constexpr char SETTINGS_CUSTOMS[] = "settings_customs";
inline constexpr char SETTINGS_SOURCES[] = "settings_sources";
inline constexpr char SETTINGS_NOTIFY[] = "settings_notify";
inline constexpr char SETTINGS_MONITOR[] = "settings_monitor";
inline constexpr char SETTINGS_TEAM[] = "settings_team";
inline constexpr char SETTINGS_SERVICE[] = "settings_service";
} // namespace names

enum class Host {
    main,      // the main tabs
    workspace, // the steps of the tender workspace
    partners,  // the tabs of "Партнери"
    settings,  // the tabs of "Налаштування"
};

// What the window offers the pages it holds.
class Shell
{
public:
    virtual ~Shell() = default;
    // Shows a registered page: its main tab, and its tab inside the host holding it.
    virtual void open_page(const std::string& name) = 0;
    // The banner reads the key, the balance and the company profile again.
    virtual void refresh_banner() = 0;
    // Makes a tender (a full or summary record) the current one.
    virtual void select_tender(const Json& tender) = 0;
    // Hands an event (one of core/ui/routes.h) to the `on_event` hook of every built page.
    virtual void broadcast(const std::string& event) = 0;
    // Takes the user to the right step of the tender workspace for a tender; `name` is one of
    // core/ui/routes.h (`extra`: the items of OPEN_ESTIMATE_WITH_ITEMS, the target of
    // OPEN_FROM_FUNNEL, whose tender is a funnel row).
    virtual void route(const std::string& name, const Json& tender, const Json& extra) = 0;
};

// One step of the interface tour, told over the page that registers it.
struct TourStep
{
    std::string sid;
    int order = 0; // the step's place in the whole tour, across every page
    std::string title;
    std::string text;
    // The widgets to highlight, given the built page. Unset: the page's place in its host (a
    // workspace page: the step tabs around it; any other page: the page itself).
    std::function<std::vector<QWidget*>(QWidget* page)> targets;
    // The registered page shown before the step, when not this one.
    std::string show;
};

// What the help of a main tab explains: a heading and a few lines.
struct Help
{
    std::string heading;
    std::vector<std::string> lines;
};

struct Page
{
    std::string name;
    Host host = Host::main;
    int order = 0;
    std::string label;
    std::string tip;
    std::string icon; // shown before the label when set
    // Workspace pages: the step whose tab holds the page, the page's sub-tab text when the step
    // holds several pages (empty: the label) and its place among them (ties: `order`). The step's
    // first page by `order` is the one the analyse-tender conveyor drives for the step.
    std::string step;
    std::string step_label;
    int step_order = 0;
    // A page that shows a tender implements pages::TenderPage (core/ui/tender_page.h). With
    // `follows` the window keeps it in step with the current tender through its router (a busy
    // page waits for its job, paid results are kept per tender); any other such page is handed
    // every new current tender with `open_tender(tender, false, null)`.
    bool follows = false;
    bool scrolled = true; // a settings page sits inside a scroll area
    std::function<QWidget*()> make;
    // Called once the page is built, to connect its signals to the shell.
    std::function<void(QWidget*, Shell&)> wire;
    // Its tab became the current one.
    std::function<void(QWidget*)> on_shown;
    // The start-up load is done: the caches and the credentials are in memory.
    std::function<void(QWidget*)> on_loaded;
    std::function<void(QWidget*, const std::string& event)> on_event;
    // Pages that list tenders: the ones in view, offered to the tender selector.
    std::function<std::vector<Json>(QWidget*)> tenders;
    // The page's steps of the interface tour, and the help of a main tab (empty: none).
    std::vector<TourStep> tour;
    Help help;
};

// The tab of a workspace step.
struct StepTab
{
    std::string step;
    int order = 0;
    std::string label;
    std::string tip;
};

// The pages a host has built, each with its entry, in their order.
using Built = std::vector<std::pair<Page, QWidget*>>;

// Registers a page; an entry of the same name is replaced in its place.
void add(Page page);
// The entries of one host in their order (ties keep the order of registration).
std::vector<Page> of(Host host);
// The entry of that name, or nullptr.
const Page* find(const std::string& name);
// The page's widget (a one-line stand-in page when it has no factory), named after the entry.
QWidget* build(const Page& page);
// Builds every page of one host, in order.
Built build_all(Host host);
// The built page of that name, or nullptr.
QWidget* find_built(const Built& built, const std::string& name);
// Calls `on_shown` of the built page `shown` (nothing when it is not among them).
void shown(const Built& built, const QWidget* shown);
// The tab text: the icon, when set, before the label.
std::string tab_text(const Page& page);
// Registers the tab of a workspace step; one of the same step is replaced in its place.
void add_tab(StepTab tab);
// The workspace's step tabs in their order.
std::vector<StepTab> tabs();
// The names of the pages the router keeps in step with the current tender, in their order.
std::vector<std::string> followers();
// The name of the page that runs a workspace step (empty when the step has no page).
std::string step_page(const std::string& step);
// Every registered tour step with the name of the page that names it, in the tour's order (ties
// keep the order of registration).
std::vector<std::pair<std::string, TourStep>> tour_steps();
// Dialogs an area offers the pages of the areas below it, which cannot include it: a page asks for
// one by its name (one of core/ui/routes.h `dialogs`) and shows what it gets.
using DialogFactory = std::function<QDialog*(QWidget* parent)>;
// Registers a dialog; one of the same name is replaced.
void add_dialog(const std::string& name, DialogFactory make);
// A new dialog of that name over `parent`, or nullptr when no area offers it.
QDialog* make_dialog(const std::string& name, QWidget* parent);

// Forgets every entry, tab and dialog (tests register their own).
void clear();

// When a host builds its pages: all of them as it is made, or each one the first time it is
// needed (shown, asked for by name, or built in the idle time after the window is first shown).
enum class Build { now, when_needed };

// The registered pages of one host. The host puts `placed(name)` where each page goes (a tab of a
// tab widget, the content of a scroll area): the page once it is built, else an empty stand-in
// that builds its page at the next turn of the event loop once it is shown. `get` builds a page
// not built yet and puts it in its stand-in's place (a tab keeps its place, text, icon and tip,
// and the current tab stays current without a `currentChanged`), then emits `page_built(page)`,
// so the host and the window can connect and fill it. With Build::now every page is built here,
// before any receiver is connected: a receiver goes through `built()` itself.
class HostPages final : public QObject
{
    Q_OBJECT
public:
    HostPages(std::vector<Page> entries, Build build, QObject* parent = nullptr);
    HostPages(Host host, Build build, QObject* parent = nullptr);
    ~HostPages() override;

    const std::vector<Page>& entries() const { return m_entries; }
    // The page of that name, built now when it is not yet; nullptr for a name not here, and for a
    // page that asks for itself while it is being made.
    QWidget* get(const std::string& name);
    // The page of that name when it is built, else nullptr.
    QWidget* built_page(const std::string& name) const;
    // What stands at the page's place: the page once built, else its stand-in.
    QWidget* placed(const std::string& name) const;
    // The page for what a tab shows: a stand-in's page, built now; anything else unchanged.
    QWidget* page_for(QWidget* shown);
    // The entry whose page or stand-in `w` is, or nullptr.
    const Page* entry_of(const QWidget* w) const;
    // The built pages with their entries, in their order.
    const Built& built() const { return m_built; }
    // Builds the first page in order that is not built yet; false when every page is built.
    bool build_next();

signals:
    void page_built(QWidget* page);

private:
    struct Slot
    {
        QPointer<QWidget> page;
        QPointer<QWidget> stand_in;
        bool building = false;
    };
    std::vector<Page> m_entries;
    std::vector<Slot> m_slots; // one per entry
    Built m_built;
};

} // namespace pages
