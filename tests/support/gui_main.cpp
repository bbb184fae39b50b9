// Entry of the GUI test programs: real widgets on the offscreen platform unless told otherwise,
// under the program's own application object, so errors escaping a handler are caught the same way.
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/ui/main_window.h"

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    main_window::Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
