/*
 * Reads named filter lists from property-list files and turns their entries into filter objects.
 * The lookups for one filter, the default exclusions and the hidden-files rule all go through
 * filtersFromList(), so they share its name check and its handling of errors. Unreadable files and
 * broken entries are logged, not reported to the caller, who sees an empty or shorter array.
 */
#include "app/Views/Setup/RVSelectionResources.h"

#include "app/Utils/RVApplicationSupport.h"
#include "kit/Filters/RVFiltersFactory.h"
#include "kit/Filters/RVHiddenFilter.h"
#include "kit/Filters/RVQuickPickReader.h"
#include "platform/logging/RVLogger.h"

namespace {
// A local static is built on first use, so the override is ready even when another static
// initializer asks for it. It holds for the whole process.
QString &folderOverride()
{
    static QString folder;
    return folder;
}
} // namespace

// An empty override counts as not set, so setResourceFolder(QString()) brings back the program's
// own folder.
QString RVSelectionResources::resourceFolder()
{
    return folderOverride().isEmpty() ? RVApplicationSupport::resourceFolder() : folderOverride();
}

void RVSelectionResources::setResourceFolder(const QString &folder)
{
    folderOverride() = folder;
}

RVBackupFilterArray RVSelectionResources::filtersFromList(const QString &listName)
{
    RVBackupFilterArray filters;
    // Only plain names: the list name never leaves the resource folder.
    if (listName.isEmpty() || listName.contains(QLatin1Char('/')) || listName.startsWith(QLatin1Char('.')))
        return filters;
    QString error;
    const RVDictionary list =
        RVQuickPickReader::readDictionaryFile(resourceFolder() + QLatin1Char('/') + listName + QStringLiteral(".plist"), &error);
    if (!error.isEmpty()) {
        RVLOG_WARN(QStringLiteral("Cannot read the list %1: %2").arg(listName, error));
        return filters;
    }
    for (const QVariant &entry : PlistValue::toArray(list.value(QStringLiteral("filters")))) {
        // The try block covers one entry: an exception drops that entry and the loop goes on with
        // the next. A null filter is left out without a log line.
        try {
            if (auto f = RVFiltersFactory::sharedInstance().instanceFromDictionary(PlistValue::toDictionary(entry)))
                filters.push_back(f);
        } catch (const std::exception &e) {
            RVLOG_ERROR(QStringLiteral("An entry of the list %1 is not a filter: %2").arg(listName, QString::fromUtf8(e.what())));
        }
    }
    return filters;
}

RVBackupFilterPtr RVSelectionResources::filterByInstanceId(const QString &instanceId, const QString &listName)
{
    for (const auto &f : filtersFromList(listName))
        if (f->instanceId() == instanceId)
            return f;
    return nullptr;
}

RVBackupFilterArray RVSelectionResources::defaultExclusions()
{
    RVBackupFilterArray out;
    for (const auto &f : filtersFromList(QStringLiteral("Exclusions")))
        if (!f->isInclusion() && f->isActive())
            out.push_back(f);
    return out;
}

RVBackupFilterPtr RVSelectionResources::hiddenFilesRule()
{
    for (const auto &f : filtersFromList(QStringLiteral("Exclusions")))
        if (f->filterClassId() == RVHiddenFilter::classId())
            return f;
    return nullptr;
}
