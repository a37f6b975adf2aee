/*
 * Drives the sheet that edits an existing plan's account. The token in the incoming settings picks
 * the page: none leads to "authentication", a masked or clear one to "properties", and a clear one
 * is also tested on a worker thread. Each load takes a new step number, so a late answer for
 * earlier settings is dropped. A new sign-in runs through the base class, after which
 * refreshExistingUsersList() can store the account.
 */
#include "RVFlickrChangeController.h"

#include "RVFlickrBackgroundCall.h"
#include "RVFlickrSettingsView.h"

#include "kit/Utils/RVCredentialMask.h"
#include "platform/logging/RVLogger.h"

#include <QPushButton>

namespace {

// Result carried from the worker to the GUI thread; -1 at the start means that a call which sets
// nothing counts as no answer, not as a refusal.
struct TokenCheck {
    int validity = -1;
    std::shared_ptr<RVFlickrUserInfo> user;
};

} // namespace

RVFlickrChangeController::RVFlickrChangeController(std::shared_ptr<const RVStringsTable> strings, QObject *parent)
    : RVFlickrBaseController(std::move(strings), parent)
{
    setCreatePhotoset(false);
    selectPage(kPropertiesPage);
    // Each load clears the account record, so one present beside a clear token on "properties"
    // stems from a sign-in made since.
    connect(this, &RVFlickrBaseController::pageChanged, this, [this](const QString &page) {
        if (page == kPropertiesPage && !token().isEmpty() && !tokenHeldByDaemon())
            m_reauthorized = m_reauthorized || flickrUserInfo() != nullptr;
    });
}

void RVFlickrChangeController::viewMade(RVFlickrSettingsView *view)
{
    connect(view->authorizeButton, &QPushButton::clicked, this, [this] { onAuthorize(); });
}

bool RVFlickrChangeController::tokenHeldByDaemon() const
{
    return token() == QLatin1String(RVCredentialMask::kMaskedSecret);
}

void RVFlickrChangeController::setDeviceSettings(const RVDictionary &settings)
{
    RVFlickrBaseController::setDeviceSettings(settings);
    // Flag and record are reset before any selectPage() below; otherwise the page handler would
    // take the old record for a new authorization.
    m_reauthorized = false;
    setFlickrUserInfo(nullptr);
    const auto session = newSession();
    // Taken before the early returns, so that they too outdate a check still running.
    const quint64 step = nextStep();
    setStatus(kPropertiesPage, QString());
    if (token().isEmpty()) {
        m_checking = false;
        selectPage(kAuthenticationPage);
        return;
    }
    if (tokenHeldByDaemon()) {
        // Only the daemon knows the token; it reports a refused one with the plan's errors.
        m_checking = false;
        selectPage(kPropertiesPage);
        return;
    }
    m_checking = true;
    setStatus(kPropertiesPage, text("Checking the authorization..."));
    selectPage(kPropertiesPage);
    const QString tokenValue = token();
    RVFlickrBackgroundCall::run<TokenCheck>(
        this,
        [session, tokenValue] {
            TokenCheck check;
            check.user = session->checkToken(tokenValue, &check.validity);
            // A "valid" answer without a user id proves nothing; as -1 it leaves the token in
            // place.
            if (check.validity == 1 && (!check.user || check.user->userID().isEmpty()))
                check.validity = -1;
            return check;
        },
        [this, step](const TokenCheck &check) {
            if (!isCurrentStep(step))
                return;
            m_checking = false;
            if (check.validity == 0) {
                setToken(QString());
                setStatus(kPropertiesPage, QString());
                setStatus(kAuthenticationPage, text("The photo service no longer accepts the authorization of this plan. Authorize the account again."));
                selectPage(kAuthenticationPage);
            } else if (check.validity < 0) {
                setStatus(kPropertiesPage, text("The photo service could not be reached; the plan keeps its authorization."));
            } else {
                setStatus(kPropertiesPage, QString());
            }
            Q_EMIT tokenChecked(check.validity);
        });
}

void RVFlickrChangeController::onAuthorize()
{
    startAuthorization(true);
}

void RVFlickrChangeController::leaveCompleteAuthorizationTab()
{
    // Without the account's defaults, which would replace the plan's own upload properties.
    completeAuthorization(false);
}

void RVFlickrChangeController::refreshExistingUsersList()
{
    const auto user = flickrUserInfo();
    if (!m_reauthorized || !user || user->userID().isEmpty() || user->userName().isEmpty() || token().isEmpty())
        return;
    // Merging into a fresh read keeps the other accounts the file holds now.
    const QList<RVFlickrAccountsFile::Account> merged =
        RVFlickrAccountsFile::merged(RVFlickrAccountsFile::read(accountsFilePath()), {user->userName(), user->userID(), token()});
    if (!RVFlickrAccountsFile::write(accountsFilePath(), merged))
        RVLOG_ERROR(QStringLiteral("error when refreshing existing Flickr users list"));
}
