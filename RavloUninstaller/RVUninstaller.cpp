/*
 * Takes an installation off the machine in a fixed order: service, running programs, login item,
 * installed files, state folders, and the manifest last. uninstall drives the run, and each stage
 * reports through add, which stores the step, logs it and passes it to the caller's callback. A
 * failed stage does not stop the later ones; the stored steps decide the return value at the end.
 * The one result that steers later work is whether the service stopped, since its state stays in
 * place otherwise. Files and folders are deleted relative to a parent folder opened without
 * following links.
 */
#include "RavloUninstaller/RVUninstaller.h"

#include "platform/files/RVNoFollowPath.h"
#include "platform/loginitems/RVLoginItems.h"
#include "platform/service/RVServiceControl.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// The identifier RVLoginItemEdition gives for KXHE; it has to stay the same as there, or the
// autostart entry is not found.
const QString kAgentId = QStringLiteral("com.Ravlo.SorvaneAgent");

// Finds processes by the program file they run, not by their name, through the /proc/<pid>/exe
// links. The paths must match byte for byte. Linux adds " (deleted)" to the link once the file is
// unlinked, so this has to be asked before the installed files are removed.
QList<pid_t> processesRunning(const QString &path)
{
    QList<pid_t> found;
    const QByteArray wanted = path.toLocal8Bit();
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (struct dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Skips entries of /proc that are not process numbers, such as "meminfo", and this process
        // itself, so that killProgram cannot end the uninstaller.
        if (pid <= 0 || *end != '\0' || pid == ::getpid())
            continue;
        char target[4096];
        const QByteArray link = QByteArray("/proc/") + entry->d_name + "/exe";
        const ssize_t n = ::readlink(link.constData(), target, sizeof target);
        // readlink does not end its result with a zero byte, hence the explicit length. It fails
        // for a process that has just ended, which is then passed over.
        if (n > 0 && QByteArray(target, int(n)) == wanted)
            found.append(pid_t(pid));
    }
    ::closedir(proc);
    return found;
}

// A folder below the prefix that belongs to the product alone, so it may go once it is empty.
bool isProductFolder(const QString &prefix, const QString &folder)
{
    // The prefix itself fails this test, so a shared folder such as "/usr" is never a candidate.
    if (!folder.startsWith(prefix + QLatin1Char('/')))
        return false;
    const QStringList parts = folder.mid(prefix.size() + 1).split(QLatin1Char('/'));
    // One matching part anywhere below the prefix is enough: with prefix "/usr",
    // "/usr/lib/ravlo/plugins" belongs to the product because of "ravlo", and "/usr/lib" does not.
    return std::any_of(parts.begin(), parts.end(), [](const QString &part) {
        return part.toLower().startsWith(QLatin1String("ravlo")) || part.endsWith(QLatin1String(".bundle"));
    });
}

} // namespace

