/*
 * Presents the one-click offer: it picks the mounted volume with the most free space, shows how
 * much there is to back up and how much fits, and forwards the two buttons as signals. The
 * constructor loads the filters and builds the widgets; start() then chooses the destination,
 * fills in the texts and launches a file tally, which a timer polls until stop(). Sizes reach the
 * screen through the filters themselves, which the tally receives and sourceSize() adds up.
 * start() may be repeated, since it first ends the previous count.
 */
#include "app/Views/OneClick/RVOneClickBackupViewController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVConversionUtilities.h"
#include "app/Utils/RVApplicationSupport.h"
#include "app/Utils/Services/RVAttachableHardDrive.h"
#include "app/Views/OneClick/RVOneClickExclusionsController.h"
#include "app/Views/OneClick/RVOneClickFileTally.h"
#include "kit/Filters/RVFiltersFactory.h"
#include "platform/logging/RVLogger.h"
#include "platform/plist/PropertyList.h"
#include "uikit/NSCatImage.h"

#include <QDir>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {

std::unique_ptr<RVOneClickBackupViewController::Tally> fileTally()
{
    return std::make_unique<RVOneClickFileTally>();
}

// One maker shared by all controllers, held in a local static so that it is ready at first use
// whatever the initialization order of other files.
RVOneClickBackupViewController::TallyMaker &tallyMaker()
{
    static RVOneClickBackupViewController::TallyMaker maker = fileTally;
    return maker;
}

// Serves the log only: two volumes give "(/media/a, /media/b)", none gives "()".
QString mountPaths(const RVArray &volumes)
{
    QStringList paths;
    for (const QVariant &v : volumes)
        paths.append(v.toMap().value(QString::fromLatin1(RV_ATTACHEABLEHARDDRIVE_VOLUMEPATH)).toString());
    return QStringLiteral("(") + paths.join(QStringLiteral(", ")) + QStringLiteral(")");
}

QPixmap themed(const char *name, QStyle::StandardPixmap fallback, QWidget *widget)
{
    // A desktop theme may lack the named icon; the widget style's standard picture then takes its
    // place.
    QIcon icon = NSCatImage::themeIcon(QString::fromLatin1(name));
    if (icon.isNull())
        icon = widget->style()->standardIcon(fallback);
    return icon.pixmap(64, 64);
}

} // namespace

void RVOneClickBackupViewController::setTallyMaker(TallyMaker maker)
{
    // An empty maker restores the normal file tally, so the stored function is never empty. A
    // change takes effect at a controller's next start().
    tallyMaker() = maker ? std::move(maker) : TallyMaker(fileTally);
}

