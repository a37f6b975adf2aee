/*
 * Judges files by comparing their size with a limit that is stored as a number text plus a unit
 * and worked out in bytes when it is set. Both ways of loading, dictionary and coder, end in
 * setFileSize(), so the texts and the derived numbers change together; saving writes the texts and
 * the direction flag but not the byte count. respectsFilter() makes the comparison and
 * acceptsItem() turns its answer into a verdict. Folders are not judged by size, so an inclusion
 * filter lets them be scanned from "/" down.
 */
#include "kit/Filters/RVFileSizeFilter.h"

#include "kit/AppleCategories/NSCatCoder.h"

#include <cmath>
#include <cstdlib>

namespace {

QString key(const char *name)
{
    return QLatin1String(name);
}

// The leading decimal number of a text (blanks skipped, reading stops at the first
// character that cannot continue it); 0 when the text does not begin with a number.
double leadingNumber(const QString &text)
{
    // The bytes end in a zero byte, which matches none of the tests below, so the scans need no
    // separate length check.
    const QByteArray bytes = text.toUtf8();
    const char *begin = bytes.constData();
    while (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\r' || *begin == '\f' || *begin == '\v')
        ++begin;
    // Only plain decimal forms: no hexadecimal, infinity or NaN spellings.
    const char *end = begin;
    if (*end == '+' || *end == '-')
        ++end;
    bool digits = false;
    while (*end >= '0' && *end <= '9') {
        ++end;
        digits = true;
    }
    if (*end == '.') {
        ++end;
        while (*end >= '0' && *end <= '9') {
            ++end;
            digits = true;
        }
    }
    // A sign or a dot alone is no number: "-" and "." give 0, just as "abc" does.
    if (!digits)
        return 0;
    if (*end == 'e' || *end == 'E') {
        // The exponent is taken only when a digit follows it: "2e3" reads as 2000, while "12e" and
        // "12e+" read as 12.
        const char *exponent = end + 1;
        if (*exponent == '+' || *exponent == '-')
            ++exponent;
        if (*exponent >= '0' && *exponent <= '9') {
            end = exponent;
            while (*end >= '0' && *end <= '9')
                ++end;
        }
    }
    // The copy holds just the scanned characters, because strtod accepts more forms than the scan:
    // "0x10" gives 0 here, but the whole text would give 16.
    return std::strtod(QByteArray(begin, end - begin).constData(), nullptr);
}

} // namespace

RVFileSizeFilter::~RVFileSizeFilter() = default;

std::shared_ptr<RVFileSizeFilter> RVFileSizeFilter::fileSizeFilter()
{
    return std::make_shared<RVFileSizeFilter>();
}

void RVFileSizeFilter::setFileSize(const QString &fileSize, const QString &sizeUnit)
{
    m_fileSize = fileSize;
    m_sizeUnit = sizeUnit;
    m_fileSizeValue = leadingNumber(fileSize);
    // Must come last, since it reads the unit and the number set above: "2" with "MB" gives 2 *
    // 1024 * 1024 = 2097152.
    m_sizeInBytes = calculateSizeInBytes();
}

double RVFileSizeFilter::calculateSizeInBytes() const
{
    if (m_sizeUnit == QLatin1String(RVFileSizeFilter_SizeUnit_KB))
        return m_fileSizeValue * 1024.0;
    if (m_sizeUnit == QLatin1String(RVFileSizeFilter_SizeUnit_MB))
        return m_fileSizeValue * 1024.0 * 1024.0;
    if (m_sizeUnit == QLatin1String(RVFileSizeFilter_SizeUnit_GB))
        return m_fileSizeValue * 1024.0 * 1024.0 * 1024.0;
    return -1;
}

void RVFileSizeFilter::initWithDictionary(const RVDictionary &dict)
{
    RVBackupFilter::initWithDictionary(dict);
    setFileSize(PlistValue::toString(dict.value(key(RVBackupFilter_FileSize))),
                PlistValue::toString(dict.value(key(RVBackupFilter_SizeUnit))));
    m_sizeIsLess = PlistValue::toBool(dict.value(key(RVBackupFilter_SizeIsLess)));
}

RVDictionary RVFileSizeFilter::toDictionary(bool masked) const
{
    RVDictionary dict = RVBackupFilter::toDictionary(masked);
    // A null text leaves its key out of the dictionary, while an empty one is still written.
    if (!m_fileSize.isNull())
        dict.insert(key(RVBackupFilter_FileSize), m_fileSize);
    if (!m_sizeUnit.isNull())
        dict.insert(key(RVBackupFilter_SizeUnit), m_sizeUnit);
    dict.insert(key(RVBackupFilter_SizeIsLess), PlistValue::fromBool(m_sizeIsLess));
    return dict;
}

void RVFileSizeFilter::initWithCoder(RVCoder &coder)
{
    RVBackupFilter::initWithCoder(coder);
    const QString fileSize = PlistValue::toString(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_FileSize)));
    const QString sizeUnit = PlistValue::toString(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_SizeUnit)));
    setFileSize(fileSize, sizeUnit);
    m_sizeIsLess = PlistValue::toBool(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_SizeIsLess)));
}

void RVFileSizeFilter::encodeWithCoder(RVCoder &coder) const
{
    RVBackupFilter::encodeWithCoder(coder);
    NSCatCoder::encode(coder, PlistValue::fromString(m_fileSize), key(RVBackupFilter_FileSize));
    NSCatCoder::encode(coder, PlistValue::fromString(m_sizeUnit), key(RVBackupFilter_SizeUnit));
    NSCatCoder::encode(coder, PlistValue::fromBool(m_sizeIsLess), key(RVBackupFilter_SizeIsLess));
}

bool RVFileSizeFilter::respectsFilter(const RVBackupFilterItem &filterItem) const
{
    // A negative limit matches nothing in either direction. Without this test the -1 of an unknown
    // unit would make every file count as larger than the limit.
    if (std::isnan(m_sizeInBytes) || m_sizeInBytes < 0)
        return false;
    const double size = static_cast<double>(filterItem.fileSize());
    // Both comparisons are strict, so a file of exactly the limit matches neither way.
    return m_sizeIsLess ? size < m_sizeInBytes : size > m_sizeInBytes;
}

RVFilterVerdict RVFileSizeFilter::acceptsItem(const RVBackupFilterItem &filterItem) const
{
    requireFile(filterItem);
    return verdictForMatch(respectsFilter(filterItem));
}

RVFilterVerdict RVFileSizeFilter::mayScanFolder(const RVBackupFilterItem &filterItem, bool) const
{
    requireFolder(filterItem);
    // A folder says nothing about the sizes of the files below it, so an exclusion filter must not
    // veto it here.
    return isInclusion() ? RVFilterInclude : RVFilterNoOpinion;
}

QStringList RVFileSizeFilter::rootDirectories() const
{
    return isInclusion() ? QStringList{QStringLiteral("/")} : QStringList{};
}
