/*
 * Drives the setup of a new photo destination: the user picks a stored account or authorizes
 * another one, and then goes on to the upload properties. Stored accounts come from the accounts
 * file, with pictures fetched one after another in the background. Calls to the service run in the
 * background too, and their answers may arrive after the user has moved on. Two counters guard
 * against that: m_iconFetchRound for pictures, and the base class's step number for signing in.
 */
#include "RVFlickrAddController.h"

#include "RVFlickrBackgroundCall.h"
#include "RVFlickrSettingsView.h"

#include "kit/Utils/RVHTTPTransfer.h"
#include "kit/Utils/RVPhotoServicesSettings.h"
#include "platform/logging/RVLogger.h"

#include <QListWidget>
#include <QPainter>
#include <QPushButton>

namespace {

// A plain picture of a person, for accounts whose own picture is not known (yet).
QImage genericBuddyIcon()
{
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xd8, 0xdc, 0xe2));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x8a, 0x93, 0xa0));
    painter.drawEllipse(QRectF(16, 8, 16, 16));
    // The ellipse ends at 27 + 30 = 57, below the 48-pixel edge, so only its upper part shows, as
    // shoulders.
    painter.drawEllipse(QRectF(8, 27, 32, 30));
    return image;
}

struct IconAnswer {
    QImage image;
};

} // namespace

RVFlickrAddController::RVFlickrAddController(std::shared_ptr<const RVStringsTable> strings, QObject *parent)
    : RVFlickrBaseController(std::move(strings), parent), m_defaultBuddyIcon(genericBuddyIcon())
{
    setCreatePhotoset(true);
    loadExistingUsers();
}

void RVFlickrAddController::loadExistingUsers()
{
    m_existingUsersList = RVFlickrAccountsFile::read(accountsFilePath());
    m_existingUsersIcons.clear();
    // One picture more than there are accounts, for the "Other..." entry: two accounts give three
    // pictures, and row 2 is "Other...".
    for (int i = 0; i <= m_existingUsersList.size(); ++i)
        m_existingUsersIcons.append(m_defaultBuddyIcon);
    m_selectedUser = -1;
    // Outdates a running chain of picture fetches, whose indexes belong to the previous list.
    ++m_iconFetchRound;
    reloadUsersView();
    selectFirstTab();
    if (!m_existingUsersList.isEmpty())
        fetchUserIcon(0);
}

void RVFlickrAddController::viewMade(RVFlickrSettingsView *view)
{
    connect(view->authorizeButton, &QPushButton::clicked, this, [this] { onAuthorize(); });
    connect(view->usersView, &QListWidget::currentRowChanged, this, [this](int row) { m_selectedUser = row; });
    // Fills the list now, because reloadUsersView() does nothing as long as there is no view.
    reloadUsersView();
}

