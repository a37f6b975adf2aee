/*
 * Shows one backup plan as a header with pictures, a status line, transfer progress and counters,
 * fed with dictionaries from outside. updateBackupPlanInfo supplies the id, name and picture that
 * other methods read; updateBackupPlanProperties drives the status, and fileTransferNotification
 * moves the progress in between. The last properties are kept so that the status can be redrawn
 * when the verification state, m_verify, changes from outside. An interrupted backup raises a
 * question that is remembered in a file and not repeated until the plan has been reported
 * consistent again.
 */
#include "app/Views/RVBackupPlanViewController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVBackupPlanStatus.h"
#include "app/Core/RVConversionUtilities.h"
#include "app/Core/RVDaemonProxy.h"
#include "app/Utils/RVDestinationImagesProvider.h"
#include "app/Views/RVHeaderContainerView.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "kit/info/RVBackupPlanProperties.h"
#include "kit/info/RVPlanError.h"
#include "platform/logging/RVLogger.h"
#include "platform/plist/PropertyList.h"
#include "uikit/NSCatImage.h"
#include "uikit/RVMessageBox.h"
#include "uikit/RVElidedLabel.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The tool tip of the destination picture. The alert in showInconsistentAlert has its own copy of
// this text with a question added, so a new wording has to be made in both.
const char kInterruptedText[] =
    "The backup was interrupted and errors might exist in the backed up data. To ensure that your data has been "
    "safely backed up it is highly recommended that you verify the backup plan.";

QLabel *smallLabel(QWidget *parent, const char *name)
{
    auto *label = new RVElidedLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    label->setFont(f);
    return label;
}

// The exclamation badge of a disconnected destination.
QImage exclamationBadge(int size)
{
    // The icon of the desktop theme wins; the mark is painted by hand where the theme has none.
    const QIcon themed = NSCatImage::themeIcon(QStringLiteral("dialog-warning"));
    if (!themed.isNull())
        return themed.pixmap(size, size).toImage();
    QImage badge(size, size, QImage::Format_ARGB32_Premultiplied);
    badge.fill(Qt::transparent);
    QPainter p(&badge);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xe0, 0x9a, 0x00));
    p.setPen(Qt::NoPen);
    p.drawEllipse(badge.rect());
    p.setPen(Qt::white);
    QFont f;
    f.setBold(true);
    // Integer arithmetic, so the multiplication comes first: 16 gives 48 / 4 = 12 pixels, while 3
    // / 4 on its own would be 0.
    f.setPixelSize(size * 3 / 4);
    p.setFont(f);
    p.drawText(badge.rect(), Qt::AlignCenter, QStringLiteral("!"));
    return badge;
}

} // namespace

