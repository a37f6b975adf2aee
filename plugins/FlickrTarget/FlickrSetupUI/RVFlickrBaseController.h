#pragma once
// The settings of a destination on the first photo service: the account (token, screen name,
// picture) and the properties every uploaded photo gets (who may see it, safety level, content
// type, hidden from public searches, collected in a photoset). Shown on the "properties" page of
// the controller's view; turned into the device settings the device plug-in reads. The add and
// change controllers build on it.
//
// Every call to the service runs on a thread of its own (RVFlickrBackgroundCall): the window
// never waits for the network. The values live here; the view shows them, so a view that was
// deleted is made again with the same values.

#include "RVFlickrAccountsFile.h"

#include "kit/filemanagers/RVFlickrContext.h"
#include "kit/filemanagers/RVFlickrSession.h"
#include "kit/filemanagers/RVFlickrUserInfo.h"
#include "uikit/RVDeviceSettingsProtocol.h"
#include "uikit/RVStringsTable.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <memory>

#include "RVFlickrSettingsView.h"

class RVFlickrBaseController : public QObject, public RVDeviceSettingsProtocol {
    Q_OBJECT
    Q_INTERFACES(RVDeviceSettingsProtocol)
public:
    // The pages of the view, by identifier.
    static const QString kUsersPage;
    static const QString kAuthenticationPage;
    static const QString kCompleteAuthenticationPage;
    static const QString kPropertiesPage;

    RVFlickrBaseController(std::shared_ptr<const RVStringsTable> strings, QObject *parent = nullptr);
    ~RVFlickrBaseController() override;

    RVDictionary deviceSettings() override;
    void setDeviceSettings(const RVDictionary &settings) override;
    // Refuses, with an alert on the view's window, settings that hold no token: a destination
    // without one could never upload a photo.
    bool validateSettings() override;
    QWidget *settingsView() override;

    QString currentPage() const { return m_page; }
    Q_INVOKABLE bool usersTabSelected() const { return m_page == kUsersPage; }
    Q_INVOKABLE bool authorizationTabSelected() const { return m_page == kAuthenticationPage; }
    Q_INVOKABLE bool completeAuthorizationTabSelected() const { return m_page == kCompleteAuthenticationPage; }
    Q_INVOKABLE bool propertiesTabSelected() const { return m_page == kPropertiesPage; }
    // True while a call to the service runs for the page shown.
    bool isBusy() const { return m_busy; }

    // The waiting feedback while the user signs in on the web.
    Q_INVOKABLE void enableWaitingProgress();
    Q_INVOKABLE void disableWaitingProgress();

    // The token poll, while "completeAuthentication" shows: true once a token is held. Without
    // one it starts an exchange of the frob in the background (answering false now);
    // tokenAvailable() is emitted when one arrives.
    Q_INVOKABLE bool canRequestToken();

    // The privacy buttons: "public" on (friends and family disabled) or "private" on.
    void onPublic();
    void onPrivate();
    void onAdvancedOptions();
    void flickrAdvancedOptionsWillCloseWithChanges(bool changes, const QString &safetyLevel, const QString &content,
                                                   const QString &hidden, bool createPhotoset);

    QString token() const { return m_token; }
    void setToken(const QString &token) { m_token = token; }
    QString contentType() const { return m_contentType; }
    void setContentType(const QString &code) { m_contentType = code; }
    QString isHidden() const { return m_hidden; }
    void setIsHidden(const QString &code) { m_hidden = code; }
    QString isPublic() const { return m_isPublic; }
    void setIsPublic(const QString &code);
    QString visibleToFriends() const { return m_visibleToFriends; }
    void setVisibleToFriends(const QString &code);
    QString visibleToFamily() const { return m_visibleToFamily; }
    void setVisibleToFamily(const QString &code);
    QString safetyLevel() const { return m_safetyLevel; }
    void setSafetyLevel(const QString &code) { m_safetyLevel = code; }
    bool createPhotoset() const { return m_createPhotoset; }
    void setCreatePhotoset(bool on) { m_createPhotoset = on; }
    QString photosetName() const { return m_photosetName; }
    void setPhotosetName(const QString &name) { m_photosetName = name; }
    QString userName() const { return m_userName; }
    void setUserName(const QString &name);
    QString buddyIconUrl() const { return m_buddyIconUrl; }
    // Keeps the address and fetches the picture in the background (https only, small answers).
    void setBuddyIconUrl(const QString &url);
    QImage buddyIcon() const { return m_buddyIcon; }
    QString frob() const { return m_frob; }
    void setFrob(const QString &frob) { m_frob = frob; }
    qint32 creatorUID() const { return m_creatorUID; }
    void setCreatorUID(qint32 uid) { m_creatorUID = uid; }
    qint32 creatorGID() const { return m_creatorGID; }
    void setCreatorGID(qint32 gid) { m_creatorGID = gid; }

