/*
 * Shows a sheet for editing the inclusions and exclusions of a plan and hands the result to a
 * callback. The constructor embeds the selection controller's view and fills it, then a background
 * thread reads the photo album data and the main thread updates the filters. onDone(), onCancel()
 * and windowShouldClose() each answer the callback, and m_answered, which they share with the
 * album refresh, marks that this has happened. deriveFlickrKeys() and filtersDiffer() work only on
 * their arguments.
 */
#include "app/Views/Setup/RVChangeFilesController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Views/Setup/RVItemSelectionController.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVHomeDirectoryFilter.h"
#include "kit/Filters/RViPhotoAlbumFilter.h"
#include "kit/Filters/RViPhotoAllAlbumsFilter.h"
#include "kit/Filters/RViPhotoFilter.h"
#include "platform/logging/RVLogger.h"

#include <QCoreApplication>
#include <QPointer>

#include <thread>

#include <QDialogButtonBox>
#include <QVBoxLayout>

RVChangeFilesController *RVChangeFilesController::changeFilesUsingInclusions(
    const RVBackupFilterArray &inclusions, const RVBackupFilterArray &exclusions, const RVDictionary &deviceInfo,
    qint64 diskFreeSize, QWidget *window, Target target, RVItemSelectionController *controller)
{
    auto *sheet = new RVChangeFilesController(inclusions, exclusions, deviceInfo, diskFreeSize, window, std::move(target),
                                              controller);
    sheet->showPanel();
    return sheet;
}

RVChangeFilesController::RVChangeFilesController(const RVBackupFilterArray &inclusions, const RVBackupFilterArray &exclusions,
                                                 const RVDictionary &deviceInfo, qint64 diskFreeSize, QWidget *window,
                                                 Target target, RVItemSelectionController *controller)
    : RVWindowController(window)
    , m_controller(controller)
    , m_deviceInfo(deviceInfo)
    , m_target(std::move(target))
{
    setObjectName(QStringLiteral("changeFilesPanel"));
    setWindowTitle(RVAppStrings::text("Change Backup Items"));
    QDialogButtonBox *buttons = doneCancelButtons([this] { onDone(); }, [this] { onCancel(); });
    auto *layout = new QVBoxLayout(this);
    QWidget *view = m_controller->selectItemsToBackupView();
    // The sheet becomes the view's parent and so destroys it with itself.
    view->setParent(this);
    layout->addWidget(view, 1);
    layout->addWidget(buttons);
    resize(640, 520);

    m_controller->setInclusions(inclusions);
    m_controller->setExclusions(exclusions);
    m_controller->setDiskFreeSize(diskFreeSize);
    // Started only after the filters and free space are set, so the statistics begin with the
    // selection shown.
    m_controller->startStatistics();
    refreshAlbumsInBackground(inclusions);
}

void RVChangeFilesController::refreshAlbumsInBackground(const RVBackupFilterArray &inclusions)
{
    // The library picks: children of the photo picks (groups) that are photo library filters.
    std::vector<std::shared_ptr<RViPhotoFilter>> libraries;
    std::vector<std::shared_ptr<RViPhotoAlbumProvider>> providers;
    for (const auto &filter : inclusions) {
        if (!filter)
            continue;
        for (const auto &child : filter->children()) {
            auto library = std::dynamic_pointer_cast<RViPhotoFilter>(child);
            if (!library)
                continue;
            libraries.push_back(library);
            // A library without a provider has nothing to read in the thread, but stays in
            // `libraries` and still gets its refreshAlbumsList() call.
            if (auto provider = library->albumProvider())
                providers.push_back(provider);
        }
    }
    if (libraries.empty())
        return;
    m_refreshingAlbums = true;
    QPointer<RVChangeFilesController> self(this);
    // Never joined: a library on a disk that stopped answering keeps nobody waiting. The
    // providers and filters stay alive with the thread.
    std::thread([self, libraries, providers] {
        for (const auto &provider : providers) {
            // Caught per provider, so one unreadable library does not keep the others from being
            // read. An exception leaving the thread function would end the whole process.
            try {
                provider->checkForChanges();
            } catch (const std::exception &e) {
                RVLOG_ERROR(QStringLiteral("Exception caught while reading the album data file: %1").arg(QString::fromUtf8(e.what())));
            } catch (...) {
                RVLOG_ERROR(QStringLiteral("Exception caught while reading the album data file."));
            }
        }
        QCoreApplication *application = QCoreApplication::instance();
        if (!application)
            return;
        // Posted to the application object, not to the sheet, because the sheet may be destroyed
        // while the thread reads. `self` is tested only inside the posted call, on the thread
        // where widgets live, so the sheet cannot vanish between test and use.
        QMetaObject::invokeMethod(application, [self, libraries] {
            if (!self)
                return; // the sheet went meanwhile
            self->m_refreshingAlbums = false;
            // Once the sheet has answered, the filters have been handed over or given up, so they
            // are no longer changed from here.
            if (self->m_answered)
                return;
            for (const auto &library : libraries)
                library->refreshAlbumsList();
            // The view shows the albums as they are now.
            self->m_controller->setInclusions(self->m_controller->inclusions());
            Q_EMIT self->albumsRefreshed();
        }, Qt::QueuedConnection);
    }).detach();
}

