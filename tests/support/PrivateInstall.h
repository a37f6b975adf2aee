#pragma once
// The build tree installed with `cmake --install` into a folder that stands for a machine's root
// (DESTDIR), as the installation tools meet it: the programs below the configured prefix there,
// the service files in the system's folders there; and the environment that runs the installed
// programs from there. Nothing is written outside that folder.

#include <QProcessEnvironment>
#include <QString>

namespace TestSupport {

// Installs the build tree below the machine root `root`. Empty on success, else cmake's output.
QString installInto(const QString &root);

// The installation prefix below `root`: root followed by the configured prefix.
QString installedPrefix(const QString &root);

// The system environment with the installed libraries of `prefix` found first.
QProcessEnvironment installedEnvironment(const QString &prefix);

} // namespace TestSupport