RVBackupPlanViewController::RVBackupPlanViewController(QObject *parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    // The header is kept without a parent until a host places it; the destructor depends on that
    // to tell who deletes it.
    m_header = RVHeaderContainerView::headerContainerView();
    m_header->setObjectName(QStringLiteral("backupPlanView"));
    m_header->setDrawsImageGradient(true);
    m_header->setTextAlignament(Qt::AlignHCenter);
    m_header->setHeaderHeight(18);

    m_view = new QWidget;
    m_view->setAttribute(Qt::WA_TranslucentBackground);
    m_destinationPicture = new QLabel(m_view);
    m_destinationPicture->setObjectName(QStringLiteral("destinationPicture"));
    m_destinationPicture->setFixedSize(32, 32);
    m_computerPicture = new QLabel(m_view);
    m_computerPicture->setFixedSize(32, 32);
    m_computerPicture->setPixmap(NSCatImage::appleComputerIcon().pixmap(32, 32));
    m_arrow = new QLabel(QStringLiteral("\u2192"), m_view);

    m_backupStatus = new QLabel(m_view);
    m_backupStatus->setObjectName(QStringLiteral("backupStatus"));
    // Rich text is needed for the link of showFailedFilesForm. Plain texts set on this label must
    // therefore go through toHtmlEscaped, or a "<" in them would be read as markup.
    m_backupStatus->setTextFormat(Qt::RichText);
    m_backupStatus->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_backupStatus->setWordWrap(true); // a long status takes a second line rather than the window's width
    m_backupStatus->setMinimumWidth(1);
    connect(m_backupStatus, &QLabel::linkActivated, this, &RVBackupPlanViewController::onLinkActivated);
    m_transferring = smallLabel(m_view, "transferring");
    // A path may contain characters that look like markup, so this label does not interpret them.
    m_transferring->setTextFormat(Qt::PlainText);
    m_transferring->setMinimumWidth(120);
    m_progress = new QProgressBar(m_view);
    m_progress->setObjectName(QStringLiteral("tranferProgressBar"));
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(12);
    m_timeSizeStatus = smallLabel(m_view, "timeSizeStatus");
    m_itemsStored = smallLabel(m_view, "itemsStored");
    m_itemsPending = smallLabel(m_view, "itemsPending");
    m_destinationDiskFree = smallLabel(m_view, "destinationDiskFree");
    m_lastUpdateTime = smallLabel(m_view, "lastUpdateTime");
    m_scanIndicator = new QProgressBar(m_view);
    m_scanIndicator->setObjectName(QStringLiteral("scanProgressIndicator"));
    m_scanIndicator->setTextVisible(false);
    m_scanIndicator->setFixedSize(48, 10);
    m_scanIndicator->setRange(0, 1);
    m_scanIndicator->hide();

    auto *pictures = new QHBoxLayout;
    pictures->setSpacing(4);
    pictures->addWidget(m_computerPicture);
    pictures->addWidget(m_arrow);
    pictures->addWidget(m_destinationPicture);

    auto *statusRow = new QHBoxLayout;
    statusRow->addWidget(m_backupStatus, 1);
    statusRow->addWidget(m_scanIndicator);
    auto *middle = new QVBoxLayout;
    middle->setSpacing(2);
    middle->addLayout(statusRow);
    middle->addWidget(m_transferring);
    middle->addWidget(m_progress);
    middle->addWidget(m_timeSizeStatus);
    middle->addStretch(1);

    auto *right = new QVBoxLayout;
    right->setSpacing(2);
    for (QLabel *l : {m_lastUpdateTime, m_itemsStored, m_itemsPending, m_destinationDiskFree}) {
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        right->addWidget(l);
    }
    right->addStretch(1);

    auto *layout = new QHBoxLayout(m_view);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->addLayout(pictures);
    layout->addSpacing(8);
    layout->addLayout(middle, 3);
    layout->addLayout(right, 2);
    m_header->setContainedView(m_view);

    m_transferring->hide();
    m_progress->hide();
    m_timeSizeStatus->hide();

    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(5000);
    connect(m_refreshTimer, &QTimer::timeout, this, &RVBackupPlanViewController::refreshLastUpdateTimer);
    m_refreshTimer->start();
}

RVBackupPlanViewController::~RVBackupPlanViewController()
{
    // A header placed in a window belongs to its parent, which deletes it; deleting it here is
    // right just for one that was not placed.
    if (m_header && !m_header->parent())
        delete m_header;
}

QWidget *RVBackupPlanViewController::backupPlanView() const
{
    return m_header;
}

QString RVBackupPlanViewController::backupPlanId() const
{
    return PlistValue::toString(m_info.value(QString::fromLatin1(INFOOBJECT_ID)));
}

QString RVBackupPlanViewController::backupPlanName() const
{
    return PlistValue::toString(m_info.value(QString::fromLatin1(BACKUPPLANINFO_NAME)));
}

RVDictionary RVBackupPlanViewController::backupPlanDeviceInfo() const
{
    return PlistValue::toDictionary(m_info.value(QString::fromLatin1(BACKUPPLANINFO_DEVICEINFO)));
}

void RVBackupPlanViewController::updateBackupPlanInfo(const RVDictionary &info)
{
    // Stored first, since the name, the id and the lookup in the alert file below are read from
    // m_info.
    m_info = info;
    const QString name = backupPlanName();
    if (!name.isNull())
        m_header->setTitle(name);
    setDeviceImage(RVDestinationImagesProvider::sharedInstance().imageForBackupPlan(info));
    // The daemon is asked once, at the first info. From then on the flag follows
    // backupFailedNoRetryNotification and the click on the link; asking at each update could bring
    // back a link the user has already followed.
    if (m_firstUpdateBackupPlanInfo) {
        m_firstUpdateBackupPlanInfo = false;
        if (RVDaemonProxy::sharedInstance().numberOfFailedFilesNoRetry(backupPlanId()) > 0)
            m_dontRetryItemsAvailable = true;
    }
    m_inconsistentAlertWasDisplayed = inconsistentAlertWasDisplayedInFile();
}

