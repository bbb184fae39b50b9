#pragma once
// The program's start, shared by main() and the start-up benchmark's window program.

#include <functional>

namespace main_window {
class MainWindow;
}

namespace startup {

// Reads the command line; answers help and version, runs the headless monitor, or loads the
// configuration and the store and shows the window until it closes. `on_shown` is called with
// the window once it has been shown. Returns the process's exit code.
int run(int argc, char** argv, const std::function<void(main_window::MainWindow&)>& on_shown = {});

} // namespace startup
