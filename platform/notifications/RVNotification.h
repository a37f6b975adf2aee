#pragma once
// One in-process notification: a name, the object that posted it and optional details.

#include <QString>
#include <QVariantMap>

struct RVNotification {
    QString name;
    const void *sender = nullptr;
    QVariantMap userInfo;
};
