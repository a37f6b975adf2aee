/*
 * Turns typed entries into exclusion filters and tells which kind of row can show an existing
 * filter. The size and extension builders check their text first, then complete the dictionary
 * from baseRule() with a class id, the values and a readable name, and have RVFiltersFactory make
 * the filter. The hidden rule comes from RVSelectionResources instead. Invalid entries end in a
 * null filter, which callers have to test for.
 */
#include "app/Views/Setup/RVExclusionRules.h"

#include "app/Core/RVAppStrings.h"
#include "app/Views/Setup/RVSelectionResources.h"
#include "kit/Filters/RVFileCategoryFilter.h"
#include "kit/Filters/RVFileSizeFilter.h"
#include "kit/Filters/RVFiltersFactory.h"
#include "kit/Filters/RVHiddenFilter.h"
#include "platform/values/PlistValue.h"

#include <QUuid>

namespace {

// Holds the entries that both built rules share. The fresh id on each call keeps two rules with
// equal values apart, and isInclusion false is what makes them exclusions.
RVDictionary baseRule()
{
    RVDictionary dict;
    dict.insert(QStringLiteral("instanceId"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    dict.insert(QStringLiteral("isActive"), true);
    dict.insert(QStringLiteral("isEditable"), true);
    dict.insert(QStringLiteral("isInclusion"), false);
    dict.insert(QStringLiteral("isVisible"), true);
    return dict;
}

} // namespace

double RVExclusionRules::fileSizeFromText(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return -1.0;
    // Plain decimal notation only: digits with at most one point.
    bool point = false, digit = false;
    for (const QChar c : t) {
        // isDigit() also accepts digits of other scripts, hence the limit to ASCII. "1.5" passes,
        // while "1,5", "1e3" and "-2" end in -1.
        if (c.isDigit() && c.unicode() < 128)
            digit = true;
        else if (c == QLatin1Char('.') && !point)
            point = true;
        else
            return -1.0;
    }
    // A lone "." gets through the loop, so at least one digit is demanded here.
    if (!digit)
        return -1.0;
    bool ok = false;
    const double value = t.toDouble(&ok);
    return ok && value >= 0 ? value : -1.0;
}

QString RVExclusionRules::filterNameForSize(const QString &sizeText, bool sizeIsLess, const QString &unit)
{
    return QStringLiteral("%1 %2 %3%4")
        .arg(RVAppStrings::text("Size"),
             sizeIsLess ? RVAppStrings::text("less than") : RVAppStrings::text("greater than"), sizeText, unit);
}

std::optional<QStringList> RVExclusionRules::extensionsFromText(const QString &text)
{
    QStringList out;
    // split() keeps empty parts, so "mp3,,wav", a trailing comma or an empty text each yield an
    // empty piece and refuse the whole list. " mp3 , wav" gives "mp3" and "wav".
    for (const QString &piece : text.split(QLatin1Char(','))) {
        const QString p = piece.trimmed();
        if (p.isEmpty())
            return std::nullopt;
        out << p;
    }
    return out;
}

QString RVExclusionRules::filterNameFromExtensions(const QStringList &extensions)
{
    QStringList parts;
    for (const QString &e : extensions)
        parts << QStringLiteral("*.") + e;
    return parts.join(QStringLiteral(", "));
}

RVBackupFilterPtr RVExclusionRules::sizeRule(const QString &sizeText, bool sizeIsLess, const QString &unit)
{
    // The unit has to be a key from units(), not a translated title.
    if (fileSizeFromText(sizeText) < 0 || !units().contains(unit))
        return nullptr;
    RVDictionary dict = baseRule();
    const QString trimmed = sizeText.trimmed();
    dict.insert(QStringLiteral("classId"), RVFileSizeFilter::classId());
    // The parsed number serves only as a check; the filter receives the trimmed text, so a row can
    // show the size as it was typed.
    dict.insert(QStringLiteral("fileSize"), trimmed);
    dict.insert(QStringLiteral("sizeIsLess"), sizeIsLess);
    dict.insert(QStringLiteral("sizeUnit"), unit);
    dict.insert(QStringLiteral("name"), filterNameForSize(trimmed, sizeIsLess, unit));
    return RVFiltersFactory::sharedInstance().instanceFromDictionary(dict);
}

RVBackupFilterPtr RVExclusionRules::extensionRule(const QString &text)
{
    const std::optional<QStringList> extensions = extensionsFromText(text);
    if (!extensions)
        return nullptr;
    RVDictionary dict = baseRule();
    dict.insert(QStringLiteral("classId"), RVFileCategoryFilter::classId());
    RVArray list;
    for (const QString &e : *extensions)
        list.append(e);
    dict.insert(QStringLiteral("extensions"), list);
    dict.insert(QStringLiteral("name"), filterNameFromExtensions(*extensions));
    return RVFiltersFactory::sharedInstance().instanceFromDictionary(dict);
}

RVBackupFilterPtr RVExclusionRules::hiddenRule()
{
    return RVSelectionResources::hiddenFilesRule();
}

std::optional<RVExclusionRules::Kind> RVExclusionRules::kindOfFilter(const RVBackupFilter &filter)
{
    const QString id = filter.filterClassId();
    if (id == RVHiddenFilter::classId())
        return Hidden;
    if (id == RVFileSizeFilter::classId())
        return Size;
    // The class id test is what makes the static_cast below valid, as the cast itself checks
    // nothing.
    if (id == RVFileCategoryFilter::classId()) {
        // Only rules made of extensions can be shown (and written back) by a row.
        const auto *c = static_cast<const RVFileCategoryFilter *>(&filter);
        // File types or a creator code rule the filter out, because extensionRule() writes
        // extensions only and would lose them when the row is read back.
        if (c->extensions() && !c->extensions()->isEmpty() && (!c->fileTypes() || c->fileTypes()->isEmpty())
            && c->creatorCode() == 0)
            return Extension;
    }
    return std::nullopt;
}
