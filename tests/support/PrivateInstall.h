#pragma once
// The build tree installed with `cmake --install` into a private prefix, as the installation
// tools meet it; and the environment that runs the installed programs from there.

#include <QProcessEnvironment>
#include <QString>

namespace TestSupport {

// Installs the build tree into `prefix`. Empty on success, else cmake's output.
QString installInto(const QString &prefix);

// The system environment with the installed libraries of `prefix` found first.
QProcessEnvironment installedEnvironment(const QString &prefix);

} // namespace TestSupport
