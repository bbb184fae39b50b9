// Entry of the logic test programs: each links its own area and those below it only. The program's
// own tests (KORVELIN_TEST_WIRING) connect the areas as the program does at start.
#include <gtest/gtest.h>

#ifdef KORVELIN_TEST_WIRING
#include "app/wiring.h"
#endif

int main(int argc, char** argv)
{
#ifdef KORVELIN_TEST_WIRING
    wiring::connect_areas();
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
