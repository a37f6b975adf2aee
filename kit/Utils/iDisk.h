#pragma once
// Fixed identifiers the product gives the internet-disk service.

#include <QString>

namespace iDisk {

// The four-letter application identifier.
inline QString ravloiDiskApplicationID() { return QStringLiteral("Rvlo"); }
inline QString ravloiDiskApplicationName() { return QStringLiteral("Sorvane"); }

} // namespace iDisk
