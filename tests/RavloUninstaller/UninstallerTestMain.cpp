// Entry point of the uninstaller's tests: a widgets application (offscreen platform).
#include "tests/support/RefusedConnections.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Listing the tests (ctest's discovery) runs without the tests' environment: no display then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    TestSupport::failOnRefusedConnections();
    return RUN_ALL_TESTS();
}
