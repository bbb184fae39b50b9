// Entry of the logic test programs: each links its own area and those below it only, and declares
// their tables and keys as the program does at start (KORVELIN_TEST_AREA names the area whose
// declaration brings the ones below it). The program's own tests (KORVELIN_TEST_WIRING) connect
// the areas as the program does.
#include <gtest/gtest.h>

#ifdef KORVELIN_TEST_WIRING
#include "app/wiring.h"
#elif defined(KORVELIN_TEST_AREA)
#define KORVELIN_TEST_STR2(x) #x
#define KORVELIN_TEST_STR(x) KORVELIN_TEST_STR2(x)
#include KORVELIN_TEST_STR(KORVELIN_TEST_AREA/area.h)
#endif

int main(int argc, char** argv)
{
#ifdef KORVELIN_TEST_WIRING
    wiring::connect_areas();
#elif defined(KORVELIN_TEST_AREA)
    KORVELIN_TEST_AREA::area::declare();
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
