/*
 * Gives the interface tour a set of callbacks that resolve page names to widgets of the main
 * window and bring those pages into view. `start` builds a new set for each run, and the callbacks
 * refer to the window without owning it, so it must outlive them.
 */
#include "app/ui/window_tour.h"

#include <string>

#include <QPushButton>

#include "app/ui/main_window.h"
#include "app/ui/workspace.h"
#include "core/ui/pages.h"
#include "service/ui/tour.h"

namespace window_tour {

tour::Window WindowTour::window()
{
    main_window::MainWindow& mw = m_window;
    tour::Window w;
    w.widget = &mw;
    w.show = [&mw](const std::string& name) {
        const pages::Page* entry = pages::find(name);
        if (!entry)
            return;
        if (entry->host == pages::Host::workspace) {
            // The page's own step tab (and sub-tab), not just the workspace.
            mw.tabs()->setCurrentWidget(mw.work_widget());
            mw.workspace()->show_step_page(entry->step, name);
        } else if (main_window::is_host(name)) {
            // The settings host falls back to its holder only when the name yields no widget; with
            // neither, the current tab stays.
            if (QWidget* host = mw.host_or_page(name))
                mw.tabs()->setCurrentWidget(host);
            else if (name == main_window::SETTINGS_HOST && mw.settings_holder())
                mw.tabs()->setCurrentWidget(mw.settings_holder());
        } else {
            mw.open_page(name);
        }
    };
    w.page = [&mw](const std::string& name) { return mw.host_or_page(name); };
    w.frame = [&mw](const std::string& name) -> QWidget* {
        const pages::Page* entry = pages::find(name);
        if (entry && entry->host == pages::Host::workspace)
            return mw.workspace()->tabs();
        return mw.host_or_page(name);
    };
    w.help_button = mw.help_btn();
    return w;
}

tour::TourOverlay* WindowTour::start(int start)
{
    // Only a minimized window is touched, since `showNormal` would also shrink a maximized one.
    if (m_window.isMinimized())
        m_window.showNormal();
    return tour::start_tour(window(), start);
}

} // namespace window_tour
