// The window tests' entry: Qt's offscreen platform and French dates.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Dates as the tests write them, whatever the machine's locale.
    qputenv("LC_ALL", "fr_FR.UTF-8");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
