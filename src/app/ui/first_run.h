#pragma once
// The first-run wizard of the main window: run by itself once the start-up load is done when the
// wizard is needed (then the interface tour, when that is needed too), or on the user's request.
// An accepted wizard has the built setup pages read what it stored, tells the pages the
// directions changed, redraws the banner and the status line and, when asked, starts a search.
// A wizard left without finishing may still have stored the key it tested: the AI page, the
// banner and the status line follow that key at once.

namespace main_window {
class MainWindow;
}

namespace first_run {

class FirstRun
{
public:
    explicit FirstRun(main_window::MainWindow& window) : m_window(window) {}

    // The automatic run (after the start-up load), or the note about the tour.
    void maybe_run();
    // Runs the wizard; `auto_start`: the automatic run, which remembers that it was left.
    void run(bool auto_start);

private:
    // After an accepted wizard: the built company and directions pages read what it stored.
    void reload_setup_pages();
    // The built AI page, the banner and the status line follow the stored key.
    void follow_key();

    main_window::MainWindow& m_window;
};

} // namespace first_run
