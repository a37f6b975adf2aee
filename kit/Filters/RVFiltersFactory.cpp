/*
 * Creates filter objects from stored data by looking up their class id in a fixed table. Each
 * route first finds the table entry, makes an empty filter with it and then lets that filter load
 * its own fields from a dictionary or a coder archive. A group filter calls back into the factory
 * for its children, so nested filters are rebuilt by recursion. An entry that fails is dropped at
 * its own level, and the filters around it are kept.
 */
#include "kit/Filters/RVFiltersFactory.h"

#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVFileCategoryFilter.h"
#include "kit/Filters/RVFileNameFilter.h"
#include "kit/Filters/RVFileSizeFilter.h"
#include "kit/Filters/RVGroupFilter.h"
#include "kit/Filters/RVHiddenFilter.h"
#include "kit/Filters/RVHomeDirectoryFilter.h"
#include "kit/Filters/RViPhotoAlbumFilter.h"
#include "kit/Filters/RViPhotoAllAlbumsFilter.h"
#include "kit/Filters/RViPhotoFilter.h"
#include "kit/Filters/RVQualifierFilter.h"
#include "kit/Filters/RVQuickPickFilter.h"
#include "kit/info/RVException.h"
#include "platform/logging/RVLogger.h"

namespace {

// Builds a table entry for one class. The filter is made with make_shared because
// RVGroupFilter::setChildren() gets the parent pointer through weak_from_this(), which needs an
// object that a shared pointer already owns.
template <typename Filter>
RVFiltersFactory::FilterClass filterClass(const QString &className)
{
    return {className, Filter::classId(), [] { return RVBackupFilterPtr(std::make_shared<Filter>()); }};
}

} // namespace

RVFiltersFactory &RVFiltersFactory::sharedInstance()
{
    static RVFiltersFactory factory;
    return factory;
}

RVFiltersFactory::RVFiltersFactory()
{
    // A filter class can be rebuilt only if it is listed here; the ids of any other class are
    // treated as unknown and their filters are skipped.
    m_knownFilters = {
        filterClass<RVBackupFilter>(QStringLiteral("RVBackupFilter")),
        filterClass<RVFileCategoryFilter>(QStringLiteral("RVFileCategoryFilter")),
        filterClass<RVGroupFilter>(QStringLiteral("RVGroupFilter")),
        filterClass<RVDirectoryFilter>(QStringLiteral("RVDirectoryFilter")),
        filterClass<RVHomeDirectoryFilter>(QStringLiteral("RVHomeDirectoryFilter")),
        filterClass<RVHiddenFilter>(QStringLiteral("RVHiddenFilter")),
        filterClass<RVFileNameFilter>(QStringLiteral("RVFileNameFilter")),
        filterClass<RVQuickPickFilter>(QStringLiteral("RVQuickPickFilter")),
        filterClass<RVQualifierFilter>(QStringLiteral("RVQualifierFilter")),
        filterClass<RVFileSizeFilter>(QStringLiteral("RVFileSizeFilter")),
        filterClass<RViPhotoFilter>(QStringLiteral("RViPhotoFilter")),
        filterClass<RViPhotoAlbumFilter>(QStringLiteral("RViPhotoAlbumFilter")),
        filterClass<RViPhotoAllAlbumsFilter>(QStringLiteral("RViPhotoAllAlbumsFilter")),
    };
}

const RVFiltersFactory::FilterClass *RVFiltersFactory::classForFilterClassId(const QString &classId) const
{
    if (classId.isNull())
        return nullptr;
    // The null test on the entry matters although a null argument was turned away above: Qt
    // compares a null string equal to an empty one, so an empty id would otherwise find the base
    // class, whose id is null. The returned pointer refers into the table and stays valid because
    // the table is not changed after construction.
    for (const FilterClass &entry : m_knownFilters)
        if (!entry.classId.isNull() && entry.classId == classId)
            return &entry;
    return nullptr;
}

RVBackupFilterPtr RVFiltersFactory::instanceForFilterClassId(const QString &classId) const
{
    const FilterClass *entry = classForFilterClassId(classId);
    return entry ? entry->make() : nullptr;
}

