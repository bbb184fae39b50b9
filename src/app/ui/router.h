#pragma once
// The window's routes and the per-tender sync. A route takes the user from any page to the right
// step of the tender workspace for a given tender; the sync keeps the pages that show one tender
// in step with the current tender without losing work: a page whose job runs is left alone and
// catches up when the job ends (to the tender current then), and the results that took paid or
// slow work are kept per page and per tender and shown again when the user comes back.

#include <any>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/util.h"

class QWidget;
class Worker;

namespace pages {
class TenderPage;
}
namespace tender_context {
class TenderContext;
}
namespace workspace {
class TenderWorkspace;
}

namespace router {

// What the router needs of the window.
struct Host
{
    QWidget* window = nullptr; // parent of the warnings and the conveyor's confirmation
    tender_context::TenderContext* ctx = nullptr;
    std::function<workspace::TenderWorkspace*()> workspace; // built now when it is not yet
    // A page by name, built now when it is not yet (a route goes to it), or nullptr.
    std::function<QWidget*(const std::string&)> page;
    // A page by name when it is built, else nullptr (the sync leaves the others alone: they are
    // brought to the current tender when built); absent: `page`.
    std::function<QWidget*(const std::string&)> built;
    std::function<void()> show_workspace;            // the workspace becomes the current main tab
    std::function<void(const QString&, int)> status; // a status bar message for N ms
    // Adds a tender to the funnel; true when it was there already (its dates and amount are
    // updated then). Throws util::Error.
    std::function<bool(const Json&)> add_to_funnel;
};

class Router final : public QObject
{
    Q_OBJECT
public:
    explicit Router(Host host, QObject* parent = nullptr);

    // The sync of every built page that follows the current tender (pages::followers(), in their
    // order) with the new current tender.
    void sync(const Json& t);
    // A following page built after tenders were chosen: brought to the current tender by the
    // same rules (nothing when there is none).
    void follow(QWidget* page);

    // Routes; each takes a full, summary or stub tender record.
    void open_work(const Json& t);
    void analyze_tender(const Json& t);
    void open_docs(const Json& t);
    void open_estimate_with_items(const Json& t, const Json& items);
    void open_auto_estimate(const Json& t);
    void open_feasibility(const Json& t);
    void open_works(const Json& t);
    void open_subcontractors(const Json& t);
    void add_to_funnel(const Json& t);
    void open_from_funnel(const Json& row, const std::string& target);
    // A route by its name (core/ui/routes.h); `extra` is the items of OPEN_ESTIMATE_WITH_ITEMS and
    // the target of OPEN_FROM_FUNNEL. An unknown name does nothing and writes a journal line.
    void route(const std::string& name, const Json& t, const Json& extra);
    // Whether `route` answers that name.
    static bool handles(const std::string& name);

    // For tests: the page is waiting for its job to end.
    bool pending(QWidget* page) const { return m_pending.count(page) != 0; }
    bool has_snapshot(QWidget* page, const std::string& key) const;

private:
    void enter(const Json& t, const std::string& step, const std::string& sub_page = {});
    void sync_page(QWidget* w, const Json& t);
    void on_job_end(QWidget* w);
    pages::TenderPage* tender_page(const std::string& name) const;
    bool shows(pages::TenderPage* p, const Json& t) const;

    Host m_host;
    std::map<std::pair<QWidget*, std::string>, std::any> m_snapshots;
    std::map<QWidget*, Json> m_pending;
    std::map<std::string, QPointer<Worker>> m_funnel_loaders;
};

} // namespace router
