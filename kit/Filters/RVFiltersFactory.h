#pragma once
// Rebuilds filters of the right class from their dictionary form, by class id.
//
// A dictionary whose class id no known class has (a newer version, a damaged file), or
// which a class refuses (a qualifier that does not parse, a quick pick without nodes),
// gives no filter and a log line; callers keep their other filters.

#include "kit/Filters/RVBackupFilter.h"

#include <functional>
#include <vector>

class RVFiltersFactory {
public:
    struct FilterClass {
        QString className;
        QString classId;  // null for the base class
        std::function<RVBackupFilterPtr()> make;
    };

    // The one factory of the process, made on first use.
    static RVFiltersFactory &sharedInstance();

    RVFiltersFactory(const RVFiltersFactory &) = delete;
    RVFiltersFactory &operator=(const RVFiltersFactory &) = delete;

    // The known classes, in order; filled once.
    const std::vector<FilterClass> &knownFilters() const { return m_knownFilters; }

    // A new filter rebuilt with initWithDictionary, or null (see above).
    RVBackupFilterPtr instanceFromDictionary(const RVDictionary &dict) const;
    // A new filter of that class made with its plain constructor, or null.
    RVBackupFilterPtr instanceForFilterClassId(const QString &classId) const;
    // The class with exactly that id, or null.
    const FilterClass *classForFilterClassId(const QString &classId) const;

    // Every entry rebuilt in order; entries that give no filter are left out.
    RVBackupFilterArray filtersFromDictionaries(const RVArray &dictionaries) const;

    // Coder form of a list of filters: each filter as a pair (class id, its own archive made
    // with a coder of the given coder's kind). Decoding leaves out unknown classes.
    static QVariant encodeFilters(const RVCoder &coder, const RVBackupFilterArray &filters);
    RVBackupFilterArray decodeFilters(const RVCoder &coder, const QVariant &archive) const;
    static QVariant encodeFilter(const RVCoder &coder, const RVBackupFilterPtr &filter);
    RVBackupFilterPtr decodeFilter(const RVCoder &coder, const QVariant &archive) const;

private:
    RVFiltersFactory();

    std::vector<FilterClass> m_knownFilters;
};
