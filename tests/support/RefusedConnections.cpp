/*
 * Puts a handler in front of Qt's current message handler: warnings starting with
 * "QObject::connect" become test failures, and every message still goes on to the earlier handler.
 */
#include "tests/support/RefusedConnections.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace TestSupport {

namespace {

QtMessageHandler &previousHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

void checkMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QObject::connect")))
        ADD_FAILURE() << "a connection was refused: " << message.toStdString();
    if (QtMessageHandler previous = previousHandler())
        previous(type, context, message);
}

} // namespace

// Call it once: a second call would store checkMessage as its own predecessor.
void failOnRefusedConnections()
{
    previousHandler() = qInstallMessageHandler(checkMessage);
}

} // namespace TestSupport