void RVFlickrAddController::reloadUsersView()
{
    RVFlickrSettingsView *v = view();
    if (!v)
        return;
    // Clearing and refilling the list changes its current row; unblocked, that signal would
    // overwrite m_selectedUser before it is restored below.
    const QSignalBlocker blocker(v->usersView);
    v->usersView->clear();
    for (int i = 0; i <= m_existingUsersList.size(); ++i) {
        const QString title = i < m_existingUsersList.size() ? m_existingUsersList.at(i).userName : text("Other...");
        const QImage picture = m_existingUsersIcons.value(i).scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        auto *item = new QListWidgetItem(QIcon(QPixmap::fromImage(picture)), title, v->usersView);
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    if (m_selectedUser >= 0)
        v->usersView->setCurrentRow(m_selectedUser);
}

// Fetches the picture of one account, and its answer starts the next. The chain ends at the index
// past the last account, so "Other..." keeps the generic picture.
void RVFlickrAddController::fetchUserIcon(int index)
{
    if (index < 0 || index >= m_existingUsersList.size())
        return;
    const RVFlickrAccountsFile::Account account = m_existingUsersList.at(index);
    const quint64 round = m_iconFetchRound;
    const auto session = RVFlickrSession::flickrSessionWithContext(context());
    // The background part captures copies of the account and the session and not this, so it does
    // not touch the controller's members.
    RVFlickrBackgroundCall::run<IconAnswer>(
        this,
        [session, account] {
            IconAnswer answer;
            RVFlickrUserInfo record;
            // Each failure returns an empty image, which the answer handler takes as "keep the
            // generic picture".
            if (!session->getUserInfo(account.userID, record, account.token))
                return answer;
            record.setUserID(account.userID);
            const QString url = record.buddyIconUrl();
            if (url.isEmpty())
                return answer;
            RVHTTPTransfer::Options options = RVPhotoServicesSettings::requestOptions();
            options.maxResponseBytes = 1024 * 1024;
            options.totalTimeoutSeconds = 30;
            const RVHTTPTransfer::Response response = RVHTTPTransfer::get(url, options);
            if (response.transferred && response.status == 200)
                answer.image = QImage::fromData(response.body);
            return answer;
        },
        [this, index, round](const IconAnswer &answer) {
            // A late answer neither changes the new list's pictures nor continues the old chain
            // beside the new one.
            if (round != m_iconFetchRound)
                return;
            if (!answer.image.isNull() && index < m_existingUsersIcons.size()) {
                m_existingUsersIcons[index] = answer.image;
                reloadUsersView();
                Q_EMIT userIconLoaded(index);
            }
            // Goes on even when this picture failed, so one bad account does not stop the others.
            fetchUserIcon(index + 1);
        });
}

bool RVFlickrAddController::firstTabSelected() const
{
    return m_existingUsersList.isEmpty() ? authorizationTabSelected() : usersTabSelected();
}

void RVFlickrAddController::selectFirstTab()
{
    if (m_existingUsersList.isEmpty())
        selectAuthorizationTab();
    else
        selectUsersTab();
}

void RVFlickrAddController::forgetAuthorization()
{
    releaseSession();
    setToken(QString());
    setFrob(QString());
    // Makes answers still under way out of date. They then return before clearing the busy state
    // and the feedback, which is why both are reset here.
    nextStep();
    setBusy(false);
    setFeedback(UserConnectingFeedback, false);
    setFeedback(ConnectingFeedback, false);
    setFeedback(WaitingFeedback, false);
}

void RVFlickrAddController::selectUsersTab()
{
    forgetAuthorization();
    selectPage(kUsersPage);
}

void RVFlickrAddController::selectAuthorizationTab()
{
    forgetAuthorization();
    setStatus(kAuthenticationPage, QString());
    selectPage(kAuthenticationPage);
}

// Sets the row from code; the list is redrawn to show it, with its signal blocked.
void RVFlickrAddController::selectUser(int index)
{
    m_selectedUser = index;
    if (view())
        reloadUsersView();
}

void RVFlickrAddController::leaveUsersTab()
{
    if (isBusy() || m_selectedUser < 0)
        return;
    // The row after the last account is "Other...", which leads to a new authorization.
    if (m_selectedUser >= m_existingUsersList.size()) {
        selectAuthorizationTab();
        return;
    }
    const RVFlickrAccountsFile::Account account = m_existingUsersList.at(m_selectedUser);
    auto user = RVFlickrUserInfo::flickrUserInfo();
    user->setUserID(account.userID);
    user->setUserName(account.userName);
    setFlickrUserInfo(user);
    setToken(account.token);
    setUserName(account.userName);
    const auto session = newSession();
    // Remembered so that the answer counts only if no other step has begun meanwhile.
    const quint64 step = nextStep();
    setFeedback(UserConnectingFeedback, true);
    setBusy(true);
    RVFlickrBackgroundCall::run<AccountDetails>(
        this, [session, account] { return fetchAccount(session, account.userID, account.token, true); },
        [this, step](const AccountDetails &details) {
            if (!isCurrentStep(step))
                return;
            setFeedback(UserConnectingFeedback, false);
            setBusy(false);
            // Only a token reported as invalid leads back to authorization. Other failures, such
            // as an unreachable service, keep the account and go on to the properties page with a
            // notice.
            if (!details.ok && details.tokenValidity == 0) {
                // The service no longer knows this account's authorization: start a new one.
                selectAuthorizationTab();
                // Set after selectAuthorizationTab(), which empties this page's status.
                setStatus(kAuthenticationPage, text("The photo service no longer accepts the authorization of this account. Authorize it again."));
                return;
            }
            applyAccount(details, true);
            setStatus(kPropertiesPage, details.ok ? QString()
                                                  : text("The photo service could not be reached: the account's own upload preferences were not read."));
            selectPage(kPropertiesPage);
        });
}

void RVFlickrAddController::onAuthorize()
{
    if (!startAuthorization(!m_existingUsersList.isEmpty()))
        return;
    // The delegate's method is optional: it is looked up by name first and called only if it
    // exists, and only once the authorization has started.
    if (m_delegate && m_delegate->metaObject()->indexOfMethod("authorizeClicked()") >= 0)
        QMetaObject::invokeMethod(m_delegate, "authorizeClicked", Qt::DirectConnection);
}

void RVFlickrAddController::leaveCompleteAuthorizationTab()
{
    completeAuthorization(true);
}

void RVFlickrAddController::saveExistingUsersList()
{
    const auto user = flickrUserInfo();
    // Without an id, a name and a token there is nothing usable to store, so the file is left
    // untouched.
    if (!user || user->userID().isEmpty() || user->userName().isEmpty() || token().isEmpty())
        return;
    const RVFlickrAccountsFile::Account account{user->userName(), user->userID(), token()};
    // The file is read again instead of using the list in memory, so accounts stored since it was
    // loaded are not lost by the rewrite.
    m_existingUsersList = RVFlickrAccountsFile::merged(RVFlickrAccountsFile::read(accountsFilePath()), account);
    if (!RVFlickrAccountsFile::write(accountsFilePath(), m_existingUsersList))
        RVLOG_ERROR(QStringLiteral("error when saving existing Flickr users list"));
}
