#pragma once
// The body of main() of the desktop programs' test programs: an application object for the
// whole run (widgets under the offscreen platform), on a private bus of the program's own.
#include "tests/app/support/AppDaemon.h"
#include "tests/support/RefusedConnections.h"

#ifdef QT_WIDGETS_LIB
#include <QApplication>
using AppTestApplication = QApplication;
#else
#include <QCoreApplication>
using AppTestApplication = QCoreApplication;
#endif

#include <gtest/gtest.h>

#include <cstdio>

inline int appTestMain(int argc, char **argv)
{
    if (AppTest::isInnerRun()) {
        // Run again by an outer case as another account, on the outer program's bus and daemon
        // (named by the environment), in a home of that account's own.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        AppTestApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Ravlo"));
        QCoreApplication::setApplicationName(QStringLiteral("SorvaneTest"));
        ::testing::InitGoogleTest(&argc, argv);
        TestSupport::failOnRefusedConnections();
        return RUN_ALL_TESTS();
    }
    const QString failed = AppTest::startProgramBus();
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "cannot start the test bus: %s\n", qPrintable(failed));
        return 1;
    }
    // The user's files (settings, support folders, pictures) go to the program's own folder.
    const QString home = AppTest::shared()->folder.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // also when CTest lists the tests
    AppTestApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Ravlo"));
    QCoreApplication::setApplicationName(QStringLiteral("SorvaneTest"));
    ::testing::InitGoogleTest(&argc, argv);
    TestSupport::failOnRefusedConnections();
    const int status = RUN_ALL_TESTS();
    AppTest::shared().reset();
    return status;
}