RVOneClickBackupViewController::RVOneClickBackupViewController(
    const QList<std::shared_ptr<RVAttachableDevice>> &connectedDevices, const QList<std::shared_ptr<RVNetService>> &NASDevices,
    QObject *parent)
    : QObject(parent)
    , m_connectedDevices(connectedDevices)
    , m_NASDevices(NASDevices)
    , m_inclusions(defaultInclusions())
    , m_exclusions(defaultExclusions())
{
    // The view has no parent here. The page puts it into its own layout, yet this controller still
    // deletes it in its destructor.
    m_view = new QWidget;
    m_view->setObjectName(QStringLiteral("oneClickBackupView"));
    m_sourceImage = new QLabel(m_view);
    m_destinationImage = new QLabel(m_view);
    m_sourceSizeText = new QLabel(m_view);
    m_sourceSizeText->setObjectName(QStringLiteral("sourceSizeText"));
    m_destinationFreeSpaceText = new QLabel(m_view);
    m_destinationFreeSpaceText->setObjectName(QStringLiteral("destinationFreeSpaceText"));
    m_info = new QLabel(m_view);
    m_info->setObjectName(QStringLiteral("infoTextField"));
    m_info->setWordWrap(true);
    m_info->setTextFormat(Qt::RichText);
    m_info->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_scanningText = new QLabel(RVAppStrings::text("Counting your files..."), m_view);
    m_scanningText->setObjectName(QStringLiteral("scanningText"));
    m_scanningProgress = new QProgressBar(m_view);
    m_scanningProgress->setObjectName(QStringLiteral("scanningProgress"));
    // An empty range turns the bar into a busy indicator, as the total is unknown while counting.
    m_scanningProgress->setRange(0, 0);
    m_scanningProgress->setTextVisible(false);
    m_scanningProgress->setFixedWidth(120);
    // Hidden until statisticsUpdateTimer() finds a count in progress.
    m_scanningText->hide();
    m_scanningProgress->hide();
    m_backupAll = new QPushButton(RVAppStrings::text("Back Up All Files"), m_view);
    m_backupAll->setObjectName(QStringLiteral("backupAllFilesButton"));
    m_customize = new QPushButton(RVAppStrings::text("Customize..."), m_view);
    m_customize->setObjectName(QStringLiteral("customizeBackupButton"));
    // Both clicks are only passed on as signals; making a plan or changing the page is left to the
    // receiver.
    connect(m_backupAll, &QPushButton::clicked, this, &RVOneClickBackupViewController::oneClickBackupAllFiles);
    connect(m_customize, &QPushButton::clicked, this, &RVOneClickBackupViewController::oneClickCustomizeBackup);
    // The link's target is not looked at, because the text holds a single link. A second one would
    // open the same panel.
    connect(m_info, &QLabel::linkActivated, this, [this] { textFieldClickedOnLink(); });

    auto *title = new QLabel(RVAppStrings::text("Back up everything with one click"), m_view);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    title->setFont(bold);
    auto *arrow = new QLabel(QStringLiteral("\u2192"), m_view);
    QFont big = arrow->font();
    big.setPointSizeF(big.pointSizeF() * 3);
    arrow->setFont(big);
    auto *pictures = new QHBoxLayout;
    pictures->addStretch(1);
    pictures->addWidget(m_sourceImage);
    pictures->addSpacing(24);
    pictures->addWidget(arrow);
    pictures->addSpacing(24);
    pictures->addWidget(m_destinationImage);
    pictures->addStretch(1);
    auto *scanning = new QHBoxLayout;
    scanning->addStretch(1);
    scanning->addWidget(m_scanningProgress);
    scanning->addWidget(m_scanningText);
    scanning->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_customize);
    buttons->addWidget(m_backupAll);
    auto *layout = new QVBoxLayout(m_view);
    layout->addWidget(title);
    layout->addLayout(pictures);
    layout->addWidget(m_sourceSizeText, 0, Qt::AlignHCenter);
    layout->addWidget(m_destinationFreeSpaceText, 0, Qt::AlignHCenter);
    layout->addLayout(scanning);
    layout->addSpacing(8);
    layout->addWidget(m_info);
    layout->addStretch(1);
    layout->addLayout(buttons);
}

RVOneClickBackupViewController::~RVOneClickBackupViewController()
{
    // Must come before the view is deleted: stop() makes a last update of the labels and progress
    // bar, which belong to the view.
    stop();
    delete m_view;
}

// Collects the candidates with attached drives ahead of network ones. Devices that are not hard
// drives, and null entries, fail the cast and are skipped. Both lists are logged at each call,
// including those made through hasValidMountedVolumes().
RVArray RVOneClickBackupViewController::destinationMountedVolumes() const
{
    RVArray devices;
    for (const auto &device : m_connectedDevices)
        if (auto drive = std::dynamic_pointer_cast<RVAttachableHardDrive>(device))
            devices += drive->mountedVolumes();
    RVArray nas;
    for (const auto &service : m_NASDevices)
        if (service)
            nas += service->mountedVolumes;
    RVLOG_INFO(QStringLiteral("Devices mount paths : %1").arg(mountPaths(devices)));
    RVLOG_INFO(QStringLiteral("NAS devices mount paths : %1").arg(mountPaths(nas)));
    return devices + nas;
}

RVDictionary RVOneClickBackupViewController::maxFreeSpaceFromMountedVolumes(const RVArray &volumes, quint64 *freeSpace)
{
    return RVAttachableHardDrive::maxFreeSpaceVolume(volumes, freeSpace);
}

bool RVOneClickBackupViewController::hasValidMountedVolumes() const
{
    // Starts at zero so that an empty list counts as invalid; a volume with no free space is no
    // valid destination either.
    quint64 free = 0;
    maxFreeSpaceFromMountedVolumes(destinationMountedVolumes(), &free);
    return free > 0;
}

