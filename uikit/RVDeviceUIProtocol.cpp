/*
 * Finds the set-up interface on a plug-in's object and gives the order of destination kinds in a
 * list.
 */
#include "uikit/RVDeviceUIProtocol.h"

#include <QObject>

RVDeviceUIProtocol *RVDeviceUIProtocol::fromObject(QObject *object)
{
    return qobject_cast<RVDeviceUIProtocol *>(object);
}

bool RVDeviceUIProtocol::sortsBefore(RVDeviceUIProtocol *a, RVDeviceUIProtocol *b)
{
    if (a->deviceRank() != b->deviceRank())
        return a->deviceRank() < b->deviceRank();
    // Names that differ only in case answer false both ways, so a sort treats them as equal.
    return QString::compare(a->name(), b->name(), Qt::CaseInsensitive) < 0;
}
