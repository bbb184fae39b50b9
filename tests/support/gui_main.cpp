// Entry of the GUI test programs: real widgets on the offscreen platform unless told otherwise.
#include <cstdlib>

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