void RVBackupPlanViewController::setDeviceImage(const QImage &image)
{
    if (image.isNull()) {
        RVLOG_ERROR(QStringLiteral("Trying to set a nil image for the device"));
        return;
    }
    if (!m_deviceImageNormal.isNull())
        return; // the first picture stays
    // Both pictures are made once. Which one shows follows m_showsDisconnected, which may already
    // be set by properties that came before the picture.
    m_deviceImageNormal = image.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_deviceImageDisconnected =
        NSCatImage::putBadge(m_deviceImageNormal, exclamationBadge(16), 3, QSizeF(16, 16));
    m_destinationPicture->setPixmap(QPixmap::fromImage(m_showsDisconnected ? m_deviceImageDisconnected : m_deviceImageNormal));
}

void RVBackupPlanViewController::updateBackupPlanProperties(const RVDictionary &properties)
{
    if (m_removed)
        return;
    m_backupState = PlistValue::toUInt64(properties.value(QString::fromLatin1(BACKUPPLANPROPERTIES_BACKUPSTATE)));
    if (m_backupState != 1)
        m_transferProgress.reset(); // the pass is over
    const quint64 scanState = PlistValue::toUInt64(properties.value(QString::fromLatin1(BACKUPPLANPROPERTIES_SCANSTATE)));
    // A verification is over when its scan has been seen to start and then to stop. With scan
    // states 0, 1, 0 after a request, m_verify stays Asked, becomes Scanning, then returns to None
    // and verified is set. The first 0 must not count as the end, because the scan has not begun
    // yet.
    bool verified = false;
    if (m_verify == Verify::Asked && scanState != 0)
        m_verify = Verify::Scanning;
    else if (m_verify == Verify::Scanning && scanState == 0) {
        m_verify = Verify::None;
        verified = true;
    }
    // Comes after m_verify is brought up to date, because the status text is chosen by it.
    updateControlsForProperties(properties);

    m_lastUpdate = PlistValue::toDate(properties.value(QString::fromLatin1(BACKUPPLANPROPERTIES_LASTUPDATETIME)));
    setLastUpdateText();
    auto n = [&properties](const char *key) { return PlistValue::toUInt64(properties.value(QString::fromLatin1(key))); };
    m_itemsStored->setText(RVBackupPlanStatus::storedText(n(BACKUPPLANPROPERTIES_STOREDFILESCOUNT), n(BACKUPPLANPROPERTIES_STOREDFILESBYTES)));
    m_itemsPending->setText(RVBackupPlanStatus::pendingText(n(BACKUPPLANPROPERTIES_PENDINGFILESCOUNT), n(BACKUPPLANPROPERTIES_PENDINGFILESBYTES)));
    // A destination that is not there (unplugged, its folder gone) has no free space to tell:
    // what the daemon measures then is the disk underneath.
    m_freeSpaceKnown = PlistValue::toBool(properties.value(QString::fromLatin1(BACKUPPLANPROPERTIES_CONNECTED)))
                       && (n(BACKUPPLANPROPERTIES_BACKUPPLANERRORS) & RVPlanError::BackupFolderMoved) == 0;
    // When the space is known but the properties lack the key, the figure already shown stays.
    if (!m_freeSpaceKnown)
        m_destinationDiskFree->setText(RVBackupPlanStatus::freeSpaceText(RVBackupPlanStatus::kUnknownFreeSpace));
    else if (properties.contains(QString::fromLatin1(BACKUPPLANPROPERTIES_DEVICEFREESPACE)))
        m_destinationDiskFree->setText(RVBackupPlanStatus::freeSpaceText(n(BACKUPPLANPROPERTIES_DEVICEFREESPACE)));

    if (verified)
        Q_EMIT verificationFinished(backupPlanId(), n(BACKUPPLANPROPERTIES_PENDINGFILESCOUNT));

    // A consistent plan loses its mark in the file, so that a later interruption asks again.
    const bool inconsistent = PlistValue::toBool(properties.value(QString::fromLatin1(BACKUPPLANPROPERTIES_ISINCONSISTENTBACKUP)));
    if (!inconsistent && m_inconsistentAlertWasDisplayed)
        setInconsistentAlertWasDisplayed(false);
    // Kept for continueVerificationOf and verificationRefused, which redraw the status without new
    // properties.
    m_properties = properties;
    if (m_ravlodInitialized && m_backupState == 2 && inconsistent && !m_inconsistentAlertWasDisplayed)
        showInconsistentAlert();
}

