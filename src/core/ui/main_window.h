#pragma once
// The windowed program: builds the application object and the main window and runs the event loop.

namespace main_window {

// Starts the window; returns the event loop's exit code.
int run_app(int& argc, char** argv);

} // namespace main_window
