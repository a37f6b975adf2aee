// The photo part of a plan: photo libraries of its filters, and which photos a plan to the
// first photo service takes.
#include "daemon/BackupPlan/RVBackupPlan.h"

#include "kit/Filters/RViPhotoAllAlbumsFilter.h"
#include "kit/Filters/RViPhotoFilter.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/filemanagers/RVFlickrTargetFileManager.h"
#include "kit/info/RVFileItem.h"
#include "kit/iphoto/RViPhotoAlbumProvider.h"
#include "platform/logging/RVLogger.h"
#include "platform/notifications/RVNotificationCenter.h"

#include <QDateTime>

#include <algorithm>

namespace {

const QString kFlickrClassId = QStringLiteral("D920133B-313A-4D0C-B48A-B72223F7C711");

// Walks the filter tree depth first, a filter before its children, so the libraries come out in
// the order they are named and the caller can take the front one as the first. A null filter adds
// nothing.
void collectLibraries(const RVBackupFilterPtr &filter, uid_t uid, gid_t gid,
                      std::vector<std::shared_ptr<RViPhotoAlbumProvider>> &out)
{
    if (!filter)
        return;
    std::shared_ptr<RViPhotoAlbumProvider> provider;
    if (auto library = std::dynamic_pointer_cast<RViPhotoFilter>(filter)) {
        // The owner is set before the provider is asked for, because providers are bound to the
        // owner whose library they read.
        library->setOwner(uid, gid);
        provider = library->albumProvider();
    } else if (auto all = std::dynamic_pointer_cast<RViPhotoAllAlbumsFilter>(filter)) {
        all->setOwner(uid, gid);
        provider = all->albumProvider();
    }
    // Filters that share one provider add it once; a second entry would later register a second
    // observer and ask for two full scans per change.
    if (provider && std::find(out.begin(), out.end(), provider) == out.end())
        out.push_back(provider);
    for (const auto &child : filter->children())
        collectLibraries(child, uid, gid, out);
}

std::shared_ptr<RVFlickrTargetFileManager> flickrManagerOf(const std::shared_ptr<RVGenericDevice> &device)
{
    return device ? std::dynamic_pointer_cast<RVFlickrTargetFileManager>(device->deviceFileManager()) : nullptr;
}

double secondsSinceReferenceDate()
{
    // 978307200 is 11323 days of 86400 seconds, the span from the start of 1970 to the start of
    // 2001 in UTC, so the result counts from 2001.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
}

} // namespace

bool RVBackupPlan::isFlickrPlan() const
{
    const auto dev = device();
    return dev && dev->classId() == kFlickrClassId;
}

void RVBackupPlan::bindPhotoLibraries(const RVBackupFilterArray &filters)
{
    std::vector<std::shared_ptr<RViPhotoAlbumProvider>> libraries;
    for (const auto &filter : filters)
        collectLibraries(filter, uid(), gid(), libraries);
    // Must come before the lock below: it takes m_filterLock itself, and that mutex is not
    // recursive. It also drops the former observers, so binding again does not double them.
    stopWatchingPhotoLibraries();
    std::lock_guard lock(m_filterLock);
    m_photoLibraries = libraries;
    const auto manager = flickrManagerOf(device());
    if (!manager)
        return;
    // One library per plan feeds titles, keywords and album photosets: the first one named.
    manager->setAlbumProvider(libraries.empty() ? nullptr : libraries.front());
    // The callback holds a bare pointer to the plan, so the observers have to be removed before
    // the plan goes away.
    for (const auto &library : libraries)
        m_photoLibraryObservers.push_back(RVNotificationCenter::defaultCenter().addObserver(
            QLatin1String(RViPhotoAlbumDataChangedNotification), library.get(), [this](const RVNotification &) {
                RVLOG_INFO(QStringLiteral("The photo library of backup plan \"%1\" changed; a full scan follows").arg(name()));
                scheduleFullScan();
            }));
}

void RVBackupPlan::stopWatchingPhotoLibraries()
{
    std::vector<quint64> observers;
    {
        std::lock_guard lock(m_filterLock);
        // Swapping empties the member under the lock, so a repeated call finds no tokens and each
        // one is removed once, with the lock already released.
        observers.swap(m_photoLibraryObservers);
    }
    for (const quint64 token : observers)
        RVNotificationCenter::defaultCenter().removeObserver(token);
}

bool RVBackupPlan::acceptsFlickrPhoto(RVFileItem &item, const QString &path)
{
    const auto manager = flickrManagerOf(device());
    if (!manager)
        return false;
    RViPhotoMapping &mapping = manager->iPhotoMapping();
    if (!mapping.isLoaded())
        return false;
    const auto library = manager->albumProvider();
    QList<qint64> ids;
    double metadataTime = -1;
    if (library) {
        ids = library->albumIdsContainingPath(path, QLatin1String(RViPhotoMediaType_Image), manager->selectediPhotoAlbumIds());
        metadataTime = library->lastModificationDateOfPhotoMetadataForPath(path);
    }
    const double fileTime = item.lastModifiedDate();
    mapping.setNewModifiedFileDate(fileTime, path);
    mapping.setNewModifiedMetadataDate(metadataTime, path);
    double newTime = 0;
    // Same albums: a photo unchanged in file and metadata is refused, otherwise the later time
    // counts, so file time 100 and metadata time 250 give 250. Without a library the metadata time
    // stays -1 and a file time of 100 wins.
    if (mapping.sameAlbumIds(ids, path)) {
        if (!mapping.fileWasModifiedAtPath(path, nullptr, nullptr))
            return false;
        newTime = std::max(fileTime, metadataTime);
    } else {
        mapping.setNewAlbumIds(ids, path);
        // A change of albums need not move either time, so the current time is what makes the
        // catalog see the photo as changed.
        newTime = secondsSinceReferenceDate();
    }
    mapping.setNewModifiedDate(newTime, path);
    item.setLastModifiedDate(newTime);
    return true;
}

void RVBackupPlan::storePhotoMapping()
{
    if (const auto manager = flickrManagerOf(device()))
        manager->iPhotoMapping().store();
}
