#pragma once
// A page that shows one tender and that the window keeps in step with the current tender. A page
// widget implements it beside QWidget; the window finds it with dynamic_cast. While the page's job
// runs the window leaves it alone and catches it up when the job ends; results that took paid or
// slow work are handed to the window as a snapshot when the page leaves a tender and given back
// when the user returns to it.

#include <any>
#include <string>

#include <nlohmann/json_fwd.hpp>

class Worker;

namespace pages {

class TenderPage
{
public:
    virtual ~TenderPage() = default;
    // The tender the page shows (null or an empty object when none).
    virtual nlohmann::ordered_json page_tender() const = 0;
    // The page's running job (its main job first, else its AI job), or nullptr when idle.
    virtual Worker* running_job() const = 0;
    // Shows a tender; with `autostart` the page starts its own work for it. `items` (estimate
    // page only): items taken from the documentation, shown in place of the tender's own.
    virtual void open_tender(const nlohmann::ordered_json& tender, bool autostart,
                             const nlohmann::ordered_json& items) = 0;

    // The result held for the shown tender, worth keeping for a return to it: empty when the
    // page keeps none or holds none now.
    virtual std::any snapshot() const { return {}; }
    // Shows a snapshot taken earlier for the tender now shown, without storing it again.
    // Throws util::Error with a finished message.
    virtual void restore(const std::any&) {}
    // Without a snapshot: shows what the store holds for the shown tender (the stored estimate).
    // Throws util::Error with a finished message.
    virtual void show_stored() {}
    // Drops the held result and empties what shows it, before another tender is shown.
    virtual void reset() {}
    // A detailed record of the tender already shown, for a page that holds a result: its fields
    // go over the page's copy of the tender and the result stays.
    virtual void merge_tender(const nlohmann::ordered_json&) {}
    // Shows the held result's conclusion again (a route asked for a step that is done already).
    virtual void show_again() {}
    // The current tender changed to the one given while the page's job runs for the tender it shows: the
    // page says which tender it is still busy with (nothing more when it changed back to that one); it
    // is caught up to the current tender when the job ends.
    virtual void busy_for(const nlohmann::ordered_json&) {}
};

} // namespace pages
