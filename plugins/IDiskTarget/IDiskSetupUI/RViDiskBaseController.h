#pragma once
// The settings controller shared by the online-disk set-up views: the server, the account, the
// destination folder on the disk, versions, encryption and the owner of new files; it shows them
// in its view, checks them, and checks the account with the server without ever blocking the
// window (the check runs on a thread of its own; only its last answer counts).
//
// A WebDAV account is plain authentication: it has no trial days, no upgrade and no sign-up, so
// none of that is offered.

#include "kit/filemanagers/RViDiskSession.h"
#include "uikit/RVDeviceSettingsProtocol.h"
#include "uikit/RVStringsTable.h"

#include <QObject>
#include <QPointer>

#include <memory>

class RViDiskSettingsView;

class RViDiskBaseController : public QObject, public RVDeviceSettingsProtocol {
    Q_OBJECT
    Q_INTERFACES(RVDeviceSettingsProtocol)
public:
    RViDiskBaseController(std::shared_ptr<const RVStringsTable> strings, QObject *parent = nullptr);
    ~RViDiskBaseController() override;

    RVDictionary deviceSettings() override;
    void setDeviceSettings(const RVDictionary &settings) override;
    bool validateSettings() override;
    QWidget *settingsView() override;

    QString serverAddress() const { return m_serverAddress; }
    void setServerAddress(const QString &address);
    QString memberName() const { return m_memberName; }
    void setMemberName(const QString &name);
    QString password() const { return m_password; }
    void setPassword(const QString &password);
    QString destinationPath() const { return m_destinationPath; }
    void setDestinationPath(const QString &path);
    bool keepUpVersions() const { return m_keepUpVersions; }
    int numberOfVersions() const { return m_numberOfVersions; }
    void setVersions(bool keep, int count);
    bool isSecure() const { return m_isSecure; }
    void setIsSecure(bool on);

    // The session of the last account check (null before the first).
    std::shared_ptr<RViDiskSession> currentSession() const { return m_currentSession; }
    // True while an account check runs.
    bool isValidating() const { return m_validating; }
    // The result of the last finished check (-1 before the first).
    int lastCheckResult() const { return m_lastCheck; }

    // Starts an account check with the values entered. `interactive`: alerts on failure and the
    // folder browser on success (add and reattach); otherwise only the status line changes.
    void startAccountCheck(bool interactive);

Q_SIGNALS:
    // An account check has ended with this result (RViDiskSession::CredentialsResult).
    void accountCheckFinished(int result);

protected:
    // Opens the folder browser on the checked session (add and reattach).
    virtual void openBrowser() {}
    virtual bool hasChooseButton() const { return false; }
    void alert(const QString &messageKey, const QString &informative);
    QString text(const QString &key) const { return m_strings->text(key); }
    const std::shared_ptr<const RVStringsTable> &strings() const { return m_strings; }
    RViDiskSettingsView *view() const;

private:
    void accountChecked(quint64 generation, int result, bool interactive);
    void refreshView();

    std::shared_ptr<const RVStringsTable> m_strings;
    QPointer<RViDiskSettingsView> m_view;
    QString m_serverAddress;
    QString m_memberName;
    QString m_password;
    QString m_destinationPath;
    bool m_keepUpVersions = false;
    int m_numberOfVersions = 0;
    bool m_isSecure = false;
    qint32 m_creatorUID = 0;
    qint32 m_creatorGID = 0;
    std::shared_ptr<RViDiskSession> m_currentSession;
    quint64 m_checkGeneration = 0;
    bool m_validating = false;
    int m_lastCheck = -1;
};
