/*
 * Keeps the lists of pages, step tabs and dialogs that areas register, and builds page widgets
 * from them, at once or when first needed. The lists are shared by the whole process and have no
 * lock, so use them from one thread. A host copies its entries when it is made, so pages must be
 * registered before that. With lazy building a StandIn holds the page's place; once shown it calls
 * HostPages::get, which builds the page, swaps it in through take_place, refreshes the built list
 * and only then emits page_built.
 */
#include "core/ui/pages.h"

#include <algorithm>
#include <map>

#include <QLabel>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QString>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace pages {

namespace {

// Created on the first call, so an area may register a page while static objects are still being
// initialised, whatever the order of the source files.
std::vector<Page>& entries()
{
    static std::vector<Page> list;
    return list;
}

std::vector<StepTab>& step_tabs()
{
    static std::vector<StepTab> list;
    return list;
}

// An entry without a factory (a test leaves out the pages it does not exercise) gets a page that
// says so in one line instead of an empty tab.
QWidget* placeholder(const Page& page)
{
    auto* w = new QWidget;
    auto* lay = new QVBoxLayout(w);
    auto* note = new QLabel(QStringLiteral("«") + QString::fromStdString(page.label) +
                            QStringLiteral("» ще не входить у програму — ця сторінка з'явиться в одній із "
                                           "наступних версій."));
    note->setObjectName(QStringLiteral("placeholder_note"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color:#6c757d;"));
    lay->addWidget(note, 0, Qt::AlignTop);
    return w;
}

// Stands where a page not built yet goes; once shown, it has its page built at the next turn of
// the event loop (not at once: the tab widget showing it is still switching).
class StandIn final : public QWidget
{
public:
    StandIn(HostPages* owner, std::string name) : m_owner(owner), m_name(std::move(name)) {}

protected:
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        QTimer::singleShot(0, this, [this] {
            if (m_owner)
                m_owner->get(m_name);
        });
    }

private:
    QPointer<HostPages> m_owner;
    std::string m_name;
};

// Puts the page where the stand-in stands: into its scroll area, or into its tab, which keeps its
// place, text, icon and tip (and stays current when it was) without a currentChanged.
void take_place(QWidget* stand_in, QWidget* page)
{
    QWidget* parent = stand_in->parentWidget();
    if (!parent)
        return;
    if (auto* area = qobject_cast<QScrollArea*>(parent->parentWidget()); area && area->widget() == stand_in) {
        area->takeWidget();
        area->setWidget(page);
        return;
    }
    auto* tabs =
        qobject_cast<QStackedWidget*>(parent) ? qobject_cast<QTabWidget*>(parent->parentWidget()) : nullptr;
    const int i = tabs ? tabs->indexOf(stand_in) : -1;
    if (i < 0)
        return;
    const QSignalBlocker quiet(tabs);
    const bool current = tabs->currentIndex() == i;
    tabs->insertTab(i, page, tabs->tabIcon(i), tabs->tabText(i));
    tabs->setTabToolTip(i, tabs->tabToolTip(i + 1));
    tabs->setTabWhatsThis(i, tabs->tabWhatsThis(i + 1));
    tabs->setTabEnabled(i, tabs->isTabEnabled(i + 1));
    if (current)
        tabs->setCurrentIndex(i);
    tabs->removeTab(i + 1);
}

} // namespace

void add(Page page)
{
    auto& list = entries();
    auto same = std::find_if(list.begin(), list.end(), [&](const Page& p) { return p.name == page.name; });
    if (same != list.end())
        *same = std::move(page);
    else
        list.push_back(std::move(page));
}

// Returns copies, so a caller may register pages while it walks the result. Orders 20, 10 (A) and
// 10 (B) come out as A, B, 20.
std::vector<Page> of(Host host)
{
    std::vector<Page> out;
    for (const Page& p : entries())
        if (p.host == host)
            out.push_back(p);
    std::stable_sort(out.begin(), out.end(), [](const Page& a, const Page& b) { return a.order < b.order; });
    return out;
}

// The pointer goes into the registry's own vector: a later add may move the entries and clear
// destroys them, so use it at once and do not keep it.
const Page* find(const std::string& name)
{
    for (const Page& p : entries())
        if (p.name == name)
            return &p;
    return nullptr;
}

QWidget* build(const Page& page)
{
    QWidget* w = page.make ? page.make() : placeholder(page);
    w->setObjectName(QString::fromStdString(page.name));
    return w;
}

Built build_all(Host host)
{
    Built out;
    for (const Page& entry : of(host))
        out.emplace_back(entry, build(entry));
    return out;
}

QWidget* find_built(const Built& built, const std::string& name)
{
    for (const auto& [entry, w] : built)
        if (entry.name == name)
            return w;
    return nullptr;
}

void shown(const Built& built, const QWidget* shown)
{
    for (const auto& [entry, w] : built)
        if (w == shown && entry.on_shown)
            entry.on_shown(w);
}

std::string tab_text(const Page& page)
{
    return page.icon.empty() ? page.label : page.icon + " " + page.label;
}

void add_tab(StepTab tab)
{
    auto& list = step_tabs();
    auto same = std::find_if(list.begin(), list.end(), [&](const StepTab& t) { return t.step == tab.step; });
    if (same != list.end())
        *same = std::move(tab);
    else
        list.push_back(std::move(tab));
}

std::vector<StepTab> tabs()
{
    std::vector<StepTab> out = step_tabs();
    std::stable_sort(out.begin(), out.end(),
                     [](const StepTab& a, const StepTab& b) { return a.order < b.order; });
    return out;
}

std::vector<std::string> followers()
{
    std::vector<std::string> out;
    for (const Page& p : of(Host::workspace))
        if (p.follows)
            out.push_back(p.name);
    return out;
}

std::vector<std::pair<std::string, TourStep>> tour_steps()
{
    std::vector<std::pair<std::string, TourStep>> out;
    for (const Page& p : entries())
        for (const TourStep& step : p.tour)
            out.emplace_back(p.name, step);
    // Sorted across pages, not page by page: page A with steps 10 and 30 and page B with 20 give
    // A, B, A.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    return out;
}

std::string step_page(const std::string& step)
{
    for (const Page& p : of(Host::workspace))
        if (p.step == step)
            return p.name;
    return {};
}

namespace {
std::map<std::string, DialogFactory>& dialogs()
{
    static std::map<std::string, DialogFactory> list;
    return list;
}
} // namespace

void add_dialog(const std::string& name, DialogFactory make)
{
    dialogs()[name] = std::move(make);
}

// An empty factory counts as no dialog, since calling an empty std::function throws.
QDialog* make_dialog(const std::string& name, QWidget* parent)
{
    auto it = dialogs().find(name);
    return it == dialogs().end() || !it->second ? nullptr : it->second(parent);
}

void clear()
{
    entries().clear();
    step_tabs().clear();
    dialogs().clear();
}

// m_entries is declared before m_slots, so it already holds the moved list when its size is read.
// Neither vector changes size afterwards, which keeps the slot reference in get valid while a
// factory asks for other pages.
HostPages::HostPages(std::vector<Page> list, Build build, QObject* parent)
    : QObject(parent), m_entries(std::move(list)), m_slots(m_entries.size())
{
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (build == Build::now)
            m_slots[i].page = pages::build(m_entries[i]);
        else
            m_slots[i].stand_in = new StandIn(this, m_entries[i].name);
    }
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_slots[i].page)
            m_built.emplace_back(m_entries[i], m_slots[i].page);
}

