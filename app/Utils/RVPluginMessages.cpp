/*
 * Looks up a controller's argument-free methods by name in Qt's meta-object and calls them
 * directly in the caller's thread.
 */
#include "app/Utils/RVPluginMessages.h"

#include <QByteArray>
#include <QMetaObject>
#include <QObject>

namespace RVPluginMessages {

bool answers(QObject *controller, const char *method)
{
    // The meta-object lists signatures, not bare names: "logIn" is looked up as "logIn()".
    return controller && controller->metaObject()->indexOfMethod(QByteArray(method) + "()") >= 0;
}

bool ask(QObject *controller, const char *method)
{
    // Stays false also when the method returns another type than bool, since the call then fails.
    bool answer = false;
    if (answers(controller, method))
        QMetaObject::invokeMethod(controller, method, Qt::DirectConnection, Q_RETURN_ARG(bool, answer));
    return answer;
}

void send(QObject *controller, const char *method)
{
    if (answers(controller, method))
        QMetaObject::invokeMethod(controller, method, Qt::DirectConnection);
}

} // namespace RVPluginMessages
