/*
 * Keeps a destination's upload properties and account in members, copies them into a view built on
 * demand, and runs the web sign-in. Setters change the members and refreshView() brings the
 * widgets in line, so the controller also works before a view exists. A sign-in goes from
 * startAuthorization(), which gets a frob and opens the browser, to requestToken() or
 * completeAuthorization(), which trade the frob for a token. Requests run on background threads,
 * and their answers are applied on the GUI thread after a check that they still belong to the
 * current step, session or picture request.
 */
#include "RVFlickrBaseController.h"

#include "RVFlickrAdvancedOptionsController.h"
#include "RVFlickrBackgroundCall.h"
#include "RVFlickrSettingsView.h"

#include "kit/Utils/RVHTTPTransfer.h"
#include "kit/Utils/RVPhotoServicesSettings.h"
#include "kit/devices/RVDeviceSettingsKeys.h"
#include "platform/logging/RVLogger.h"
#include "uikit/RVAlertSheet.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>

// The same names select the view's page, go out with pageChanged() and serve as keys of m_status.
const QString RVFlickrBaseController::kUsersPage = QStringLiteral("users");
const QString RVFlickrBaseController::kAuthenticationPage = QStringLiteral("authentication");
const QString RVFlickrBaseController::kCompleteAuthenticationPage = QStringLiteral("completeAuthentication");
const QString RVFlickrBaseController::kPropertiesPage = QStringLiteral("properties");

namespace {

// deviceSettings() writes under these keys and setDeviceSettings() reads them back, so a changed
// text would leave values stored earlier unread.
const QString kCreatorUID = QStringLiteral("creatorUID");
const QString kCreatorGID = QStringLiteral("creatorGID");
const QString kContentType = QStringLiteral("ContentType");
const QString kIsHidden = QStringLiteral("IsHidden");
const QString kIsPublic = QStringLiteral("IsPublic");
const QString kIsFriend = QStringLiteral("IsFriend");
const QString kIsFamily = QStringLiteral("IsFamily");
const QString kSafetyLevel = QStringLiteral("SafetyLevel");

// The largest picture of an account that is fetched.
constexpr qint64 kMaxBuddyIconBytes = 1024 * 1024;

// A null value leaves its key out, while an empty but non-null string is stored. Null thus stands
// for "not set".
void insertIfPresent(RVDictionary &dict, const QString &key, const QString &value)
{
    if (!value.isNull())
        dict.insert(key, value);
}

// On false the output is left untouched. A key that holds an absent value counts the same as a
// missing key.
bool take(const RVDictionary &settings, const QString &key, QString *value)
{
    const auto it = settings.constFind(key);
    if (it == settings.constEnd() || PlistValue::isAbsent(*it))
        return false;
    *value = PlistValue::toString(*it);
    return true;
}

// Carries the result of a token exchange from the worker thread. An empty token means that there
// is no authorization yet, and the user may be null.
struct AuthorizationAnswer {
    QString token;
    std::shared_ptr<RVFlickrUserInfo> user;
};

} // namespace

RVFlickrBaseController::RVFlickrBaseController(std::shared_ptr<const RVStringsTable> strings, QObject *parent)
    : QObject(parent), m_strings(std::move(strings)),
      m_currentContext(RVFlickrContext::flickrContextWithAPIKey(RVPhotoServicesSettings::flickrAPIKey(),
                                                                RVPhotoServicesSettings::flickrSharedSecret())),
      m_accountsFilePath(RVFlickrAccountsFile::defaultPath()), m_page(kAuthenticationPage)
{
}

RVFlickrBaseController::~RVFlickrBaseController()
{
    // settingsView() makes the view without a parent, so the controller has to delete it.
    delete m_view.data();
}

