/*
 * Holds the settings of a volume destination, mirrors them in a view built on demand and validates
 * them. Choosing a folder starts a look-up of its volume on a detached thread; validation waits
 * for it, tests the entries, then examines the folder on another detached thread. Both threads
 * work on copies and queue their results to the application object, so members, view and alerts
 * are touched only on its thread. m_lookingUp and m_checking record which work is under way, and a
 * check asked for during a look-up waits in m_afterLookup.
 */
#include "RVVolumeBaseController.h"

#include "RVVolumeSettingsView.h"

#include "kit/devices/RVDeviceSettingsKeys.h"
#include "platform/logging/RVLogger.h"
#include "uikit/RVAlertSheet.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>
#include <unistd.h>

// A null strings table is replaced here, because settingsView dereferences m_strings. The creator
// IDs start as those of the running process and stay so until setDeviceSettings brings others.
RVVolumeBaseController::RVVolumeBaseController(const RVVolumeKind &kind, std::shared_ptr<const RVStringsTable> strings,
                                               QObject *parent)
    : QObject(parent),
      m_kind(kind),
      m_strings(strings ? std::move(strings) : RVStringsTable::forResourceFolder(QString())),
      m_creatorUID(qint32(getuid())),
      m_creatorGID(qint32(getgid()))
{
}

// Running look-ups and checks are not waited for; they hold a QPointer to this object and drop
// their result once it is null. The view may already have been destroyed with its window, in which
// case the pointer is null.
RVVolumeBaseController::~RVVolumeBaseController()
{
    delete m_view.data();
}

QString RVVolumeBaseController::explanation() const
{
    return text("Choose the folder that will hold the backup.");
}

// Names the folder without creating it; a null string means that the kind has no default.
QString RVVolumeBaseController::defaultLocation() const
{
    if (!m_kind.hasDefaultLocation)
        return {};
    return QDir::homePath() + QStringLiteral("/Ravlo Backups");
}

// Builds the view at the first call, or again if its window destroyed it, and fills it from the
// members.
QWidget *RVVolumeBaseController::settingsView()
{
    if (!m_view) {
        auto *view = new RVVolumeSettingsView(*m_strings, explanation(), folderLabel(), hasFolderButton(), offersPlanOptions());
        m_view = view;
        connect(view->keepUpVersions(), &QCheckBox::toggled, this, &RVVolumeBaseController::setKeepUpVersions);
        // The box's count is taken only while versions are on, so turning them off keeps the last
        // count for when they are turned on again.
        connect(view->numberOfVersions(), &QSpinBox::valueChanged, this, [this](int value) {
            if (m_keepUpVersions)
                m_numberOfVersions = value;
        });
        connect(view->isSecure(), &QCheckBox::toggled, this, &RVVolumeBaseController::setIsSecure);
        if (view->chooseButton())
            connect(view->chooseButton(), &QPushButton::clicked, this, [this] { onFolderButton(); });
        refreshView();
    }
    return m_view;
}

void RVVolumeBaseController::refreshView()
{
    if (!m_view)
        return;
    // Without the blockers, setting the controls would call the setters, which call refreshView
    // again. It would also store what is only shown: a count of 0 appears as 1, and that 1 must
    // not be written back from here.
    const QSignalBlocker blockKeep(m_view->keepUpVersions());
    const QSignalBlocker blockCount(m_view->numberOfVersions());
    const QSignalBlocker blockSecure(m_view->isSecure());
    m_view->destinationFolder()->setText(m_destinationFolder);
    m_view->destinationFolder()->setToolTip(m_destinationFolder);
    m_view->keepUpVersions()->setChecked(m_keepUpVersions);
    m_view->numberOfVersions()->setValue(std::clamp(m_numberOfVersions, 1, RVMaximumAllowedVersions));
    m_view->numberOfVersions()->setEnabled(m_keepUpVersions);
    m_view->isSecure()->setChecked(m_isSecure);
    m_view->setChecking(m_checking || m_lookingUp);
}

// Only records and shows the folder; chooseFolder is the call that also finds its volume.
void RVVolumeBaseController::setDestinationFolder(const QString &folder)
{
    m_destinationFolder = folder;
    refreshView();
}

// For kinds with a host and protocol this looks at the volume on the calling thread, so it can
// block on a server that doesn't answer; chooseFolder does the same work in the background. An
// empty path clears host and protocol.
void RVVolumeBaseController::setMountPath(const QString &mountPath)
{
    m_mountPath = mountPath;
    if (!m_kind.hasHostAndProtocol)
        return;
    const VolumeFacts facts = volumeFactsOf(mountPath, true, m_volumeLookup);
    m_host = facts.host;
    m_protocol = facts.protocol;
}

