// Entry of the logic test programs: the areas are connected as the program connects them at start.
#include <gtest/gtest.h>

#include "app/wiring.h"

int main(int argc, char** argv)
{
    wiring::connect_areas();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
