/*
 * Matches files by extension, file type or creator code, where one hit among the three rules is
 * enough. Before matching, acceptsItem swaps a file inside a package for the package itself. The
 * two lists are optional, and loading and saving keep an absent list apart from an empty one,
 * although neither matches anything. Since a match can turn up in any folder, an inclusion filter
 * opens the whole file tree to scanning.
 */
#include "kit/Filters/RVFileCategoryFilter.h"

#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/Filters/RVFilterPathUtils.h"

namespace {

QString key(const char *name)
{
    return QLatin1String(name);
}

// A value that is not an array means the list was never set, while an empty array gives an empty
// list. Entries without text are dropped; the rest keep their letter case, so stored extensions
// need to be lower case already.
std::optional<QStringList> readExtensions(const QVariant &value)
{
    if (PlistValue::kindOf(value) != PlistValue::Kind::Array)
        return std::nullopt;
    QStringList out;
    for (const QVariant &entry : PlistValue::toArray(value)) {
        const QString text = PlistValue::toString(entry);
        if (!text.isNull())
            out.append(text);
    }
    return out;
}

std::optional<QList<quint32>> readFileTypes(const QVariant &value)
{
    if (PlistValue::kindOf(value) != PlistValue::Kind::Array)
        return std::nullopt;
    QList<quint32> out;
    for (const QVariant &entry : PlistValue::toArray(value)) {
        bool ok = false;
        const quint32 type = PlistValue::toUInt32(entry, &ok);
        // The flag tells a failed conversion from a genuine 0, so unreadable entries are dropped
        // instead of turning into type 0.
        if (ok)
            out.append(type);
    }
    return out;
}

// An absent list becomes an invalid QVariant. toDictionary leaves out the key in that case,
// whereas encodeWithCoder passes the invalid value on to the coder.
QVariant extensionsValue(const std::optional<QStringList> &extensions)
{
    if (!extensions)
        return QVariant();
    RVArray out;
    for (const QString &text : *extensions)
        out.append(text);
    return out;
}

QVariant fileTypesValue(const std::optional<QList<quint32>> &fileTypes)
{
    if (!fileTypes)
        return QVariant();
    RVArray out;
    for (quint32 type : *fileTypes)
        out.append(PlistValue::fromUInt32(type));
    return out;
}

} // namespace

RVFileCategoryFilter::~RVFileCategoryFilter() = default;

std::shared_ptr<RVFileCategoryFilter> RVFileCategoryFilter::fileCategoryFilter()
{
    return std::make_shared<RVFileCategoryFilter>();
}

void RVFileCategoryFilter::initWithDictionary(const RVDictionary &dict)
{
    RVBackupFilter::initWithDictionary(dict);
    m_extensions = readExtensions(dict.value(key(RVBackupFilter_Extensions)));
    m_fileTypes = readFileTypes(dict.value(key(RVBackupFilter_FileTypes)));
    m_creatorCode = PlistValue::toUInt32(dict.value(key(RVBackupFilter_CreatorCode)));
}

RVDictionary RVFileCategoryFilter::toDictionary(bool masked) const
{
    RVDictionary dict = RVBackupFilter::toDictionary(masked);
    if (m_extensions)
        dict.insert(key(RVBackupFilter_Extensions), extensionsValue(m_extensions));
    if (m_fileTypes)
        dict.insert(key(RVBackupFilter_FileTypes), fileTypesValue(m_fileTypes));
    dict.insert(key(RVBackupFilter_CreatorCode), PlistValue::fromUInt32(m_creatorCode));
    return dict;
}

void RVFileCategoryFilter::initWithCoder(RVCoder &coder)
{
    RVBackupFilter::initWithCoder(coder);
    m_extensions = readExtensions(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_Extensions)));
    m_fileTypes = readFileTypes(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_FileTypes)));
    m_creatorCode = PlistValue::toUInt32(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_CreatorCode)));
}

void RVFileCategoryFilter::encodeWithCoder(RVCoder &coder) const
{
    RVBackupFilter::encodeWithCoder(coder);
    NSCatCoder::encode(coder, extensionsValue(m_extensions), key(RVBackupFilter_Extensions));
    NSCatCoder::encode(coder, fileTypesValue(m_fileTypes), key(RVBackupFilter_FileTypes));
    NSCatCoder::encode(coder, PlistValue::fromUInt32(m_creatorCode), key(RVBackupFilter_CreatorCode));
}

bool RVFileCategoryFilter::respectsFilter(const RVBackupFilterItem &filterItem) const
{
    if (m_extensions && !m_extensions->isEmpty()) {
        // Only the item's extension is lowered: "Photo.JPG" is looked up as "jpg" and matches a
        // list holding "jpg", but not one holding "JPG".
        const QString extension = RVFilterPathUtils::pathExtension(filterItem.name()).toLower();
        if (m_extensions->contains(extension))
            return true;
    }
    if (m_fileTypes && m_fileTypes->contains(filterItem.fileType()))
        return true;
    // 0 means no creator rule. Without the first test, a filter with no creator set would match
    // every file that has none. A filter with nothing set at all matches nothing.
    return m_creatorCode != 0 && m_creatorCode == filterItem.creatorCode();
}

RVFilterVerdict RVFileCategoryFilter::acceptsItem(const RVBackupFilterItem &filterItem) const
{
    requireFile(filterItem);
    // For "/Apps/Tool.app/Contents/icon.png" the package is what gets judged, so a rule for "app"
    // covers the file and a rule for "png" does not.
    const RVBackupFilterItem judged = enclosingBundleItem(filterItem, filterItem.parent());
    return verdictForMatch(respectsFilter(judged));
}

// A folder's own name says nothing about the files below it, so an inclusion filter lets every
// folder be scanned, shallow or not. An exclusion filter gives no opinion rather than close a
// folder whose other files may be wanted.
RVFilterVerdict RVFileCategoryFilter::mayScanFolder(const RVBackupFilterItem &filterItem, bool) const
{
    requireFolder(filterItem);
    return isInclusion() ? RVFilterInclude : RVFilterNoOpinion;
}

QStringList RVFileCategoryFilter::rootDirectories() const
{
    // Matching files may lie anywhere, so the scan has to start at the root.
    return isInclusion() ? QStringList{QStringLiteral("/")} : QStringList{};
}
