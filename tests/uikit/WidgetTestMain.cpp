// Entry point of the test programs that show widgets: a widget application object exists for
// the whole run (the offscreen platform, set by the test runner).
#include "tests/support/RefusedConnections.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    TestSupport::failOnRefusedConnections();
    return RUN_ALL_TESTS();
}