// Also runs on the look-up thread, so it must use nothing but its arguments. An empty path gives
// empty facts.
RVVolumeBaseController::VolumeFacts RVVolumeBaseController::volumeFactsOf(const QString &path, bool hostAndProtocol,
                                                                          const VolumeLookup &lookup)
{
    VolumeFacts facts;
    if (path.isEmpty())
        return facts;
    // A folder still to be made (the internal disk's default one) lies on the volume of the
    // nearest folder above it that exists.
    facts.mountPath = NSCatFileManager::mountPathForFolder(NSCatFileManager::nearestExistingPath(path), lookup);
    // Both are read from the mount point rather than the folder: for "/mnt/nas/a/b" mounted at
    // "/mnt/nas", the questions are asked about "/mnt/nas".
    if (hostAndProtocol && !facts.mountPath.isEmpty()) {
        facts.host = NSCatFileManager::URLForFolder(facts.mountPath, lookup).host();
        facts.protocol = RVVolumeInfo::networkProtocolOf(NSCatFileManager::fsTypeForFolder(facts.mountPath, lookup));
    }
    return facts;
}

// Shows the folder at once and brings its volume's facts later. Until then m_mountPath, m_host and
// m_protocol still belong to the previous folder, which is why validateSettingsAsync waits for the
// look-up.
void RVVolumeBaseController::chooseFolder(const QString &folder)
{
    setDestinationFolder(folder);
    // Tells the newest look-up from older ones: if folder A gets 4 and folder B gets 5, A's answer
    // is dropped whether it comes before or after B's.
    const quint64 serial = ++m_lookupSerial;
    m_lookingUp = true;
    showBusy();
    // The thread may outlive this object, so it gets copies of what it needs, and the QPointer is
    // tested only back on the application's thread.
    QPointer<RVVolumeBaseController> self(this);
    const bool hostAndProtocol = m_kind.hasHostAndProtocol;
    const VolumeLookup lookup = m_volumeLookup;
    // Never joined, like the checks: a dead server keeps nobody waiting.
    std::thread([self, serial, folder, hostAndProtocol, lookup] {
        const VolumeFacts facts = volumeFactsOf(folder, hostAndProtocol, lookup);
        QCoreApplication *application = QCoreApplication::instance();
        if (!application)
            return;
        // Queued to the application object because this controller may be gone by then.
        QMetaObject::invokeMethod(application, [self, serial, facts] {
            if (self)
                self->lookupFinished(serial, facts);
        }, Qt::QueuedConnection);
    }).detach();
}

void RVVolumeBaseController::lookupFinished(quint64 serial, const VolumeFacts &facts)
{
    if (serial != m_lookupSerial)
        return; // another folder was chosen meanwhile; its own answer follows
    m_mountPath = facts.mountPath;
    if (m_kind.hasHostAndProtocol) {
        m_host = facts.host;
        m_protocol = facts.protocol;
    }
    endLookup();
}

// Ends the look-up either with its answer or because setDeviceSettings made that answer pointless,
// and then runs the checks that waited for it.
void RVVolumeBaseController::endLookup()
{
    ++m_lookupSerial; // an answer still to come is dropped
    m_lookingUp = false;
    showBusy();
    // The list is emptied before the checks run, since a check that creates the folder starts a
    // new look-up and queues itself again; adding to the list while walking it would invalidate
    // the loop. m_lookingUp must be false by now too, or each check would only queue itself once
    // more. If the first check starts its thread, the others are answered with false.
    std::vector<std::function<void()>> waiting;
    waiting.swap(m_afterLookup);
    for (const auto &check : waiting)
        check();
}

void RVVolumeBaseController::setKeepUpVersions(bool on)
{
    m_keepUpVersions = on;
    // Turning versions on takes the count the box shows (never outside its range).
    if (on)
        m_numberOfVersions = std::clamp(m_numberOfVersions, 1, RVMaximumAllowedVersions);
    refreshView();
}

// Counts outside the range move to its nearest end, so 0 is stored as 1.
void RVVolumeBaseController::setNumberOfVersions(int count)
{
    m_numberOfVersions = std::clamp(count, 1, RVMaximumAllowedVersions);
    refreshView();
}

