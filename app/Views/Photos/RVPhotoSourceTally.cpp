/*
 * Counts what each source group would send, on one detached thread per distinct group content.
 * setInclusions maps each group instance to a signature and starts a thread for signatures not
 * known yet; the thread runs countGroup on its own copy and posts the result to the application
 * object's thread, which stores it and emits updated(). The members have no lock, so the tally
 * must be used on that same thread; workers share only the stop flag with it. Replacing that flag
 * is how late results of stopped counts are recognised.
 */
#include "RVPhotoSourceTally.h"

#include "kit/Filters/RVBackupFilterItem.h"
#include "kit/Filters/RVFiltersFactory.h"
#include "kit/Filters/RViPhotoAlbumFilter.h"
#include "kit/Filters/RViPhotoFilter.h"
#include "kit/iphoto/RViPhotoAlbumProvider.h"
#include "platform/logging/RVLogger.h"
#include "platform/plist/PropertyList.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <thread>

namespace {

// The added slash limits the match to whole path components: "/proc" and "/proc/1" match,
// "/process" does not.
bool isSystemTree(const QString &path)
{
    for (const char *prefix : {"/proc", "/sys", "/dev"}) {
        const QLatin1String p(prefix);
        if (path == p || path.startsWith(p + QLatin1Char('/')))
            return true;
    }
    return false;
}

// Whether the group takes the file (a filter that fails on it does not).
bool groupSends(const RVBackupFilterPtr &group, const QFileInfo &file)
{
    const RVBackupFilterItem item =
        RVBackupFilterItem::fileItem(file.absolutePath(), file.fileName(), static_cast<uint64_t>(file.size()));
    try {
        return group->acceptsItem(item) == RVFilterInclude;
    } catch (...) {
        return false;
    }
}

// The photos of the active albums that the group sends: each file once, however many albums or
// keys name it, only what the group accepts (pictures, not movies; the site's file types) and
// only files that are there.
RVPhotoSourceTally::Count countLibrary(const RVBackupFilterPtr &group, const RViPhotoFilter &library,
                                       const std::atomic<bool> &stop)
{
    RVPhotoSourceTally::Count count;
    const auto provider = library.albumProvider();
    if (!provider)
        return count;
    // A photo can repeat by key, when albums share it, or by path, when two keys lead to one file.
    // Two keys for a 2 MB /p/a.jpg give files = 1 and bytes = 2 MB.
    QSet<QString> seenKeys;
    QSet<QString> seenFiles;
    for (const RVBackupFilterPtr &child : library.children()) {
        const auto album = std::dynamic_pointer_cast<RViPhotoAlbumFilter>(child);
        if (!album || !album->isActive())
            continue;
        const auto data = provider->iPhotoAlbumForAlbumId(album->iPhotoAlbumId());
        if (!data)
            continue;
        for (const QString &key : data->keyList()) {
            if (stop)
                return count;
            if (seenKeys.contains(key))
                continue;
            seenKeys.insert(key);
            const auto info = provider->fileInfoForPhotoWithKey(key);
            if (!info)
                continue;
            const QFileInfo file(PlistValue::toString(info->value(QStringLiteral("ImagePath"))));
            if (seenFiles.contains(file.absoluteFilePath()) || !file.isFile())
                continue;
            if (!groupSends(group, file))
                continue;
            seenFiles.insert(file.absoluteFilePath());
            ++count.files;
            count.bytes += file.size();   // follows links, as the photo's own file
        }
    }
    return count;
}

} // namespace

RVPhotoSourceTally::RVPhotoSourceTally(QObject *parent)
    : QObject(parent), m_stop(std::make_shared<std::atomic<bool>>(false))
{
}

RVPhotoSourceTally::~RVPhotoSourceTally()
{
    // Running threads are told to stop but not waited for; a result that arrives later finds its
    // guard null and is dropped.
    stopAllTallyJobs();
}

QString RVPhotoSourceTally::signatureOf(const RVBackupFilterPtr &group)
{
    return group ? QString::fromUtf8(PropertyList::toXml(group->toDictionary(false))) : QString();
}

