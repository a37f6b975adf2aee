// Entry point of every test program: a Qt application object exists for the whole run, so
// that timers, event loops and D-Bus connections can be used by the tests.
#include "tests/support/RefusedConnections.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    TestSupport::failOnRefusedConnections();
    return RUN_ALL_TESTS();
}
