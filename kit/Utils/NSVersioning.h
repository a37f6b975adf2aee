#pragma once
// The product's build and version, for the other parts of the system.

#include <QString>

namespace NSVersioning {

QString build();
// Short version, "." and build number.
QString version();

} // namespace NSVersioning
