/*
 * Edits the account of a photo-service destination. The members hold the values and the two fields
 * mirror them: typing updates the members through textChanged, and the setters write the members
 * back to the fields through refreshView. The view is built on the first call of settingsView, so
 * settings may be loaded, read and validated before it exists.
 */
#include "RVShutterflySettingsController.h"

#include "kit/devices/RVDeviceSettingsKeys.h"
#include "uikit/RVAlertSheet.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

const QString kCreatorUID = QStringLiteral("creatorUID");
const QString kCreatorGID = QStringLiteral("creatorGID");

} // namespace

RVShutterflySettingsController::RVShutterflySettingsController(std::shared_ptr<const RVStringsTable> strings,
                                                               QObject *parent)
    : QObject(parent), m_strings(std::move(strings))
{
}

RVShutterflySettingsController::~RVShutterflySettingsController()
{
    // The view is made without a parent, so it is deleted here; if something else has already
    // destroyed it, the QPointer is null and the delete does nothing.
    delete m_view.data();
}

RVDictionary RVShutterflySettingsController::deviceSettings()
{
    RVDictionary dict;
    dict.insert(kCreatorUID, m_creatorUID);
    dict.insert(kCreatorGID, m_creatorGID);
    dict.insert(QLatin1String(RVDeviceDestinationEmail), m_email.trimmed());
    dict.insert(QLatin1String(RVDeviceDestinationPassword), m_password);
    return dict;
}

void RVShutterflySettingsController::setDeviceSettings(const RVDictionary &settings)
{
    // Only keys that are present replace a value. The creator IDs have no field in the view and
    // are just carried through to deviceSettings.
    if (settings.contains(kCreatorUID))
        m_creatorUID = static_cast<qint32>(settings.value(kCreatorUID).toLongLong());
    if (settings.contains(kCreatorGID))
        m_creatorGID = static_cast<qint32>(settings.value(kCreatorGID).toLongLong());
    if (settings.contains(QLatin1String(RVDeviceDestinationEmail)))
        m_email = PlistValue::toString(settings.value(QLatin1String(RVDeviceDestinationEmail)));
    if (settings.contains(QLatin1String(RVDeviceDestinationPassword)))
        m_password = PlistValue::toString(settings.value(QLatin1String(RVDeviceDestinationPassword)));
    refreshView();
}

bool RVShutterflySettingsController::validateSettings()
{
    // Trimmed as in deviceSettings, so the text checked is the text sent. The test is only a rough
    // one: "@b" and "a@" are refused, "a@b" passes. The address comes first, and the return after
    // its alert keeps a second alert from following.
    const QString email = m_email.trimmed();
    if (email.isEmpty() || !email.contains(QLatin1Char('@')) || email.startsWith(QLatin1Char('@'))
        || email.endsWith(QLatin1Char('@'))) {
        RVAlertSheet::show(m_view, text("Please enter the e-mail address of your account."),
                           text("It is the address you sign in with at the photo service."), text("OK"));
        return false;
    }
    if (m_password.isEmpty()) {
        RVAlertSheet::show(m_view, text("Please enter the password of your account."), QString(), text("OK"));
        return false;
    }
    return true;
}

QWidget *RVShutterflySettingsController::settingsView()
{
    // If the window that held the view destroyed it, the QPointer is null again and a new view is
    // built and filled from the members.
    if (!m_view) {
        auto *view = new QWidget;
        view->setObjectName(QStringLiteral("RVShutterflySettingsView"));
        auto *layout = new QVBoxLayout(view);
        auto *intro = new QLabel(text("Shutterfly account explanation"), view);
        intro->setWordWrap(true);
        layout->addWidget(intro);
        auto *form = new QFormLayout;
        m_emailField = new QLineEdit(view);
        m_emailField->setObjectName(QStringLiteral("email"));
        m_emailField->setMaxLength(254);
        m_passwordField = new QLineEdit(view);
        m_passwordField->setObjectName(QStringLiteral("password"));
        m_passwordField->setEchoMode(QLineEdit::Password);
        m_passwordField->setMaxLength(256);
        form->addRow(text("E-mail address:"), m_emailField);
        form->addRow(text("Password:"), m_passwordField);
        layout->addLayout(form);
        layout->addStretch();
        // Connected before the fields are filled: a stored address of 300 characters is cut to 254
        // by the field, and textChanged then brings m_email into line with what is shown.
        connect(m_emailField, &QLineEdit::textChanged, this, [this](const QString &value) { m_email = value; });
        connect(m_passwordField, &QLineEdit::textChanged, this, [this](const QString &value) { m_password = value; });
        m_view = view;
        refreshView();
    }
    return m_view;
}

void RVShutterflySettingsController::setEmail(const QString &email)
{
    m_email = email;
    refreshView();
}

void RVShutterflySettingsController::setPassword(const QString &password)
{
    m_password = password;
    refreshView();
}

// Does nothing before the view exists. Setting a field can call back into the lambdas above, but
// QLineEdit emits textChanged only when its text differs, so this doesn't go round in circles.
void RVShutterflySettingsController::refreshView()
{
    if (m_emailField)
        m_emailField->setText(m_email);
    if (m_passwordField)
        m_passwordField->setText(m_password);
}
