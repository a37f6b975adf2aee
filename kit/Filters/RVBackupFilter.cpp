/*
 * Implements the neutral base of the filter classes: it has no opinion on any item, names no root
 * folder, and supplies the storage, tally, equality and package helpers that subclasses can use.
 * The same eight fields pass through two stored forms, a dictionary and a coder, and both readers
 * overwrite all eight and zero the tally. Because description and fileTallyAcceptsItem go through
 * virtual methods, a subclass changes their results without overriding them. For packages,
 * enclosingBundleItem asks packagePathForPath, which tests the path's components with
 * isPackageExtension until one matches.
 */
#include "kit/Filters/RVBackupFilter.h"

#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/Filters/RVFilterPathUtils.h"
#include "kit/Utils/NSRavloStringUtils.h"
#include "kit/Utils/RVPathUtils.h"
#include "kit/info/RVException.h"

#include <QSet>

namespace {

QString key(const char *name)
{
    return QLatin1String(name);
}

} // namespace

RVBackupFilter::RVBackupFilter()
    : m_instanceId(NSRavloStringUtils::generateGUID())
{
}

RVBackupFilter::~RVBackupFilter() = default;

RVBackupFilterPtr RVBackupFilter::backupFilter()
{
    return std::make_shared<RVBackupFilter>();
}

// The GUID made by the constructor does not last: reading the dictionary replaces it with the
// stored instance id.
RVBackupFilterPtr RVBackupFilter::backupFilterWithDictionary(const RVDictionary &dict)
{
    auto filter = std::make_shared<RVBackupFilter>();
    filter->RVBackupFilter::initWithDictionary(dict);
    return filter;
}

// Assigns all eight stored fields, so the member defaults of true do not survive for a flag the
// dictionary lacks. Parent and children stay as they were, and the class id is not read here.
void RVBackupFilter::initWithDictionary(const RVDictionary &dict)
{
    m_instanceId = PlistValue::toString(dict.value(key(RVBackupFilter_InstanceId)));
    m_name = PlistValue::toString(dict.value(key(RVBackupFilter_Name)));
    m_isActive = PlistValue::toBool(dict.value(key(RVBackupFilter_IsActive)));
    m_isInclusion = PlistValue::toBool(dict.value(key(RVBackupFilter_IsInclusion)));
    m_isEditable = PlistValue::toBool(dict.value(key(RVBackupFilter_IsEditable)));
    m_longDescription = PlistValue::toString(dict.value(key(RVBackupFilter_LongDescription)));
    m_iconData = PlistValue::toData(dict.value(key(RVBackupFilter_IconData)));
    m_isVisible = PlistValue::toBool(dict.value(key(RVBackupFilter_IsVisible)));
    m_noOfFiles.store(0, std::memory_order_relaxed);
    m_totalSize.store(0, std::memory_order_relaxed);
}

// Null values are left out, while an empty but non-null string is still written. The flags are
// written even when false. The base class has a null class id, so its dictionary carries no
// "classId".
RVDictionary RVBackupFilter::toDictionary(bool) const
{
    RVDictionary dict;
    const QString classIdentifier = filterClassId();
    if (!classIdentifier.isNull())
        dict.insert(key(RVBackupFilter_ClassId), classIdentifier);
    if (!m_instanceId.isNull())
        dict.insert(key(RVBackupFilter_InstanceId), m_instanceId);
    if (!m_name.isNull())
        dict.insert(key(RVBackupFilter_Name), m_name);
    if (!m_longDescription.isNull())
        dict.insert(key(RVBackupFilter_LongDescription), m_longDescription);
    if (!m_iconData.isNull())
        dict.insert(key(RVBackupFilter_IconData), m_iconData);
    dict.insert(key(RVBackupFilter_IsActive), PlistValue::fromBool(m_isActive));
    dict.insert(key(RVBackupFilter_IsInclusion), PlistValue::fromBool(m_isInclusion));
    dict.insert(key(RVBackupFilter_IsEditable), PlistValue::fromBool(m_isEditable));
    dict.insert(key(RVBackupFilter_IsVisible), PlistValue::fromBool(m_isVisible));
    return dict;
}

