#pragma once
// Judges items with a qualifier (RVQualifier) parsed once when its text is set. A file or
// folder inside a package is judged as the package folder.

#include "kit/Filters/RVBackupFilter.h"
#include "kit/Filters/RVQualifier.h"

class RVQualifierFilter : public RVBackupFilter {
public:
    RVQualifierFilter() = default;
    ~RVQualifierFilter() override;

    static QString classId() { return QStringLiteral("F94ED714-83B0-444A-9B3A-EDF26CC60994"); }
    QString filterClassId() const override { return classId(); }
    QString className() const override { return QStringLiteral("RVQualifierFilter"); }

    static std::shared_ptr<RVQualifierFilter> qualifierFilter();
    // Raises as setQualifier does.
    static std::shared_ptr<RVQualifierFilter> qualifierFilterWithQualifier(const QString &format);
    void initWithQualifier(const QString &format) { setQualifier(format); }

    // A dictionary without "qualifier", or with a text that does not parse, raises.
    void initWithDictionary(const RVDictionary &dict) override;
    RVDictionary toDictionary(bool masked) const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    const QString &qualifier() const { return m_qualifierFormat; }
    // Parses the text and keeps the parsed form. No text raises the internal-consistency
    // exception ("qualifier != nil"); a text that does not parse raises
    // kRVInvalidQualifierException saying where, and leaves the filter unchanged.
    void setQualifier(const QString &format);

    RVFilterVerdict acceptsItem(const RVBackupFilterItem &filterItem) const override;
    RVFilterVerdict mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const override;
    // Always empty, inclusion filter or not.
    QStringList rootDirectories() const override { return {}; }

private:
    RVFilterVerdict verdictFor(const RVBackupFilterItem &judged) const;

    QString m_qualifierFormat;
    std::shared_ptr<const RVQualifier> m_qualifier;
};