RVDictionary RVFlickrBaseController::deviceSettings()
{
    RVDictionary dict;
    dict.insert(kCreatorUID, m_creatorUID);
    dict.insert(kCreatorGID, m_creatorGID);
    insertIfPresent(dict, QLatin1String(RVDeviceFlickrToken), m_token);
    insertIfPresent(dict, kContentType, m_contentType);
    insertIfPresent(dict, kIsHidden, m_hidden);
    // Privacy is taken from the state of the buttons, not from the codes last set. The friends and
    // family boxes are written even while public is on: public with friends still ticked gives
    // IsPublic "1" and IsFriend "1".
    dict.insert(kIsPublic, m_publicOn ? QStringLiteral("1") : QStringLiteral("0"));
    dict.insert(kIsFriend, m_friendsOn ? QStringLiteral("1") : QStringLiteral("0"));
    dict.insert(kIsFamily, m_familyOn ? QStringLiteral("1") : QStringLiteral("0"));
    insertIfPresent(dict, kSafetyLevel, m_safetyLevel);
    dict.insert(QLatin1String(RVDeviceFlickrCreatePhotoset), m_createPhotoset);
    insertIfPresent(dict, QLatin1String(RVDeviceFlickrPhotosetName), m_photosetName);
    if (!m_userName.isEmpty())
        dict.insert(QLatin1String(RVDeviceFlickrUserName), m_userName);
    insertIfPresent(dict, QLatin1String(RVDeviceFlickrBuddyIconUrl), m_buddyIconUrl);
    return dict;
}

void RVFlickrBaseController::setDeviceSettings(const RVDictionary &settings)
{
    // Settings are merged: a missing key keeps the present value. The ids are cut to 32 signed
    // bits, so 4294967294 is read as -2.
    if (settings.contains(kCreatorUID))
        m_creatorUID = static_cast<qint32>(settings.value(kCreatorUID).toLongLong());
    if (settings.contains(kCreatorGID))
        m_creatorGID = static_cast<qint32>(settings.value(kCreatorGID).toLongLong());
    QString value;
    if (take(settings, QLatin1String(RVDeviceFlickrToken), &value))
        m_token = value;
    if (take(settings, kContentType, &value))
        m_contentType = value;
    if (take(settings, kIsHidden, &value))
        m_hidden = value;
    // The three privacy setters each run setPrivacy() with the codes known so far. With IsPublic
    // "0" and IsFriend "1", the first call switches to private and the second ticks the friends
    // box.
    if (take(settings, kIsPublic, &value))
        setIsPublic(value);
    if (take(settings, kIsFriend, &value))
        setVisibleToFriends(value);
    if (take(settings, kIsFamily, &value))
        setVisibleToFamily(value);
    if (take(settings, kSafetyLevel, &value))
        m_safetyLevel = value;
    if (settings.contains(QLatin1String(RVDeviceFlickrCreatePhotoset)))
        m_createPhotoset = settings.value(QLatin1String(RVDeviceFlickrCreatePhotoset)).toBool();
    if (take(settings, QLatin1String(RVDeviceFlickrPhotosetName), &value))
        m_photosetName = value;
    if (take(settings, QLatin1String(RVDeviceFlickrUserName), &value))
        setUserName(value);
    if (take(settings, QLatin1String(RVDeviceFlickrBuddyIconUrl), &value))
        setBuddyIconUrl(value);
    refreshView();
}

bool RVFlickrBaseController::validateSettings()
{
    // The token is the one thing checked, and just for being present; the service is not asked. On
    // false the user has already been told why.
    if (!m_token.isEmpty())
        return true;
    RVAlertSheet::show(m_view, text("This destination is not authorized"),
                       text("Authorize your account with the photo service before you go on: without it no photo could be uploaded."),
                       text("OK"));
    return false;
}

QWidget *RVFlickrBaseController::settingsView()
{
    // Built on first demand, not in the constructor, because viewMade() is virtual and must reach
    // the derived controller. It runs before refreshView(), so the derived class can prepare its
    // widgets first.
    if (!m_view) {
        m_view = new RVFlickrSettingsView(m_strings);
        // The radio buttons use clicked, which setChecked() does not emit, so refreshView() cannot
        // call itself through onPublic() or onPrivate(). The boxes use toggled, which setChecked()
        // does emit, but their handlers merely store the value that was just shown.
        connect(m_view->privacyPublic, &QRadioButton::clicked, this, [this] { onPublic(); });
        connect(m_view->privacyPrivate, &QRadioButton::clicked, this, [this] { onPrivate(); });
        connect(m_view->privacyFriends, &QCheckBox::toggled, this, [this](bool on) { m_friendsOn = on; });
        connect(m_view->privacyFamily, &QCheckBox::toggled, this, [this](bool on) { m_familyOn = on; });
        connect(m_view->advancedOptionsButton, &QPushButton::clicked, this, [this] { onAdvancedOptions(); });
        viewMade(m_view);
        refreshView();
    }
    return m_view;
}

