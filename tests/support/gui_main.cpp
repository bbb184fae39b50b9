// Entry of the GUI test programs: real widgets on the offscreen platform unless told otherwise,
// under the program's own application object, so errors escaping a handler are caught the same way.
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/ui/main_window.h"
#include "app/wiring.h"

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The window checks for updates 8 s after start: a test window that lives that long asks a
    // closed local port, never the real update server.
    ::setenv("ZT_BASE_UPDATE", "http://127.0.0.1:9", 0);
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery) needs no application: on a loaded machine making one
    // (fonts, the platform) is what made the listing run past its time-out.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    main_window::Application app(argc, argv);
    wiring::connect_areas();
    return RUN_ALL_TESTS();
}