    // States of the privacy buttons (what deviceSettings() reads).
    bool publicButtonOn() const { return m_publicOn; }
    bool friendsBoxOn() const { return m_friendsOn; }
    bool familyBoxOn() const { return m_familyOn; }
    void setFriendsBoxOn(bool on);
    void setFamilyBoxOn(bool on);

    // The account record of the last successful call.
    std::shared_ptr<RVFlickrUserInfo> flickrUserInfo() const { return m_flickrUserInfo; }
    // Where the accounts of this computer are kept (the user's file by default; tests move it).
    QString accountsFilePath() const { return m_accountsFilePath; }
    void setAccountsFilePath(const QString &path) { m_accountsFilePath = path; }

    QString text(const char *key) const { return m_strings->text(QString::fromUtf8(key)); }

Q_SIGNALS:
    // The page shown changed (the assistant follows it).
    void pageChanged(const QString &page);
    // A running call ended (busy() changed).
    void busyChanged(bool busy);
    // The picture of the account arrived.
    void buddyIconChanged();
    // The frob was exchanged for a token.
    void tokenAvailable();

protected:
    struct AccountDetails {
        bool ok = false;
        // When the record could not be fetched: 0 the service refused the token, -1 no answer.
        int tokenValidity = 1;
        std::shared_ptr<RVFlickrUserInfo> user;
        QString contentType, hidden, safetyLevel, isPublic, isFriend, isFamily;
    };

    // What the service tells of the account: its record (and, with `withDefaults`, its upload
    // defaults). Runs on a worker thread.
    static AccountDetails fetchAccount(const std::shared_ptr<RVFlickrSession> &session, const QString &userId,
                                       const QString &token, bool withDefaults);
    // Uses fetched details on the GUI thread: picture address, account name and, with
    // `withDefaults`, the account's upload defaults.
    void applyAccount(const AccountDetails &details, bool withDefaults);

    // Asks the service for a frob and opens its sign-in page (for a fresh sign-in, or the plain
    // one) in the browser, then shows "completeAuthentication". False when a call still runs.
    bool startAuthorization(bool freshSignIn);
    // Exchanges the frob when no token is held yet, reads the account (and, with `withDefaults`,
    // its upload defaults) and shows "properties"; stays, with a status line, without a token.
    void completeAuthorization(bool withDefaults);

    std::shared_ptr<RVFlickrSession> newSession();
    std::shared_ptr<RVFlickrSession> currentSession() const { return m_currentSession; }
    void releaseSession() { m_currentSession.reset(); }
    std::shared_ptr<RVFlickrContext> context() const { return m_currentContext; }
    void setFlickrUserInfo(std::shared_ptr<RVFlickrUserInfo> user) { m_flickrUserInfo = std::move(user); }

    void selectPage(const QString &page);
    void setBusy(bool busy);
    // A new step starts: answers of older steps are ignored from now on.
    quint64 nextStep() { return ++m_step; }
    bool isCurrentStep(quint64 step) const { return step == m_step; }

    // Feedback pairs and status lines (kept here, shown by the view).
    enum Feedback { WaitingFeedback, UserConnectingFeedback, ConnectingFeedback };
    void setFeedback(Feedback which, bool on);
    void setStatus(const QString &page, const QString &status);

    // Opens the sign-in link in the user's web browser.
    void openSignInLink(const QString &link);

    RVFlickrSettingsView *view() const { return m_view; }
    // The view was made: subclasses connect their own widgets.
    virtual void viewMade(RVFlickrSettingsView *view) { Q_UNUSED(view) }
    void refreshView();
    const std::shared_ptr<const RVStringsTable> &strings() const { return m_strings; }

private:
    void setPrivacy();
    void requestToken();

    std::shared_ptr<const RVStringsTable> m_strings;
    QPointer<RVFlickrSettingsView> m_view;
    std::shared_ptr<RVFlickrContext> m_currentContext;
    std::shared_ptr<RVFlickrSession> m_currentSession;
    std::shared_ptr<RVFlickrUserInfo> m_flickrUserInfo;
    QString m_accountsFilePath;
    QString m_page;
    bool m_busy = false;
    quint64 m_step = 0;
    bool m_tokenRequestRunning = false;
    bool m_feedback[3] = {false, false, false};
    QMap<QString, QString> m_status;

    QString m_frob;
    QString m_token;
    QString m_contentType;
    QString m_hidden;
    QString m_safetyLevel;
    QString m_isPublic;
    QString m_visibleToFriends;
    QString m_visibleToFamily;
    bool m_publicOn = false;
    bool m_friendsOn = false;
    bool m_familyOn = false;
    bool m_createPhotoset = false;
    QString m_photosetName;
    QString m_userName;
    QString m_buddyIconUrl;
    QImage m_buddyIcon;
    quint64 m_iconRequest = 0;
    qint32 m_creatorUID = 0;
    qint32 m_creatorGID = 0;
};
