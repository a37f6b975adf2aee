#pragma once
// The view of the first photo service's settings: four pages ("users", "authentication",
// "completeAuthentication", "properties") in a stack. It only holds the widgets; the controller
// that made it fills them and reacts to them.

#include "uikit/RVStringsTable.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;

class RVFlickrSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit RVFlickrSettingsView(const std::shared_ptr<const RVStringsTable> &strings, QWidget *parent = nullptr);

    // Shows the page of that identifier; false for an unknown one.
    bool selectPage(const QString &identifier);
    QString currentPage() const;

    // A busy indicator and its text, shown or hidden together.
    static void showFeedback(QProgressBar *progress, QLabel *text, bool on);

    QStackedWidget *propertiesTabView = nullptr;
    // "users"
    QListWidget *usersView = nullptr;
    QProgressBar *userConnectingProgress = nullptr;
    QLabel *userConnectingText = nullptr;
    // "authentication"
    QPushButton *authorizeButton = nullptr;
    QLabel *authorizationStatus = nullptr;
    QProgressBar *waitingProgress = nullptr;
    QLabel *waitingText = nullptr;
    // "completeAuthentication"
    QLabel *completeStatus = nullptr;
    QProgressBar *completeWaitingProgress = nullptr;
    QLabel *completeWaitingText = nullptr;
    QProgressBar *connectingProgress = nullptr;
    QLabel *connectingText = nullptr;
    // "properties"
    QLabel *userBuddyIcon = nullptr;
    QLabel *userNameTextView = nullptr;
    QLabel *propertiesStatus = nullptr;
    QRadioButton *privacyPublic = nullptr;
    QRadioButton *privacyPrivate = nullptr;
    QCheckBox *privacyFriends = nullptr;
    QCheckBox *privacyFamily = nullptr;
    QPushButton *advancedOptionsButton = nullptr;
};
