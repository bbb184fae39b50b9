/*
 * Takes the user to a workspace step for a tender and brings the tender pages to the current
 * tender. `route` looks a name up in a table and calls the matching method; those that open a step
 * go through `enter`, which sets the context and shows the workspace, and some then start work on
 * a page. Separately, `sync` and `follow` hand pages to `sync_page`, which puts off busy pages
 * through `m_pending` and keeps results of the tender being left in `m_snapshots`. Both maps are
 * keyed by page pointer, so their entries are dropped when the page is destroyed.
 */
#include "app/ui/router.h"

#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include "ai/area.h"
#include "ai/ui/ai_pages.h"
#include "app/ui/workspace.h"
#include "core/prozorro.h"
#include "core/maintenance.h"
#include "core/tender_select.h"
#include "core/ui/common.h"
#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "core/ui/step_page.h"
#include "core/ui/tender_context.h"
#include "core/ui/tender_page.h"
#include "core/worker.h"
#include "feasibility/area.h"
#include "feasibility/ui/feasibility_pages.h"
#include "pricing/area.h"
#include "pricing/ui/pricing_pages.h"
#include "works/area.h"
#include "works/ui/works_pages.h"
#include "pricing/auto_estimate.h"
#include "app/log.h"
#include "core/journal.h"

