/*
 * Keeps the destination's settings in members and passes them between the view, the settings
 * dictionary and the server. Typing in the view writes straight to the members, while the setters
 * and setDeviceSettings() write the members and then call refreshView(). An account check puts the
 * login values into a new session and runs it on a worker thread, which uses the session and not
 * the controller's members. The answer returns through the event loop to accountChecked(), which
 * updates the status and, for an interactive check, alerts or opens the browser.
 */
#include "RViDiskBaseController.h"

#include "RViDiskSettingsView.h"

#include "kit/Utils/iDisk.h"
#include "kit/devices/RVDeviceSettingsKeys.h"
#include "kit/filemanagers/RVWebDAVClient.h"
#include "kit/Utils/RVHTTPTransfer.h"
#include "platform/logging/RVLogger.h"
#include "platform/threads/RVAppThreads.h"
#include "uikit/RVAlertSheet.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

#include <unistd.h>

// A null table is replaced by a fallback, because text() dereferences m_strings without a test.
// New files belong to the user running this process until loaded settings name another owner.
RViDiskBaseController::RViDiskBaseController(std::shared_ptr<const RVStringsTable> strings, QObject *parent)
    : QObject(parent)
    , m_strings(strings ? std::move(strings) : RVStringsTable::forResourceFolder(QString()))
    , m_destinationPath(QStringLiteral("/Ravlo Backups"))
    , m_creatorUID(qint32(getuid()))
    , m_creatorGID(qint32(getgid()))
{
}

RViDiskBaseController::~RViDiskBaseController()
{
    // A window that held the view may have deleted it already; the QPointer is then null and the
    // delete does nothing.
    delete m_view.data();
}

RViDiskSettingsView *RViDiskBaseController::view() const
{
    return m_view;
}

QWidget *RViDiskBaseController::settingsView()
{
    if (!m_view) {
        auto *view = new RViDiskSettingsView(*m_strings, hasChooseButton());
        m_view = view;
        // textEdited fires for typing but not for setText(), so refreshView() cannot come back
        // through these handlers.
        connect(view->serverAddress(), &QLineEdit::textEdited, this, [this](const QString &t) { m_serverAddress = t; });
        connect(view->memberName(), &QLineEdit::textEdited, this, [this](const QString &t) { m_memberName = t; });
        connect(view->password(), &QLineEdit::textEdited, this, [this](const QString &t) { m_password = t; });
        connect(view->destinationFolder(), &QLineEdit::textEdited, this, [this](const QString &t) { m_destinationPath = t; });
        connect(view->keepUpVersions(), &QCheckBox::toggled, this, [this](bool on) { setVersions(on, m_numberOfVersions); });
        connect(view->numberOfVersions(), &QSpinBox::valueChanged, this, [this](int count) {
            if (m_keepUpVersions)
                m_numberOfVersions = count;
        });
        connect(view->isSecure(), &QCheckBox::toggled, this, &RViDiskBaseController::setIsSecure);
        if (view->chooseButton())
            connect(view->chooseButton(), &QPushButton::clicked, this, [this] { startAccountCheck(true); });
        refreshView();
    }
    return m_view;
}

void RViDiskBaseController::refreshView()
{
    if (!m_view)
        return;
    // These three signals also fire on changes made by code. Unblocked, a loaded count of 0 with
    // versions on could be raised to 1 by setVersions() and so escape the range check in
    // validateSettings().
    const QSignalBlocker a(m_view->keepUpVersions()), b(m_view->numberOfVersions()), c(m_view->isSecure());
    // setText() moves the cursor to the end and drops the selection and undo history, so a field
    // that already holds the value is left untouched.
    auto set = [](QLineEdit *edit, const QString &value) {
        if (edit->text() != value)
            edit->setText(value);
    };
    set(m_view->serverAddress(), m_serverAddress);
    set(m_view->memberName(), m_memberName);
    set(m_view->password(), m_password);
    set(m_view->destinationFolder(), m_destinationPath);
    m_view->keepUpVersions()->setChecked(m_keepUpVersions);
    m_view->numberOfVersions()->setValue(std::clamp(m_numberOfVersions, 1, RVMaximumAllowedVersions));
    m_view->numberOfVersions()->setEnabled(m_keepUpVersions);
    m_view->isSecure()->setChecked(m_isSecure);
}

void RViDiskBaseController::setServerAddress(const QString &address)
{
    m_serverAddress = address;
    refreshView();
}

void RViDiskBaseController::setMemberName(const QString &name)
{
    m_memberName = name;
    refreshView();
}