HostPages::HostPages(Host host, Build build, QObject* parent) : HostPages(of(host), build, parent) {}

HostPages::~HostPages()
{
    // A stand-in the host never placed has no parent to delete it.
    for (const Slot& slot : m_slots)
        if (slot.stand_in && !slot.stand_in->parent())
            delete slot.stand_in.data();
}

QWidget* HostPages::get(const std::string& name)
{
    const auto it =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const Page& p) { return p.name == name; });
    if (it == m_entries.end())
        return nullptr;
    const auto index = static_cast<std::size_t>(it - m_entries.begin());
    // While a factory runs, its slot has no page yet, so a call for the same name gets nullptr
    // here instead of recursing.
    if (m_slots[index].page || m_slots[index].building)
        return m_slots[index].page;
    Slot& slot = m_slots[index];
    slot.building = true;
    QWidget* page = pages::build(m_entries[index]);
    slot.building = false;
    slot.page = page;
    if (QWidget* stand_in = slot.stand_in) {
        take_place(stand_in, page);
        stand_in->deleteLater();
        slot.stand_in = nullptr;
    }
    // Pages can be built in any order, so the list is made anew in entry order: C built before A
    // still gives A, C. This invalidates iterators into built(), so a loop over it must not build
    // pages.
    m_built.clear();
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_slots[i].page)
            m_built.emplace_back(m_entries[i], m_slots[i].page);
    emit page_built(page);
    return page;
}

QWidget* HostPages::built_page(const std::string& name) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].name == name)
            return m_slots[i].page;
    return nullptr;
}

QWidget* HostPages::placed(const std::string& name) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].name == name)
            return m_slots[i].page ? m_slots[i].page.data() : m_slots[i].stand_in.data();
    return nullptr;
}

QWidget* HostPages::page_for(QWidget* shown)
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (shown && m_slots[i].stand_in == shown)
            return get(m_entries[i].name);
    return shown;
}

const Page* HostPages::entry_of(const QWidget* w) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (w && (m_slots[i].page == w || m_slots[i].stand_in == w))
            return &m_entries[i];
    return nullptr;
}

bool HostPages::build_next()
{
    // One page per call, so the caller can return to the event loop between pages; a page still
    // being built is passed over.
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (!m_slots[i].page && !m_slots[i].building) {
            get(m_entries[i].name);
            return true;
        }
    return false;
}

} // namespace pages
