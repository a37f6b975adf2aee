#pragma once
// The settings of a destination on the second photo service: the e-mail address and password of
// the account (the password masked in the view and never logged). One class serves a new plan
// and a change; a password the daemon sent back masked stays masked and is put back by it.

#include "uikit/RVDeviceSettingsProtocol.h"
#include "uikit/RVStringsTable.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QLineEdit;
class QWidget;

class RVShutterflySettingsController : public QObject, public RVDeviceSettingsProtocol {
    Q_OBJECT
    Q_INTERFACES(RVDeviceSettingsProtocol)
public:
    RVShutterflySettingsController(std::shared_ptr<const RVStringsTable> strings, QObject *parent = nullptr);
    ~RVShutterflySettingsController() override;

    RVDictionary deviceSettings() override;
    void setDeviceSettings(const RVDictionary &settings) override;
    // Both fields are needed; an address without "@" is refused (alert on the view's window).
    bool validateSettings() override;
    QWidget *settingsView() override;

    QString email() const { return m_email; }
    void setEmail(const QString &email);
    void setPassword(const QString &password);

private:
    void refreshView();
    QString text(const char *key) const { return m_strings->text(QString::fromUtf8(key)); }

    std::shared_ptr<const RVStringsTable> m_strings;
    QPointer<QWidget> m_view;
    QPointer<QLineEdit> m_emailField;
    QPointer<QLineEdit> m_passwordField;
    QString m_email;
    QString m_password;
    qint32 m_creatorUID = 0;
    qint32 m_creatorGID = 0;
};