// Reads the named plist again at each call and answers the first filter whose id matches, ignoring
// case. A root without a "filters" list leaves nothing to loop over, so it gives null just as an
// unknown id does, and callers must test for it.
RVBackupFilterPtr RVOneClickBackupViewController::filterByInstanceId(const QString &instanceId, const QString &resourceName,
                                                                     const QString &resourceFolder)
{
    const QString folder = resourceFolder.isEmpty() ? RVApplicationSupport::resourceFolder() : resourceFolder;
    const QString path = QDir(folder).filePath(resourceName + QStringLiteral(".plist"));
    QString error;
    const QVariant root = PropertyList::readFile(path, &error);
    const QVariantList filters = root.toMap().value(QStringLiteral("filters")).toList();
    for (const QVariant &entry : filters) {
        RVBackupFilterPtr filter = RVFiltersFactory::sharedInstance().instanceFromDictionary(entry.toMap());
        // An entry the factory makes no filter from is passed over, and the search continues.
        if (filter && filter->instanceId().compare(instanceId, Qt::CaseInsensitive) == 0)
            return filter;
    }
    return nullptr;
}

RVBackupFilterArray RVOneClickBackupViewController::defaultInclusions(const QString &resourceFolder)
{
    RVBackupFilterArray list;
    if (RVBackupFilterPtr filter =
            filterByInstanceId(QStringLiteral("CF3B6489-3F1B-4FDA-81EF-2A697DE1548B"), QStringLiteral("SmartPicks"), resourceFolder)) {
        // Direction and activity are set here, so what the file says about them does not matter. A
        // missing filter leaves the list empty.
        filter->setIsInclusion(true);
        filter->setIsActive(true);
        list.push_back(filter);
    }
    return list;
}

RVBackupFilterArray RVOneClickBackupViewController::defaultExclusions(const QString &resourceFolder)
{
    RVBackupFilterArray list;
    // The order matters: if the first id is missing the list is empty, even when the second
    // exists; if only the second is missing, it holds one filter.
    for (const char *id : {"E5470517-3DDD-48F5-A08F-7554564BE056", "59A80F3F-82AB-4E1B-A5AD-512D662C9BAF"}) {
        RVBackupFilterPtr filter = filterByInstanceId(QString::fromLatin1(id), QStringLiteral("Exclusions"), resourceFolder);
        if (!filter)
            break; // the list ends at the first one missing
        filter->setIsInclusion(false);
        filter->setIsActive(true);
        list.push_back(filter);
    }
    return list;
}

// The sum comes from the filters and not from the tally, so the figure remains available after
// stop() has dropped the tally.
quint64 RVOneClickBackupViewController::sourceSize() const
{
    quint64 total = 0;
    for (const RVBackupFilterPtr &filter : m_inclusions)
        if (filter)
            total += quint64(qMax<int64_t>(0, filter->fileTallyTotalSize()));
    return total;
}

void RVOneClickBackupViewController::updateSourceSizeText()
{
    m_sourceSizeText->setText(RVAppStrings::text("You have %1 of files eligible to backup")
                                  .arg(RVConversionUtilities::dataSizeToString(double(sourceSize()))));
}