void RViDiskBaseController::setPassword(const QString &password)
{
    m_password = password;
    refreshView();
}

void RViDiskBaseController::setDestinationPath(const QString &path)
{
    m_destinationPath = path;
    refreshView();
}

void RViDiskBaseController::setVersions(bool keep, int count)
{
    m_keepUpVersions = keep;
    // The range is enforced only while versions are kept. setVersions(false, 0) stores 0, and
    // ticking the box later calls setVersions(true, 0), which stores 1.
    m_numberOfVersions = keep ? std::clamp(count, 1, RVMaximumAllowedVersions) : count;
    refreshView();
}

void RViDiskBaseController::setIsSecure(bool on)
{
    m_isSecure = on;
    refreshView();
}

RVDictionary RViDiskBaseController::deviceSettings()
{
    RVDictionary settings;
    settings.insert(QLatin1String(RVDeviceKeepUpVersions), PlistValue::fromInt32(m_keepUpVersions ? 1 : 0));
    settings.insert(QLatin1String(RVDeviceNumberOfVersions), PlistValue::fromInt32(m_numberOfVersions));
    settings.insert(QLatin1String(RVDeviceIsSecure), PlistValue::fromInt32(m_isSecure ? 1 : 0));
    settings.insert(QLatin1String(RVDeviceCreatorUID), PlistValue::fromInt32(m_creatorUID));
    settings.insert(QLatin1String(RVDeviceCreatorGID), PlistValue::fromInt32(m_creatorGID));
    settings.insert(QLatin1String(RVDeviceiDiskApplicationID), iDisk::ravloiDiskApplicationID());
    settings.insert(QLatin1String(RVDeviceiDiskApplicationName), iDisk::ravloiDiskApplicationName());
    settings.insert(QLatin1String(RVDeviceDestinationUserName), m_memberName);
    settings.insert(QLatin1String(RVDeviceDestinationPassword), m_password);
    settings.insert(QLatin1String(RVDeviceDestinationDirectory), m_destinationPath);
    // Trimmed here as in startAccountCheck(), so the saved host is the same text that was checked;
    // name, password and folder go out as typed.
    settings.insert(QLatin1String(RVDeviceDestinationHost), m_serverAddress.trimmed());
    return settings;
}

// Overlays the given values on the current ones: an absent key leaves its member as it was, so a
// partial dictionary does not reset the rest.
void RViDiskBaseController::setDeviceSettings(const RVDictionary &settings)
{
    auto present = [&settings](const char *key) { return !PlistValue::isAbsent(settings.value(QLatin1String(key))); };
    auto value = [&settings](const char *key) { return settings.value(QLatin1String(key)); };
    bool keep = m_keepUpVersions;
    int count = m_numberOfVersions;
    if (present(RVDeviceKeepUpVersions))
        keep = PlistValue::toInt32(value(RVDeviceKeepUpVersions)) != 0;
    if (present(RVDeviceNumberOfVersions))
        count = PlistValue::toInt32(value(RVDeviceNumberOfVersions));
    // Assigned directly rather than through setVersions(), which would clamp: a saved 0 with
    // versions on stays 0 and is reported by validateSettings().
    m_keepUpVersions = keep;
    m_numberOfVersions = count;
    if (present(RVDeviceIsSecure))
        m_isSecure = PlistValue::toInt32(value(RVDeviceIsSecure)) != 0;
    if (present(RVDeviceCreatorUID))
        m_creatorUID = PlistValue::toInt32(value(RVDeviceCreatorUID));
    if (present(RVDeviceCreatorGID))
        m_creatorGID = PlistValue::toInt32(value(RVDeviceCreatorGID));
    if (present(RVDeviceDestinationUserName))
        m_memberName = PlistValue::toString(value(RVDeviceDestinationUserName));
    if (present(RVDeviceDestinationPassword))
        m_password = PlistValue::toString(value(RVDeviceDestinationPassword));
    if (present(RVDeviceDestinationDirectory))
        m_destinationPath = PlistValue::toString(value(RVDeviceDestinationDirectory));
    if (present(RVDeviceDestinationHost))
        m_serverAddress = PlistValue::toString(value(RVDeviceDestinationHost));
    refreshView();
}

void RViDiskBaseController::alert(const QString &messageKey, const QString &informative)
{
    RVAlertSheet::show(m_view, text(messageKey), informative, text(QStringLiteral("OK")));
}