// Reads in exactly the order encodeWithCoder writes, with longDescription and iconData before
// isVisible, because a sequential coder has only that order to go by. A change to one method needs
// the same change in the other.
void RVBackupFilter::initWithCoder(RVCoder &coder)
{
    m_instanceId = PlistValue::toString(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_InstanceId)));
    m_name = PlistValue::toString(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_Name)));
    m_isActive = PlistValue::toBool(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_IsActive)));
    m_isInclusion = PlistValue::toBool(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_IsInclusion)));
    m_isEditable = PlistValue::toBool(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_IsEditable)));
    m_longDescription =
        PlistValue::toString(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_LongDescription)));
    m_iconData = PlistValue::toData(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_IconData)));
    m_isVisible = PlistValue::toBool(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_IsVisible)));
    m_noOfFiles.store(0, std::memory_order_relaxed);
    m_totalSize.store(0, std::memory_order_relaxed);
}

// Writes all eight values, null ones too, unlike toDictionary: leaving one out would shift the
// later values for a sequential reader. The class id is not among them.
void RVBackupFilter::encodeWithCoder(RVCoder &coder) const
{
    NSCatCoder::encode(coder, PlistValue::fromString(m_instanceId), key(RVBackupFilter_InstanceId));
    NSCatCoder::encode(coder, PlistValue::fromString(m_name), key(RVBackupFilter_Name));
    NSCatCoder::encode(coder, PlistValue::fromBool(m_isActive), key(RVBackupFilter_IsActive));
    NSCatCoder::encode(coder, PlistValue::fromBool(m_isInclusion), key(RVBackupFilter_IsInclusion));
    NSCatCoder::encode(coder, PlistValue::fromBool(m_isEditable), key(RVBackupFilter_IsEditable));
    NSCatCoder::encode(coder, PlistValue::fromString(m_longDescription), key(RVBackupFilter_LongDescription));
    NSCatCoder::encode(coder, PlistValue::fromData(m_iconData), key(RVBackupFilter_IconData));
    NSCatCoder::encode(coder, PlistValue::fromBool(m_isVisible), key(RVBackupFilter_IsVisible));
}

RVFilterVerdict RVBackupFilter::acceptsItem(const RVBackupFilterItem &) const
{
    return RVFilterNoOpinion;
}

RVFilterVerdict RVBackupFilter::mayScanFolder(const RVBackupFilterItem &, bool) const
{
    return RVFilterNoOpinion;
}

QStringList RVBackupFilter::rootDirectories() const
{
    return {};
}

// Empty because the base class holds no path of its own.
void RVBackupFilter::expandTildeInPath()
{
}

// These are two separate stores, so a thread that reads between them can see a count of 0 beside
// the old total size.
void RVBackupFilter::fileTallyReset()
{
    m_noOfFiles.store(0, std::memory_order_relaxed);
    m_totalSize.store(0, std::memory_order_relaxed);
}

// Only judges, through the virtual acceptsItem, so a subclass's rule applies. It counts nothing;
// the two increment methods below do that.
RVFilterVerdict RVBackupFilter::fileTallyAcceptsItem(const RVBackupFilterItem &filterItem)
{
    return acceptsItem(filterItem);
}

void RVBackupFilter::fileTallyIncrementNoOfFiles()
{
    // Relaxed order is enough: fetch_add loses no increment between threads, and no other data is
    // published through the counter.
    m_noOfFiles.fetch_add(1, std::memory_order_relaxed);
}

void RVBackupFilter::fileTallyIncreaseTotalSize(int64_t amount)
{
    m_totalSize.fetch_add(amount, std::memory_order_relaxed);
}

int32_t RVBackupFilter::fileTallyNoOfFiles() const
{
    return m_noOfFiles.load(std::memory_order_relaxed);
}

int64_t RVBackupFilter::fileTallyTotalSize() const
{
    return m_totalSize.load(std::memory_order_relaxed);
}

bool RVBackupFilter::isEqual(const RVBackupFilter &other) const
{
    // Comes before the null test so that a filter without an id still equals itself.
    if (this == &other)
        return true;
    // Two null strings would compare as equal, which would make all filters without an id the same
    // filter.
    if (m_instanceId.isNull() || other.m_instanceId.isNull())
        return false;
    return m_instanceId.compare(other.m_instanceId, Qt::CaseInsensitive) == 0;
}

QString RVBackupFilter::description() const
{
    return PlistValue::describe(toDictionary(true));
}

