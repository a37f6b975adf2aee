/*
 * Matches a single file by comparing full paths, and steers a scan towards the folder that holds
 * it. The path is set through setFileName, which also caches the volume's letter-case rule; that
 * rule serves the test for parent folders, while the file itself is compared exactly. Until a path
 * is set, the filter matches nothing and offers no folder to scan. The count and size are read
 * from disk on each call, so they can change between calls.
 */
#include "kit/Filters/RVFileNameFilter.h"

#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/Filters/RVFilterPathUtils.h"
#include "kit/Filters/RVVolumeCaseSensitivity.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/Utils/RVPathUtils.h"
#include "platform/files/RVFileName.h"

#include <QFile>

#include <sys/stat.h>

RVFileNameFilter::~RVFileNameFilter() = default;

std::shared_ptr<RVFileNameFilter> RVFileNameFilter::fileNameFilter()
{
    return std::make_shared<RVFileNameFilter>();
}

std::shared_ptr<RVFileNameFilter> RVFileNameFilter::fileNameFilterWithFileName(const QString &fileName)
{
    auto filter = std::make_shared<RVFileNameFilter>();
    filter->setFileName(fileName);
    return filter;
}

void RVFileNameFilter::setFileName(const QString &fileName)
{
    // Checked first, so a refused call leaves the old path and its case rule in place.
    if (fileName.isNull())
        raiseInvalidParameter(QStringLiteral("fileName != nil"));
    m_fileName = fileName;
    m_caseInsensitive = RVVolumeCaseSensitivity::isCaseInsensitivePath(fileName);
}

void RVFileNameFilter::initWithDictionary(const RVDictionary &dict)
{
    RVBackupFilter::initWithDictionary(dict);
    // The base fields are already loaded when a missing path raises here, so the filter is then
    // only partly filled.
    setFileName(PlistValue::toString(dict.value(QLatin1String(RVBackupFilter_FileName))));
}

RVDictionary RVFileNameFilter::toDictionary(bool masked) const
{
    RVDictionary dict = RVBackupFilter::toDictionary(masked);
    if (!m_fileName.isNull())
        dict.insert(QLatin1String(RVBackupFilter_FileName), m_fileName);
    return dict;
}

void RVFileNameFilter::initWithCoder(RVCoder &coder)
{
    RVBackupFilter::initWithCoder(coder);
    setFileName(PlistValue::toString(NSCatCoder::decodeSafeObject(coder, QLatin1String(RVBackupFilter_FileName))));
}

void RVFileNameFilter::encodeWithCoder(RVCoder &coder) const
{
    RVBackupFilter::encodeWithCoder(coder);
    NSCatCoder::encode(coder, PlistValue::fromString(m_fileName), QLatin1String(RVBackupFilter_FileName));
}

int32_t RVFileNameFilter::noOfFiles() const
{
    if (m_fileName.isEmpty())
        return 0;
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link counts as present even when its target
    // is gone.
    if (::lstat(RVFileName::encode(m_fileName).constData(), &st) != 0)
        return 0;
    if (S_ISDIR(st.st_mode))
        return 0;
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        // A link to a folder counts as a folder, giving 0. If the target cannot be read, the link
        // still counts as one file.
        if (::stat(RVFileName::encode(m_fileName).constData(), &target) == 0 && S_ISDIR(target.st_mode))
            return 0;
    }
    return 1;
}

int64_t RVFileNameFilter::totalSize() const
{
    if (noOfFiles() != 1)
        return 0;
    struct stat st {};
    // stat follows links, so a link gives its target's size. A broken link passes the check above
    // with a count of 1 but fails here, giving size 0.
    if (::stat(RVFileName::encode(m_fileName).constData(), &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_size);
}

RVFilterVerdict RVFileNameFilter::acceptsItem(const RVBackupFilterItem &filterItem) const
{
    requireFile(filterItem);
    return verdictForMatch(!m_fileName.isNull() && filterItem.fullPath() == m_fileName);
}

// For "/home/ann/a.txt", the folder "/home/ann" is included even in a shallow scan. "/home" is
// included only in a deep scan, which passes through it on the way down. "/home/ann/sub" gets no
// opinion, as the file cannot be below it.
RVFilterVerdict RVFileNameFilter::mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const
{
    requireFolder(filterItem);
    if (!isInclusion() || m_fileName.isNull())
        return RVFilterNoOpinion;
    const QString folder = RVFilterPathUtils::deletingLastPathComponent(m_fileName);
    const QString path = filterItem.fullPath();
    if (path == folder)
        return RVFilterInclude;
    if (shallowScan)
        return RVFilterNoOpinion;
    return RVPathUtils::path_isParentOfPath(path, folder, m_caseInsensitive) ? RVFilterInclude : RVFilterNoOpinion;
}

QStringList RVFileNameFilter::rootDirectories() const
{
    if (!isInclusion() || m_fileName.isNull())
        return {};
    // Gives the containing folder, since a scan starts from folders and acceptsItem then picks out
    // the file.
    return {RVFilterPathUtils::deletingLastPathComponent(m_fileName)};
}

void RVFileNameFilter::expandTildeInPath()
{
    // The test is needed because setFileName raises on a null path; the setter also renews the
    // case rule for the expanded path.
    if (!m_fileName.isNull())
        setFileName(NSCommonRavloLocations::expandTilde(m_fileName));
}
