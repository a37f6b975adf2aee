#pragma once
// Shared check of the fuzz targets: whatever a reader accepts must survive being written as
// XML and read back (compared through its XML form, which also covers NaN and -0).

#include "platform/plist/PropertyList.h"

#include <QVariant>

#include <cstdio>
#include <cstdlib>

inline void checkXmlRoundTrip(const QVariant &value)
{
    if (!value.isValid())
        return;
    QString error;
    const QByteArray xml = PropertyList::toXml(value, &error);
    if (xml.isEmpty())
        return; // e.g. text holding control characters, which XML cannot carry
    const QVariant again = PropertyList::readData(xml, &error);
    if (!again.isValid()) {
        std::fprintf(stderr, "written XML not readable: %s\n%s\n", qPrintable(error), xml.constData());
        std::abort();
    }
    const QByteArray xmlAgain = PropertyList::toXml(again, &error);
    if (xmlAgain != xml) {
        std::fprintf(stderr, "round trip changed the value:\n%s\n---\n%s\n", xml.constData(), xmlAgain.constData());
        std::abort();
    }
}