bool RVBackupFilter::isPackageExtension(const QString &extension)
{
    // Folder extensions that mark a folder as one document or one program. Any other
    // dotted folder name (www.example.org, project-1.2) is an ordinary folder.
    static const QSet<QString> known = {
        QStringLiteral("app"),          QStringLiteral("appex"),        QStringLiteral("bundle"),
        QStringLiteral("plugin"),       QStringLiteral("framework"),    QStringLiteral("pkg"),
        QStringLiteral("mpkg"),         QStringLiteral("kext"),         QStringLiteral("rtfd"),
        QStringLiteral("component"),    QStringLiteral("prefpane"),     QStringLiteral("qlgenerator"),
        QStringLiteral("mdimporter"),   QStringLiteral("saver"),        QStringLiteral("wdgt"),
        QStringLiteral("xpc"),          QStringLiteral("photolibrary"), QStringLiteral("photoslibrary"),
        QStringLiteral("aplibrary"),    QStringLiteral("migratedphotolibrary"),
        QStringLiteral("sparsebundle"), QStringLiteral("pages"),        QStringLiteral("numbers"),
        QStringLiteral("key"),          QStringLiteral("quickpick"),    QStringLiteral("dsym"),
        QStringLiteral("xcodeproj"),    QStringLiteral("playground"),   QStringLiteral("scptd"),
    };
    // The set holds lower-case names without a dot and the lookup lowers its argument, so "dSYM"
    // is found as "dsym". A new entry with a capital letter would never match.
    return known.contains(extension.toLower());
}

// Goes from the root down and stops at the first match, which makes the result the outermost
// package: "/Applications/Foo.app/Contents/Bar.plugin" gives "/Applications/Foo.app". The last
// component is tested as well, so a path that ends in a package name gives itself. Only names are
// compared; the disk is not consulted.
QString RVBackupFilter::packagePathForPath(const QString &path)
{
    if (path.isEmpty() || path == QLatin1String("/"))
        return QString();
    const QStringList components = RVPathUtils::pathComponents(path);
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QString &component = components.at(i);
        if (component == QLatin1String("/"))
            continue;
        // Component i is the package folder itself, so i + 1 components are kept to include it.
        if (isPackageExtension(RVFilterPathUtils::pathExtension(component)))
            return RVPathUtils::pathWithComponents(components, i + 1);
    }
    return QString();
}

RVBackupFilterItem RVBackupFilter::enclosingBundleItem(const RVBackupFilterItem &item, const QString &path)
{
    const QString bundle = packagePathForPath(path);
    // Relies on packagePathForPath returning a null string, not just an empty one, when no
    // component matches.
    if (bundle.isNull())
        return item;
    RVBackupFilterItem out;
    // The package path is split into name and parent: "/Applications/Foo.app" becomes "Foo.app" in
    // "/Applications". The item is marked as a folder, so a rule that insists on a file will raise
    // on it.
    out.setName(RVFilterPathUtils::lastPathComponent(bundle));
    out.setParent(RVFilterPathUtils::deletingLastPathComponent(bundle));
    out.setIsFile(false);
    out.setUid(item.uid());
    out.setGid(item.gid());
    out.setPOSIXPermissions(0777);
    return out;
}

void RVBackupFilter::raiseInvalidParameter(const QString &condition)
{
    RVException::raise(QLatin1String(kRVInternalInconsistencyException),
                       QStringLiteral("Invalid parameter not satisfying: %1").arg(condition));
}

void RVBackupFilter::requireFile(const RVBackupFilterItem &filterItem)
{
    if (!filterItem.isFile())
        raiseInvalidParameter(QStringLiteral("[filterItem isFile] == YES"));
}

void RVBackupFilter::requireFolder(const RVBackupFilterItem &filterItem)
{
    if (filterItem.isFile())
        raiseInvalidParameter(QStringLiteral("[filterItem isFile] == NO"));
}

// A rule that does not match never gives the opposite verdict: an exclusion that misses yields -1,
// not 1, and so leaves the decision to other filters. The active flag plays no part here.
RVFilterVerdict RVBackupFilter::verdictForMatch(bool matches) const
{
    if (!matches)
        return RVFilterNoOpinion;
    return isInclusion() ? RVFilterInclude : RVFilterExclude;
}
