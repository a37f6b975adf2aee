/*
 * Judges an item by evaluating a parsed qualifier against it, or against the package folder that
 * holds it. Both ways of loading a filter, from a dictionary and from a coder, end in
 * setQualifier, which keeps the text and its parsed form in step. Saving writes the text, and a
 * later load parses it again.
 */
#include "kit/Filters/RVQualifierFilter.h"

#include "kit/AppleCategories/NSCatCoder.h"

RVQualifierFilter::~RVQualifierFilter() = default;

std::shared_ptr<RVQualifierFilter> RVQualifierFilter::qualifierFilter()
{
    return std::make_shared<RVQualifierFilter>();
}

std::shared_ptr<RVQualifierFilter> RVQualifierFilter::qualifierFilterWithQualifier(const QString &format)
{
    auto filter = std::make_shared<RVQualifierFilter>();
    filter->setQualifier(format);
    return filter;
}

void RVQualifierFilter::setQualifier(const QString &format)
{
    if (format.isNull())
        raiseInvalidParameter(QStringLiteral("qualifier != nil"));
    // Parsing comes before either member is assigned, so an exception here leaves the old text and
    // the old parsed form together.
    m_qualifier = RVQualifier::qualifierWithFormatOrRaise(format);
    m_qualifierFormat = format;
}

void RVQualifierFilter::initWithDictionary(const RVDictionary &dict)
{
    RVBackupFilter::initWithDictionary(dict);
    setQualifier(PlistValue::toString(dict.value(QLatin1String(RVBackupFilter_Qualifier))));
}

RVDictionary RVQualifierFilter::toDictionary(bool masked) const
{
    RVDictionary dict = RVBackupFilter::toDictionary(masked);
    // The key is left out while no qualifier has been set.
    if (!m_qualifierFormat.isNull())
        dict.insert(QLatin1String(RVBackupFilter_Qualifier), m_qualifierFormat);
    return dict;
}

void RVQualifierFilter::initWithCoder(RVCoder &coder)
{
    RVBackupFilter::initWithCoder(coder);
    setQualifier(PlistValue::toString(NSCatCoder::decodeSafeObject(coder, QLatin1String(RVBackupFilter_Qualifier))));
}

void RVQualifierFilter::encodeWithCoder(RVCoder &coder) const
{
    RVBackupFilter::encodeWithCoder(coder);
    NSCatCoder::encode(coder, PlistValue::fromString(m_qualifierFormat), QLatin1String(RVBackupFilter_Qualifier));
}

RVFilterVerdict RVQualifierFilter::verdictFor(const RVBackupFilterItem &judged) const
{
    // Without a parsed qualifier this counts as no match; it does not raise.
    return verdictForMatch(m_qualifier && m_qualifier->evaluateWithObject(judged));
}

RVFilterVerdict RVQualifierFilter::acceptsItem(const RVBackupFilterItem &filterItem) const
{
    requireFile(filterItem);
    // A file hands over its parent folder, while mayScanFolder hands over the folder's own path,
    // so a package folder is itself a candidate.
    return verdictFor(enclosingBundleItem(filterItem, filterItem.parent()));
}

RVFilterVerdict RVQualifierFilter::mayScanFolder(const RVBackupFilterItem &filterItem, bool) const
{
    requireFolder(filterItem);
    return verdictFor(enclosingBundleItem(filterItem, filterItem.fullPath()));
}
