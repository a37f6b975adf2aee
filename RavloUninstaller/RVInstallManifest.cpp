/*
 * Turns the text list of installed files into the paths the uninstaller may delete. load opens the
 * list without following links, checks the opened file's type, owner, mode and size, and sorts
 * each line into accepted or refused through isAcceptedPath. The accessors then serve what the
 * last load left behind, so load has to run before them. Lines are judged as the installed machine
 * sees them and stored with the machine's root put back in front.
 */
#include "RavloUninstaller/RVInstallManifest.h"

#include "platform/files/RVNoFollowPath.h"

#include <QDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef RAVLO_INSTALL_BINDIR
#define RAVLO_INSTALL_BINDIR "bin"
#endif
#ifndef RAVLO_INSTALL_LIBDIR
#define RAVLO_INSTALL_LIBDIR "lib"
#endif

namespace {

// The folder of a path must equal one of these exactly, so files in their subfolders are not
// accepted. The file name must also pass isProductName.
const char *const kSystemFolders[] = {
    "/etc/xdg/autostart",          "/etc/dbus-1/system.d",       "/usr/share/dbus-1/system.d",
    "/usr/share/dbus-1/interfaces", "/usr/share/polkit-1/actions", "/usr/share/polkit-1/rules.d",
    "/etc/polkit-1/rules.d",       "/lib/systemd/system",        "/usr/lib/systemd/system",
    "/etc/systemd/system",         "/usr/share/applications",    "/etc/sysctl.d",
};

bool isProductName(const QString &name)
{
    // Rules files begin with their place in the reading order ("50-com.ravlo...").
    QString lower = name.toLower();
    qsizetype digits = 0;
    while (digits < lower.size() && lower.at(digits).isDigit())
        ++digits;
    // The number is dropped only when a dash follows: "50-com.ravlo.rules" is judged as
    // "com.ravlo.rules", while "50ravlo" keeps its digits and does not match.
    if (digits > 0 && digits < lower.size() && lower.at(digits) == QLatin1Char('-'))
        lower = lower.mid(digits + 1);
    return lower.startsWith(QLatin1String("com.ravlo.")) || lower.startsWith(QLatin1String("ravlo"))
        || lower.startsWith(QLatin1String("kxravlo")) || lower.startsWith(QLatin1String("sorvane"));
}

bool isCleanAbsolute(const QString &path)
{
    // cleanPath changes a path that holds "..", a double slash or a final slash, so comparing with
    // it rejects those. Without this, "/opt/ravlo/../../etc/passwd" would pass the prefix test.
    return path.startsWith(QLatin1Char('/')) && QDir::cleanPath(path) == path && path.size() > 1
        && !path.contains(QLatin1Char('\0'));
}

} // namespace

QString RVInstallManifest::manifestPath(const QString &prefix)
{
    return QDir::cleanPath(prefix + QStringLiteral("/" RAVLO_INSTALL_LIBDIR "/ravlo/install_manifest.txt"));
}

QString RVInstallManifest::installedPrefix(const QString &programFolder)
{
    const QString folder = QDir::cleanPath(programFolder);
    const QString suffix = QStringLiteral("/" RAVLO_INSTALL_BINDIR);
    if (!folder.endsWith(suffix))
        return QString();
    // "/opt/ravlo/bin" gives "/opt/ravlo"; plain "/bin" leaves nothing, which stands for the root
    // folder.
    const QString prefix = folder.left(folder.size() - suffix.size());
    return prefix.isEmpty() ? QStringLiteral("/") : prefix;
}

bool RVInstallManifest::isAcceptedPath(const QString &prefix, const QString &path)
{
    if (!isCleanAbsolute(path) || !isCleanAbsolute(prefix))
        return false;
    // The added slash keeps a neighbour out: "/opt/ravlo2/x" is not below "/opt/ravlo".
    if (path.startsWith(prefix + QLatin1Char('/')))
        return true;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash);
    for (const char *system : kSystemFolders) {
        if (folder == QLatin1String(system))
            return isProductName(path.mid(slash + 1));
    }
    return false;
}

bool RVInstallManifest::load(const QString &prefix, const QString &machineRoot, QString *error)
{
    m_prefix = QDir::cleanPath(prefix);
    // Both lists are emptied before anything can fail, so a failed load leaves no paths of an
    // earlier one.
    m_paths.clear();
    m_refused.clear();
    const QString path = manifestPath(m_prefix);
    // The prefix and the manifest's own path as the machine below the root sees them.
    const QString root = QDir::cleanPath(machineRoot);
    // With root "/srv/img" and prefix "/srv/img/opt/ravlo", base is "/srv/img" and the lines are
    // judged against "/opt/ravlo". For root "/" base stays empty and nothing is cut off.
    const QString base = root == QLatin1String("/") || !m_prefix.startsWith(root + QLatin1Char('/')) ? QString() : root;
    const QString machinePrefix = m_prefix.mid(base.size());
    const QString machinePath = path.mid(base.size());
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    RVFileDescriptor folder = RVNoFollowPath::openFolder(path.left(slash), error);
    if (!folder.valid())
        return false;
    // O_NOFOLLOW refuses a link as the last part of the path. O_NONBLOCK keeps the open from
    // hanging on a FIFO, which the S_ISREG test then turns away.
    RVFileDescriptor file(::openat(folder.get(), path.mid(slash + 1).toLocal8Bit().constData(),
                                   O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!file.valid() || ::fstat(file.get(), &st) != 0) {
        if (error)
            *error = path + QStringLiteral(" cannot be read");
        return false;
    }
    // fstat looked at the open descriptor, so these tests apply to the very file that is read
    // below. The owner may be root or the effective user.
    if (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))
        || st.st_size > 16 * 1024 * 1024) {
        if (error)
            *error = path + QStringLiteral(" is not a file of the installation");
        return false;
    }
    QByteArray content;
    content.resize(st.st_size);
    qsizetype done = 0;
    // One read may return less than asked for. The truncate afterwards drops the unfilled tail
    // when the file ends before its stated size.
    while (done < content.size()) {
        const ssize_t n = ::read(file.get(), content.data() + done, size_t(content.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    content.truncate(done);
    for (const QByteArray &line : content.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString entry = QString::fromLocal8Bit(line);
        if (entry == machinePath)
            continue; // removed last, by the uninstaller itself
        if (isAcceptedPath(machinePrefix, entry)) {
            // A path listed twice is kept once, at its first place.
            if (!m_paths.contains(base + entry))
                m_paths.append(base + entry);
        } else {
            m_refused.append(entry);
        }
    }
    return true;
}

QString RVInstallManifest::pathNamed(const QString &name) const
{
    // Compares whole file names, case included; the first match in list order wins.
    for (const QString &path : m_paths) {
        if (path.section(QLatin1Char('/'), -1) == name)
            return path;
    }
    return QString();
}
