#pragma once
// A per-tender page that the analyse-tender conveyor drives. A page widget implements it beside
// QWidget; the workspace finds it among the built pages with dynamic_cast. What a page holds for
// its tender decides whether its step is planned; a step action starts the page's own job. A page
// calls `state_changed()` whenever what it stored for its tender changed (documents downloaded,
// an analysis or an estimate stored), and the workspace draws its step bar again.

#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

class Worker;

namespace pages {

class StepPage
{
public:
    virtual ~StepPage() = default;
    // Does the page hold this for its tender: "documents", "analysis", "works" or "result".
    virtual bool holds(const std::string& what) const = 0;
    // Starts "download", "analysis", "breakdown", "estimate" or "feasibility" for the tender the
    // page shows; returns the job it started, or nullptr when it ended at once or started nothing.
    // `items` (estimate only): the items taken from the documentation analysis, or null to start
    // from the tender's own items. Throws util::Error with a finished message.
    virtual Worker* start_step(const std::string& action, const nlohmann::ordered_json& tender,
                               const nlohmann::ordered_json& items) = 0;
    // Hides what the workspace shows itself: the page's title, its tender label, its step buttons.
    virtual void strip_chrome() {}
    // A note of the step's last action (a skipped analysis), taken once.
    virtual std::string take_note() { return {}; }
    // Why the last job ended without a result worth keeping although it raised no error (every
    // item failed), taken once; empty when it gave one.
    virtual std::string take_failure() { return {}; }

    // The workspace's listener of `state_changed()`.
    void on_state_changed(std::function<void()> listener) { m_state_listener = std::move(listener); }

protected:
    void state_changed() const
    {
        if (m_state_listener)
            m_state_listener();
    }

private:
    std::function<void()> m_state_listener;
};

} // namespace pages