RVPhotoSourceTally::Count RVPhotoSourceTally::countGroup(const RVBackupFilterPtr &group, const std::atomic<bool> &stop)
{
    Count count;
    if (!group)
        return count;
    // The library is recognised only as the first child, where wrapSources puts the source. Its
    // files come from the albums, not from a directory walk.
    if (!group->children().empty()) {
        if (const auto library = std::dynamic_pointer_cast<RViPhotoFilter>(group->children().front())) {
            count = countLibrary(group, *library, stop);
            count.done = !stop;
            return count;
        }
    }
    QSet<QString> roots;
    for (const QString &root : group->rootDirectories()) {
        if (roots.contains(root) || isSystemTree(root))
            continue;
        roots.insert(root);
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            if (stop)
                return count;
            const QString path = it.next();
            // A root such as "/" passes the check above, so files met below the system trees are
            // dropped here one by one.
            if (isSystemTree(path))
                continue;
            const QFileInfo info = it.fileInfo();
            if (!groupSends(group, info))
                continue;
            ++count.files;
            count.bytes += info.size();
        }
    }
    count.done = !stop;
    return count;
}

void RVPhotoSourceTally::setInclusions(const RVBackupFilterArray &groups)
{
    // Only the instance mapping is rebuilt. Finished counts stay for reuse, and running counts of
    // groups no longer listed go on.
    m_signatureOfInstance.clear();
    for (const RVBackupFilterPtr &group : groups) {
        if (!group)
            continue;
        const QString signature = signatureOf(group);
        m_signatureOfInstance.insert(group->instanceId(), signature);
        if (m_counts.contains(signature))
            continue;
        // The empty entry goes in before the thread starts, so a second group with the same
        // signature finds it and starts no second count.
        m_counts.insert(signature, Count());
        // The count works on its own copy: the list here may change meanwhile.
        const RVBackupFilterPtr copy = RVFiltersFactory::sharedInstance().instanceFromDictionary(group->toDictionary(false));
        if (!copy) {
            m_counts[signature].done = true;
            continue;
        }
        if (auto library = copy->children().empty() ? nullptr : std::dynamic_pointer_cast<RViPhotoFilter>(copy->children().front()))
            library->setOwner(::getuid(), ::getgid());
        ++m_running;
        // The thread keeps its own reference to the flag, which therefore outlives the tally and
        // any replacement of m_stop.
        const auto stop = m_stop;
        QPointer<RVPhotoSourceTally> guard(this);
        std::thread([guard, copy, stop, signature] {
            Count count;
            // An exception leaving the thread function would terminate the process. A failed count
            // ends as zero files with done set, so it does not look pending.
            try {
                count = countGroup(copy, *stop);
            } catch (...) {
                RVLOG_ERROR(QStringLiteral("counting a photo source failed"));
                count.done = true;
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, stop, signature, count] {
                    // A different m_stop means this count was stopped after it began. m_running
                    // was reset to 0 then, so the decrement below would take it to -1.
                    if (!guard || guard->m_stop != stop)
                        return;
                    --guard->m_running;
                    guard->m_counts.insert(signature, count);
                    Q_EMIT guard->updated();
                },
                Qt::QueuedConnection);
        }).detach();
    }
}

RVPhotoSourceTally::Count RVPhotoSourceTally::countFor(const RVBackupFilterPtr &group) const
{
    if (!group)
        return {};
    // The signature recorded by setInclusions is used, not a fresh one: a group changed since then
    // still shows its old count until it is set again.
    return m_counts.value(m_signatureOfInstance.value(group->instanceId()));
}

bool RVPhotoSourceTally::isScanning() const
{
    return m_running > 0;
}

void RVPhotoSourceTally::stopAllTallyJobs()
{
    // The old flag is raised first, then replaced: its threads still hold it and stop, while
    // counts started later get a fresh flag that is false.
    m_stop->store(true);
    m_stop = std::make_shared<std::atomic<bool>>(false);
    // Counts that were stopped are made again when their sources are set again.
    for (auto it = m_counts.begin(); it != m_counts.end();) {
        if (!it->done)
            it = m_counts.erase(it);
        else
            ++it;
    }
    m_running = 0;
}