void RVFlickrBaseController::refreshView()
{
    // Without a view the change stays in the members; settingsView() shows it once the view is
    // made.
    if (!m_view)
        return;
    m_view->selectPage(m_page);
    m_view->userNameTextView->setText(m_userName);
    // With no picture loaded, the label keeps what it already shows.
    if (!m_buddyIcon.isNull())
        m_view->userBuddyIcon->setPixmap(QPixmap::fromImage(m_buddyIcon));
    m_view->privacyPublic->setChecked(m_publicOn);
    m_view->privacyPrivate->setChecked(!m_publicOn);
    m_view->privacyFriends->setChecked(m_friendsOn);
    m_view->privacyFamily->setChecked(m_familyOn);
    // Public disables the two boxes but keeps their ticks, so going back to private restores the
    // earlier choice.
    m_view->privacyFriends->setEnabled(!m_publicOn);
    m_view->privacyFamily->setEnabled(!m_publicOn);
    // One waiting flag drives the indicators of two pages, so the wait stays visible when the page
    // changes.
    RVFlickrSettingsView::showFeedback(m_view->waitingProgress, m_view->waitingText, m_feedback[WaitingFeedback]);
    RVFlickrSettingsView::showFeedback(m_view->completeWaitingProgress, m_view->completeWaitingText,
                                       m_feedback[WaitingFeedback]);
    RVFlickrSettingsView::showFeedback(m_view->userConnectingProgress, m_view->userConnectingText,
                                       m_feedback[UserConnectingFeedback]);
    RVFlickrSettingsView::showFeedback(m_view->connectingProgress, m_view->connectingText, m_feedback[ConnectingFeedback]);
    m_view->authorizationStatus->setText(m_status.value(kAuthenticationPage));
    m_view->completeStatus->setText(m_status.value(kCompleteAuthenticationPage));
    m_view->propertiesStatus->setText(m_status.value(kPropertiesPage));
    m_view->propertiesStatus->setVisible(!m_status.value(kPropertiesPage).isEmpty());
    m_view->authorizeButton->setEnabled(!m_busy);
}

void RVFlickrBaseController::selectPage(const QString &page)
{
    // Compared before m_page is overwritten. The signal goes out last, so its receivers find the
    // new page already shown; choosing the current page again refreshes without a signal.
    const bool changed = page != m_page;
    m_page = page;
    refreshView();
    if (changed)
        Q_EMIT pageChanged(page);
}

void RVFlickrBaseController::setBusy(bool busy)
{
    // busyChanged() is sent on real changes alone, and after the authorize button has been
    // updated.
    if (busy == m_busy)
        return;
    m_busy = busy;
    refreshView();
    Q_EMIT busyChanged(busy);
}

void RVFlickrBaseController::setFeedback(Feedback which, bool on)
{
    m_feedback[which] = on;
    refreshView();
}

void RVFlickrBaseController::setStatus(const QString &page, const QString &status)
{
    m_status.insert(page, status);
    refreshView();
}

void RVFlickrBaseController::enableWaitingProgress()
{
    setFeedback(WaitingFeedback, true);
}

void RVFlickrBaseController::disableWaitingProgress()
{
    setFeedback(WaitingFeedback, false);
}

std::shared_ptr<RVFlickrSession> RVFlickrBaseController::newSession()
{
    // Workers hold their own shared pointer to the session they started with, so replacing it here
    // does not pull it from under a running request. requestToken() compares the pointers to
    // notice the change.
    m_currentSession = RVFlickrSession::flickrSessionWithContext(m_currentContext);
    return m_currentSession;
}

void RVFlickrBaseController::openSignInLink(const QString &link)
{
    if (!QDesktopServices::openUrl(QUrl(link)))
        RVLOG_ERROR(QStringLiteral("the web browser could not be opened for the sign-in page"));
}

// ---- privacy

void RVFlickrBaseController::setIsPublic(const QString &code)
{
    m_isPublic = code;
    setPrivacy();
}

void RVFlickrBaseController::setVisibleToFriends(const QString &code)
{
    m_visibleToFriends = code;
    setPrivacy();
}

void RVFlickrBaseController::setVisibleToFamily(const QString &code)
{
    m_visibleToFamily = code;
    setPrivacy();
}