void RVVolumeBaseController::setIsSecure(bool on)
{
    m_isSecure = on;
    refreshView();
}

RVDictionary RVVolumeBaseController::deviceSettings()
{
    RVDictionary dict;
    // Null strings are left out, so the reader can tell a value that is not known from an empty
    // one; the destination directory below is written even when null, as empty text.
    auto putString = [&dict](const char *key, const QString &value) {
        if (!value.isNull())
            dict.insert(QLatin1String(key), value);
    };
    dict.insert(QLatin1String(RVDeviceDestinationDirectory), m_destinationFolder.isNull() ? QString(QLatin1String(""))
                                                                                           : m_destinationFolder);
    putString(RVDeviceMountPath, m_mountPath);
    if (m_kind.hasHostAndProtocol) {
        putString(RVDeviceDestinationHost, m_host);
        putString(RVDeviceDestinationProtocolType, m_protocol);
    }
    dict.insert(QLatin1String(RVDeviceKeepUpVersions), PlistValue::fromInt32(m_keepUpVersions ? 1 : 0));
    dict.insert(QLatin1String(RVDeviceNumberOfVersions), PlistValue::fromInt32(m_numberOfVersions));
    dict.insert(QLatin1String(RVDeviceIsSecure), PlistValue::fromInt32(m_isSecure ? 1 : 0));
    dict.insert(QLatin1String(RVDeviceCreatorUID), PlistValue::fromInt32(m_creatorUID));
    dict.insert(QLatin1String(RVDeviceCreatorGID), PlistValue::fromInt32(m_creatorGID));
    return dict;
}

// Only keys that are present change anything. The mount path is handled first because setMountPath
// may derive host and protocol from the volume, and values given explicitly must then override
// them: with a mount path and a host but no protocol, both are looked up and the host is replaced
// by the given one.
void RVVolumeBaseController::setDeviceSettings(const RVDictionary &settings)
{
    auto has = [&settings](const char *key) { return settings.contains(QLatin1String(key)); };
    auto number = [&settings](const char *key) { return PlistValue::toInt32(settings.value(QLatin1String(key))); };
    if (has(RVDeviceMountPath)) {
        // Settings given in full need no look at the volume (which a dead server would hang).
        const QString mountPath = PlistValue::toString(settings.value(QLatin1String(RVDeviceMountPath)));
        if (m_kind.hasHostAndProtocol && has(RVDeviceDestinationHost) && has(RVDeviceDestinationProtocolType))
            m_mountPath = mountPath;
        else
            setMountPath(mountPath);
    }
    if (has(RVDeviceDestinationDirectory))
        m_destinationFolder = PlistValue::toString(settings.value(QLatin1String(RVDeviceDestinationDirectory)));
    if (m_kind.hasHostAndProtocol) {
        if (has(RVDeviceDestinationHost))
            m_host = PlistValue::toString(settings.value(QLatin1String(RVDeviceDestinationHost)));
        if (has(RVDeviceDestinationProtocolType))
            m_protocol = PlistValue::toString(settings.value(QLatin1String(RVDeviceDestinationProtocolType)));
    }
    if (has(RVDeviceKeepUpVersions))
        m_keepUpVersions = number(RVDeviceKeepUpVersions) != 0;
    if (has(RVDeviceNumberOfVersions))
        m_numberOfVersions = std::clamp(number(RVDeviceNumberOfVersions), 1, RVMaximumAllowedVersions);
    if (has(RVDeviceIsSecure))
        m_isSecure = number(RVDeviceIsSecure) != 0;
    if (has(RVDeviceCreatorUID))
        m_creatorUID = number(RVDeviceCreatorUID);
    if (has(RVDeviceCreatorGID))
        m_creatorGID = number(RVDeviceCreatorGID);
    // All values must be stored before endLookup, which can start a waiting check on the spot.
    refreshView();
    // A folder or mount path given here replaces what a look-up under way would bring.
    if (m_lookingUp && (has(RVDeviceMountPath) || has(RVDeviceDestinationDirectory)))
        endLookup();
}

