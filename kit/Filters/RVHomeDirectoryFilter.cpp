/*
 * Describes a folder as a home directory plus a relative path, and keeps the joined result in
 * m_fullPath. Construction and both loading routes settle the directory first and end in
 * setRelPath, which does the join, so a directory changed later needs another setRelPath call
 * before the full path follows.
 */
#include "kit/Filters/RVHomeDirectoryFilter.h"

#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/Filters/RVFilterPathUtils.h"
#include "kit/Utils/NSCommonRavloLocations.h"

namespace {

QString homeFolder()
{
    return NSCommonRavloLocations::expandTilde(QStringLiteral("~"));
}

} // namespace

RVHomeDirectoryFilter::RVHomeDirectoryFilter()
    : m_relPath(QLatin1String(""))
{
    setDirectory(homeFolder());
    setRelPath(m_relPath);
}

RVHomeDirectoryFilter::~RVHomeDirectoryFilter() = default;

void RVHomeDirectoryFilter::setRelPath(const QString &relPath)
{
    m_relPath = relPath;
    m_fullPath = RVFilterPathUtils::appendPathComponent(directory(), relPath);
    updateCaseRule();
}

void RVHomeDirectoryFilter::initWithDictionary(const RVDictionary &dict)
{
    RVDirectoryFilter::initWithDictionary(dict);
    // The fallback has to come before setRelPath, which joins onto whatever directory() returns at
    // that moment.
    if (directory().isNull())
        setDirectory(homeFolder());
    setRelPath(PlistValue::toString(dict.value(QLatin1String(RVBackupFilter_RelPath))));
}

RVDictionary RVHomeDirectoryFilter::toDictionary(bool masked) const
{
    RVDictionary dict = RVDirectoryFilter::toDictionary(masked);
    // A null relPath leaves the key out here, whereas encodeWithCoder passes the value on in
    // either case.
    if (!m_relPath.isNull())
        dict.insert(QLatin1String(RVBackupFilter_RelPath), m_relPath);
    return dict;
}

void RVHomeDirectoryFilter::initWithCoder(RVCoder &coder)
{
    RVDirectoryFilter::initWithCoder(coder);
    if (directory().isNull())
        setDirectory(homeFolder());
    setRelPath(PlistValue::toString(NSCatCoder::decodeSafeObject(coder, QLatin1String(RVBackupFilter_RelPath))));
}

void RVHomeDirectoryFilter::encodeWithCoder(RVCoder &coder) const
{
    RVDirectoryFilter::encodeWithCoder(coder);
    NSCatCoder::encode(coder, PlistValue::fromString(m_relPath), QLatin1String(RVBackupFilter_RelPath));
}

void RVHomeDirectoryFilter::expandTildeInPath()
{
    setDirectory(homeFolder());
}
