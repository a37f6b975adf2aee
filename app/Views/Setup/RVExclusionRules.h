#pragma once
// The exclusion rules a user can write: files greater or less than a size, files with given
// extensions, and hidden files. Reading the entries and building the filters (pure functions).

#include "kit/Filters/RVBackupFilter.h"

#include <QStringList>

#include <optional>

class RVExclusionRules {
public:
    enum Kind { Size = 0, Extension = 1, Hidden = 2 };

    // The size text as a number: trimmed, a whole decimal number of 0 or more; -1 otherwise.
    static double fileSizeFromText(const QString &text);
    // "Size greater than 10MB" / "Size less than 10MB".
    static QString filterNameForSize(const QString &sizeText, bool sizeIsLess, const QString &unit);
    // The extensions of a comma-separated list, trimmed, case kept; none when a piece is empty.
    static std::optional<QStringList> extensionsFromText(const QString &text);
    // "*.mp3, *.wav".
    static QString filterNameFromExtensions(const QStringList &extensions);

    // A new size rule (a new instance id each time), or none when the size is not valid.
    static RVBackupFilterPtr sizeRule(const QString &sizeText, bool sizeIsLess, const QString &unit);
    static RVBackupFilterPtr extensionRule(const QString &text);
    // The hidden-files rule of the application's list, or none.
    static RVBackupFilterPtr hiddenRule();

    // Which kind of row shows a filter, or none when no row can show it.
    static std::optional<Kind> kindOfFilter(const RVBackupFilter &filter);
    static QStringList units() { return {QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB")}; }
};