void RVFlickrBaseController::setPrivacy()
{
    // Until a public code is known, friends and family codes are merely stored. A friends code of
    // "1" set first takes effect when setIsPublic("0") follows.
    if (m_isPublic.isNull())
        return;
    // Just "1" means public; another non-null code, an empty one included, selects private.
    if (m_isPublic == QLatin1String("1")) {
        onPublic();
        return;
    }
    onPrivate();
    // The boxes are only ever turned on here, never off.
    if (m_visibleToFamily == QLatin1String("1"))
        m_familyOn = true;
    if (m_visibleToFriends == QLatin1String("1"))
        m_friendsOn = true;
    // onPrivate() refreshed the view before the boxes were turned on, so it has to be refreshed
    // again.
    refreshView();
}

void RVFlickrBaseController::onPublic()
{
    m_publicOn = true;
    refreshView();
}

void RVFlickrBaseController::onPrivate()
{
    m_publicOn = false;
    refreshView();
}

void RVFlickrBaseController::setFriendsBoxOn(bool on)
{
    m_friendsOn = on;
    refreshView();
}

void RVFlickrBaseController::setFamilyBoxOn(bool on)
{
    m_familyOn = on;
    refreshView();
}

// ---- advanced options

void RVFlickrBaseController::onAdvancedOptions()
{
    // The sheet can outlive this controller, since it belongs to the view's window or to no window
    // at all. The guard makes a late answer go nowhere.
    QPointer<RVFlickrBaseController> guard(this);
    RVFlickrAdvancedOptionsController::flickrAdvancedOptionsControllerForParentWindow(
        m_view ? m_view->window() : nullptr, m_safetyLevel, m_contentType, m_hidden, m_createPhotoset,
        [guard](bool changes, const QString &safety, const QString &content, const QString &hidden, bool photoset) {
            if (guard)
                guard->flickrAdvancedOptionsWillCloseWithChanges(changes, safety, content, hidden, photoset);
        });
}

void RVFlickrBaseController::flickrAdvancedOptionsWillCloseWithChanges(bool changes, const QString &safetyLevel,
                                                                       const QString &content, const QString &hidden,
                                                                       bool createPhotoset)
{
    if (!changes)
        return;
    // A null code means that the menu had no selection, and the old value stays. The photoset flag
    // has no such state, so Ok takes it over as it is.
    if (!safetyLevel.isNull())
        m_safetyLevel = safetyLevel;
    if (!content.isNull())
        m_contentType = content;
    if (!hidden.isNull())
        m_hidden = hidden;
    m_createPhotoset = createPhotoset;
}

// ---- account

void RVFlickrBaseController::setUserName(const QString &name)
{
    m_userName = name;
    refreshView();
}

void RVFlickrBaseController::setBuddyIconUrl(const QString &url)
{
    // The address is kept even if it is refused below, and deviceSettings() then returns it.
    m_buddyIconUrl = url;
    // Counted up before the checks, so that an empty or refused address also makes a fetch already
    // under way out of date.
    const quint64 request = ++m_iconRequest;
    if (url.isEmpty()) {
        RVLOG_INFO(QStringLiteral("nil url when setting buddy icon"));
        return;
    }
    // Strict parsing, the https scheme and a host are all required; a plain http address is
    // refused without a request.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty()) {
        // The address came from settings or the service: only its host is worth logging.
        RVLOG_ERROR(QStringLiteral("error when creating url for buddy icon - %1").arg(parsed.host()));
        return;
    }
    RVFlickrBackgroundCall::run<QImage>(
        this,
        [url] {
            // The worker has its own copy of the address and does not touch the controller, which
            // may be destroyed meanwhile. It produces a QImage because a QPixmap belongs to the
            // GUI thread; refreshView() converts it there.
            RVHTTPTransfer::Options options = RVPhotoServicesSettings::requestOptions();
            options.maxResponseBytes = kMaxBuddyIconBytes;
            options.totalTimeoutSeconds = 30;
            const RVHTTPTransfer::Response answer = RVHTTPTransfer::get(url, options);
            if (!answer.transferred || answer.status != 200)
                return QImage();
            return QImage::fromData(answer.body);
        },
        [this, request](const QImage &image) {
            // Answers can overtake one another. If request 1 ends after request 2 was started, 1
            // no longer equals m_iconRequest and its picture is dropped.
            if (request != m_iconRequest)
                return;
            // A failed transfer, a status other than 200 and data that is no picture all end here,
            // and the previous picture stays.
            if (image.isNull()) {
                RVLOG_INFO(QStringLiteral("nil image when setting buddy icon"));
                return;
            }
            m_buddyIcon = image;
            refreshView();
            Q_EMIT buddyIconChanged();
        });
}

