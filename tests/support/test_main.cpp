#include <QApplication>

#include <gtest/gtest.h>

// Every suite runs inside one QApplication on the offscreen platform, so
// widgets, fonts and timers behave as in the program.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