namespace router {

namespace {

bool is_detailed(const Json& t)
{
    return util::flag(t, "_detailed");
}

// Either id is enough. A record with neither is treated as no tender, so `sync_page` files no
// results under it.
bool has_identity(const Json& t)
{
    return !util::str(util::field(t, "id")).empty() || !util::str(util::field(t, "tenderID")).empty();
}

bool running(const Worker* w)
{
    return w && w->isRunning();
}

// Shows the tab of `tabs` that holds `page` (the page itself or a frame around it).
void select_tab_of(QTabWidget* tabs, QWidget* page)
{
    if (!tabs || !page)
        return;
    for (int i = 0; i < tabs->count(); ++i) {
        QWidget* tab = tabs->widget(i);
        // isAncestorOf is false for the widget itself, so a page placed directly in a tab needs
        // the equality test, and a page inside a scroll area or other frame needs the second one.
        if (tab == page || tab->isAncestorOf(page)) {
            tabs->setCurrentIndex(i);
            return;
        }
    }
}

} // namespace

Router::Router(Host host, QObject* parent) : QObject(parent), m_host(std::move(host)) {}

// `key` has the form that prozorro::public_id gives, the one `sync_page` files snapshots under.
bool Router::has_snapshot(QWidget* page, const std::string& key) const
{
    return m_snapshots.count({page, key}) != 0;
}

pages::TenderPage* Router::tender_page(const std::string& name) const
{
    // Calling an empty std::function throws, so the callback is tested first. A missing page and a
    // page of another type both come out as nullptr, and callers need only one check.
    QWidget* w = m_host.page ? m_host.page(name) : nullptr;
    return dynamic_cast<pages::TenderPage*>(w);
}

bool Router::shows(pages::TenderPage* p, const Json& t) const
{
    return p && tender_select::same_tender(p->page_tender(), t);
}

void Router::sync(const Json& t)
{
    const auto& built = m_host.built ? m_host.built : m_host.page;
    for (const std::string& name : pages::followers())
        if (QWidget* w = built ? built(name) : nullptr)
            sync_page(w, t);
}

void Router::follow(QWidget* page)
{
    if (page && m_host.ctx && m_host.ctx->has_current())
        sync_page(page, m_host.ctx->current());
}

// Four outcomes: a busy page is put off; a page already on this tender is at most upgraded to the
// detailed record; a page with a kept snapshot gets it back; any other page is opened afresh and
// shows what is stored.
void Router::sync_page(QWidget* w, const Json& t)
{
    auto* p = dynamic_cast<pages::TenderPage*>(w);
    if (!p)
        return; // a page that shows no tender (an entry without a factory)
    // The maps never outlive the pages they name.
    if (!w->property("router_watched").toBool()) {
        // The mark is kept on the widget itself, so repeated syncs connect to its destroyed signal
        // just once.
        w->setProperty("router_watched", true);
        // Here `w` is only compared as a key and not dereferenced, as the widget is already being
        // torn down. Without this cleanup a later page allocated at the same address would inherit
        // the old page's entries.
        connect(w, &QObject::destroyed, this, [this, w] {
            m_pending.erase(w);
            for (auto it = m_snapshots.begin(); it != m_snapshots.end();)
                it = it->first.first == w ? m_snapshots.erase(it) : std::next(it);
        });
    }

    // A busy page keeps the latest tender and catches up when its job ends.
    if (Worker* job = p->running_job(); running(job)) {
        // Read before the entry is written, because only the first delay may connect to the job.
        // If tenders B and then C are chosen during one job, the entry goes from B to C and there
        // is still one connection.
        const bool was_pending = m_pending.count(w) != 0;
        m_pending[w] = t;
        if (!was_pending) {
            QPointer<QWidget> guard(w);
            connect(job, &QThread::finished, this, [this, guard] {
                if (guard)
                    on_job_end(guard);
            });
        }
        p->busy_for(t); // its own tender label may be hidden: the page says what it is busy with
        return;
    }

    const Json shown = p->page_tender();
    if (tender_select::same_tender(shown, t)) {
        // Only a step from summary to detailed changes anything; a summary arriving after the full
        // record is ignored. A page that has results gets the record merged in, while one without
        // them is simply opened again with it.
        if (is_detailed(t) && !is_detailed(shown)) {
            if (p->snapshot().has_value())
                p->merge_tender(t);
            else
                p->open_tender(t, false, nullptr);
        }
        return;
    }

    // Results must be taken before the reset below and filed under the tender being left, not
    // under `t`. A page that returns no value leaves an earlier snapshot of that tender in place.
    if (has_identity(shown)) {
        std::any snap = p->snapshot();
        if (snap.has_value())
            m_snapshots[{w, prozorro::public_id(shown)}] = std::move(snap);
    }
    p->reset();
    p->open_tender(t, false, nullptr);

    // The page is already open on `t` when its results are put back. The entry stays in the map
    // after a restore, and a kept snapshot wins over the stored results, since this branch returns
    // before `show_stored`.
    const auto it = m_snapshots.find({w, prozorro::public_id(t)});
    if (it != m_snapshots.end()) {
        try {
            p->restore(it->second);
        } catch (const std::exception& e) {
            // A restore may fail halfway, so the page is cleared rather than left with part of the
            // results.
            p->reset();
            if (m_host.status)
                m_host.status(util::qs(std::string("Не вдалося відновити результати: ") + e.what()), 5000);
        }
        return;
    }
    try {
        p->show_stored();
    } catch (const std::exception& e) {
        p->reset();
        if (m_host.status)
            m_host.status(util::qs(std::string("Збережену автосмету не відкрито: ") + e.what()), 5000);
    }
}

void Router::on_job_end(QWidget* w)
{
    // The erase both tests and clears the mark, so one delay leads to one catch-up even if the
    // signal comes again.
    if (m_pending.erase(w) == 0)
        return;
    // The page's own result handler runs first; the catch-up comes at the next turn of the event
    // loop, to the tender current then.
    QPointer<QWidget> guard(w);
    QTimer::singleShot(0, this, [this, guard] {
        // The page may be gone or the context empty by this turn. If the page has started another
        // job meanwhile, `sync_page` puts it off once more.
        if (guard && m_host.ctx && m_host.ctx->has_current())
            sync_page(guard, m_host.ctx->current());
    });
}

// The context is set first, so a workspace or page that the later calls build finds the tender
// already there. Each host callback is optional, and without a workspace the method stops after
// setting the tender.
void Router::enter(const Json& t, const std::string& step, const std::string& sub_page)
{
    if (m_host.ctx)
        m_host.ctx->set(t);
    if (m_host.show_workspace)
        m_host.show_workspace();
    workspace::TenderWorkspace* ws = m_host.workspace ? m_host.workspace() : nullptr;
    if (!ws)
        return;
    ws->show_step(step);
    if (sub_page.empty() || !m_host.page)
        return;
    QWidget* page = m_host.page(sub_page);
    // Two steps have inner tabs: the works step uses its own strip and any other step given with a
    // sub-page uses the cost strip. A null page, or one not in that strip, leaves the tab as it
    // was.
    select_tab_of(step == works::area::WORKS_STEP ? ws->works_tabs() : ws->cost_tabs(), page);
}

void Router::open_work(const Json& t)
{
    enter(t, ai::area::DOCS_STEP);
}

void Router::analyze_tender(const Json& t)
{
    enter(t, ai::area::DOCS_STEP);
    // The start waits for the next turn of the event loop, then takes the context's tender in
    // preference to `t`. If the context has moved from A to B by then, the pipeline runs for B.
    QTimer::singleShot(0, this, [this, t] {
        workspace::TenderWorkspace* ws = m_host.workspace ? m_host.workspace() : nullptr;
        if (!ws)
            return;
        const Json current = m_host.ctx && m_host.ctx->has_current() ? m_host.ctx->current() : t;
        ws->pipeline()->start(current, m_host.window);
    });
}

void Router::open_docs(const Json& t)
{
    enter(t, ai::area::DOCS_STEP);
    pages::TenderPage* p = tender_page(ai_pages::DOCUMENTS_PAGE);
    if (!p)
        return;
    const auto* step = dynamic_cast<const pages::StepPage*>(p);
    const bool has_docs = step && step->holds("documents");
    // Being on the right tender is not enough: the page must also hold documents or be running a
    // job. Otherwise it is opened again.
    if (shows(p, t) && (has_docs || running(p->running_job())))
        return;
    p->open_tender(t, true, nullptr);
}

void Router::open_estimate_with_items(const Json& t, const Json& items)
{
    enter(t, pricing::area::ESTIMATE_STEP, pricing_pages::ESTIMATE_PAGE);
    if (pages::TenderPage* p = tender_page(pricing_pages::ESTIMATE_PAGE))
        p->open_tender(t, false, items);
    if (m_host.status) {
        // Anything but an array counts as 0 items in the message.
        const size_t n = items.is_array() ? items.size() : 0;
        m_host.status(
            QStringLiteral("У кошторис передано позицій: %1. Перевірте і натисніть «Розрахувати».").arg(n),
            8000);
    }
}

void Router::open_auto_estimate(const Json& t)
{
    enter(t, pricing::area::ESTIMATE_STEP, pricing_pages::ESTIMATE_PAGE);
    pages::TenderPage* p = tender_page(pricing_pages::ESTIMATE_PAGE);
    if (!p)
        return;
    // A result on the page or a running job for this tender is left alone, so asking twice does
    // not start the estimate twice.
    if (shows(p, t) && (p->snapshot().has_value() || running(p->running_job())))
        return;
    bool stored = false;
    try {
        stored = estimate::load_estimate(prozorro::tender_key(t)).has_value();
    } catch (const std::exception&) {
        stored = false; // an unreadable stored estimate does not keep a new one from starting
    }
    // An estimate already stored under the tender's key also keeps a new one from starting.
    if (!stored)
        p->open_tender(t, true, nullptr);
}

void Router::open_feasibility(const Json& t)
{
    enter(t, feasibility::area::FEASIBILITY_STEP);
    pages::TenderPage* p = tender_page(feasibility_pages::FEASIBILITY_PAGE);
    if (!p)
        return;
    // With a result for this tender on the page, it is shown again and the tender is not reopened.
    if (shows(p, t) && p->snapshot().has_value())
        p->show_again();
    else
        p->open_tender(t, true, nullptr);
}

void Router::open_works(const Json& t)
{
    enter(t, works::area::WORKS_STEP, works_pages::WORKS_PAGE);
}

void Router::open_subcontractors(const Json& t)
{
    enter(t, works::area::WORKS_STEP, works_pages::SIMILAR_WORK_PAGE);
    pages::TenderPage* p = tender_page(works_pages::SIMILAR_WORK_PAGE);
    if (!p || (shows(p, t) && p->snapshot().has_value()))
        return;
    p->reset();
    p->open_tender(t, true, nullptr);
}

// Leaves the context and the visible page as they are. The callback's answer only picks the
// wording: true means the tender was there already.
void Router::add_to_funnel(const Json& t)
{
    if (!m_host.add_to_funnel)
        return;
    bool there = false;
    try {
        there = m_host.add_to_funnel(t);
    } catch (const std::exception& e) {
        common::warn(m_host.window, QStringLiteral("Воронка"), util::qs(e.what()));
        return;
    }
    if (m_host.status)
        m_host.status(
            util::qs(std::string(there ? "Вже у воронці (оновлено дедлайни): " : "Додано у воронку: ") +
                     util::str(util::field(t, "tenderID"))),
            6000);
}

void Router::open_from_funnel(const Json& row, const std::string& target)
{
    const std::string key = util::text_field(row, "key");
    Json stub = Json::object();
    // Only a 32-character key is used as the id; with any other length the id stays empty and the
    // lookup has the tenderID to go by.
    stub["id"] = key.size() == 32 ? key : std::string();
    stub["tenderID"] = util::text_field(row, "tender_id");
    stub["title"] = util::text_field(row, "title");
    stub["value"] = Json{{"amount", util::field(row, "amount")}};
    if (m_host.status)
        m_host.status(util::qs("Завантажую " + stub["tenderID"].get<std::string>() + "…"), 5000);

    // Runs after this method has returned, hence the copy of `target`. An unrecognised target
    // falls through to `open_work`.
    auto dispatch = [this, target](const Json& t) {
        if (target == funnel_targets::ESTIMATE)
            open_auto_estimate(t);
        else if (target == funnel_targets::FEASIBILITY)
            open_feasibility(t);
        else if (target == funnel_targets::DOCS)
            open_docs(t);
        else if (target == funnel_targets::SUBCONTRACTORS)
            open_subcontractors(t);
        else if (target == funnel_targets::WORKS)
            open_works(t);
        else
            open_work(t);
    };
    // The stub serves twice: it tells the fetch which tender to load, and it is opened itself when
    // the answer is empty or not an object. A failed fetch only warns and opens nothing.
    Worker* loader = start_job(
        this, "funnel_open",
        [stub](const util::Job& job) { return prozorro::fetch_full_by_any_id(stub, job); },
        JobHandlers<Json>{
            .on_result = [dispatch,
                          stub](Json full) { dispatch(full.is_object() && !full.empty() ? full : stub); },
            .on_error =
                [this](const QString& message) {
                    common::warn(m_host.window, QStringLiteral("Prozorro"), message);
                },
            .on_progress = {},
            .on_finished = [this, key] { m_funnel_loaders.erase(key); },
        });
    m_funnel_loaders[key] = loader;
}

namespace {

using Handler = void (*)(Router&, const Json& t, const Json& extra);

const std::map<std::string, Handler>& handlers()
{
    // Built on the first call and shared by `handles` and `route`, so the two cannot disagree. For
    // OPEN_FROM_FUNNEL the `t` argument is the funnel row, not a tender record.
    static const std::map<std::string, Handler> table = {
        {routes::OPEN_WORK, [](Router& r, const Json& t, const Json&) { r.open_work(t); }},
        {routes::ANALYZE_TENDER, [](Router& r, const Json& t, const Json&) { r.analyze_tender(t); }},
        {routes::OPEN_DOCS, [](Router& r, const Json& t, const Json&) { r.open_docs(t); }},
        {routes::OPEN_ESTIMATE_WITH_ITEMS,
         [](Router& r, const Json& t, const Json& extra) { r.open_estimate_with_items(t, extra); }},
        {routes::OPEN_AUTO_ESTIMATE, [](Router& r, const Json& t, const Json&) { r.open_auto_estimate(t); }},
        {routes::OPEN_FEASIBILITY, [](Router& r, const Json& t, const Json&) { r.open_feasibility(t); }},
        {routes::OPEN_WORKS, [](Router& r, const Json& t, const Json&) { r.open_works(t); }},
        {routes::OPEN_SUBCONTRACTORS,
         [](Router& r, const Json& t, const Json&) { r.open_subcontractors(t); }},
        {routes::ADD_TO_FUNNEL, [](Router& r, const Json& t, const Json&) { r.add_to_funnel(t); }},
        {routes::OPEN_FROM_FUNNEL,
         [](Router& r, const Json& t, const Json& extra) { r.open_from_funnel(t, util::str(extra)); }},
    };
    return table;
}

} // namespace

bool Router::handles(const std::string& name)
{
    return handlers().count(name) != 0;
}

void Router::route(const std::string& name, const Json& t, const Json& extra)
{
    const auto it = handlers().find(name);
    if (it == handlers().end()) {
        // A page asked for a route the window does not have: a fault of the program, kept in the
        // journal so that it shows in an error report.
        const std::string line = "Невідомий маршрут вікна: «" + name + "»";
        qWarning("%s", line.c_str());
        journal::write(lc_app(), line, "router");
        return;
    }
    it->second(*this, t, extra);
}

} // namespace router
