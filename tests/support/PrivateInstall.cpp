/*
 * Runs the cmake install step with DESTDIR set to the given root, so the install lands below it.
 * The root given to installInto goes to installedPrefix too, and the prefix from there goes to
 * installedEnvironment.
 */
#include "tests/support/PrivateInstall.h"

#include <QProcess>

namespace TestSupport {

QString installInto(const QString &root)
{
    QProcess cmake;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DESTDIR"), root);
    cmake.setProcessEnvironment(env);
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(RAVLO_BINARY_DIR)});
    // Five minutes are allowed; a timeout, a crash and a non-zero exit all count as failure.
    if (!cmake.waitForFinished(300000) || cmake.exitStatus() != QProcess::NormalExit || cmake.exitCode() != 0)
        return QString::fromLocal8Bit(cmake.readAll()) + cmake.errorString();
    return QString();
}

QString installedPrefix(const QString &root)
{
    return root + QStringLiteral(RAVLO_INSTALL_PREFIX);
}

QProcessEnvironment installedEnvironment(const QString &prefix)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString libs = prefix + QStringLiteral("/lib");
    const QString old = env.value(QStringLiteral("LD_LIBRARY_PATH"));
    // With no old value the colon is left out, because the loader reads an empty entry as the
    // current directory.
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), old.isEmpty() ? libs : libs + QLatin1Char(':') + old);
    return env;
}

} // namespace TestSupport