// The tests that need no disk access, made before a thread is started; the first failure shows its
// alert and ends the check.
bool RVVolumeBaseController::checkEntry()
{
    if (m_destinationFolder.isEmpty()) {
        RVLOG_WARN(QStringLiteral("Destination folder \"%1\" doesn't exist").arg(m_destinationFolder));
        alert("No destination directory selected.", text("You must select a destination directory before continuing."));
        return false;
    }
    // With versions off the count isn't used, so no number is refused.
    if (m_keepUpVersions && (m_numberOfVersions < 1 || m_numberOfVersions > RVMaximumAllowedVersions)) {
        RVLOG_WARN(QString::fromUtf8(m_kind.invalidVersionsLog).arg(m_numberOfVersions));
        // The translated text carries a printf-style "%u", which QString::arg would not fill in.
        alert("Invalid versions.", text("Invalid number of versions. Please enter a number between 1 and %u.")
                                       .replace(QStringLiteral("%u"), QString::number(RVMaximumAllowedVersions)));
        return false;
    }
    return true;
}

// Waits for the asynchronous check in a nested event loop, so other events, including user input,
// are handled before it returns. A check already under way gives false at once.
bool RVVolumeBaseController::validateSettings()
{
    if (m_checking)
        return false;
    // Empty until the answer arrives. An early failure answers before the loop starts, and a quit
    // sent then has no effect, so exec would not return; hence the test before it. If the loop is
    // ended from elsewhere, the missing verdict counts as invalid.
    std::optional<bool> verdict;
    QEventLoop loop;
    // The loop is also the context, so an answer that comes after this function has returned
    // doesn't touch its dead locals.
    validateSettingsAsync(&loop, [&verdict, &loop](bool valid) {
        verdict = valid;
        loop.quit();
    });
    if (!verdict)
        loop.exec(); // the window keeps drawing (and shows the check's progress) meanwhile
    return verdict.value_or(false);
}

// Calls done with the verdict, either before returning, when no thread is needed, or later from
// the application's event loop. A context that is destroyed meanwhile silences the answer. The
// order matters: the volume must be known before the folder is judged, and cheap tests come before
// the folder is created or examined.
void RVVolumeBaseController::validateSettingsAsync(QObject *context, std::function<void(bool valid)> done)
{
    QPointer<QObject> guard(context);
    // A null QPointer could mean that no context was given or that it has been destroyed; only the
    // second may suppress the answer.
    const bool hasContext = context != nullptr;
    auto answer = [guard, hasContext, done](bool valid) {
        if (done && (!hasContext || guard))
            done(valid);
    };
    if (m_checking) {
        answer(false);
        return;
    }
    if (m_lookingUp) {
        // The chosen folder's volume is still being looked up: check once it is known.
        QPointer<QObject> waitingContext(context);
        // Plain this is enough here: the function is stored in this object and run only by its own
        // endLookup.
        m_afterLookup.push_back([this, waitingContext, hasContext, done] {
            if (!hasContext || waitingContext)
                validateSettingsAsync(waitingContext, done);
        });
        return;
    }
    const FolderChecks checks = folderChecks();
    if (!checkEntry()) {
        answer(false);
        return;
    }
    // The call to validateSettingsAsync below finds m_lookingUp set and queues itself. The whole
    // sequence then runs again, so prepareFolder must return false once the folder exists, or this
    // would repeat without end.
    if (prepareFolder()) {
        // The folder was just made: its volume is looked up again, and the check waits for it.
        chooseFolder(m_destinationFolder);
        validateSettingsAsync(context, std::move(done));
        return;
    }
    // Nothing calls for a look at the disk; diskImageAllowed only loosens the volume test and asks
    // for none by itself.
    if (!checks.exists && !checks.volumeKind && !checks.writeTest) {
        answer(true);
        return;
    }
    // Set before the thread starts and cleared when its result arrives, so a second request in
    // between is refused.
    setChecking(true);
    QPointer<RVVolumeBaseController> self(this);
    const QString folder = m_destinationFolder;
    const VolumeLookup lookup = m_volumeLookup;
    const RVVolumeKind::Kind kind = m_kind.kind;
    // A thread of its own, never joined: one that hangs in the kernel on a dead server keeps
    // nobody waiting, not even the process's exit.
    std::thread([self, folder, checks, kind, lookup, answer]() mutable {
        const Findings findings = examine(folder, checks, kind, lookup);
        QCoreApplication *application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(application, [self, findings, checks, answer] {
            if (!self)
                return; // the controller was closed meanwhile
            // Cleared before the answer, so that done may start another check straight away.
            self->setChecking(false);
            answer(self->judge(findings, checks));
        }, Qt::QueuedConnection);
    }).detach();
}

