/*
 * Builds the settings pages in code and switches between them. The constructor creates the widgets
 * page by page and stores each page's identifier as its object name; selectPage() and
 * currentPage() work from that name, so the order of the pages in the stack is free to change.
 * Busy bars and their labels start hidden and are shown in pairs through showFeedback(). No signal
 * is connected here: the controller reaches the widgets through the public pointers.
 */
#include "RVFlickrSettingsView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

QProgressBar *busyBar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    // A range from 0 to 0 makes Qt draw a moving bar without a percentage, for work whose length
    // is unknown.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(12);
    // Hidden explicitly, since Qt would otherwise show the bar together with its page.
    bar->hide();
    return bar;
}

// Wrapping lets long explanations and status lines grow in height instead of forcing the page
// wider.
QLabel *wrappedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Adds an empty page, owned by the stack; the caller gives it a layout. The identifier must be
// unique and equal to the name the controller selects by: of two pages with the same name,
// selectPage() would find just the first.
QWidget *page(QStackedWidget *stack, const char *identifier)
{
    auto *widget = new QWidget(stack);
    widget->setObjectName(QString::fromLatin1(identifier));
    stack->addWidget(widget);
    return widget;
}

} // namespace

RVFlickrSettingsView::RVFlickrSettingsView(const std::shared_ptr<const RVStringsTable> &strings, QWidget *parent)
    : QWidget(parent)
{
    // Capturing the table by reference is enough, as the lambda is used only inside this
    // constructor. The view keeps no table, so its texts are fixed once it is built.
    const auto text = [&strings](const char *key) { return strings->text(QString::fromUtf8(key)); };
    setObjectName(QStringLiteral("RVFlickrSettingsView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    propertiesTabView = new QStackedWidget(this);
    propertiesTabView->setObjectName(QStringLiteral("propertiesTabView"));
    outer->addWidget(propertiesTabView);

    // The stack shows the page added first, so "users" is visible until selectPage() chooses
    // another.
    QWidget *users = page(propertiesTabView, "users");
    auto *usersLayout = new QVBoxLayout(users);
    usersLayout->addWidget(wrappedLabel(text("Choose the account to upload your photos to, or Other... to authorize another one:"), users));
    usersView = new QListWidget(users);
    usersView->setObjectName(QStringLiteral("usersView"));
    // Icon mode alone would wrap the items and let the user drag them. The settings below keep one
    // fixed row that scrolls sideways.
    usersView->setViewMode(QListView::IconMode);
    usersView->setFlow(QListView::LeftToRight);
    usersView->setWrapping(false);
    usersView->setMovement(QListView::Static);
    usersView->setIconSize(QSize(48, 48));
    // With icons 48 pixels high, a cell of 80 leaves at most 32 for the name below.
    usersView->setGridSize(QSize(100, 80));
    usersView->setSelectionMode(QAbstractItemView::SingleSelection);
    usersView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    usersView->setMinimumHeight(100);
    usersLayout->addWidget(usersView);
    userConnectingProgress = busyBar(users);
    userConnectingText = new QLabel(text("Connecting to the account..."), users);
    userConnectingText->hide();
    usersLayout->addWidget(userConnectingProgress);
    usersLayout->addWidget(userConnectingText);
    usersLayout->addStretch();

    QWidget *authentication = page(propertiesTabView, "authentication");
    auto *authLayout = new QVBoxLayout(authentication);
    authLayout->addWidget(wrappedLabel(text("Authorization explanation"), authentication));
    authorizeButton = new QPushButton(text("Authorize..."), authentication);
    authorizeButton->setObjectName(QStringLiteral("authorizeButton"));
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(authorizeButton);
    buttonRow->addStretch();
    authLayout->addLayout(buttonRow);
    authorizationStatus = wrappedLabel(QString(), authentication);
    authorizationStatus->setObjectName(QStringLiteral("authorizationStatus"));
    authLayout->addWidget(authorizationStatus);
    waitingProgress = busyBar(authentication);
    waitingText = new QLabel(text("Waiting for the web browser..."), authentication);
    waitingText->hide();
    authLayout->addWidget(waitingProgress);
    authLayout->addWidget(waitingText);
    authLayout->addStretch();

    QWidget *complete = page(propertiesTabView, "completeAuthentication");
    auto *completeLayout = new QVBoxLayout(complete);
    completeLayout->addWidget(wrappedLabel(text("Complete authorization explanation"), complete));
    completeStatus = wrappedLabel(QString(), complete);
    completeStatus->setObjectName(QStringLiteral("completeStatus"));
    completeLayout->addWidget(completeStatus);
    // This page has two feedback pairs, one for the wait for the sign-in and one for reading the
    // account, so each can be switched without the other.
    completeWaitingProgress = busyBar(complete);
    completeWaitingText = new QLabel(text("Waiting for the authorization..."), complete);
    completeWaitingText->hide();
    completeLayout->addWidget(completeWaitingProgress);
    completeLayout->addWidget(completeWaitingText);
    connectingProgress = busyBar(complete);
    connectingText = new QLabel(text("Connecting to the account..."), complete);
    connectingText->hide();
    completeLayout->addWidget(connectingProgress);
    completeLayout->addWidget(connectingText);
    completeLayout->addStretch();

    QWidget *properties = page(propertiesTabView, "properties");
    auto *grid = new QGridLayout(properties);
    userBuddyIcon = new QLabel(properties);
    userBuddyIcon->setObjectName(QStringLiteral("userBuddyIcon"));
    userBuddyIcon->setFixedSize(48, 48);
    // A picture of another size is stretched to the fixed 48 by 48 square.
    userBuddyIcon->setScaledContents(true);
    userNameTextView = new QLabel(properties);
    userNameTextView->setObjectName(QStringLiteral("userNameTextView"));
    QFont bold = userNameTextView->font();
    bold.setBold(true);
    userNameTextView->setFont(bold);
    // The icon spans rows 0 and 1, beside the caption and the account name. Status and heading use
    // all three columns; the two boxes sit in column 2, indented below the radio buttons of column
    // 1.
    grid->addWidget(userBuddyIcon, 0, 0, 2, 1);
    grid->addWidget(new QLabel(text("Account:"), properties), 0, 1);
    grid->addWidget(userNameTextView, 1, 1);
    propertiesStatus = wrappedLabel(QString(), properties);
    propertiesStatus->setObjectName(QStringLiteral("propertiesStatus"));
    grid->addWidget(propertiesStatus, 2, 0, 1, 3);
    grid->addWidget(new QLabel(text("Who can see the uploaded photos:"), properties), 3, 0, 1, 3);
    privacyPublic = new QRadioButton(text("Anyone (public)"), properties);
    privacyPublic->setObjectName(QStringLiteral("privacyPublic"));
    privacyPrivate = new QRadioButton(text("Only you (private)"), properties);
    privacyPrivate->setObjectName(QStringLiteral("privacyPrivate"));
    // The group makes the two buttons exclude each other and draws nothing itself. Neither is
    // checked here, so the state has to come from the controller.
    auto *pair = new QButtonGroup(properties);
    pair->addButton(privacyPublic);
    pair->addButton(privacyPrivate);
    privacyFriends = new QCheckBox(text("Your friends"), properties);
    privacyFriends->setObjectName(QStringLiteral("privacyFriends"));
    privacyFamily = new QCheckBox(text("Your family"), properties);
    privacyFamily->setObjectName(QStringLiteral("privacyFamily"));
    grid->addWidget(privacyPublic, 4, 1, 1, 2);
    grid->addWidget(privacyPrivate, 5, 1, 1, 2);
    grid->addWidget(privacyFriends, 6, 2);
    grid->addWidget(privacyFamily, 7, 2);
    advancedOptionsButton = new QPushButton(text("Advanced Options..."), properties);
    advancedOptionsButton->setObjectName(QStringLiteral("advancedOptionsButton"));
    grid->addWidget(advancedOptionsButton, 8, 2, Qt::AlignRight);
    grid->setColumnStretch(2, 1);
    // Row 9 lies below the last used row, 8, and takes the spare height, which keeps the rows
    // above together.
    grid->setRowStretch(9, 1);
}

// Compares object names one by one; for an unknown identifier the page shown stays as it is.
bool RVFlickrSettingsView::selectPage(const QString &identifier)
{
    for (int i = 0; i < propertiesTabView->count(); ++i) {
        if (propertiesTabView->widget(i)->objectName() == identifier) {
            propertiesTabView->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

QString RVFlickrSettingsView::currentPage() const
{
    return propertiesTabView->currentWidget() ? propertiesTabView->currentWidget()->objectName() : QString();
}

// Needs no view of its own, but both pointers must be non-null.
void RVFlickrSettingsView::showFeedback(QProgressBar *progress, QLabel *text, bool on)
{
    progress->setVisible(on);
    text->setVisible(on);
}