void RVBackupPlanViewController::updateControlsForProperties(const RVDictionary &properties)
{
    using T = RVBackupPlanStatus::Tri;
    const bool connectedFlag = PlistValue::toBool(properties.value(QString::fromLatin1(BACKUPPLANPROPERTIES_CONNECTED)));
    const bool connected = RVBackupPlanStatus::isConnected(properties);
    const bool inconsistent = PlistValue::toBool(properties.value(QString::fromLatin1(BACKUPPLANPROPERTIES_ISINCONSISTENTBACKUP)));
    const quint32 errors = quint32(PlistValue::toUInt64(properties.value(QString::fromLatin1(BACKUPPLANPROPERTIES_BACKUPPLANERRORS))));
    m_notice = RVBackupPlanStatus::noticeText(errors);
    m_backupStatus->setToolTip(RVBackupPlanStatus::noticeToolTip(errors));

    // The badge marks a destination that is not connected, and also a connected one whose backup
    // is inconsistent; the tool tip below explains the second case.
    bool disconnectedPicture = !connected;
    if (connectedFlag && connected && inconsistent)
        disconnectedPicture = true;
    m_showsDisconnected = disconnectedPicture;
    if (!m_deviceImageNormal.isNull())
        m_destinationPicture->setPixmap(QPixmap::fromImage(disconnectedPicture ? m_deviceImageDisconnected : m_deviceImageNormal));
    m_destinationPicture->setToolTip(connectedFlag && inconsistent ? RVAppStrings::text(kInterruptedText) : QString());
    if (connected != m_deviceIsConnected) {
        m_deviceIsConnected = connected;
        Q_EMIT deviceConnectionStateChanged(connected);
    }

    const RVBackupPlanStatus::Line line =
        RVBackupPlanStatus::statusLine(properties, backupPlanDeviceInfo(), m_dontRetryItemsAvailable);
    // Without a change, the status text, transfer controls and indicator stay as they are; the
    // pictures, tool tips and connection signal above have been handled by then.
    if (!line.changes)
        return;
    if (line.failedFilesForm)
        showFailedFilesForm();
    else
        m_backupStatus->setText(verifyingText(line.text).toHtmlEscaped());
    if (line.hideTransferControls) {
        m_timeSizeStatus->hide();
        m_progress->hide();
        m_transferring->hide();
    }
    // A range of 0 to 0 makes Qt's progress bar run its busy animation, and 0 to 1 stops it. A
    // value that is neither On nor Off leaves the bar as it is, here and for its visibility below.
    if (line.animation == T::On)
        m_scanIndicator->setRange(0, 0);
    else if (line.animation == T::Off)
        m_scanIndicator->setRange(0, 1);
    if (line.indicatorVisible == T::On)
        m_scanIndicator->show();
    else if (line.indicatorVisible == T::Off)
        m_scanIndicator->hide();
}

// Shows the request at once, before properties report a scan. While m_verify is Asked,
// verifyingText keeps the same words, so an update that arrives before the scan starts does not
// bring back the old status text.
void RVBackupPlanViewController::verificationAsked()
{
    m_verify = Verify::Asked;
    m_backupStatus->setText(RVAppStrings::text("Verifying...").toHtmlEscaped());
    m_scanIndicator->setRange(0, 0);
    m_scanIndicator->show();
}

// Takes a verification over from another controller without changing that one. Nothing happens if
// the other has none or this one is already in one. An Asked state also sets the text and the
// indicator; for Scanning the state is enough, because the redraw from the kept properties, if
// there are any, does the rest.
void RVBackupPlanViewController::continueVerificationOf(const RVBackupPlanViewController &old)
{
    if (old.m_verify == Verify::None || m_verify != Verify::None)
        return;
    if (old.m_verify == Verify::Asked)
        verificationAsked();
    else
        m_verify = old.m_verify;
    if (!m_properties.isEmpty())
        updateControlsForProperties(m_properties);
}

void RVBackupPlanViewController::verificationRefused()
{
    // Cleared before the redraw, which would otherwise give "Verifying..." again.
    m_verify = Verify::None;
    if (!m_properties.isEmpty())
        updateControlsForProperties(m_properties);
}

QString RVBackupPlanViewController::verifyingText(const QString &line) const
{
    // The scan that verifies the plan says what it is for.
    const QString scanning = RVAppStrings::text("Scanning...");
    const QString processing = RVAppStrings::text("Processing scanned files...");
    if (m_verify == Verify::Asked)
        return RVAppStrings::text("Verifying...");
    if (m_verify == Verify::None)
        return line;
    // Just the leading words are exchanged and the rest is kept: "Scanning... 12" becomes
    // "Verifying... 12". The comparison is made with the translated texts, so it takes hold only
    // if the status line was built from the same strings; other lines pass unchanged.
    if (line.startsWith(scanning))
        return RVAppStrings::text("Verifying...") + line.mid(scanning.size());
    if (line == processing)
        return RVAppStrings::text("Verifying: processing scanned files...");
    return line;
}