RVBackupFilterPtr RVFiltersFactory::instanceFromDictionary(const RVDictionary &dict) const
{
    const QString classId = PlistValue::toString(dict.value(QLatin1String(RVBackupFilter_ClassId)));
    if (classId.isNull()) {
        RVLOG_WARN(QStringLiteral("Skipping a filter without a class id: %1").arg(PlistValue::describe(dict)));
        return nullptr;
    }
    const FilterClass *entry = classForFilterClassId(classId);
    if (!entry) {
        RVLOG_WARN(QStringLiteral("Skipping a filter of unknown class id %1 (instance %2)")
                       .arg(classId, PlistValue::toString(dict.value(QLatin1String(RVBackupFilter_InstanceId)))));
        return nullptr;
    }
    RVBackupFilterPtr filter = entry->make();
    // Only RVException is caught, so other exceptions reach the caller. The half-loaded filter is
    // dropped on return.
    try {
        filter->initWithDictionary(dict);
    } catch (const RVException &exception) {
        RVLOG_ERROR(QStringLiteral("Skipping a %1 that cannot be rebuilt (instance %2): %3")
                        .arg(entry->className,
                             PlistValue::toString(dict.value(QLatin1String(RVBackupFilter_InstanceId))),
                             QString::fromUtf8(exception.what())));
        return nullptr;
    }
    return filter;
}

RVBackupFilterArray RVFiltersFactory::filtersFromDictionaries(const RVArray &dictionaries) const
{
    RVBackupFilterArray out;
    for (const QVariant &entry : dictionaries)
        if (auto filter = instanceFromDictionary(PlistValue::toDictionary(entry)))
            out.push_back(filter);
    return out;
}

QVariant RVFiltersFactory::encodeFilter(const RVCoder &coder, const RVBackupFilterPtr &filter)
{
    if (!filter)
        return QVariant();
    // Each filter gets an encoder of its own, since filters write under shared key names and would
    // otherwise collide in one archive. The class id stands beside that archive because
    // decodeFilter() must choose the class before it can read the fields.
    auto nested = coder.makeEncoder();
    filter->encodeWithCoder(*nested);
    return RVArray{PlistValue::fromString(filter->filterClassId()), nested->archive()};
}

RVBackupFilterPtr RVFiltersFactory::decodeFilter(const RVCoder &coder, const QVariant &archive) const
{
    const RVArray pair = PlistValue::toArray(archive);
    // Anything but a pair is dropped without a log line, including the empty value that
    // encodeFilter() gives for a null filter.
    if (pair.size() != 2)
        return nullptr;
    const QString classId = PlistValue::toString(pair.at(0));
    RVBackupFilterPtr filter = instanceForFilterClassId(classId);
    if (!filter) {
        RVLOG_WARN(QStringLiteral("Skipping an archived filter of unknown class id %1").arg(classId));
        return nullptr;
    }
    // The decoder is made from the second half of the pair, so the filter sees just its own fields
    // and not those of the group around it.
    auto nested = coder.makeDecoder(pair.at(1));
    try {
        filter->initWithCoder(*nested);
    } catch (const RVException &exception) {
        RVLOG_ERROR(QStringLiteral("Skipping an archived filter that cannot be rebuilt: %1")
                        .arg(QString::fromUtf8(exception.what())));
        return nullptr;
    }
    return filter;
}

QVariant RVFiltersFactory::encodeFilters(const RVCoder &coder, const RVBackupFilterArray &filters)
{
    RVArray out;
    for (const auto &filter : filters)
        if (filter)
            out.append(encodeFilter(coder, filter));
    return out;
}

RVBackupFilterArray RVFiltersFactory::decodeFilters(const RVCoder &coder, const QVariant &archive) const
{
    RVBackupFilterArray out;
    for (const QVariant &entry : PlistValue::toArray(archive))
        if (auto filter = decodeFilter(coder, entry))
            out.push_back(filter);
    return out;
}
