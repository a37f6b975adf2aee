#pragma once
// The controller of the change-settings sheet of a plan on the first photo service. It checks
// the plan's authorization when it gets the plan's settings and, when the service refused it,
// leads the user through a new one. The plan's upload properties are kept.
//
// The daemon never hands a token to a client: settings it sends carry "****" instead. Such a
// token is held by the daemon (which puts it back when the settings come home unchanged); the
// daemon reports a refused one among the plan's errors. A token given in the clear is checked
// with the service in the background: only the service's own refusal clears it, a service that
// cannot be reached leaves it as it is.

#include "RVFlickrBaseController.h"

class RVFlickrChangeController : public RVFlickrBaseController {
    Q_OBJECT
public:
    RVFlickrChangeController(std::shared_ptr<const RVStringsTable> strings, QObject *parent = nullptr);

    void setDeviceSettings(const RVDictionary &settings) override;

    // Whether the token shown is the daemon's masked one.
    bool tokenHeldByDaemon() const;
    // True while the token check runs.
    bool isCheckingToken() const { return m_checking; }

    void onAuthorize();
    Q_INVOKABLE void leaveCompleteAuthorizationTab();
    // Stores a re-authorized account in the accounts file (nothing without a re-authorization).
    Q_INVOKABLE void refreshExistingUsersList();

Q_SIGNALS:
    // The token check ended: 1 valid, 0 refused (cleared), -1 the service gave no answer (kept).
    void tokenChecked(int validity);

protected:
    void viewMade(RVFlickrSettingsView *view) override;

private:
    bool m_checking = false;
    bool m_reauthorized = false;
};
