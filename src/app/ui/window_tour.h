#pragma once
// The interface tour over the main window: what the tour needs of the window (its pages and hosts
// by name, how each is shown, the help button) and its start, the window shown normally first.

namespace main_window {
class MainWindow;
}
namespace tour {
class TourOverlay;
struct Window;
} // namespace tour

namespace window_tour {

class WindowTour
{
public:
    explicit WindowTour(main_window::MainWindow& window) : m_window(window) {}

    // Starts the tour at step `start`, closing a running one first.
    tour::TourOverlay* start(int start = 0);
    tour::Window window();

private:
    main_window::MainWindow& m_window;
};

} // namespace window_tour