void RVChangeFilesController::onDone()
{
    m_controller->stopFileTally();
    // Taken once, so the Flickr keys and the callback are based on the same list.
    const RVBackupFilterArray inclusions = m_controller->inclusions();
    RVDictionary info = m_deviceInfo;
    if (PlistValue::toString(info.value(QStringLiteral("classId"))) == flickrClassId())
        info = deriveFlickrKeys(info, inclusions);
    // Set before the callback and closeWindow(), so that windowShouldClose() does not report a
    // cancel after this answer.
    m_answered = true;
    if (m_target)
        m_target(true, inclusions, m_controller->exclusions(), info);
    closeWindow();
}

void RVChangeFilesController::onCancel()
{
    m_controller->stopFileTally();
    m_answered = true;
    // The lists are empty because nothing is reported, not because nothing is selected: the
    // receiver has to look at the flag first.
    if (m_target)
        m_target(false, {}, {}, {});
    closeWindow();
}

bool RVChangeFilesController::windowShouldClose()
{
    // A close that came through neither button is answered as a cancel, so the opener is not left
    // waiting.
    if (!m_answered) {
        m_answered = true;
        m_controller->stopFileTally();
        if (m_target)
            m_target(false, {}, {}, {});
    }
    return true;
}

void RVChangeFilesController::done(int result)
{
    m_controller->stopFileTally();
    m_controller->close();
    // A controller that is not its own view's widget is owned here; the view goes with the sheet.
    if (!dynamic_cast<QWidget *>(m_controller)) {
        delete m_controller;
        m_controller = nullptr;
    }
    RVWindowController::done(result);
}

// Rewrites the three Flickr entries of the device settings from the inclusions. Only the first
// child of each group decides what the group means. A library group with album 7 active and album
// 9 inactive, next to a group for folder /a, gives album ids [7], smartpick true and folders [/a];
// adding an all-albums group removes the id list again.
RVDictionary RVChangeFilesController::deriveFlickrKeys(const RVDictionary &deviceInfo, const RVBackupFilterArray &inclusions)
{
    RVDictionary info = deviceInfo;
    RVArray folders;
    bool librarySelected = false;
    bool allAlbums = false;
    bool albumsGiven = false;
    for (const auto &filter : inclusions) {
        if (!filter || filter->children().empty())
            continue;
        const RVBackupFilterPtr first = filter->children().front();
        if (!first)
            continue;
        const QString cls = first->filterClassId();
        if (cls == RViPhotoFilter::classId()) {
            librarySelected = true;
            RVArray ids;
            // Inactive albums are left out. If none is active, an empty list is stored, which
            // differs from having no list at all.
            for (const auto &album : first->children())
                if (album && album->isActive())
                    if (auto *a = dynamic_cast<RViPhotoAlbumFilter *>(album.get()))
                        ids.append(a->iPhotoAlbumId());
            info.insert(QStringLiteral("flickriPhotoAlbumIds"), ids);
            albumsGiven = true;
        }
        if (cls == RViPhotoAllAlbumsFilter::classId()) {
            librarySelected = true;
            allAlbums = true;
        }
        // The static_cast relies on the class id comparison just made.
        if (cls == RVDirectoryFilter::classId())
            folders.append(static_cast<RVDirectoryFilter *>(first.get())->directory());
        // This pick is recognised by its instance id and not its class. Its folder is joined from
        // two parts: "/Users/me" and "Pictures" give "/Users/me/Pictures".
        if (first->instanceId() == QLatin1String("BD8AA02B-9DD4-4D13-A995-73DB59E27378"))
            if (auto *home = dynamic_cast<RVHomeDirectoryFilter *>(first.get()))
                folders.append(home->directory() + QLatin1Char('/') + home->relPath());
    }
    info.insert(QStringLiteral("flickriPhotoSmartpickSelected"), librarySelected);
    // All albums wanted, or no library pick any more: no list of albums remains.
    if (allAlbums || !albumsGiven)
        info.remove(QStringLiteral("flickriPhotoAlbumIds"));
    info.insert(QStringLiteral("flickrFolders"), folders);
    return info;
}

// Drops the entries that only serve display, at every level of children, so that a changed name or
// icon does not count as a changed filter. It works on its own copy; the stored dictionary stays
// as it is.
static RVDictionary essentialFilter(RVDictionary d)
{
    for (const char *key : {"name", "longDescription", "iconData"})
        d.remove(QString::fromLatin1(key));
    if (d.contains(QStringLiteral("children"))) {
        RVArray children;
        for (const QVariant &c : PlistValue::toArray(d.value(QStringLiteral("children"))))
            children.append(essentialFilter(PlistValue::toDictionary(c)));
        d.insert(QStringLiteral("children"), children);
    }
    return d;
}

// Compares both sides as sorted lists of text descriptions. Duplicates count: [X, X] differs from
// [X]. Only the top level is sorted, so children in another order make a difference. Null filters
// are skipped.
bool RVChangeFilesController::filtersDiffer(const RVArray &stored, const RVBackupFilterArray &filters)
{
    // In any order: the views sort what they show.
    QStringList a, b;
    for (const QVariant &v : stored)
        a << PlistValue::describe(essentialFilter(PlistValue::toDictionary(v)));
    for (const auto &f : filters)
        if (f)
            b << PlistValue::describe(essentialFilter(f->toDictionary(false)));
    a.sort();
    b.sort();
    return a != b;
}