QColor RVBackupPlanViewController::textColor() const
{
    return m_selected ? QColor(Qt::white) : QColor(Qt::black);
}

void RVBackupPlanViewController::showFailedFilesForm()
{
    const QString link = m_selected ? QStringLiteral("#ffffff") : QStringLiteral("#0000ff");
    // The link colour is written into the markup, so a palette change does not reach it. The three
    // values are filled in by one arg call, so a "%2" inside the notice is not taken for a
    // placeholder. The href must equal the name tested in onLinkActivated.
    m_backupStatus->setText(QStringLiteral("%1 <a href=\"noretryLink\" style=\"color:%2; text-decoration: underline;\">"
                                           "<small>%3</small></a>")
                                .arg(completedText().toHtmlEscaped(), link,
                                     RVAppStrings::text("(some files aren't backed up)").toHtmlEscaped()));
}

QString RVBackupPlanViewController::completedText() const
{
    const QString completed = RVAppStrings::text("Backup completed");
    return m_notice.isEmpty() ? completed : QStringLiteral("%1 (%2)").arg(completed, m_notice);
}

void RVBackupPlanViewController::onLinkActivated(const QString &link)
{
    // The click counts only while the backup is in state 2 and failed files are still flagged.
    // Clearing the flag takes the link away until backupFailedNoRetryNotification sets it again.
    if (link != QLatin1String("noretryLink") || m_backupState != 2 || !m_dontRetryItemsAvailable)
        return;
    m_dontRetryItemsAvailable = false;
    m_backupStatus->setText(completedText().toHtmlEscaped());
    Q_EMIT showLogRequested(backupPlanId());
}

void RVBackupPlanViewController::fileTransferNotification(const RVDictionary &transferInfo)
{
    if (m_removed)
        return;
    const QString path = PlistValue::toString(transferInfo.value(QString::fromLatin1(TRANSFERINFO_FILEPATH)));
    m_transferring->setText(RVAppStrings::text("Transferring \"%1\"").arg(path));
    m_transferring->show();
    const RVTransferProgress::Progress progress = m_transferProgress.update(transferInfo);
    // The bar starts from 0 when it was hidden, as it is before the first transfer and after a
    // status that hides the controls. isHidden is the right test: isVisible is also false while
    // the window is not shown, and would restart the bar at each notification.
    if (m_progress->isHidden()) {
        m_progress->setRange(0, 1000);
        m_progress->setValue(0);
        m_progress->show();
    }
    // The range of 1000 keeps one decimal of the percentage: 37.5 becomes 375.
    m_progress->setValue(int(progress.percent * 10));
    m_timeSizeStatus->setText(progress.text);
    m_timeSizeStatus->show();
    auto n = [&transferInfo](const char *key) { return PlistValue::toUInt64(transferInfo.value(QString::fromLatin1(key))); };
    m_itemsStored->setText(RVBackupPlanStatus::storedText(n(TRANSFERINFO_STOREDFILESCOUNT), n(TRANSFERINFO_STOREDFILESBYTES)));
    m_itemsPending->setText(RVBackupPlanStatus::pendingText(n(TRANSFERINFO_PENDINGFILESCOUNT), n(TRANSFERINFO_PENDINGFILESBYTES)));
}

void RVBackupPlanViewController::deviceFreeSpace(quint64 bytes)
{
    // A figure measured for a destination that is not there is replaced by the unknown mark, as in
    // updateBackupPlanProperties.
    m_destinationDiskFree->setText(RVBackupPlanStatus::freeSpaceText(m_freeSpaceKnown ? bytes : RVBackupPlanStatus::kUnknownFreeSpace));
}

void RVBackupPlanViewController::backupFailedNoRetryNotification()
{
    // In another state than 2 the flag just waits: the next properties pass it to statusLine,
    // which decides whether the link is shown.
    m_dontRetryItemsAvailable = true;
    if (m_backupState == 2)
        showFailedFilesForm();
}

void RVBackupPlanViewController::backupPlanWillBeRemoved()
{
    // From here on properties and transfer notifications are ignored, so late messages cannot
    // alter the view of a plan that is going away.
    m_removed = true;
    m_refreshTimer->stop();
}