// Gathers facts on the check's thread and leaves alerts and verdict to judge. It works on
// arguments alone, because the controller may be destroyed while it runs.
RVVolumeBaseController::Findings RVVolumeBaseController::examine(const QString &folder, const FolderChecks &checks,
                                                                 RVVolumeKind::Kind kind, const VolumeLookup &lookup)
{
    Findings found;
    found.isFolder = QFileInfo(folder).isDir();
    // Stops before the write test, which would have no folder to write in; judge reports the
    // missing folder first.
    if (checks.exists && !found.isFolder)
        return found;
    if (checks.volumeKind) {
        // When existence isn't required the folder may be missing, so the volume is that of the
        // closest folder above it that exists.
        const QString volumeOf = NSCatFileManager::nearestExistingPath(folder);
        switch (kind) {
        case RVVolumeKind::NetworkShare:
            break; // judged by the protocol the chosen folder's volume gave
        case RVVolumeKind::ExternalDisk:
            // A disk image counts as external only if the controller allows it.
            found.volumeKindMatches = NSCatFileManager::isOnExternalDisk(volumeOf, lookup)
                                      || (checks.diskImageAllowed && NSCatFileManager::isInDiskImage(volumeOf, lookup));
            break;
        case RVVolumeKind::InternalDisk:
            found.volumeKindMatches = NSCatFileManager::isOnInternalDisk(volumeOf, lookup);
            break;
        }
    }
    if (checks.writeTest) {
        found.probed = true;
        found.probe = RVWriteProbe::run(folder);
    }
    return found;
}

// Turns the findings into a verdict in the order in which examine gathered them. A missing folder
// or wrong volume returns after its alert, so the user sees one reason at a time.
bool RVVolumeBaseController::judge(const Findings &findings, const FolderChecks &checks)
{
    if (checks.exists && !findings.isFolder) {
        RVLOG_WARN(QStringLiteral("Destination folder \"%1\" doesn't exist").arg(m_destinationFolder));
        alert("The selected destination doesn't exist.",
              text("You must select an existing destination directory before continuing."));
        return false;
    }
    if (checks.volumeKind) {
        // A network share is recognised by the protocol found in the look-up; an empty one means
        // that the folder is not on a share.
        const bool accepted = m_kind.kind == RVVolumeKind::NetworkShare ? !m_protocol.isEmpty() : findings.volumeKindMatches;
        if (!accepted) {
            const QString log = QString::fromUtf8(m_kind.wrongVolumeLog);
            // Some kinds' log texts have no place for the folder, and QString::arg warns when its
            // marker is missing.
            RVLOG_WARN(log.contains(QStringLiteral("%1")) ? log.arg(m_destinationFolder) : log);
            alert("The selected destination is invalid.", text(m_kind.wrongVolume));
            return false;
        }
    }
    if (!findings.probed)
        return true;
    const RVWriteProbe::Outcome &outcome = findings.probe;
    const QString reason = QString::fromLocal8Bit(std::strerror(outcome.error));
    if (outcome.result == RVWriteProbe::Result::CannotWrite) {
        RVLOG_ERROR(QString::fromUtf8(m_kind.writeFailedLog).arg(outcome.error).arg(reason));
        alert("The selected destination is invalid.", text(m_kind.cannotBeWritten));
    } else if (outcome.result == RVWriteProbe::Result::CannotRead) {
        RVLOG_ERROR(QString::fromUtf8(m_kind.readFailedLog).arg(outcome.error).arg(reason));
        alert("The selected destination is invalid.", text(m_kind.cannotBeRead));
    }
    // A probe file that couldn't be removed is only logged; a folder that passed the write and
    // read test stays valid.
    if (!outcome.probePath.isEmpty() && !outcome.removed)
        RVLOG_ERROR(QStringLiteral("Unable to unlink file %1 from share point %2. errno = %3. strerror = %4")
                        .arg(outcome.probePath, m_destinationFolder)
                        .arg(outcome.removeError)
                        .arg(QString::fromLocal8Bit(std::strerror(outcome.removeError))));
    return outcome.result == RVWriteProbe::Result::Ok;
}

void RVVolumeBaseController::setChecking(bool checking)
{
    m_checking = checking;
    showBusy();
}

// The view is busy while either a look-up or a check runs, so the end of one must not clear the
// sign of the other.
void RVVolumeBaseController::showBusy()
{
    if (m_view)
        m_view->setChecking(m_checking || m_lookingUp);
}

// The message is a key translated here; the informative text comes already translated, since a
// caller may have put a number into it.
void RVVolumeBaseController::alert(const char *messageKey, const QString &informative)
{
    RVAlertSheet::show(m_view, text(messageKey), informative, text("OK"));
}
