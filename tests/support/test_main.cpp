#include <QApplication>

#include <gtest/gtest.h>

// Every suite runs inside one QApplication on the offscreen platform, so
// widgets, fonts and timers behave as in the program.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs the binary without the test environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
