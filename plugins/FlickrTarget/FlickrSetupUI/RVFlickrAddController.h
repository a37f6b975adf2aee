#pragma once
// The new-destination controller of the first photo service: the user picks an account that was
// authorized on this computer before, or authorizes a new one through the service's web sign-in
// (opened in the desktop's browser), and the upload properties are then filled from that
// account's preferences. Its pages: "users" (known accounts and "Other..."), "authentication",
// "completeAuthentication", "properties".
//

#include "RVFlickrBaseController.h"

#include <QImage>

class RVFlickrAddController : public RVFlickrBaseController {
    Q_OBJECT
public:
    RVFlickrAddController(std::shared_ptr<const RVStringsTable> strings, QObject *parent = nullptr);

    // Reads the accounts file again, shows the first page and starts fetching the pictures of
    // the known accounts (done once by the constructor; tests call it after moving the file).
    void loadExistingUsers();

    // The object told authorizeClicked() (a slot or invokable of it) when authorization starts.
    Q_INVOKABLE void setDelegate(QObject *delegate) { m_delegate = delegate; }

    // The calls the application's photo-plan assistant makes (by name: it does not link this
    // plug-in). Whether the first page (accounts when known, else authorization) is shown; show it.
    Q_INVOKABLE bool firstTabSelected() const;
    Q_INVOKABLE void selectFirstTab();
    // Go on with the chosen account ("Other...": the authorization page).
    Q_INVOKABLE void leaveUsersTab();
    Q_INVOKABLE void leaveCompleteAuthorizationTab();
    // Stores the chosen account in the accounts file.
    Q_INVOKABLE void saveExistingUsersList();
    // Starts the web sign-in (the authorize button).
    void onAuthorize();

    const QList<RVFlickrAccountsFile::Account> &existingUsersList() const { return m_existingUsersList; }
    const QList<QImage> &existingUsersIcons() const { return m_existingUsersIcons; }
    // The grid's selection: an account index, the count for "Other...", -1 for none.
    void selectUser(int index);

Q_SIGNALS:
    // The picture of a known account arrived.
    void userIconLoaded(int index);

protected:
    void viewMade(RVFlickrSettingsView *view) override;

private:
    // Both first pages start over: no session, frob or token, no running step.
    void forgetAuthorization();
    void selectUsersTab();
    void selectAuthorizationTab();
    void reloadUsersView();
    void fetchUserIcon(int index);

    QList<RVFlickrAccountsFile::Account> m_existingUsersList;
    QList<QImage> m_existingUsersIcons;
    QImage m_defaultBuddyIcon;
    QPointer<QObject> m_delegate;
    int m_selectedUser = -1;
    quint64 m_iconFetchRound = 0;
};