// Stops at the first failing test, so the user gets one alert at a time; the order is versions,
// server, member name, folder.
bool RViDiskBaseController::validateSettings()
{
    if (m_keepUpVersions && (m_numberOfVersions < 1 || m_numberOfVersions > RVMaximumAllowedVersions)) {
        // The translated text carries a C-style %u, which QString::arg() would not fill, so the
        // number is put in by replacement.
        alert(QStringLiteral("Invalid versions."),
              text(QStringLiteral("Invalid number of versions. Please enter a number between 1 and %u."))
                  .replace(QLatin1String("%u"), QString::number(RVMaximumAllowedVersions)));
        return false;
    }
    if (!RVWebDAVClient::parseServerAddress(m_serverAddress)) {
        RVLOG_WARN(QStringLiteral("Invalid server address \"%1\"").arg(m_serverAddress));
        alert(QStringLiteral("Invalid server address."),
              text(QStringLiteral("Please provide the address of the WebDAV server, such as dav.example.org or "
                                  "dav.example.org:8443/remote/dav.")));
        return false;
    }
    if (m_memberName.trimmed().isEmpty()) {
        RVLOG_WARN(QStringLiteral("Invalid .Mac member name \"%1\"").arg(m_memberName));
        alert(QStringLiteral("Invalid .Mac member name."),
              text(QStringLiteral("Please provide a valid .Mac member name in order to connect to iDisk.")));
        return false;
    }
    const auto components = RViDiskSession::componentsOf(m_destinationPath);
    if (m_destinationPath.trimmed().isEmpty() || !components) {
        RVLOG_WARN(QStringLiteral("Invalid destination path \"%1\"").arg(m_destinationPath));
        alert(QStringLiteral("Invalid destination path"),
              text(QStringLiteral("Please provide a valid destination path where you want to backup your files.")));
        return false;
    }
    return true;
}

void RViDiskBaseController::startAccountCheck(bool interactive)
{
    // A new session is made for each check from the values as they stand now. currentSession()
    // returns it before the answer is known, so browsing has to wait for accountChecked().
    auto session = RViDiskSession::iDiskSessionWithName(m_memberName, m_password, iDisk::ravloiDiskApplicationID(),
                                                        m_serverAddress.trimmed());
    session->setApplicationName(iDisk::ravloiDiskApplicationName());
    m_currentSession = session;
    // Numbers the checks so that an old answer can be told apart: if check 1 is still running when
    // check 2 starts, the counter is 2 and the answer carrying 1 is dropped.
    const quint64 generation = ++m_checkGeneration;
    m_validating = true;
    if (m_view)
        m_view->showValidating(true, text(QStringLiteral("Checking the account...")));
    // The check runs on its own thread (stopped and joined when the application ends) and owns
    // what it uses; its answer comes back through the event loop, to a controller that may be
    // gone by then.
    QPointer<RViDiskBaseController> guard(this);
    RVAppThreads::start([session, generation, guard, interactive](const std::atomic<bool> &stop) {
        const RVHTTPTransfer::ThreadStopScope stopScope(&stop);
        const int result = session->validateCredentials();
        if (stop.load())
            return;
        // The application object is the receiver so that the worker need not test the guard: that
        // happens on the GUI thread, where the controller cannot be deleted between the test and
        // the call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, generation, result, interactive] {
                if (guard)
                    guard->accountChecked(generation, result, interactive);
            },
            Qt::QueuedConnection);
    });
}

void RViDiskBaseController::accountChecked(quint64 generation, int result, bool interactive)
{
    if (generation != m_checkGeneration)
        return; // a later check replaced this one
    // A replaced check returns above without clearing this flag, which by then belongs to its
    // successor.
    m_validating = false;
    m_lastCheck = result;
    QString status;
    // Any result other than these two counts as an unreachable server, both in the status line and
    // in the alert below.
    if (result == RViDiskSession::CredentialsValid)
        status = text(QStringLiteral("The account was accepted."));
    else if (result == RViDiskSession::CredentialsInvalid)
        status = text(QStringLiteral("The account was not accepted."));
    else
        status = text(QStringLiteral("The server could not be reached."));
    if (m_view)
        m_view->showValidating(false, status);
    if (interactive) {
        if (result == RViDiskSession::CredentialsInvalid)
            alert(QStringLiteral("Name or password invalid."), text(QStringLiteral("You entered an invalid user name or password")));
        else if (result != RViDiskSession::CredentialsValid)
            alert(QStringLiteral("Could not connect to server."), text(QStringLiteral("Could not connect to the iDisk server")));
        else
            openBrowser();
    }
    // Sent after the state and the status line are up to date, for quiet checks too; a replaced
    // check sends nothing.
    Q_EMIT accountCheckFinished(result);
}