RVFlickrBaseController::AccountDetails RVFlickrBaseController::fetchAccount(const std::shared_ptr<RVFlickrSession> &session,
                                                                            const QString &userId, const QString &token,
                                                                            bool withDefaults)
{
    // Called on a worker thread by completeAuthorization(), so it works on its arguments and
    // returns a record without touching the controller's members.
    AccountDetails details;
    details.user = RVFlickrUserInfo::flickrUserInfo();
    details.ok = session->getUserInfo(userId, *details.user, token);
    if (!details.ok) {
        // When the account cannot be read, the token is checked as well, so that a caller can tell
        // a rejected token from another failure.
        session->checkToken(token, &details.tokenValidity);
        return details;
    }
    if (!withDefaults)
        return details;
    // These calls follow one another on the same thread. A value that comes back empty is skipped
    // by applyAccount(), so a partial answer does not wipe out present settings.
    details.contentType = session->getDefaultContentTypeWithToken(token);
    details.hidden = session->getDefaultHiddenWithToken(token);
    details.safetyLevel = session->getDefaultSafetyLevelWithToken(token);
    session->getDefaultPrivacyWithToken(token, &details.isPublic, &details.isFriend, &details.isFamily);
    return details;
}

void RVFlickrBaseController::applyAccount(const AccountDetails &details, bool withDefaults)
{
    if (!details.ok)
        return;
    // An existing record is updated in place, so its other fields, such as the user id, survive.
    // An empty name is skipped, but the icon server and farm are taken as they come.
    if (m_flickrUserInfo) {
        // The record keeps what the service did not tell again.
        if (!details.user->userName().isEmpty())
            m_flickrUserInfo->setUserName(details.user->userName());
        m_flickrUserInfo->setIconServer(details.user->iconServer());
        m_flickrUserInfo->setIconFarm(details.user->iconFarm());
    } else {
        m_flickrUserInfo = details.user;
    }
    // The picture's address is read from the record after its server and farm were updated; read
    // earlier, it would reflect the old ones.
    setBuddyIconUrl(m_flickrUserInfo->buddyIconUrl());
    setUserName(m_flickrUserInfo->userName());
    if (!withDefaults)
        return;
    if (!details.contentType.isEmpty())
        m_contentType = details.contentType;
    if (!details.hidden.isEmpty())
        m_hidden = details.hidden;
    if (!details.safetyLevel.isEmpty())
        m_safetyLevel = details.safetyLevel;
    // Friends and family are stored directly and the public code goes last through its setter, so
    // setPrivacy() runs once with the whole set. With public "0", friends "1" and family "0", it
    // selects private and ticks friends.
    if (!details.isFriend.isEmpty())
        m_visibleToFriends = details.isFriend;
    if (!details.isFamily.isEmpty())
        m_visibleToFamily = details.isFamily;
    if (!details.isPublic.isEmpty())
        setIsPublic(details.isPublic);
}

// ---- web authorization

bool RVFlickrBaseController::startAuthorization(bool freshSignIn)
{
    // False means that another step is running and nothing was started. True means just that the
    // first request is on its way; success or failure shows later in the page and its status.
    if (isBusy())
        return false;
    // The new session and the cleared frob and token also invalidate a token request still running
    // from an earlier sign-in.
    const auto session = newSession();
    setFrob(QString());
    setToken(QString());
    const quint64 step = nextStep();
    setStatus(kAuthenticationPage, text("Contacting the photo service..."));
    setBusy(true);
    RVFlickrBackgroundCall::run<QString>(
        this, [session] { return session->getFrob(); },
        [this, step, session, freshSignIn](const QString &frob) {
            // An outdated answer must leave even the busy flag alone, because a newer step may
            // have set it.
            if (!isCurrentStep(step))
                return;
            // Cleared before the frob is looked at, so the authorize button works again for
            // another try after a failure.
            setBusy(false);
            if (frob.isEmpty()) {
                setStatus(kAuthenticationPage, text("The photo service could not be reached. Check the connection to the internet and try again."));
                return;
            }
            setStatus(kAuthenticationPage, QString());
            setStatus(kCompleteAuthenticationPage, QString());
            // Stored before the page changes, because canRequestToken() needs it as soon as the
            // next page is in use.
            setFrob(frob);
            const QString permission = QLatin1String(RVFlickrAccessPermissionDelete);
            openSignInLink(freshSignIn ? session->newUserLoginLinkWithAccessPermission(permission, frob)
                                       : session->loginLinkWithAccessPermission(permission, frob));
            selectPage(kCompleteAuthenticationPage);
            enableWaitingProgress();
        });
    return true;
}