void RVBackupPlanViewController::changeTextFieldColors(bool selected)
{
    m_selected = selected;
    QPalette palette = m_view->palette();
    // Inside a list the labels take the list's background role (Base) and so draw with Text,
    // not WindowText: both are set.
    palette.setColor(QPalette::WindowText, textColor());
    palette.setColor(QPalette::Text, textColor());
    for (QLabel *l : {m_backupStatus, m_lastUpdateTime, m_transferring, m_timeSizeStatus, m_itemsStored, m_itemsPending,
                      m_destinationDiskFree, m_arrow})
        l->setPalette(palette);
    // The link has its colour in its markup, so the text is built again for the new selection
    // state.
    if (m_dontRetryItemsAvailable && m_backupState == 2)
        showFailedFilesForm();
}

void RVBackupPlanViewController::setLastUpdateText()
{
    if (!m_lastUpdate.isValid())
        return;
    m_lastUpdateTime->setText(RVConversionUtilities::convertDateToCompactedString_prefix(
        m_lastUpdate, RVAppStrings::text("Last update "), m_clock()));
}

// The timer ticks every 5 seconds, but the text is rebuilt only when the date of m_clock differs
// from the last one checked, so a new day shows within one tick. A new update time does not wait
// for this, as updateBackupPlanProperties sets the text itself.
void RVBackupPlanViewController::refreshLastUpdateTimer()
{
    const qint64 day = m_clock().date().toJulianDay();
    if (day == m_checkedDay)
        return;
    m_checkedDay = day;
    setLastUpdateText();
}

QString RVBackupPlanViewController::interruptedBackupsPath()
{
    return NSCommonRavloLocations::expandTilde(NSCommonRavloLocations::ravloBrevaneUserSupportFolder())
        + QStringLiteral("/InterruptedBackups.plist");
}

// The file holds a dictionary whose "AlertWasDisplayed" array lists the ids of the plans already
// asked about. It is read anew at each call, since the controllers of other plans write to it too.
static RVArray shownList()
{
    const QVariant value = PropertyList::readFile(RVBackupPlanViewController::interruptedBackupsPath());
    return PlistValue::toArray(PlistValue::toDictionary(value).value(QStringLiteral("AlertWasDisplayed")));
}

bool RVBackupPlanViewController::inconsistentAlertWasDisplayedInFile() const
{
    return shownList().contains(QVariant(backupPlanId()));
}

void RVBackupPlanViewController::setInconsistentAlertWasDisplayed(bool shown)
{
    // Reads the list again right before writing, so the ids of other plans survive: [A] becomes
    // [A, B] when B is shown, and [B] when A is cleared. The file is rewritten with this one key,
    // so anything else stored in it would be lost.
    RVArray list = shownList();
    const QVariant id(backupPlanId());
    if (shown && !list.contains(id))
        list.append(id);
    if (!shown)
        list.removeAll(id);
    PropertyList::writeFileAtomically(interruptedBackupsPath(), RVDictionary{{QStringLiteral("AlertWasDisplayed"), list}});
    m_inconsistentAlertWasDisplayed = shown;
}

void RVBackupPlanViewController::showInconsistentAlert()
{
    // Marked before the box opens, because open() returns at once and properties keep arriving;
    // without the mark the next update would open a second box. The mark also stays after a "No".
    setInconsistentAlertWasDisplayed(true);
    auto *box = new RVMessageBox(QMessageBox::Question, RVAppStrings::text("Verification Recommended"), QMessageBox::Yes | QMessageBox::No,
                                m_view->window());
    box->setObjectName(QStringLiteral("verificationRecommended"));
    box->setInformativeText(RVAppStrings::text(
        "The backup was interrupted and errors might exist in the backed up data. To ensure that your data has been "
        "safely backed up it is highly recommended that you verify the backup plan. Would you like to verify now?"));
    box->button(QMessageBox::Yes)->setText(RVAppStrings::text("Yes"));
    box->button(QMessageBox::No)->setText(RVAppStrings::text("No"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Copied now, so the answer goes to the plan that was asked about even if m_info is replaced
    // while the box is open.
    const QString planId = backupPlanId();
    // With this as the context object, Qt drops the connection when the controller is destroyed,
    // so an answer given after that calls nothing. Any way of closing the box other than Yes asks
    // for no verification.
    connect(box, &QMessageBox::finished, this, [this, box, planId] {
        if (box->clickedButton() == box->button(QMessageBox::Yes))
            Q_EMIT verifyRequested(planId);
    });
    box->open();
}