QString RVUninstaller::Step::line() const
{
    const char *word = status == StepStatus::Ok ? "ok" : status == StepStatus::Failed ? "failed" : "kept";
    QString text = QString::fromLatin1(word) + QLatin1Char('\t') + this->text;
    if (!why.isEmpty())
        text += QStringLiteral(": ") + why;
    // A step has to stay on one line for parse, and error texts may hold line breaks.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// Reads back what line() wrote, except that the reason is not split off again: "failed", a tab and
// "Stop the service: still active" give the text "Stop the service: still active" and an empty
// why. On false the step is left unchanged.
bool RVUninstaller::Step::parse(const QString &line, Step *step)
{
    const qsizetype tab = line.indexOf(QLatin1Char('\t'));
    if (tab < 0)
        return false;
    const QString word = line.left(tab);
    if (word == QLatin1String("ok"))
        step->status = StepStatus::Ok;
    else if (word == QLatin1String("failed"))
        step->status = StepStatus::Failed;
    else if (word == QLatin1String("kept"))
        step->status = StepStatus::Kept;
    else
        return false;
    step->text = line.mid(tab + 1).trimmed();
    step->why.clear();
    return true;
}

RVUninstaller::RVUninstaller(const Settings &settings)
    : m_settings(settings)
{
}

void RVUninstaller::add(StepStatus status, const QString &text, const QString &why)
{
    Step step{status, text, why};
    m_steps.append(step);
    // The text goes in as an argument, not as the format, so a percent sign in a path does no
    // harm.
    syslog(status == StepStatus::Failed ? LOG_ERR : LOG_INFO, "%s", qPrintable(step.line()));
    if (m_report)
        m_report(step);
}

// Asks each process to end with SIGTERM, looks again every 50 ms for up to graceMs, then sends
// SIGKILL to what is left. The answer is the number of processes found at the start, however they
// ended.
int RVUninstaller::killProgram(const QString &path, int graceMs)
{
    const QList<pid_t> pids = processesRunning(path);
    for (pid_t pid : pids)
        ::kill(pid, SIGTERM);
    QDeadlineTimer deadline(graceMs);
    while (!processesRunning(path).isEmpty() && !deadline.hasExpired())
        QThread::msleep(50);
    // A fresh search rather than the first list: processes that have ended are left out, and their
    // numbers may already belong to others.
    for (pid_t pid : processesRunning(path))
        ::kill(pid, SIGKILL);
    return int(pids.size());
}

bool RVUninstaller::isProgramRunning(const QString &path) { return !processesRunning(path).isEmpty(); }

// True means that the service's state may be deleted. Stopping is asked of systemd first; a look
// at the processes replaces it when systemd does not know the unit or cannot be reached.
bool RVUninstaller::stopService(const QString &daemonPath)
{
    const QString text = QStringLiteral("Stop the background service");
    const QString unit = RVServiceControl::daemonUnitName();
    RVServiceControl control;
    const RVServiceControl::Result stopped = control.stopUnit(unit, 30000);
    if (stopped.ok) {
        // A stopped unit that stays enabled would start again at the next boot. A failure here is
        // recorded but does not change the answer, which depends on the stop alone.
        const RVServiceControl::Result disabled = control.disableUnit(unit, 30000);
        if (disabled.ok)
            add(StepStatus::Ok, QStringLiteral("Disable the background service"));
        else
            add(StepStatus::Failed, QStringLiteral("Disable the background service"), disabled.error);
        QString state;
        // An accepted stop request is not taken as proof; the step is Ok only after the unit is
        // seen to have stopped within the timeout.
        if (control.waitUntilStopped(unit, m_settings.stopTimeoutMs, &state)) {
            add(StepStatus::Ok, text);
            return true;
        }
        add(StepStatus::Failed, text,
            state.isEmpty() ? QStringLiteral("systemd did not say whether it stopped") : QStringLiteral("still ") + state);
        return false;
    }
    // The error texts are recognised by the D-Bus error name they begin with. Names not tested
    // here count as real failures and end at the last add.
    const bool unknownUnit = stopped.error.startsWith(QLatin1String("org.freedesktop.systemd1.NoSuchUnit"));
    const bool unreachable = stopped.error.startsWith(QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
        || stopped.error.startsWith(QLatin1String("org.freedesktop.DBus.Error.NoServer"))
        || stopped.error.startsWith(QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        || stopped.error.startsWith(QLatin1String("org.freedesktop.DBus.Error.FileNotFound"))
        || stopped.error.startsWith(QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"));
    if (unknownUnit || unreachable) {
        // No service to stop through systemd: the service counts as stopped when no process
        // runs the installed daemon.
        if (!daemonPath.isEmpty() && isProgramRunning(daemonPath)) {
            add(StepStatus::Failed, text, QStringLiteral("the daemon runs outside systemd's control"));
            return false;
        }
        add(StepStatus::Ok, text);
        return true;
    }
    add(StepStatus::Failed, text, stopped.error);
    return false;
}

void RVUninstaller::removeInstalledFiles(const RVInstallManifest &manifest)
{
    QStringList failures;
    QSet<QString> folders;
    int removed = 0;
    for (const QString &path : manifest.paths()) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // A file directly below the root has its slash at 0, and the text before it would be an
        // empty path.
        const QString folderPath = slash == 0 ? QStringLiteral("/") : path.left(slash);
        QString error;
        RVFileDescriptor folder = RVNoFollowPath::openFolder(folderPath, &error);
        if (!folder.valid()) {
            // Only ENOENT counts as gone. A folder that exists but cannot be opened, for instance
            // because a link leads to it, is a failure.
            if (::access(folderPath.toLocal8Bit().constData(), F_OK) != 0 && errno == ENOENT)
                continue; // already gone with its folder
            failures.append(path + QStringLiteral(" (") + error + QLatin1Char(')'));
            continue;
        }
        switch (RVNoFollowPath::removeFile(folder.get(), path.mid(slash + 1).toLocal8Bit(), &error)) {
        case RVNoFollowPath::RemoveResult::Removed:
            ++removed;
            folders.insert(folderPath);
            break;
        // A missing file still names its folder, so a second run can clear folders that an earlier
        // one left empty.
        case RVNoFollowPath::RemoveResult::Missing:
            folders.insert(folderPath);
            break;
        case RVNoFollowPath::RemoveResult::Failed:
            failures.append(path + QStringLiteral(" (") + error + QLatin1Char(')'));
            break;
        }
    }
    // The product's own folders go once they are empty, deepest first.
    QSet<QString> candidates;
    for (QString folder : std::as_const(folders)) {
        // Climbs until a folder is no longer the product's own: "/usr/lib/ravlo/plugins" adds
        // itself and "/usr/lib/ravlo", then stops at "/usr/lib". This also catches parents that
        // hold no listed file themselves.
        while (isProductFolder(manifest.prefix(), folder)) {
            candidates.insert(folder);
            folder = folder.left(folder.lastIndexOf(QLatin1Char('/')));
        }
    }
    QStringList ordered = candidates.values();
    // A folder has more slashes than its parent, so "/usr/lib/ravlo/plugins" with 4 goes before
    // "/usr/lib/ravlo" with 3. The other way round the parent would not be empty yet.
    std::sort(ordered.begin(), ordered.end(), [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    for (const QString &folder : ordered) {
        const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
        RVFileDescriptor parent = RVNoFollowPath::openFolder(folder.left(slash));
        // AT_REMOVEDIR removes only an empty folder, so one holding other files stays, and that is
        // not reported. The manifest's own folder still holds the manifest at this point and gets
        // its turn in step 6.
        if (parent.valid())
            ::unlinkat(parent.get(), folder.mid(slash + 1).toLocal8Bit().constData(), AT_REMOVEDIR);
    }
    // A refused path makes the step Failed, so the run ends with 1 even when all accepted files
    // were removed.
    for (const QString &refused : manifest.refusedPaths())
        failures.append(refused + QStringLiteral(" (not a path of the installation, left alone)"));
    const QString text = QStringLiteral("Remove the installed files (%1 removed)").arg(removed);
    if (failures.isEmpty())
        add(StepStatus::Ok, text);
    else
        add(StepStatus::Failed, text, failures.join(QStringLiteral("; ")));
}

void RVUninstaller::removeStateFolder(const QString &parent, const QString &name, const QString &text)
{
    QString error;
    RVFileDescriptor folder = RVNoFollowPath::openFolder(parent, &error);
    if (!folder.valid()) {
        // With no parent there is nothing to remove, which counts as success. errno is read right
        // after access, before another call can change it.
        if (::access(parent.toLocal8Bit().constData(), F_OK) != 0 && errno == ENOENT)
            add(StepStatus::Ok, text);
        else
            add(StepStatus::Failed, text, error);
        return;
    }
    // Anything but Failed is success, so a folder that was never created does not spoil the
    // result.
    if (RVNoFollowPath::removeTree(folder.get(), name.toLocal8Bit(), &error) == RVNoFollowPath::RemoveResult::Failed)
        add(StepStatus::Failed, text, error);
    else
        add(StepStatus::Ok, text);
}

// Returns -1 without root rights, before any step is recorded; 1 when at least one step failed; 0
// otherwise.
int RVUninstaller::uninstall(const std::function<void(const Step &)> &report)
{
    m_report = report;
    m_steps.clear();
    if (geteuid() != 0) {
        syslog(LOG_ERR, "We are not running as root!");
        return -1;
    }
    // Effective root alone passes the test above; this makes the real user id root as well.
    if (setuid(0) != 0) {
        syslog(LOG_ERR, "We are not running as root!");
        return -1;
    }
    syslog(LOG_INFO, "EUID = %ld RUID = %ld", long(geteuid()), long(getuid()));

    RVInstallManifest manifest;
    QString manifestError;
    // Without a manifest the run goes on: service, login item and state are still dealt with, but
    // no program is quit and the file step is recorded as Failed with this error.
    const bool haveManifest = manifest.load(m_settings.prefix, m_settings.machineRoot, &manifestError);

    // 1. The service.
    const bool stopped = stopService(haveManifest ? manifest.pathNamed(QStringLiteral("KXRavlod")) : QString());

    // 2. The application and the agent.
    if (haveManifest) {
        int ended = 0;
        // These have to be quit before step 4, because the search compares against the path of a
        // program file still in place.
        for (const QString &program : {QStringLiteral("Sorvane"), QStringLiteral("KXRavloAgent")}) {
            const QString path = manifest.pathNamed(program);
            if (!path.isEmpty())
                ended += killProgram(path);
        }
        add(StepStatus::Ok, QStringLiteral("Quit the application and the agent (%1 ended)").arg(ended));
    }

    // 3. The agent's login item.
    const RVLoginItems::Result loginItem = RVLoginItems::remove(RVLoginItems::autostartFolder(m_settings.machineRoot), kAgentId);
    if (loginItem.ok())
        add(StepStatus::Ok, QStringLiteral("Remove the agent's login item"));
    else
        add(StepStatus::Failed, QStringLiteral("Remove the agent's login item"), loginItem.error);

    // 4. The installed files.
    if (haveManifest)
        removeInstalledFiles(manifest);
    else
        add(StepStatus::Failed, QStringLiteral("Remove the installed files"), manifestError);

    // 5. The service's state.
    const QString root = QDir::cleanPath(m_settings.machineRoot);
    // An empty base for "/" avoids "//var/lib/ravlo"; a root "/srv/img" gives
    // "/srv/img/var/lib/ravlo".
    const QString base = root == QLatin1String("/") ? QString() : root;
    const QString product = base + QStringLiteral("/var/lib/ravlo");
    // A service that may still be running could be using these folders, so all of them stay, logs
    // and configuration included.
    if (!stopped) {
        add(StepStatus::Kept, QStringLiteral("Keep the backup plans and the service's state"),
            QStringLiteral("the background service did not stop"));
    } else {
        // Databases and passwords are kept or removed together, as the kept plans need both. The
        // folders below go in either case.
        if (m_settings.keepExistingBackupPlans) {
            add(StepStatus::Kept, QStringLiteral("Keep the backup plans"), QStringLiteral("as asked"));
        } else {
            removeStateFolder(product, QStringLiteral("DB"), QStringLiteral("Remove the backup plans' databases"));
            removeStateFolder(product, QStringLiteral("Keychains"), QStringLiteral("Remove the backup plans' passwords"));
        }
        for (const QString &name : {QStringLiteral("Daemons"), QStringLiteral("Installer"), QStringLiteral("Flickr"),
                                    QStringLiteral("iPhoto")})
            removeStateFolder(product, name, QStringLiteral("Remove the service's folder ") + name);
        removeStateFolder(base + QStringLiteral("/var/log"), QStringLiteral("ravlo"), QStringLiteral("Remove the service's logs"));
        removeStateFolder(base + QStringLiteral("/etc"), QStringLiteral("ravlo"),
                          QStringLiteral("Remove the service's configuration"));
    }

    // 6. The list of installed files itself, last.
    if (haveManifest) {
        // load left the manifest out of paths(), so step 4 did not touch it. No step is recorded
        // for this removal, so its outcome does not show in the result.
        const QString path = RVInstallManifest::manifestPath(manifest.prefix());
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        RVFileDescriptor folder = RVNoFollowPath::openFolder(path.left(slash));
        if (folder.valid()) {
            RVNoFollowPath::removeFile(folder.get(), path.mid(slash + 1).toLocal8Bit());
            const QString ravloLib = path.left(slash);
            const qsizetype up = ravloLib.lastIndexOf(QLatin1Char('/'));
            RVFileDescriptor lib = RVNoFollowPath::openFolder(ravloLib.left(up));
            // Succeeds only if the folder is empty now that the manifest is gone; otherwise it
            // stays.
            if (lib.valid())
                ::unlinkat(lib.get(), ravloLib.mid(up + 1).toLocal8Bit().constData(), AT_REMOVEDIR);
        }
    }

    // Kept is not a failure: a run that kept the backup plans as asked still returns 0.
    const bool allOk = std::all_of(m_steps.begin(), m_steps.end(), [](const Step &step) { return step.status != StepStatus::Failed; });
    syslog(LOG_INFO, "Uninstall finished: %s", allOk ? "every step succeeded" : "some steps failed");
    return allOk ? 0 : 1;
}