void RVOneClickBackupViewController::start()
{
    // The volumes are asked for again at each start, so the choice does not rest on what was found
    // when the controller was made.
    const RVArray candidates = destinationMountedVolumes();
    quint64 free = 0;
    const RVDictionary chosen = maxFreeSpaceFromMountedVolumes(candidates, &free);
    m_destinationFreeSpace = free;
    m_destinationMountPath = chosen.value(QString::fromLatin1(RV_ATTACHEABLEHARDDRIVE_VOLUMEPATH)).toString();
    // The candidates were joined into one list, so the chosen path is looked up among the network
    // volumes to tell where it came from. The answer decides only which picture is shown.
    m_destinationIsNetwork = false;
    for (const auto &service : m_NASDevices)
        if (service)
            for (const QVariant &v : service->mountedVolumes)
                if (v.toMap().value(QString::fromLatin1(RV_ATTACHEABLEHARDDRIVE_VOLUMEPATH)).toString() == m_destinationMountPath)
                    m_destinationIsNetwork = true;

    m_sourceImage->setPixmap(themed("user-home", QStyle::SP_DirHomeIcon, m_view));
    m_destinationImage->setPixmap(m_destinationIsNetwork ? themed("network-server", QStyle::SP_DriveNetIcon, m_view)
                                                         : themed("drive-removable-media", QStyle::SP_DriveHDIcon, m_view));
    m_destinationImage->setToolTip(m_destinationMountPath);
    updateSourceSizeText();
    if (m_destinationMountPath.isEmpty())
        m_destinationFreeSpaceText->setText(RVAppStrings::text("No external storage with free space was found."));
    else
        m_destinationFreeSpaceText->setText(RVAppStrings::text("Store %1 of data on your External Storage")
                                                .arg(RVConversionUtilities::dataSizeToString(double(m_destinationFreeSpace))));
    const QString link = RVAppStrings::text("Click here to see the files Ravlo Backup will not backup.");
    // The label shows rich text, so both translated sentences are escaped before the link markup
    // is added; a "<" or "&" in a translation then appears as written.
    m_info->setText(RVAppStrings::text("With a simple click of a button Ravlo Backup can backup photos, music, video, "
                                       "documents, and all other data from your computer to your External Storage.")
                        .toHtmlEscaped()
                    + QStringLiteral(" <a href=\"exclusionsLink\" style=\"color:#1a4fd6; text-decoration:underline;\"><small>")
                    + link.toHtmlEscaped() + QStringLiteral("</small></a>"));

    // Never a plan without a destination.
    m_backupAll->setEnabled(!m_destinationMountPath.isEmpty());
    int attached = 0;
    for (const auto &device : m_connectedDevices)
        if (device)
            ++attached;
    // Accepting is preselected only when the choice is clear. One attached device with a
    // destination makes it the back-up button; two devices, network drives alone, or a disabled
    // back-up button make it Customize.
    QPushButton *preferred = attached == 1 && m_backupAll->isEnabled() ? m_backupAll : m_customize;
    // Both buttons are set explicitly, since a repeated start() may reverse an earlier choice.
    m_backupAll->setDefault(preferred == m_backupAll);
    m_customize->setDefault(preferred == m_customize);
    preferred->setFocus();

    // Ends an earlier count before new objects are made. Otherwise the old timer would keep
    // ticking as a child of this controller, with its pointer overwritten.
    stop();
    if (tallyMaker())
        m_fileTally = tallyMaker()();
    // A maker may return null; the page then works without a count and the progress row stays
    // hidden.
    if (m_fileTally) {
        // The volume's own files are never counted, as the daemon never backs them up.
        if (!m_destinationMountPath.isEmpty())
            m_fileTally->setSkippedFolders({m_destinationMountPath});
        // No further call is made to the tally before its state is polled, so the skipped folder
        // has to be set ahead of this one.
        m_fileTally->setInclusions(m_inclusions, m_exclusions);
    }
    m_statisticsUpdateTimer = new QTimer(this);
    m_statisticsUpdateTimer->setInterval(2000);
    connect(m_statisticsUpdateTimer, &QTimer::timeout, this, &RVOneClickBackupViewController::statisticsUpdateTimer);
    m_statisticsUpdateTimer->start();
    // A first look right away, so that the progress row does not wait two seconds for the first
    // tick.
    statisticsUpdateTimer();
}

// Polls the tally and brings the size text and progress row into line with it. The flag remembers
// whether the row is shown, so widgets are touched only when counting begins or ends.
void RVOneClickBackupViewController::statisticsUpdateTimer()
{
    const bool scanning = m_fileTally && m_fileTally->isScanning();
    // Also after a count that ended before the first look, so its figure is shown.
    if (m_fileTally)
        updateSourceSizeText();
    if (scanning) {
        if (!m_isScanAnimationRunning) {
            m_scanningProgress->show();
            m_scanningText->show();
            m_isScanAnimationRunning = true;
        }
    } else if (m_isScanAnimationRunning) {
        m_scanningProgress->hide();
        m_scanningText->hide();
        m_isScanAnimationRunning = false;
    }
}

// Can be called at any time and repeatedly, as both parts are skipped once their pointers are
// null.
void RVOneClickBackupViewController::stop()
{
    if (m_fileTally) {
        // The jobs are stopped before the tally is destroyed, and the filters keep the sizes
        // counted so far.
        m_fileTally->stopAllTallyJobs();
        m_fileTally.reset();
    }
    if (m_statisticsUpdateTimer) {
        // With the tally gone this finds no scan running, so it hides the progress row and clears
        // the flag. Without it, a stop in mid-count would leave the row visible.
        statisticsUpdateTimer();
        // Deleted directly, which is possible because the timer's own slot never calls stop().
        delete m_statisticsUpdateTimer;
        m_statisticsUpdateTimer = nullptr;
    }
}

RVOneClickExclusionsController *RVOneClickBackupViewController::textFieldClickedOnLink()
{
    // The panel gets the same exclusion filters that the tally uses. Without a view it has no
    // parent window.
    return RVOneClickExclusionsController::displayExclusionsPanel(m_view ? m_view->window() : nullptr, m_exclusions);
}