bool RVFlickrBaseController::canRequestToken()
{
    // This question also acts: with a frob but no token it starts a request and answers false. A
    // later call answers true once the token has arrived, so it can be asked repeatedly.
    if (!currentSession() || frob().isEmpty())
        return false;
    if (!token().isEmpty())
        return true;
    requestToken();
    return false;
}

void RVFlickrBaseController::requestToken()
{
    // One exchange runs at a time; repeated calls meanwhile do nothing.
    if (m_tokenRequestRunning)
        return;
    m_tokenRequestRunning = true;
    const auto session = currentSession();
    const QString frobValue = frob();
    RVFlickrBackgroundCall::run<AuthorizationAnswer>(
        this,
        [session, frobValue] {
            AuthorizationAnswer answer;
            session->logError(false); // a refusal is expected until the user has signed in
            answer.token = session->getTokenWithFrob(frobValue, &answer.user);
            return answer;
        },
        [this, session, frobValue](const AuthorizationAnswer &answer) {
            // Cleared before the checks below, or an outdated answer would block later requests.
            // It is also reached when the work throws, since a default answer is delivered then.
            m_tokenRequestRunning = false;
            // The answer counts just for the session and frob it was asked with, and not if
            // completeAuthorization() has obtained a token in the meantime.
            if (session != currentSession() || frobValue != frob() || !token().isEmpty())
                return;
            // No token yet is the normal case while the user is still in the browser, so no status
            // is shown and a later call may try again.
            if (answer.token.isEmpty())
                return;
            setToken(answer.token);
            // The token and user are both in place before tokenAvailable() is sent, so its
            // receivers can use them.
            if (answer.user)
                setFlickrUserInfo(answer.user);
            Q_EMIT tokenAvailable();
        });
}

void RVFlickrBaseController::completeAuthorization(bool withDefaults)
{
    const auto session = currentSession();
    if (isBusy() || !session)
        return;
    // Token, frob and user are copied here on the GUI thread, so the worker does not read members
    // that may change meanwhile.
    const QString heldToken = token();
    const QString frobValue = frob();
    const std::shared_ptr<RVFlickrUserInfo> heldUser = flickrUserInfo();
    const quint64 step = nextStep();
    setFeedback(ConnectingFeedback, true);
    setBusy(true);
    struct Answer {
        AuthorizationAnswer authorization;
        AccountDetails details;
    };
    RVFlickrBackgroundCall::run<Answer>(
        this,
        [session, heldToken, frobValue, heldUser, withDefaults] {
            Answer answer;
            answer.authorization.token = heldToken;
            answer.authorization.user = heldUser;
            // A token that requestToken() already fetched is used as it is. Otherwise the frob is
            // exchanged now; with neither, the token stays empty and the user is asked to finish
            // in the browser.
            if (heldToken.isEmpty() && !frobValue.isEmpty())
                answer.authorization.token = session->getTokenWithFrob(frobValue, &answer.authorization.user);
            if (!answer.authorization.token.isEmpty() && answer.authorization.user)
                answer.details = fetchAccount(session, answer.authorization.user->userID(), answer.authorization.token, withDefaults);
            return answer;
        },
        [this, step, withDefaults](const Answer &answer) {
            if (!isCurrentStep(step))
                return;
            setFeedback(ConnectingFeedback, false);
            setBusy(false);
            // The page, frob and waiting indicator stay as they are, so the user can finish in the
            // browser and click again.
            if (answer.authorization.token.isEmpty()) {
                setStatus(kCompleteAuthenticationPage,
                          text("The authorization is not complete yet. Finish it in your web browser, then click Continue."));
                return;
            }
            disableWaitingProgress();
            // The account from the authorization is stored first. applyAccount() then refines that
            // record, or returns at once if the details could not be read, and the name set here
            // remains.
            setToken(answer.authorization.token);
            setFlickrUserInfo(answer.authorization.user);
            if (answer.authorization.user)
                setUserName(answer.authorization.user->userName());
            applyAccount(answer.details, withDefaults);
            // Unread account details do not stop the sign-in: the token is held, so the properties
            // page opens with the present values and a notice.
            setStatus(kPropertiesPage, answer.details.ok ? QString()
                                                         : text("The photo service could not be reached: the account's own upload preferences were not read."));
            selectPage(kPropertiesPage);
        });
}
